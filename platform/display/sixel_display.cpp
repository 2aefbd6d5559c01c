// SPDX-License-Identifier: MIT
// The graphics screen as sixel images.
//
// What changed is sent as images placed at character cells: the changed area of each row of
// cells, rounded out to whole cells, goes to its cell with a cursor move, and every pixel of
// the image is drawn (none is left transparent). So nothing depends on what a terminal keeps
// under an image or of the cells it covers: some keep the old pixels, some replace the cells
// whole. The cell size is the kernel's pixel size over the cell count, else the terminal's
// answer; where neither says it, the whole picture is one cell. Each image is encoded here
// from the palette indices themselves, with a colour register for each colour it uses.

#include "platform/display/sixel_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <qd3250/clock.h>

#include <qd3250/detail/cleanup.h>
#include <qd3250/detail/message.h>
#include <qd3250/detail/signal_mask.h>
#include "platform/display/terminal_notice.h"
#include "platform/display/terminal_query.h"
#include "platform/display/terminal_screen.h"
#include "platform/process/exit.h"

namespace platform {

using qd3250::detail::change_signal_mask;
using qd3250::detail::handled_signal_set;
using qd3250::detail::message;
using qd3250::detail::shown;

namespace {

constexpr std::uint8_t UNKNOWN = 0xFF;
constexpr char IMAGE_END[] = "\x1b\\";

// Most of a changed row is as it was: it is compared a word at a time up to the change.
constexpr int WORD = 8;
bool same_word(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t x = 0, y = 0;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x == y;
}

// A colour component 0..255 as the whole percent sixel colour registers take.
int percent(std::uint32_t rgb, int shift) {
  return (static_cast<int>(rgb >> shift & 0xFF) * 100 + 127) / 255;
}

}  // namespace

void ensure_sixel_terminal() {
  if (::isatty(STDOUT_FILENO) != 1)
    throw ProgramExit(EXIT_USAGE, message("--display=sixel needs standard output on a terminal"));
  const TerminalGraphics& told = terminal_graphics();
  if (!told.sixel)
    throw ProgramExit(EXIT_USAGE, message("the terminal does not say it has sixel graphics "
                                          "(asked for its device attributes); use "
                                          "--display=terminal"));
}

SixelDisplay::SixelDisplay(int fd, int scale, const TerminalGraphics& terminal)
    : out_(fd, BUFFER_BYTES), scale_(std::clamp(scale, 1, 8)), terminal_(terminal) {}

SixelDisplay::~SixelDisplay() { close(); }

void SixelDisplay::open() {
  if (open_) return;
  if (shown_.empty()) {
    shown_.resize(static_cast<std::size_t>(SCREEN_W * SCREEN_H));
    row_lo_.resize(SCREEN_H);
    row_hi_.resize(SCREEN_H);
  }
  take_terminal_screen(out_.fd(), out_.counter());
  forget_shown();
  rows_ = cols_ = width_px_ = height_px_ = grid_rows_ = 0;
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
  const FrameWrite frame;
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

  // The changed character cells of each row of cells, gathered into rectangles: one image
  // each, unless joining a row to the rectangle above costs less than an image of its own.
  images_.clear();
  int first = -1, last = -1, lo = 0, hi = -1;
  for (int row = 0; row < grid_rows_; ++row) {
    const int y0 = row * cell_h_ / scale_;
    const int y1 = std::min(((row + 1) * cell_h_ - 1) / scale_, SCREEN_H - 1);
    int row_lo = SCREEN_W, row_hi = -1;
    for (int y = y0; y <= y1; ++y) {
      row_lo = std::min(row_lo, row_lo_[static_cast<std::size_t>(y)]);
      row_hi = std::max(row_hi, row_hi_[static_cast<std::size_t>(y)]);
    }
    if (row_hi < row_lo) {
      if (first >= 0) images_.push_back({first, last, lo, hi});
      first = -1;
      continue;
    }
    const int c0 = row_lo * scale_ / cell_w_;
    const int c1 = (row_hi * scale_ + scale_ - 1) / cell_w_;
    if (first >= 0) {
      const int merged = (row - first + 1) * (std::max(hi, c1) - std::min(lo, c0) + 1);
      const int apart = (row - first) * (hi - lo + 1) + (c1 - c0 + 1) + image_cost_;
      if (merged > apart) {
        images_.push_back({first, last, lo, hi});
        first = -1;
      }
    }
    if (first < 0) {
      first = row;
      lo = c0;
      hi = c1;
    }
    last = row;
    lo = std::min(lo, c0);
    hi = std::max(hi, c1);
  }
  if (first >= 0) images_.push_back({first, last, lo, hi});
  // Sixel draws bands of six rows, and Konsole paints what the last band has past an image's
  // height in colour register 0, the screen's black, over the cells below. Where that falls on
  // pixels that are not black and that no later image of the pass draws again, the image takes
  // in the next row of cells.
  for (std::size_t i = 0; i < images_.size(); ++i) {
    Cells& image = images_[i];
    while (image.row1 + 1 < grid_rows_ && band_rest_harms(screen, i)) ++image.row1;
    send_image(screen, image.row0, image.row1, image.col0, image.col1);
  }
  for (int y = 0; y < SCREEN_H; ++y) {
    const auto yi = static_cast<std::size_t>(y);
    if (row_hi_[yi] < 0) continue;
    std::memcpy(&shown_[yi * SCREEN_W], &screen.pixels[yi * SCREEN_W], SCREEN_W);
  }
  out_.flush();
}

bool SixelDisplay::band_rest_harms(const Screen& screen, std::size_t i) const {
  const Cells& image = images_[i];
  const int bottom = (image.row1 + 1) * cell_h_;
  const int rest = (6 - (bottom - image.row0 * cell_h_) % 6) % 6;
  const int right = std::min((image.col1 + 1) * cell_w_, SCREEN_W * scale_);
  for (int oy = bottom; oy < std::min(bottom + rest, SCREEN_H * scale_); ++oy) {
    const std::uint8_t* row = &screen.pixels[static_cast<std::size_t>(oy / scale_ * SCREEN_W)];
    for (int ox = image.col0 * cell_w_; ox < right; ++ox) {
      if ((row[ox / scale_] & 0x0F) == 0) continue;
      const int cell_row = oy / cell_h_, cell_col = ox / cell_w_;
      const bool drawn_again = std::any_of(images_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                           images_.end(), [&](const Cells& later) {
                                             return cell_row >= later.row0 && cell_row <= later.row1 &&
                                                    cell_col >= later.col0 && cell_col <= later.col1;
                                           });
      if (!drawn_again) return true;
    }
  }
  return false;
}

void SixelDisplay::send_image(const Screen& screen, int row0, int row1, int col0, int col1) {
  // Whole cells: the parts past the picture's edge are the screen's black.
  const int left = col0 * cell_w_, top = row0 * cell_h_;
  const int width = (col1 - col0 + 1) * cell_w_;
  const int height = (row1 - row0 + 1) * cell_h_;
  const int picture_w = SCREEN_W * scale_, picture_h = SCREEN_H * scale_;
  strip_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  unsigned used = 0;
  std::uint8_t* out = strip_.data();
  for (int oy = top; oy < top + height; ++oy) {
    if (oy >= picture_h) {
      out = std::fill_n(out, width, std::uint8_t{0});
      used |= 1u;
      continue;
    }
    // The rows of one source row enlarged are alike.
    if (oy > top && oy % scale_ != 0) {
      out = std::copy_n(out - width, width, out);
      continue;
    }
    const std::uint8_t* row = &screen.pixels[static_cast<std::size_t>(oy / scale_ * SCREEN_W)];
    const int inside = std::min(left + width, picture_w);
    int ox = left;
    if (ox % scale_ != 0) {
      const std::uint8_t colour = row[ox / scale_] & 0x0F;
      used |= 1u << colour;
      const int k = std::min(scale_ - ox % scale_, inside - ox);
      out = std::fill_n(out, k, colour);
      ox += k;
    }
    const int whole = (inside - ox) / scale_;  // source pixels shown whole
    const std::uint8_t* from = row + ox / scale_;
    for (int i = 0; i < whole; ++i) {
      const std::uint8_t colour = from[i] & 0x0F;
      used |= 1u << colour;
      for (int k = 0; k < scale_; ++k) *out++ = colour;
    }
    ox += whole * scale_;
    if (ox < inside) {
      const std::uint8_t colour = row[ox / scale_] & 0x0F;
      used |= 1u << colour;
      out = std::fill_n(out, inside - ox, colour);
    }
    if (inside < left + width) {
      out = std::fill_n(out, left + width - inside, std::uint8_t{0});
      used |= 1u;
    }
  }
  // The cursor to the image's first cell, then the image: every pixel of it drawn, in the
  // registers it sets itself, one for each colour it uses.
  char head[64];
  char* p = head;
  p = std::copy_n("\x1b[", 2, p);
  p = put_decimal(p, row0 + 1);
  *p++ = ';';
  p = put_decimal(p, col0 + 1);
  static constexpr char START[] = "H\x1bPq\"1;1;";  // the image and its raster attributes
  p = std::copy_n(START, sizeof START - 1, p);
  p = put_decimal(p, width);
  *p++ = ';';
  p = put_decimal(p, height);
  out_.put(head, static_cast<std::size_t>(p - head));
  // Black always has register 0: Konsole paints the rest of an image's last band in it.
  used |= 1u;
  int registers = 0;
  for (int c = 0; c < 16; ++c) {
    if ((used & (1u << c)) == 0) continue;
    register_[c] = registers;
    char def[32];
    const std::uint32_t rgb = VGA_PALETTE[static_cast<std::size_t>(c)];
    const int n = std::snprintf(def, sizeof def, "#%d;2;%d;%d;%d", registers++, percent(rgb, 16),
                                percent(rgb, 8), percent(rgb, 0));
    if (n > 0) out_.put(def, static_cast<std::size_t>(n));
  }
  put_sixels(width, height);
  out_.put(IMAGE_END, sizeof IMAGE_END - 1);
}

void SixelDisplay::put_run(std::size_t n, char sixel) {
  char* p = out_.reserve(8);
  if (n > 3) {
    *p++ = '!';
    p = put_decimal(p, static_cast<int>(n));
    *p++ = sixel;
  } else {
    p = std::fill_n(p, n, sixel);
  }
  out_.commit(p);
}

void SixelDisplay::put_sixels(int width, int height) {
  const auto w = static_cast<std::size_t>(width);
  auto select = [this](int colour) {
    char* p = out_.reserve(4);
    *p++ = '#';
    out_.commit(put_decimal(p, register_[colour]));
  };
  for (int top = 0; top < height; top += 6) {
    const int rows = std::min(6, height - top);
    const std::uint8_t* band = &strip_[static_cast<std::size_t>(top) * w];
    // How many pixels of the band each colour has, from which column to which.
    std::size_t count[16] = {}, from[16], to[16] = {};
    std::fill_n(from, 16, w);
    for (int r = 0; r < rows; ++r) {
      for (std::size_t x = 0; x < w; ++x) {
        const std::uint8_t c = band[static_cast<std::size_t>(r) * w + x];
        ++count[c];
        from[c] = std::min(from[c], x);
        to[c] = std::max(to[c], x + 1);
      }
    }
    // The commonest colour first, over the whole band, and the others over it (a later colour
    // replaces what an earlier one drew), from left to right on as few lines as they fit.
    const auto fill = static_cast<int>(std::max_element(count, count + 16) - count);
    select(fill);
    put_run(w, static_cast<char>('?' + (1 << rows) - 1));
    unsigned left = 0;
    for (int c = 0; c < 16; ++c) left |= count[c] != 0 && c != fill ? 1u << c : 0u;
    auto sixel = [&](std::size_t x, int colour) {
      int bits = 0;
      for (int r = 0; r < rows; ++r) bits |= (band[static_cast<std::size_t>(r) * w + x] == colour) << r;
      return static_cast<char>('?' + bits);
    };
    while (left != 0) {
      out_.put_char('$');  // back to the band's left edge
      for (std::size_t x = 0;;) {
        int next = -1;
        for (int c = 0; c < 16; ++c) {
          if ((left & (1u << c)) != 0 && from[c] >= x && (next < 0 || from[c] < from[next])) next = c;
        }
        if (next < 0) break;
        put_run(from[next] - x, '?');
        select(next);
        for (x = from[next]; x < to[next];) {
          const char s = sixel(x, next);
          std::size_t n = 1;
          while (x + n < to[next] && sixel(x + n, next) == s) ++n;
          put_run(n, s);
          x += n;
        }
        left &= ~(1u << next);
      }
    }
    if (top + 6 < height) out_.put_char('-');
  }
}

bool SixelDisplay::size_fits() {
  winsize ws{};
  if (::ioctl(out_.fd(), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) {
    // Not a terminal: any picture fits, on the cells the terminal told if it did.
    if (grid_rows_ == 0) place(cell_size(winsize{}, terminal_));
    return true;
  }
  const bool same =
      ws.ws_row == rows_ && ws.ws_col == cols_ && ws.ws_xpixel == width_px_ && ws.ws_ypixel == height_px_;
  rows_ = ws.ws_row;
  cols_ = ws.ws_col;
  width_px_ = ws.ws_xpixel;
  height_px_ = ws.ws_ypixel;
  const CellSize cell = cell_size(ws, terminal_);
  const int cell_w = cell.w, cell_h = cell.h;
  const std::int64_t need_w = SCREEN_W * scale_;
  const std::int64_t need_h = SCREEN_H * scale_;
  bool fits;
  char notice[160];
  int n;
  // One row to spare below the picture: a sixel image that ends on the last row would make
  // the terminal scroll.
  if (cell_w > 0 && cell_h > 0) {
    const std::int64_t width = std::int64_t{cols_} * cell_w, height = std::int64_t{rows_} * cell_h;
    fits = width >= need_w && height - cell_h >= need_h;
    n = std::snprintf(notice, sizeof notice,
                      "Please enlarge the terminal to at least %lld x %lld pixels (now %lld x %lld)",
                      static_cast<long long>(need_w), static_cast<long long>(need_h + cell_h),
                      static_cast<long long>(width), static_cast<long long>(height));
  } else {
    // Nothing says how large a cell is: as large as the 8 x 16 cells of the picture, and the
    // picture sent as one cell, always whole.
    fits = cols_ >= CELL_COLS * scale_ && rows_ > CELL_ROWS * scale_;
    n = std::snprintf(notice, sizeof notice, "Please enlarge the terminal to at least %d x %d (now %d x %d)",
                      CELL_COLS * scale_, CELL_ROWS * scale_ + 1, cols_, rows_);
  }
  if (same) return fits;
  place(cell);
  // A resize may have cut or moved what the terminal showed: start again from a clear screen.
  out_.put(CLEAR_IN_OWN_COLOURS, sizeof CLEAR_IN_OWN_COLOURS - 1);
  forget_shown();
  if (fits) return true;
  if (n <= 0) return false;
  const std::string lines =
      laid_out_notice({notice, std::min(static_cast<std::size_t>(n), sizeof notice - 1)}, cols_, rows_);
  out_.put(lines.data(), lines.size());
  return false;
}

void SixelDisplay::place(CellSize cell) {
  if (cell.w == 0) cell = {SCREEN_W * scale_, SCREEN_H * scale_};
  cell_w_ = cell.w;
  cell_h_ = cell.h;
  grid_cols_ = (SCREEN_W * scale_ + cell.w - 1) / cell.w;
  grid_rows_ = (SCREEN_H * scale_ + cell.h - 1) / cell.h;
  // What an image of its own costs (the cursor move, its head and colours),
  // in cells of a mostly dark picture; measured with four turning shafts.
  image_cost_ = std::max(1, 1500 / (cell.w * cell.h));
}

}  // namespace platform
