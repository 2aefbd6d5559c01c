// The graphics screen as sixel images.
//
// Every pass sends at most one image, placed at the top left of the screen: bands of six
// pixel rows that did not change are skipped with a graphics new line each, and the image
// leaves what it does not draw as it was (its background is transparent), so only the
// changed bands travel. Within a run of changed bands only the columns that changed are
// encoded, from a skip of blank sixels. libsixel encodes the runs from the palette indices
// themselves; the colour registers a run uses are set in the image before it.
//
// libsixel is opened with dlopen when sixel is asked for; its header gives only types and
// constants.

#include "platform/display/sixel_display.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sixel/sixel.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/src/process/cleanup.h"
#include "lib/src/process/message.h"
#include "platform/display/library_symbol.h"
#include "platform/display/terminal_screen.h"
#include "platform/process/exit.h"

namespace platform {

namespace {

constexpr int BAND = 6;  // pixel rows of a sixel
constexpr std::uint8_t UNKNOWN = 0xFF;
// What starting a run of bands of its own costs, in encoded columns of one band.
constexpr int RUN_COST = 48;
constexpr int ANSWER_TIMEOUT_MS = 1500;
// Sixel data: the image's transparent background (P2 = 1); the end of an image.
constexpr char IMAGE_START[] = "\x1b[H\x1bP0;1;0q";
constexpr char IMAGE_END[] = "\x1b\\";

struct Sixel {
  decltype(&sixel_allocator_new) allocator_new;
  decltype(&sixel_allocator_unref) allocator_unref;
  decltype(&sixel_output_new) output_new;
  decltype(&sixel_output_unref) output_unref;
  decltype(&sixel_output_set_skip_dcs_envelope) output_set_skip_dcs_envelope;
  decltype(&sixel_output_set_encode_policy) output_set_encode_policy;
  decltype(&sixel_dither_new) dither_new;
  decltype(&sixel_dither_unref) dither_unref;
  decltype(&sixel_dither_set_palette) dither_set_palette;
  decltype(&sixel_dither_set_pixelformat) dither_set_pixelformat;
  decltype(&sixel_dither_set_body_only) dither_set_body_only;
  decltype(&sixel_encode) encode;
};
Sixel lib{};
bool lib_loaded = false;

bool load_sixel() {
  if (lib_loaded) return true;
  void* library = ::dlopen(SIXEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  lib_loaded = take_symbol(library, "sixel_allocator_new", lib.allocator_new) &&
               take_symbol(library, "sixel_allocator_unref", lib.allocator_unref) &&
               take_symbol(library, "sixel_output_new", lib.output_new) &&
               take_symbol(library, "sixel_output_unref", lib.output_unref) &&
               take_symbol(library, "sixel_output_set_skip_dcs_envelope", lib.output_set_skip_dcs_envelope) &&
               take_symbol(library, "sixel_output_set_encode_policy", lib.output_set_encode_policy) &&
               take_symbol(library, "sixel_dither_new", lib.dither_new) &&
               take_symbol(library, "sixel_dither_unref", lib.dither_unref) &&
               take_symbol(library, "sixel_dither_set_palette", lib.dither_set_palette) &&
               take_symbol(library, "sixel_dither_set_pixelformat", lib.dither_set_pixelformat) &&
               take_symbol(library, "sixel_dither_set_body_only", lib.dither_set_body_only) &&
               take_symbol(library, "sixel_encode", lib.encode);
  if (!lib_loaded) ::dlclose(library);
  return lib_loaded;
}

// libsixel takes its work buffers (a colour map, a node per run of a colour) from its
// allocator in every encode and gives them back at the end. Given back here, they wait in a
// list by size class (powers of two) for the next encode, so that once the first passes are
// done an encode takes nothing from the heap. Each block starts with its class.
namespace pool {

constexpr int CLASSES = 32;
constexpr std::size_t HEADER = alignof(std::max_align_t);
// A free block's link to the next sits in its header on a pointer's alignment, so that a leak
// checker scanning the heap sees the list as reachable.
constexpr std::size_t LINK = HEADER - sizeof(unsigned char*);
static_assert(LINK >= sizeof(int) && LINK % alignof(unsigned char*) == 0);
unsigned char* free_blocks[CLASSES] = {};

int size_class(std::size_t n) {
  int c = 5;
  while (c < CLASSES && (std::size_t{1} << c) < n + HEADER) ++c;
  return c;
}

void* take(std::size_t n) {
  const int c = size_class(n);
  if (c >= CLASSES) return nullptr;
  unsigned char* block = free_blocks[c];
  if (block != nullptr) {
    std::memcpy(&free_blocks[c], block + LINK, sizeof block);
  } else {
    block = static_cast<unsigned char*>(std::malloc(std::size_t{1} << c));
    if (block == nullptr) return nullptr;
  }
  std::memcpy(block, &c, sizeof c);
  return block + HEADER;
}

void give_back(void* p) {
  if (p == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(p) - HEADER;
  int c = 0;
  std::memcpy(&c, block, sizeof c);
  std::memcpy(block + LINK, &free_blocks[c], sizeof block);
  free_blocks[c] = block;
}

void* take_zeroed(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* p = take(count * size);
  if (p != nullptr) std::memset(p, 0, count * size);
  return p;
}

void* take_again(void* p, std::size_t n) {
  if (p == nullptr) return take(n);
  int c = 0;
  std::memcpy(&c, static_cast<unsigned char*>(p) - HEADER, sizeof c);
  const std::size_t room = (std::size_t{1} << c) - HEADER;
  if (n <= room) return p;
  void* q = take(n);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, room);
  give_back(p);
  return q;
}

}  // namespace pool

ProgramExit no_library() {
  return ProgramExit(EXIT_USAGE, message(std::string("cannot load ") + SIXEL_LIBRARY +
                                         " for --display=sixel (install the libsixel1 package)"));
}

SixelTerminal& found_terminal() {
  static SixelTerminal terminal;
  return terminal;
}

// Most of a changed row is as it was: it is compared a word at a time up to the change.
constexpr int WORD = 8;
bool same_word(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t x = 0, y = 0;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x == y;
}

int write_encoded(char* data, int size, void* priv) {
  static_cast<SixelDisplay*>(priv)->take_encoded(data, static_cast<std::size_t>(size));
  return size;
}

// A colour component 0..255 as the whole percent sixel colour registers take.
int percent(std::uint32_t rgb, int shift) {
  return (static_cast<int>(rgb >> shift & 0xFF) * 100 + 127) / 255;
}

// Parameters of a CSI answer: "ESC [ ? 62 ; 4 ; 22 c" -> {62, 4, 22}.
std::vector<int> parameters(std::string_view text) {
  std::vector<int> values;
  int value = 0;
  bool any = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      any = true;
      if (value > 100000) value = 100000;
    } else if (c == ';') {
      values.push_back(any ? value : 0);
      value = 0;
      any = false;
    }
  }
  values.push_back(any ? value : 0);
  return values;
}

std::int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Asks for the cell size and the device attributes and reads the answers, with no echo and no
// line editing meanwhile. A signal waits until the settings are back, so it cannot leave the
// terminal without echo.
SixelTerminal ask_terminal(int tty) {
  sigset_t hold = handled_signal_set();
  sigaddset(&hold, SIGTSTP);
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &hold, &old_mask);
  termios saved{};
  const bool have_saved = tcgetattr(tty, &saved) == 0;
  if (have_saved) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(tty, TCSANOW, &raw);
  }
  static constexpr char QUERY[] = "\x1b[16t\x1b[c";
  write_counted(tty, QUERY, sizeof QUERY - 1, nullptr);
  SixelTerminal terminal;
  std::string answers;
  const std::int64_t deadline = now_ms() + ANSWER_TIMEOUT_MS;
  while (answers.size() < 4096) {
    const std::int64_t left = deadline - now_ms();
    if (left <= 0) break;
    pollfd p{tty, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[256];
    const ssize_t n = ::read(tty, buf, sizeof buf);
    if (n <= 0) break;
    answers.append(buf, static_cast<std::size_t>(n));
    if (read_terminal_answers(answers, terminal)) break;
  }
  if (have_saved) tcsetattr(tty, TCSANOW, &saved);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  return terminal;
}

}  // namespace

