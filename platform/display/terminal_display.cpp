// SPDX-License-Identifier: MIT
// The graphics screen in a character terminal.
//
// Each 8 x 16 pixel cell becomes one character cell. Text written into a cell shows as that
// character; a cell a label covers, or one holding a blank, shows blank; any other cell shows
// its pixels as a 2 x 4 braille pattern, one dot per 4 x 4 pixel block (on a terminal without
// braille, such as the Linux console, as the half or full block nearest to its 2 x 2 lit
// quarters; with --glyphs=ascii, for a font with neither, as the character of - | / \ _ . ' *
// nearest to the line its pixels draw), in the colour most of its lit pixels have (on a tie the higher
// palette index wins, so the result does not depend on drawing order). Text in colour 0 is black on black on
// the real screen and shows blank. Every cell is drawn on the screen's black, never on the terminal's own
// background, so the picture is the same in a light and a dark terminal; the colours are the palette's as
// nearly as the terminal has them (terminal_colour.h).
//
// In a terminal at least twice 80 x 30 each picture cell is drawn on 2 x 2 character cells, and
// at four times on 4 x 4, where a braille dot is one pixel; a text character stays one
// character, in the top-left of its cells. The picture is centred.
//
// A shadow of what the terminal shows lets a pass send only the cells whose look changed,
// into one buffer written with as few write(2) calls as it needs.

#include "platform/display/terminal_display.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string_view>

#include "platform/display/terminal_notice.h"
#include "platform/display/terminal_screen.h"

