// SPDX-License-Identifier: MIT
// The graphics screen kept in memory and drawn into by the program's calls; a Display shows it.

#include "platform/graphics/graphics.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include <qd3250/detail/message.h>
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/graphics/display.h"
#include "platform/graphics/font.h"
#include "platform/graphics/png.h"
#include "platform/process/exit.h"

namespace platform {

using qd3250::detail::message;

const std::array<std::uint32_t, 16> VGA_PALETTE = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

namespace {

constexpr int COLOUR_MASK = 0x0F;
constexpr int HORIZ_LEFT = 0, HORIZ_CENTRE = 1, HORIZ_RIGHT = 2;
constexpr int VERT_BOTTOM = 0, VERT_CENTRE = 1, VERT_TOP = 2;
constexpr int GLYPH_W = 8;

struct State {
  Screen screen;
  DisplayFactory make_display = nullptr;
  std::string screenshot_path;
  std::unique_ptr<Display> display;
  bool active = false;
  int colour = WHITE;
  int horizontal = HORIZ_LEFT;
  int vertical = VERT_TOP;
  int x = 0;
  int y = 0;
};

State& state() {
  static State s;
  return s;
}

// Every pixel write goes through here, so the display learns which cells changed.
inline void plot(Screen& s, std::int64_t x, std::int64_t y, int colour) {
  if (x < 0 || x >= SCREEN_W || y < 0 || y >= SCREEN_H) return;
  const auto xi = static_cast<int>(x);
  const auto yi = static_cast<int>(y);
  s.at(xi, yi) = static_cast<std::uint8_t>(colour);
  s.dirty[static_cast<std::size_t>((yi / CELL_H) * CELL_COLS + xi / CELL_W)] = true;
}

void reset_defaults(State& st) {
  st.colour = WHITE;
  st.horizontal = HORIZ_LEFT;
  st.vertical = VERT_TOP;
  st.x = 0;
  st.y = 0;
}

void clear_screen(Screen& s) {
  s.pixels.fill(BLACK);
  s.text.fill(TextCell{});
  s.label_cover.reset();
  s.dirty.set();
}

int clamp_to_int(std::int64_t v) {
  return static_cast<int>(
      std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Bresenham from (x0, y0) to (x1, y1), both ends drawn. The ends are put in a fixed order first
// so a line covers the same pixels whichever way it is drawn: erasing redraws it in colour 0.
// Only the part of the major axis that lies on the screen is walked.
void draw_line(Screen& s, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, int colour) {
  if (x1 < x0 || (x1 == x0 && y1 < y0)) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  if ((x0 < 0 && x1 < 0) || (x0 >= SCREEN_W && x1 >= SCREEN_W) || (std::max(y0, y1) < 0) ||
      (std::min(y0, y1) >= SCREEN_H)) {
    return;
  }
  const std::int64_t dx = x1 - x0;
  const std::int64_t dy = y1 - y0;
  const bool x_major = std::llabs(dx) >= std::llabs(dy);
  // Major axis a, minor axis b; a steps by sa, b by sb as the error term says.
  const std::int64_t a0 = x_major ? x0 : y0;
  const std::int64_t b0 = x_major ? y0 : x0;
  const std::int64_t da = std::llabs(x_major ? dx : dy);
  const std::int64_t db = std::llabs(x_major ? dy : dx);
  const std::int64_t sa = (x_major ? dx : dy) < 0 ? -1 : 1;
  const std::int64_t sb = (x_major ? dy : dx) < 0 ? -1 : 1;
  const std::int64_t a_limit = x_major ? SCREEN_W : SCREEN_H;
  if (da == 0) {
    plot(s, x0, y0, colour);
    return;
  }
  // Steps i = 0..da whose major coordinate a0 + sa * i lies in 0..a_limit-1.
  std::int64_t first = sa > 0 ? -a0 : a0 - (a_limit - 1);
  std::int64_t last = sa > 0 ? a_limit - 1 - a0 : a0;
  first = std::max<std::int64_t>(first, 0);
  last = std::min(last, da);
  if (first > last) return;
  // Minor offset at step i: round(i * db / da), halves up; err tracks the remainder.
  // 128 bits: far off-screen starts make first * db exceed 64 bits.
  const std::int64_t den = 2 * da;
  const __int128 num = static_cast<__int128>(2 * first) * db + da;
  std::int64_t q = static_cast<std::int64_t>(num / den);
  std::int64_t err = static_cast<std::int64_t>(num - static_cast<__int128>(q) * den);
  for (std::int64_t i = first; i <= last; ++i) {
    const std::int64_t a = a0 + sa * i;
    const std::int64_t b = b0 + sb * q;
    plot(s, x_major ? a : b, x_major ? b : a, colour);
    err += 2 * db;
    if (err >= den) {
      err -= den;
      ++q;
    }
  }
}

}  // namespace

const Screen& screen() { return state().screen; }
bool graphics_active() { return state().active; }

void set_display_factory(DisplayFactory factory) { state().make_display = factory; }
void set_screenshot_path(const std::string& path) { state().screenshot_path = path; }
const std::string& screenshot_path() { return state().screenshot_path; }

void initgraph(int* graphdriver, int* graphmode, const char* /*path_to_driver: none is needed*/) {
  State& st = state();
  if (graphdriver == nullptr || graphmode == nullptr || *graphdriver != VGA || *graphmode != VGAHI) {
    if (graphdriver != nullptr) *graphdriver = -1;  // no other hardware to offer
    return;
  }
  clear_screen(st.screen);
  reset_defaults(st);
  if (st.active) return;
  std::unique_ptr<Display> display = st.make_display != nullptr ? st.make_display() : nullptr;
  if (display) display->open();
  st.display = std::move(display);
  st.active = true;
  set_text_sink(graphics_put_char);
  set_idle_hook(refresh_display);
  // From here on keys are keys: typed ahead of the first poll, they must not echo onto the
  // picture.
  enter_key_mode();
}

void setgraphmode(int mode) {
  if (mode != VGAHI) return;
  State& st = state();
  clear_screen(st.screen);
  reset_defaults(st);
}

void closegraph() {
  State& st = state();
  if (!st.active) return;
  if (st.screen.dirty.any()) {
    if (st.display) st.display->present(st.screen);
    st.screen.dirty.reset();
  }
  // The display goes first, so that a complaint about the screenshot lands on the text
  // screen rather than on a picture about to vanish.
  if (st.display) st.display->close();
  st.display.reset();
  st.active = false;
  set_text_sink(nullptr);
  set_idle_hook(nullptr);
  if (!st.screenshot_path.empty()) {
    try {
      write_png(st.screen, st.screenshot_path);
    } catch (const std::exception& e) {
      // The screenshot was asked for: not having it is not a normal end.
      throw ProgramExit(EXIT_USAGE, message(e.what()));
    }
  }
}

void circle(int xc, int yc, int radius) {
  if (radius < 0) return;
  State& st = state();
  Screen& s = st.screen;
  const int c = st.colour;
  // Midpoint circle in integers; the 8 octants by symmetry, square pixels. 64 bits so that
  // centres near the int limits cannot overflow.
  const std::int64_t cx = xc;
  const std::int64_t cy = yc;
  std::int64_t x = 0;
  std::int64_t y = radius;
  std::int64_t d = 1 - y;
  while (x <= y) {
    plot(s, cx + x, cy + y, c);
    plot(s, cx - x, cy + y, c);
    plot(s, cx + x, cy - y, c);
    plot(s, cx - x, cy - y, c);
    plot(s, cx + y, cy + x, c);
    plot(s, cx - y, cy + x, c);
    plot(s, cx + y, cy - x, c);
    plot(s, cx - y, cy - x, c);
    ++x;
    if (d < 0) {
      d += 2 * x + 1;
    } else {
      --y;
      d += 2 * (x - y) + 1;
    }
  }
}

void setcolor(int colour) { state().colour = colour & COLOUR_MASK; }
int getcolor() { return state().colour; }

void settextjustify(int horizontal, int vertical) {
  State& st = state();
  if (horizontal >= HORIZ_LEFT && horizontal <= HORIZ_RIGHT) st.horizontal = horizontal;
  if (vertical >= VERT_BOTTOM && vertical <= VERT_TOP) st.vertical = vertical;
}

void outtextxy(int x, int y, const char* text) {
  if (text == nullptr || *text == '\0') return;
  State& st = state();
  Screen& s = st.screen;
  const std::int64_t width = static_cast<std::int64_t>(std::strlen(text)) * GLYPH_W;
  std::int64_t left = x;
  if (st.horizontal == HORIZ_CENTRE) left -= width / 2;
  if (st.horizontal == HORIZ_RIGHT) left -= width;
  std::int64_t top = y;
  if (st.vertical == VERT_BOTTOM) top -= FONT8_H - 1;
  if (st.vertical == VERT_CENTRE) top -= FONT8_H / 2;
  const std::int64_t right = left + width - 1;
  const std::int64_t bottom = top + FONT8_H - 1;
  if (right < 0 || left >= SCREEN_W || bottom < 0 || top >= SCREEN_H) return;

  std::int64_t gx = left;
  for (const char* p = text; *p != '\0'; ++p, gx += GLYPH_W) {
    if (gx + GLYPH_W <= 0 || gx >= SCREEN_W) continue;
    const std::uint8_t* glyph = FONT8X8[static_cast<unsigned char>(*p)];
    for (int row = 0; row < FONT8_H; ++row) {
      for (int col = 0; col < GLYPH_W; ++col) {
        if (glyph[row] & (0x80u >> col)) {
          plot(s, gx + col, top + row, st.colour);
        }
      }
    }
  }

  // For character terminals: the text from the cell where the label starts, on the cell row of
  // its bottom pixel row; every cell its pixel rectangle touches shows no dots.
  const auto floor_div = [](std::int64_t v, int d) { return v >= 0 ? v / d : -((-v + d - 1) / d); };
  const std::int64_t text_row = floor_div(bottom, CELL_H);
  if (text_row >= 0 && text_row < CELL_ROWS) {
    std::int64_t col = floor_div(left, CELL_W);
    for (const char* p = text; *p != '\0'; ++p, ++col) {
      if (col < 0 || col >= CELL_COLS) continue;
      const auto i = static_cast<std::size_t>(text_row * CELL_COLS + col);
      s.text[i] = TextCell{*p, static_cast<std::uint8_t>(st.colour)};
      s.dirty[i] = true;
    }
  }
  const std::int64_t row0 = std::max<std::int64_t>(floor_div(top, CELL_H), 0);
  const std::int64_t row1 = std::min<std::int64_t>(floor_div(bottom, CELL_H), CELL_ROWS - 1);
  const std::int64_t col0 = std::max<std::int64_t>(floor_div(left, CELL_W), 0);
  const std::int64_t col1 = std::min<std::int64_t>(floor_div(right, CELL_W), CELL_COLS - 1);
  for (std::int64_t r = row0; r <= row1; ++r) {
    for (std::int64_t c = col0; c <= col1; ++c) {
      const auto i = static_cast<std::size_t>(r * CELL_COLS + c);
      s.label_cover[i] = true;
      s.dirty[i] = true;
    }
  }
}

void moveto(int x, int y) {
  State& st = state();
  st.x = x;
  st.y = y;
}

void linerel(int dx, int dy) {
  State& st = state();
  const std::int64_t x1 = static_cast<std::int64_t>(st.x) + dx;
  const std::int64_t y1 = static_cast<std::int64_t>(st.y) + dy;
  draw_line(st.screen, st.x, st.y, x1, y1, st.colour);
  st.x = clamp_to_int(x1);
  st.y = clamp_to_int(y1);
}

int getx() { return state().x; }
int gety() { return state().y; }

int getpixel(int x, int y) {
  if (x < 0 || x >= SCREEN_W || y < 0 || y >= SCREEN_H) return BLACK;
  return state().screen.at(x, y);
}

void putpixel(int x, int y, int colour) { plot(state().screen, x, y, colour & COLOUR_MASK); }

void graphics_put_char(int column, int row, char ch) {
  if (column < 1 || column > CELL_COLS || row < 1 || row > CELL_ROWS) return;
  Screen& s = state().screen;
  const int x0 = (column - 1) * CELL_W;
  const int y0 = (row - 1) * CELL_H;
  const std::uint8_t* glyph = FONT8X16[static_cast<unsigned char>(ch)];
  // The whole cell is painted, background too, so a readout overwrites the previous one.
  for (int r = 0; r < CELL_H; ++r) {
    std::uint8_t* line = &s.at(x0, y0 + r);
    for (int c = 0; c < CELL_W; ++c) {
      line[c] = (glyph[r] & (0x80u >> c)) ? TEXT_COLOUR : BLACK;
    }
  }
  const auto i = static_cast<std::size_t>((row - 1) * CELL_COLS + (column - 1));
  // A blank holds no text: the terminal then shows the cell's (all background) pixels.
  s.text[i] = ch == ' ' ? TextCell{} : TextCell{ch, static_cast<std::uint8_t>(TEXT_COLOUR)};
  s.dirty[i] = true;
}

void refresh_display() {
  State& st = state();
  if (!st.active) return;
  if (st.display) st.display->poll_events();
  if (st.screen.dirty.any()) {
    if (st.display) st.display->present(st.screen);
    st.screen.dirty.reset();
  }
}

}  // namespace platform