bool read_terminal_answers(std::string_view answers, SixelTerminal& terminal) {
  std::size_t at = 0;
  while ((at = answers.find("\x1b[", at)) != std::string_view::npos) {
    std::size_t end = at + 2;
    while (end < answers.size() &&
           (answers[end] == '?' || answers[end] == ';' || (answers[end] >= '0' && answers[end] <= '9')))
      ++end;
    if (end >= answers.size()) return false;  // not complete yet
    const std::string_view params = answers.substr(at + 2, end - at - 2);
    const char final_byte = answers[end];
    if (final_byte == 'c' && !params.empty() && params[0] == '?') {
      const std::vector<int> values = parameters(params.substr(1));
      terminal.sixel = std::find(values.begin() + 1, values.end(), 4) != values.end();
      return true;
    }
    if (final_byte == 't') {
      const std::vector<int> values = parameters(params);
      if (values.size() == 3 && values[0] == 6 && values[1] > 0 && values[2] > 0) {
        terminal.cell_h = values[1];
        terminal.cell_w = values[2];
      }
    }
    at = end + 1;
  }
  return false;
}

void ensure_sixel_terminal() {
  // The answer comes from the terminal itself, also when standard input is redirected.
  const int tty = ::isatty(STDOUT_FILENO) == 1 ? ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (tty < 0)
    throw ProgramExit(EXIT_USAGE, message("--display=sixel needs standard output on a terminal"));
  if (!load_sixel()) {
    ::close(tty);
    throw no_library();
  }
  const SixelTerminal terminal = ask_terminal(tty);
  ::close(tty);
  if (!terminal.sixel)
    throw ProgramExit(EXIT_USAGE, message("the terminal does not say it has sixel graphics "
                                          "(asked for its device attributes); use "
                                          "--display=terminal"));
  found_terminal() = terminal;
}