namespace platform {

namespace {

constexpr std::uint16_t BLANK = ' ';
constexpr std::uint16_t BRAILLE_BASE = 0x2800;
constexpr int BLOCK = 4;  // pixels per braille dot, each way
// Not a character: a shadow cell holding it is sent whatever the screen shows.
constexpr std::uint16_t UNKNOWN = 0;

// Braille dot bit of the block in dot row r (0..3), dot column c (0..1).
constexpr std::uint8_t DOT_BIT[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};

// The block element for lit quarters (bit 0 upper left, 1 upper right, 2 lower left, 3 lower
// right), from the few every console font has: a lone quarter shows as its half, diagonals and
// three quarters as the full block.
constexpr std::uint16_t UPPER = 0x2580, LOWER = 0x2584, FULL = 0x2588;
constexpr std::uint16_t LEFT = 0x258C, RIGHT = 0x2590;
constexpr std::uint16_t QUARTER_BLOCK[16] = {BLANK, UPPER, UPPER, UPPER, LOWER, LEFT, FULL, FULL,
                                             LOWER, FULL,  RIGHT, FULL,  LOWER, FULL, FULL, FULL};

std::uint16_t text_glyph(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  // Control characters would move the terminal's cursor; the font's Latin-1 upper half is
  // its own code points.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return '?';
  return c;
}

// Where the lit pixels of a character cell lie: enough to tell the line they draw.
struct LitShape {
  int n = 0;
  std::int64_t sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  void add(int x, int y) {
    ++n;
    sx += x;
    sy += y;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
  }
};

// The ASCII character nearest to what the lit pixels of a w x h cell draw: a point, a line at
// its slope, or '*' where lines cross. A character's slash runs from corner to corner, so the
// slope is taken in a cell made square (y grows downwards: a line falling to the right is a
// backslash), and the spreads against the cell's size, so that the few pixels of a zoomed cell
// read as a whole cell does.
std::uint16_t ascii_line(const LitShape& shape, int w, int h) {
  const double n = shape.n, stretch = static_cast<double>(h) / w;
  const double mx = static_cast<double>(shape.sx) / n, my = static_cast<double>(shape.sy) / n;
  const double a = (static_cast<double>(shape.sxx) / n - mx * mx) * stretch * stretch;
  const double c = static_cast<double>(shape.syy) / n - my * my;
  const double b = (static_cast<double>(shape.sxy) / n - mx * my) * stretch;
  const double mid = (a + c) / 2, half = std::sqrt((a - c) * (a - c) / 4 + b * b);
  const double major = mid + half, minor = mid - half;
  const double unit = static_cast<double>(h) * h / 128.0;  // 2 in a cell of 16 pixel rows
  if (major < unit) return my < h / 3.0 ? '\'' : '.';
  if (minor > 0.3 * major) return '*';
  const double degrees = std::atan2(2 * b, a - c) * 90.0 / std::numbers::pi;
  if (std::abs(degrees) <= 22.5) return my >= h * 0.75 ? '_' : '-';
  if (std::abs(degrees) >= 67.5) return '|';
  return degrees > 0 ? '\\' : '/';
}

// The lit pixels of a character cell as one glyph in the colour most of them have (the higher
// index on a tie); count[0] holds the unlit pixels and never wins.
TerminalDisplay::Shown lit_shown(const std::array<int, 16>& count, unsigned dots, unsigned quarters,
                                 Glyphs glyphs, const LitShape& shape, int w, int h) {
  if (dots == 0) return {BLANK, 0};
  int best = 1;
  for (int c = 2; c < 16; ++c) {
    if (count[static_cast<std::size_t>(c)] >= count[static_cast<std::size_t>(best)]) best = c;
  }
  std::uint16_t glyph = QUARTER_BLOCK[quarters];
  if (glyphs == Glyphs::Braille)
    glyph = static_cast<std::uint16_t>(BRAILLE_BASE + dots);
  else if (glyphs == Glyphs::Ascii)
    glyph = ascii_line(shape, w, h);
  return {glyph, static_cast<std::uint8_t>(best)};
}

}  // namespace

TerminalTraits terminal_traits(const char* term, GlyphChoice choice) {
  const std::string_view t = term != nullptr ? term : "";
  const bool linux_console = t == "linux" || t.rfind("linux-", 0) == 0;
  Glyphs glyphs = linux_console ? Glyphs::Blocks : Glyphs::Braille;
  if (choice == GlyphChoice::Braille)
    glyphs = Glyphs::Braille;
  else if (choice == GlyphChoice::Blocks)
    glyphs = Glyphs::Blocks;
  else if (choice == GlyphChoice::Ascii)
    glyphs = Glyphs::Ascii;
  return {glyphs, linux_console};
}

TerminalDisplay::TerminalDisplay(int fd, TerminalColours colours, TerminalTraits traits)
    : out_(fd, BUFFER_BYTES), colours_(colours), traits_(traits), shadow_(CELLS) {}

TerminalDisplay::~TerminalDisplay() { close(); }

TerminalDisplay::Shown TerminalDisplay::cell_shown(const Screen& screen, int cell, Glyphs glyphs) {
  const auto i = static_cast<std::size_t>(cell);
  const TextCell& text = screen.text[i];
  if (text.ch != 0 && text.ch != ' ') {
    if (text.colour == BLACK) return {BLANK, 0};
    return {text_glyph(text.ch), static_cast<std::uint8_t>(text.colour & 0x0F)};
  }
  if (text.ch == ' ' || screen.label_cover[i]) return {BLANK, 0};

  const int x0 = (cell % CELL_COLS) * CELL_W;
  const int y0 = (cell / CELL_COLS) * CELL_H;
  std::array<int, 16> count{};
  unsigned dots = 0, quarters = 0;
  LitShape shape;
  for (int y = 0; y < CELL_H; ++y) {
    const std::uint8_t* row = &screen.pixels[static_cast<std::size_t>((y0 + y) * SCREEN_W + x0)];
    // Most rows of a cell a needle crosses are empty: each half is tested as one word.
    std::uint32_t left = 0, right = 0;
    std::memcpy(&left, row, sizeof left);
    std::memcpy(&right, row + BLOCK, sizeof right);
    if ((left | right) == 0) continue;
    if (left != 0) dots |= DOT_BIT[y / BLOCK][0];
    if (right != 0) dots |= DOT_BIT[y / BLOCK][1];
    quarters |= (left != 0 ? 1u : 0u) << (y / (CELL_H / 2) * 2);
    quarters |= (right != 0 ? 2u : 0u) << (y / (CELL_H / 2) * 2);
    for (int x = 0; x < CELL_W; ++x) {
      ++count[row[x] & 0x0Fu];
      if (glyphs == Glyphs::Ascii && (row[x] & 0x0Fu) != 0) shape.add(x, y);
    }
  }
  return lit_shown(count, dots, quarters, glyphs, shape, CELL_W, CELL_H);
}

int TerminalDisplay::zoom_for(int cols, int rows) {
  if (cols >= 4 * CELL_COLS && rows >= 4 * CELL_ROWS) return 4;
  if (cols >= 2 * CELL_COLS && rows >= 2 * CELL_ROWS) return 2;
  return 1;
}

TerminalDisplay::Shown TerminalDisplay::sub_cell_shown(const Screen& screen, int cell, int zoom, int sub_x,
                                                       int sub_y, Glyphs glyphs) {
  if (zoom <= 1) return cell_shown(screen, cell, glyphs);
  const auto i = static_cast<std::size_t>(cell);
  const TextCell& text = screen.text[i];
  // Text stays readable: the character in the top-left character cell, the rest blank.
  if (text.ch != 0 && text.ch != ' ') {
    if (text.colour == BLACK || sub_x != 0 || sub_y != 0) return {BLANK, 0};
    return {text_glyph(text.ch), static_cast<std::uint8_t>(text.colour & 0x0F)};
  }
  if (text.ch == ' ' || screen.label_cover[i]) return {BLANK, 0};

  const int w = CELL_W / zoom, h = CELL_H / zoom;  // pixels of this character cell
  const int x0 = (cell % CELL_COLS) * CELL_W + sub_x * w;
  const int y0 = (cell / CELL_COLS) * CELL_H + sub_y * h;
  const int dot_w = w / 2, dot_h = h / 4;  // at zoom 4 a dot is a pixel
  std::array<int, 16> count{};
  unsigned dots = 0, quarters = 0;
  LitShape shape;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = &screen.pixels[static_cast<std::size_t>((y0 + y) * SCREEN_W + x0)];
    for (int x = 0; x < w; ++x) {
      const unsigned colour = row[x] & 0x0Fu;
      if (colour == 0) continue;
      ++count[colour];
      dots |= DOT_BIT[y / dot_h][x / dot_w];
      quarters |= 1u << (y / (h / 2) * 2 + x / (w / 2));
      shape.add(x, y);
    }
  }
  return lit_shown(count, dots, quarters, glyphs, shape, w, h);
}

