// SPDX-License-Identifier: MIT
// The graphics screen through kitty's graphics protocol.
//
// The whole picture is one image at the top left. After it, the screen is seen as tiles of
// TILE_W x TILE_H pixels: a tile whose pixels changed is sent as an image of its own, placed
// at its pixel over the picture (a cell and an offset within it) under an id of its own, so
// that sending it again replaces it where it stands and the terminal never holds more than
// one image per tile. Placing small images is the part of the protocol every terminal that
// has it takes (Konsole edits no frames). Every command asks for no answer, which would land
// in the program's keys; the images are deleted before the screen is left, at every exit and
// at a stop, and before each whole picture.

#include "platform/display/kitty_display.h"

#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <qd3250/detail/message.h>
#include "platform/display/kitty_graphics.h"
#include "platform/display/terminal_notice.h"
#include "platform/process/exit.h"

namespace platform {

using qd3250::detail::message;

namespace {

constexpr std::uint8_t UNKNOWN = 0xFF;
// Every placement on the screen, and the images' data with it.
constexpr char DELETE_ALL[] = "\x1b_Ga=d,d=A,q=2\x1b\\";

void append_number(std::string& out, const char* key, long long value) {
  out += key;
  out += std::to_string(value);
}

}  // namespace

void ensure_kitty_terminal() {
  if (::isatty(STDOUT_FILENO) != 1)
    throw ProgramExit(EXIT_USAGE, message("--display=kitty needs standard output on a terminal"));
  const TerminalGraphics& told = terminal_graphics();
  if (!told.multiplexer.empty())
    throw ProgramExit(EXIT_USAGE, message("kitty's graphics protocol does not pass through " +
                                          told.multiplexer + "; use --display=terminal"));
  if (!told.kitty)
    throw ProgramExit(EXIT_USAGE, message("the terminal does not say it has kitty's graphics protocol "
                                          "(asked with its graphics query); use --display=terminal"));
}

KittyDisplay::KittyDisplay(int fd, int scale, const TerminalGraphics& terminal)
    : out_(fd, BUFFER_BYTES),
      scale_(std::clamp(scale, 1, 8)),
      terminal_(terminal),
      shown_(static_cast<std::size_t>(SCREEN_W * SCREEN_H), UNKNOWN) {}

KittyDisplay::~KittyDisplay() { close(); }

void KittyDisplay::open() {
  if (open_) return;
  take_terminal_screen(out_.fd(), out_.counter(), DELETE_ALL);
  forget_shown();
  rows_ = cols_ = width_px_ = height_px_ = 0;
  open_ = true;
}

void KittyDisplay::close() {
  if (!open_) return;
  open_ = false;
  out_.flush();
  leave_terminal_screen(out_.fd(), out_.counter());
}

void KittyDisplay::forget_shown() {
  std::fill(shown_.begin(), shown_.end(), UNKNOWN);
  repaint_all_ = true;
}

void KittyDisplay::present(const Screen& screen) {
  if (!open_) return;
  const FrameWrite frame;
  if (!size_fits()) {
    out_.flush();
    return;
  }
  if (terminal_repaint_due()) forget_shown();

  // The tiles that changed; where no cell size is known a tile cannot be placed, and any
  // change sends the whole picture.
  std::vector<int> changed;
  for (int tile = 0; tile < TILE_COLS * TILE_ROWS && !repaint_all_; ++tile) {
    const int x0 = tile % TILE_COLS * TILE_W, y0 = tile / TILE_COLS * TILE_H;
    bool dirty = false;
    for (int row = y0 / CELL_H; !dirty && row < (y0 + TILE_H) / CELL_H; ++row)
      for (int col = x0 / CELL_W; !dirty && col < (x0 + TILE_W) / CELL_W; ++col)
        dirty = screen.dirty[static_cast<std::size_t>(row * CELL_COLS + col)];
    bool differs = false;
    for (int y = y0; dirty && !differs && y < y0 + TILE_H; ++y) {
      const auto at = static_cast<std::size_t>(y * SCREEN_W + x0);
      differs = std::memcmp(&screen.pixels[at], &shown_[at], TILE_W) != 0;
    }
    if (!differs) continue;
    if (cell_w_ == 0) repaint_all_ = true;
    changed.push_back(tile);
  }

  if (repaint_all_) {
    out_.put(DELETE_ALL, sizeof DELETE_ALL - 1);
    take_pixels(screen, 0, 0, SCREEN_W, SCREEN_H);
    send_image(PICTURE_ID, 0, 0, SCREEN_W, SCREEN_H);
    std::memcpy(shown_.data(), screen.pixels.data(), shown_.size());
    repaint_all_ = false;
  } else {
    for (const int tile : changed) {
      const int x0 = tile % TILE_COLS * TILE_W, y0 = tile / TILE_COLS * TILE_H;
      take_pixels(screen, x0, y0, TILE_W, TILE_H);
      send_image(FIRST_TILE_ID + tile, x0, y0, TILE_W, TILE_H);
      for (int y = y0; y < y0 + TILE_H; ++y) {
        const auto at = static_cast<std::size_t>(y * SCREEN_W + x0);
        std::memcpy(&shown_[at], &screen.pixels[at], TILE_W);
      }
    }
  }
  out_.flush();
}

void KittyDisplay::take_pixels(const Screen& screen, int x0, int y0, int w, int h) {
  const auto row_bytes = static_cast<std::size_t>(w * scale_ * 3);
  rgb_.resize(row_bytes * static_cast<std::size_t>(h * scale_));
  std::uint8_t* out = rgb_.data();
  for (int y = y0; y < y0 + h; ++y) {
    const std::uint8_t* row = &screen.pixels[static_cast<std::size_t>(y * SCREEN_W + x0)];
    std::uint8_t* first = out;
    for (int x = 0; x < w; ++x) {
      const std::uint32_t rgb = VGA_PALETTE[row[x] & 0x0Fu];
      for (int k = 0; k < scale_; ++k) {
        *out++ = static_cast<std::uint8_t>(rgb >> 16);
        *out++ = static_cast<std::uint8_t>(rgb >> 8);
        *out++ = static_cast<std::uint8_t>(rgb);
      }
    }
    // The rows of one screen row enlarged are alike.
    for (int k = 1; k < scale_; ++k) out = std::copy_n(first, row_bytes, out);
  }
}

void KittyDisplay::send_image(int id, int x, int y, int w, int h) {
  const int px = x * scale_, py = y * scale_;
  const int col = cell_w_ > 0 ? px / cell_w_ : 0, row = cell_h_ > 0 ? py / cell_h_ : 0;
  char head[32];
  const int n = std::snprintf(head, sizeof head, "\x1b[%d;%dH", row + 1, col + 1);
  out_.put(head, static_cast<std::size_t>(n));

  std::string keys = "a=T,f=24,C=1,q=2";
  append_number(keys, ",i=", id);
  append_number(keys, ",p=", 1);
  append_number(keys, ",s=", w * scale_);
  append_number(keys, ",v=", h * scale_);
  if (cell_w_ > 0 && px % cell_w_ != 0) append_number(keys, ",X=", px % cell_w_);
  if (cell_h_ > 0 && py % cell_h_ != 0) append_number(keys, ",Y=", py % cell_h_);
  if (id != PICTURE_ID) keys += ",z=1";  // over the picture

  command_.clear();
  const std::string shared =
      terminal_.kitty_shared_memory ? put_in_shared_memory(rgb_.data(), rgb_.size()) : "";
  if (!shared.empty()) {
    keys += ",t=s";
    append_kitty_command(command_, keys, reinterpret_cast<const std::uint8_t*>(shared.data()), shared.size());
    bytes_shared_ += rgb_.size();
  } else {
    const std::size_t packed = compress();
    if (packed > 0) {
      keys += ",o=z";
      append_kitty_command(command_, keys, packed_.data(), packed);
    } else {
      append_kitty_command(command_, keys, rgb_.data(), rgb_.size());
    }
  }
  out_.put(command_.data(), command_.size());
}

// One stream for every image: setting a deflate stream up allocates and clears a few hundred
// kilobytes, which an image of a tile would pay for many times over. The default level: the
// sequences carry the images where the terminal is elsewhere, so bytes count more than the
// little CPU the levels below would save (measured in bench/).
std::size_t KittyDisplay::compress() {
  auto* stream = static_cast<z_stream*>(deflater_.get());
  if (stream == nullptr) {
    auto made = std::make_unique<z_stream>();
    if (::deflateInit(made.get(), Z_DEFAULT_COMPRESSION) != Z_OK) return 0;
    stream = made.get();
    deflater_ = std::unique_ptr<void, void (*)(void*)>(made.release(), [](void* p) {
      ::deflateEnd(static_cast<z_stream*>(p));
      delete static_cast<z_stream*>(p);
    });
  } else if (::deflateReset(stream) != Z_OK) {
    return 0;
  }
  packed_.resize(::deflateBound(stream, static_cast<uLong>(rgb_.size())));
  stream->next_in = rgb_.data();
  stream->avail_in = static_cast<uInt>(rgb_.size());
  stream->next_out = packed_.data();
  stream->avail_out = static_cast<uInt>(packed_.size());
  if (::deflate(stream, Z_FINISH) != Z_STREAM_END) return 0;
  return packed_.size() - stream->avail_out;
}

bool KittyDisplay::size_fits() {
  winsize ws{};
  if (::ioctl(out_.fd(), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) {
    // Not a terminal: any picture fits, on the cells the terminal told if it did.
    const CellSize cell = cell_size(winsize{}, terminal_);
    cell_w_ = cell.w;
    cell_h_ = cell.h;
    return true;
  }
  const bool same =
      ws.ws_row == rows_ && ws.ws_col == cols_ && ws.ws_xpixel == width_px_ && ws.ws_ypixel == height_px_;
  rows_ = ws.ws_row;
  cols_ = ws.ws_col;
  width_px_ = ws.ws_xpixel;
  height_px_ = ws.ws_ypixel;
  const CellSize cell = cell_size(ws, terminal_);
  cell_w_ = cell.w;
  cell_h_ = cell.h;
  // Without a cell size the picture's cells are taken as 8 x 16.
  const long long width = static_cast<long long>(cols_) * (cell_w_ > 0 ? cell_w_ : CELL_W);
  const long long height = static_cast<long long>(rows_) * (cell_h_ > 0 ? cell_h_ : CELL_H);
  const long long need_w = SCREEN_W * scale_, need_h = SCREEN_H * scale_;
  const bool fits = width >= need_w && height >= need_h;
  if (same) return fits;
  // A resize may have cut or moved what the terminal showed: start again from a clear screen.
  out_.put(DELETE_ALL, sizeof DELETE_ALL - 1);
  out_.put(CLEAR_IN_OWN_COLOURS, sizeof CLEAR_IN_OWN_COLOURS - 1);
  forget_shown();
  if (fits) return true;
  char notice[160];
  const int n = std::snprintf(notice, sizeof notice,
                              "Please enlarge the terminal to at least %lld x %lld pixels (now %lld x %lld)",
                              need_w, need_h, width, height);
  if (n <= 0) return false;
  const std::string lines =
      laid_out_notice({notice, std::min(static_cast<std::size_t>(n), sizeof notice - 1)}, cols_, rows_);
  out_.put(lines.data(), lines.size());
  return false;
}

}  // namespace platform