const SixelTerminal& sixel_terminal() { return found_terminal(); }

SixelDisplay::SixelDisplay(int fd, int scale, SixelTerminal terminal)
    : out_(fd, BUFFER_BYTES), scale_(std::clamp(scale, 1, 8)), terminal_(terminal) {}

SixelDisplay::~SixelDisplay() {
  close();
  if (output_ != nullptr) lib.output_unref(static_cast<sixel_output_t*>(output_));
  if (dither_ != nullptr) lib.dither_unref(static_cast<sixel_dither_t*>(dither_));
  if (allocator_ != nullptr) lib.allocator_unref(static_cast<sixel_allocator_t*>(allocator_));
}

void SixelDisplay::open() {
  if (open_) return;
  if (!load_sixel()) throw no_library();
  if (output_ == nullptr) {
    sixel_allocator_t* allocator = nullptr;
    sixel_output_t* output = nullptr;
    sixel_dither_t* dither = nullptr;
    if (SIXEL_FAILED(lib.allocator_new(&allocator, pool::take, pool::take_zeroed, pool::take_again,
                                       pool::give_back)) ||
        SIXEL_FAILED(lib.output_new(&output, write_encoded, this, allocator)) ||
        SIXEL_FAILED(lib.dither_new(&dither, 16, allocator))) {
      if (output != nullptr) lib.output_unref(output);
      if (allocator != nullptr) lib.allocator_unref(allocator);
      throw ProgramExit(EXIT_USAGE, message("libsixel could not start an encoder"));
    }
    allocator_ = allocator;
    lib.output_set_skip_dcs_envelope(output, 1);
    lib.output_set_encode_policy(output, SIXEL_ENCODEPOLICY_SIZE);
    unsigned char palette[16 * 3];
    for (std::size_t i = 0; i < 16; ++i) {
      palette[i * 3] = static_cast<unsigned char>(VGA_PALETTE[i] >> 16);
      palette[i * 3 + 1] = static_cast<unsigned char>(VGA_PALETTE[i] >> 8);
      palette[i * 3 + 2] = static_cast<unsigned char>(VGA_PALETTE[i]);
    }
    lib.dither_set_palette(dither, palette);
    lib.dither_set_pixelformat(dither, SIXEL_PIXELFORMAT_PAL8);
    // The colour registers are set here, only those a run uses.
    lib.dither_set_body_only(dither, 1);
    output_ = output;
    dither_ = dither;
    const auto w = static_cast<std::size_t>(SCREEN_W * scale_);
    const auto h = static_cast<std::size_t>(SCREEN_H * scale_);
    strip_.resize(w * h);
    shown_.resize(static_cast<std::size_t>(SCREEN_W * SCREEN_H));
    row_lo_.resize(SCREEN_H);
    row_hi_.resize(SCREEN_H);
  }
  take_terminal_screen(out_.fd(), out_.counter());
  forget_shown();
  rows_ = cols_ = width_px_ = height_px_ = 0;
  open_ = true;
}

void SixelDisplay::close() {
  if (!open_) return;
  open_ = false;
  out_.flush();
  leave_terminal_screen(out_.fd(), out_.counter());
}

void SixelDisplay::forget_shown() {
  std::fill(shown_.begin(), shown_.end(), UNKNOWN);
  repaint_all_ = true;
}