void TerminalDisplay::open() {
  if (open_) return;
  take_terminal_screen(out_.fd(), out_.counter());
  forget_shown();
  rows_ = cols_ = 0;
  open_ = true;
}

void TerminalDisplay::close() {
  if (!open_) return;
  open_ = false;
  out_.flush();
  leave_terminal_screen(out_.fd(), out_.counter());
}

void TerminalDisplay::present(const Screen& screen) {
  if (!open_) return;
  const FrameWrite frame;
  if (!size_fits()) {
    out_.flush();
    return;
  }
  if (terminal_repaint_due()) forget_shown();
  // Another writer may have moved the cursor or changed the colour between passes.
  cursor_cell_ = -1;
  sgr_colour_ = -1;
  const int grid_cols = CELL_COLS * zoom_;
  for (int cell = 0; cell < CELLS; ++cell) {
    if (!repaint_all_ && !screen.dirty[static_cast<std::size_t>(cell)]) continue;
    for (int sub_y = 0; sub_y < zoom_; ++sub_y) {
      for (int sub_x = 0; sub_x < zoom_; ++sub_x) {
        const Shown shown = sub_cell_shown(screen, cell, zoom_, sub_x, sub_y, traits_.glyphs);
        const int at = ((cell / CELL_COLS) * zoom_ + sub_y) * grid_cols + (cell % CELL_COLS) * zoom_ + sub_x;
        Shown& last = shadow_[static_cast<std::size_t>(at)];
        if (shown == last) continue;
        put_cell(at, shown);
        last = shown;
      }
    }
  }
  repaint_all_ = false;
  out_.flush();
}

