// SPDX-License-Identifier: MIT
// A 640 x 480, 16-colour graphics screen with the drawing calls the display program uses.
// It keeps, besides the pixels, which characters were written as text into which 8 x 16
// cells, so a character terminal can show text as text.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

namespace platform {

inline constexpr int SCREEN_W = 640;
inline constexpr int SCREEN_H = 480;
inline constexpr int CELL_W = 8;
inline constexpr int CELL_H = 16;
inline constexpr int CELL_COLS = SCREEN_W / CELL_W;  // 80
inline constexpr int CELL_ROWS = SCREEN_H / CELL_H;  // 30
inline constexpr int CELLS = CELL_COLS * CELL_ROWS;

inline constexpr int VGA = 9;    // graphics driver
inline constexpr int VGAHI = 2;  // 640 x 480, 16 colours
inline constexpr int BLACK = 0;
inline constexpr int WHITE = 15;
inline constexpr int TEXT_COLOUR = 7;  // console text, light grey on black as in text mode

// The standard 16-colour palette as 0xRRGGBB.
extern const std::array<std::uint32_t, 16> VGA_PALETTE;

struct TextCell {
  char ch = 0;  // 0: no text in this cell
  std::uint8_t colour = 0;
};

struct Screen {
  std::array<std::uint8_t, SCREEN_W * SCREEN_H> pixels{};  // colour index 0..15, row-major
  std::array<TextCell, CELLS> text{};                      // characters written as text
  std::bitset<CELLS> label_cover;                          // cells a label's pixels cover: shown without dots
  std::bitset<CELLS> dirty;                                // cells changed since a display last took them
  std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y * SCREEN_W + x)]; }
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * SCREEN_W + x)]; }
};

// The screen's current contents (valid also after closegraph, for tests and screenshots).
const Screen& screen();
bool graphics_active();

void initgraph(int* graphdriver, int* graphmode, const char* path_to_driver);
void setgraphmode(int mode);  // clears the screen, colour 15, font 8 x 8 at size 1
void closegraph();

void circle(int x, int y, int radius);
void setcolor(int colour);
int getcolor();
void settextjustify(int horizontal, int vertical);  // 0 left/bottom, 1 centre, 2 right/top
void outtextxy(int x, int y, const char* text);
void moveto(int x, int y);
void linerel(int dx, int dy);
int getx();
int gety();
int getpixel(int x, int y);
void putpixel(int x, int y, int colour);

// Console text in graphics mode: the character into cell (column, row), both from 1, drawn
// with the 8 x 16 font in TEXT_COLOUR on black. The console's text sink while graphics is open.
void graphics_put_char(int column, int row, char ch);

// Hands the screen to the display when something changed; the console's idle hook while
// graphics is open (kbhit, getch, delay call it), and called at closegraph.
void refresh_display();

}  // namespace platform