void SixelDisplay::present(const Screen& screen) {
  if (!open_) return;
  if (!size_fits()) {
    out_.flush();
    return;
  }
  if (terminal_repaint_due()) forget_shown();

  // Which columns of each source row differ from what the terminal shows.
  bool any = false;
  std::fill(row_lo_.begin(), row_lo_.end(), SCREEN_W);
  std::fill(row_hi_.begin(), row_hi_.end(), -1);
  for (int y = 0; y < SCREEN_H; ++y) {
    const auto yi = static_cast<std::size_t>(y);
    if (y % CELL_H == 0 && !repaint_all_) {
      bool dirty = false;
      for (int c = 0; !dirty && c < CELL_COLS; ++c)
        dirty = screen.dirty[static_cast<std::size_t>(y / CELL_H * CELL_COLS + c)];
      if (!dirty) {
        y += CELL_H - 1;  // the whole cell row is clean
        continue;
      }
    }
    const std::uint8_t* now = &screen.pixels[yi * SCREEN_W];
    const std::uint8_t* was = &shown_[yi * SCREEN_W];
    if (std::memcmp(now, was, SCREEN_W) == 0) continue;
    int lo = 0, hi = SCREEN_W;
    while (same_word(now + lo, was + lo)) lo += WORD;
    while (now[lo] == was[lo]) ++lo;
    while (same_word(now + hi - WORD, was + hi - WORD)) hi -= WORD;
    --hi;
    while (now[hi] == was[hi]) --hi;
    row_lo_[yi] = lo;
    row_hi_[yi] = hi;
    any = true;
  }
  repaint_all_ = false;
  if (!any) return;

  out_.put(IMAGE_START, sizeof IMAGE_START - 1);
  defined_colours_ = 0;
  const int bands = (SCREEN_H * scale_ + BAND - 1) / BAND;
  int band_at = 0;  // the band the image's next sixel goes to
  int run_first = -1, run_last = -1, run_lo = SCREEN_W, run_hi = -1;
  auto send_run = [&] {
    for (; band_at < run_first; ++band_at) out_.put_char('-');
    encode_bands(screen, run_first, run_last, run_lo, run_hi);
    band_at = run_first + bands_moved_;
    run_first = -1;
  };
  for (int band = 0; band < bands; ++band) {
    int lo = SCREEN_W, hi = -1;
    const int y0 = band * BAND / scale_;
    const int y1 = std::min((band * BAND + BAND - 1) / scale_, SCREEN_H - 1);
    for (int y = y0; y <= y1; ++y) {
      lo = std::min(lo, row_lo_[static_cast<std::size_t>(y)]);
      hi = std::max(hi, row_hi_[static_cast<std::size_t>(y)]);
    }
    if (hi < lo) {
      if (run_first >= 0) send_run();
      continue;
    }
    // A band joins the run before it unless that would encode many more unchanged pixels
    // than a run of its own costs (each run begins its lines with a skip and its colours).
    if (run_first >= 0) {
      const int merged = (band - run_first + 1) * (std::max(hi, run_hi) - std::min(lo, run_lo) + 1);
      const int apart = (band - run_first) * (run_hi - run_lo + 1) + (hi - lo + 1) + RUN_COST;
      if (merged > apart) send_run();
    }
    if (run_first < 0) {
      run_first = band;
      run_lo = lo;
      run_hi = hi;
    }
    run_last = band;
    run_lo = std::min(run_lo, lo);
    run_hi = std::max(run_hi, hi);
  }
  if (run_first >= 0) send_run();
  out_.put(IMAGE_END, sizeof IMAGE_END - 1);
  for (int y = 0; y < SCREEN_H; ++y) {
    const auto yi = static_cast<std::size_t>(y);
    if (row_hi_[yi] < 0) continue;
    std::memcpy(&shown_[yi * SCREEN_W], &screen.pixels[yi * SCREEN_W], SCREEN_W);
  }
  out_.flush();
}