bool TerminalDisplay::size_fits() {
  winsize ws{};
  // Not a terminal (a file, a pipe): any picture fits.
  if (::ioctl(out_.fd(), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return true;
  const bool fits = ws.ws_row >= CELL_ROWS && ws.ws_col >= CELL_COLS;
  if (ws.ws_row == rows_ && ws.ws_col == cols_) return fits;
  rows_ = ws.ws_row;
  cols_ = ws.ws_col;
  // A larger terminal: a finer picture, centred.
  zoom_ = zoom_for(cols_, rows_);
  left_ = fits ? (cols_ - CELL_COLS * zoom_) / 2 : 0;
  top_ = fits ? (rows_ - CELL_ROWS * zoom_) / 2 : 0;
  // A resize may have cut or moved what the terminal showed: start again from a clear screen.
  out_.put(CLEAR_IN_OWN_COLOURS, sizeof CLEAR_IN_OWN_COLOURS - 1);
  forget_shown();
  if (fits) return true;
  char notice[96];
  const int n =
      std::snprintf(notice, sizeof notice, "Please enlarge the terminal to at least %d x %d (now %d x %d)",
                    CELL_COLS, CELL_ROWS, cols_, rows_);
  if (n <= 0) return false;
  const std::string lines =
      laid_out_notice({notice, std::min(static_cast<std::size_t>(n), sizeof notice - 1)}, cols_, rows_);
  out_.put(lines.data(), lines.size());
  return false;
}

void TerminalDisplay::put_cell(int cell, const Shown& shown) {
  char* p = out_.reserve(MAX_CELL_BYTES);
  if (cursor_cell_ != cell) {
    *p++ = '\x1b';
    *p++ = '[';
    const int grid_cols = CELL_COLS * zoom_;
    p = put_decimal(p, top_ + cell / grid_cols + 1);
    *p++ = ';';
    p = put_decimal(p, left_ + cell % grid_cols + 1);
    *p++ = 'H';
  }
  // A blank looks the same in any foreground colour; the background is always black and is
  // sent with the first cell of a pass.
  if (sgr_colour_ < 0 || (shown.glyph != BLANK && shown.colour != sgr_colour_)) {
    *p++ = '\x1b';
    *p++ = '[';
    // The Linux console's bright colours also turn bold on, which a normal one keeps.
    if (traits_.bright_sets_bold && !colours_.direct && !colours_.palette_256 && shown.colour < 8) {
      *p++ = '2';
      *p++ = '2';
      *p++ = ';';
    }
    p = put_colour_params(p, colours_, shown.colour, false);
    if (sgr_colour_ < 0) {
      *p++ = ';';
      p = put_colour_params(p, colours_, BLACK, true);
    }
    *p++ = 'm';
    sgr_colour_ = shown.colour;
  }
  const unsigned g = shown.glyph;
  if (g < 0x80) {
    *p++ = static_cast<char>(g);
  } else if (g < 0x800) {
    *p++ = static_cast<char>(0xC0 | (g >> 6));
    *p++ = static_cast<char>(0x80 | (g & 0x3F));
  } else {
    *p++ = static_cast<char>(0xE0 | (g >> 12));
    *p++ = static_cast<char>(0x80 | ((g >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (g & 0x3F));
  }
  out_.commit(p);
  // After the last column the terminal waits to wrap; the next cell gets an explicit move.
  cursor_cell_ = cell % (CELL_COLS * zoom_) == CELL_COLS * zoom_ - 1 ? -1 : cell + 1;
}

void TerminalDisplay::forget_shown() {
  shadow_.assign(static_cast<std::size_t>(CELLS * zoom_ * zoom_), Shown{UNKNOWN, 0});
  repaint_all_ = true;
}

}  // namespace platform