void SixelDisplay::encode_bands(const Screen& screen, int first, int last, int x0, int x1) {
  const int out_top = first * BAND;
  const int out_bottom = std::min(last * BAND + BAND, SCREEN_H * scale_);
  const int width = (x1 - x0 + 1) * scale_;
  const int height = out_bottom - out_top;
  unsigned used = 0;
  std::uint8_t* out = strip_.data();
  for (int oy = out_top; oy < out_bottom; ++oy) {
    const std::uint8_t* row = &screen.pixels[static_cast<std::size_t>(oy / scale_ * SCREEN_W)];
    for (int x = x0; x <= x1; ++x) {
      const std::uint8_t colour = row[x] & 0x0F;
      used |= 1u << colour;
      for (int k = 0; k < scale_; ++k) *out++ = colour;
    }
  }
  // The registers this run draws with, once per image.
  for (int c = 0; c < 16; ++c) {
    if ((used & ~defined_colours_ & (1u << c)) == 0) continue;
    char def[32];
    const std::uint32_t rgb = VGA_PALETTE[static_cast<std::size_t>(c)];
    const int n = std::snprintf(def, sizeof def, "#%d;2;%d;%d;%d", c, percent(rgb, 16),
                                percent(rgb, 8), percent(rgb, 0));
    if (n > 0) out_.put(def, static_cast<std::size_t>(n));
  }
  defined_colours_ |= used;
  dropping_raster_ = true;
  line_start_ = true;
  skip_columns_ = x0 * scale_;
  bands_moved_ = 0;
  lib.encode(strip_.data(), width, height, 3, static_cast<sixel_dither_t*>(dither_),
             static_cast<sixel_output_t*>(output_));
  dropping_raster_ = false;
}

void SixelDisplay::take_encoded(const char* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (dropping_raster_) {
      // The start of libsixel's image, "q" and the raster attributes '"1;1;W;H'.
      if (c == 'q' || c == '"' || c == ';' || (c >= '0' && c <= '9')) continue;
      dropping_raster_ = false;
    }
    if (c == '$' || c == '-') {
      line_start_ = true;
      if (c == '-') ++bands_moved_;
      out_.put_char(c);
      continue;
    }
    // A sixel or a repeat starts the line's data: first the blank sixels up to the strip.
    if (line_start_ && (c == '!' || (c >= '?' && c <= '~'))) {
      line_start_ = false;
      if (skip_columns_ > 0) {
        char skip[16];
        char* p = skip;
        *p++ = '!';
        p = put_decimal(p, skip_columns_);
        *p++ = '?';
        out_.put(skip, static_cast<std::size_t>(p - skip));
      }
    }
    out_.put_char(c);
  }
}

bool SixelDisplay::size_fits() {
  winsize ws{};
  if (::ioctl(out_.fd(), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return true;
  const bool same = ws.ws_row == rows_ && ws.ws_col == cols_ && ws.ws_xpixel == width_px_ &&
                    ws.ws_ypixel == height_px_;
  rows_ = ws.ws_row;
  cols_ = ws.ws_col;
  width_px_ = ws.ws_xpixel;
  height_px_ = ws.ws_ypixel;
  // The terminal's size in pixels: as the kernel has it, else from the cell size it told.
  int width = width_px_, height = height_px_;
  if ((width == 0 || height == 0) && terminal_.cell_w > 0 && terminal_.cell_h > 0) {
    width = cols_ * terminal_.cell_w;
    height = rows_ * terminal_.cell_h;
  }
  const int need_w = SCREEN_W * scale_;
  const int need_h = SCREEN_H * scale_;
  bool fits;
  char notice[112];
  int n;
  // One row to spare below the picture: a sixel image that ends on the last row would make
  // the terminal scroll.
  if (width > 0 && height > 0) {
    const int cell_h = height / rows_;
    fits = width >= need_w && height - cell_h >= need_h;
    n = std::snprintf(notice, sizeof notice,
                      "Please enlarge the terminal to at least %d x %d pixels (now %d x %d)",
                      need_w, need_h + cell_h, width, height);
  } else {
    // Nothing says how large a cell is: as large as the 8 x 16 cells of the picture.
    fits = cols_ >= CELL_COLS * scale_ && rows_ > CELL_ROWS * scale_;
    n = std::snprintf(notice, sizeof notice,
                      "Please enlarge the terminal to at least %d x %d (now %d x %d)",
                      CELL_COLS * scale_, CELL_ROWS * scale_ + 1, cols_, rows_);
  }
  if (same) return fits;
  // A resize may have cut or moved what the terminal showed: start again from a clear screen.
  out_.put(CLEAR_IN_OWN_COLOURS, sizeof CLEAR_IN_OWN_COLOURS - 1);
  forget_shown();
  if (fits) return true;
  if (n > 0) out_.put(notice, std::min(static_cast<std::size_t>(n), sizeof notice - 1));
  return false;
}

}  // namespace platform
