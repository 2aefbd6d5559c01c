// SPDX-License-Identifier: MIT
// The graphics layer: pixels at the places the dial, needles, labels and readouts rely on,
// the text layer that character terminals show, dirty cells and PNG screenshots.
// Every test starts from a freshly opened screen with no display and closes it again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <qd3250/detail/cleanup.h>
#include "platform/console/keyboard.h"
#include "platform/graphics/display.h"
#include "platform/graphics/font.h"
#include "platform/graphics/graphics.h"
#include "platform/graphics/png.h"
#include "platform/process/exit.h"
#include "support/rgb_image.h"

namespace {

using namespace platform;
using Pixel = std::pair<int, int>;

// Draws through the graphics calls and then reads the in-memory screen back: its pixels, its text
// layer, its label cover and its dirty cells. That screen is shared global state, so the fixture
// opens it before a test and closes it afterwards, and tests that loop over cases clear it in
// between. The small helpers turn the screen into sets and lists, which lets a test compare a
// whole picture at once and notice stray pixels as well as missing ones. The last tests follow the
// same pixels into PNG files and back.
constexpr int CX = 320;
constexpr int CY = 240;

// Column and row count from 0 here, while graphics_put_char counts from 1: the character put at
// (3, 2) is found at cell(2, 1), index 1 * 80 + 2 = 82.
std::size_t cell(int column0, int row0) { return static_cast<std::size_t>(row0 * CELL_COLS + column0); }

// The set is ordered by x and then by y, so begin() is the topmost pixel of the leftmost column.
std::set<Pixel> pixels_of(int colour) {
  std::set<Pixel> out;
  for (int y = 0; y < SCREEN_H; ++y)
    for (int x = 0; x < SCREEN_W; ++x)
      if (screen().at(x, y) == colour) out.insert({x, y});
  return out;
}

// A pixel painted BLACK cannot be told from one never drawn; the erasing test depends on that.
std::set<Pixel> lit_pixels() {
  std::set<Pixel> out;
  for (int y = 0; y < SCREEN_H; ++y)
    for (int x = 0; x < SCREEN_W; ++x)
      if (screen().at(x, y) != BLACK) out.insert({x, y});
  return out;
}

// Indices come out in ascending order, so a test can compare the result with a plain sorted list.
std::vector<std::size_t> dirty_cells() {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < CELLS; ++i)
    if (screen().dirty[i]) out.push_back(i);
  return out;
}

// One byte is one glyph row of 8 pixels, so height is also the number of bytes read.
int set_bits(const std::uint8_t* rows, int height) {
  int n = 0;
  for (int r = 0; r < height; ++r) n += std::popcount(rows[r]);
  return n;
}

// The glyph tables come from the console font package; the drawing tests take them as given,
// so here they must at least be real Latin-1 glyphs with bit 7 on the left.
TEST(Font, tables_hold_latin1_glyphs_with_bit_7_leftmost) {
  // Both tables are walked as flat bytes. The start address tells which one it is and so gives the
  // glyph height: in the 16-row font, 'A' (65) starts at byte 65 * 16 = 1040.
  for (const auto* glyphs : {&FONT8X8[0][0], &FONT8X16[0][0]}) {
    const int h = glyphs == &FONT8X8[0][0] ? FONT8_H : FONT16_H;
    auto glyph = [&](int c) { return glyphs + c * h; };
    SCOPED_TRACE(testing::Message() << "height " << h);
    // int{} gives the list a single element type and keeps 0xE9 and 0xDF positive as table
    // indices, which they would not be as signed chars.
    for (int c : {int{'A'}, int{'M'}, int{'e'}, int{'0'}, int{':'}, int{'?'}, 0xE9, 0xDF}) {
      EXPECT_GE(set_bits(glyph(c), h), 5) << c;
    }
    for (int c : {int{' '}, 0x00, 0x01, 0x1B, 0x7F, 0x9B}) EXPECT_EQ(set_bits(glyph(c), h), 0) << c;
    // An accented e identical to the plain one would mean that the upper half of the table is not
    // Latin-1.
    EXPECT_FALSE(std::equal(glyph('e'), glyph('e') + h, glyph(0xE9)));
    EXPECT_FALSE(std::equal(glyph('1'), glyph('1') + h, glyph('l')));
    // 'L' has its upright on the left: the left half holds more pixels than the right.
    int left = 0, right = 0;
    for (int r = 0; r < h; ++r) {
      // The mask yields an int, and std::popcount takes only unsigned types, hence the cast.
      left += std::popcount(static_cast<std::uint8_t>(glyph('L')[r] & 0xF0));
      right += std::popcount(static_cast<std::uint8_t>(glyph('L')[r] & 0x0F));
    }
    EXPECT_GT(left, right);
  }
}

// TearDown also runs after tests that closed graphics themselves, so it relies on a repeated
// closegraph being harmless.
class Graphics : public ::testing::Test {
 protected:
  void SetUp() override { open_screen(""); }
  void TearDown() override { closegraph(); }

  // No display factory is registered: the screen is kept in memory only.
  static void open_screen(const std::string& screenshot_path) {
    // The path is set before graphics opens, so it is in place by the time closegraph looks for
    // it.
    set_screenshot_path(screenshot_path);
    // initgraph takes pointers because it answers through them: a refusal comes back as a negative
    // driver.
    int driver = VGA;
    int mode = VGAHI;
    initgraph(&driver, &mode, nullptr);
    setgraphmode(VGAHI);
  }
  // Clears the screen between cases of one table.
  static void wipe() {
    // Besides clearing pixels this restores the default colour, position and justification, so a
    // test must set its own after wipe(), not before. It also marks the whole screen dirty, which
    // the refresh then takes, leaving no cell dirty.
    setgraphmode(VGAHI);
    refresh_display();
  }
};

TEST_F(Graphics, initgraph_opens_a_black_screen_with_white_left_top_defaults) {
  EXPECT_TRUE(graphics_active());
  EXPECT_TRUE(lit_pixels().empty());
  EXPECT_EQ(getcolor(), WHITE);
  EXPECT_EQ(getx(), 0);
  EXPECT_EQ(gety(), 0);
  // With every cell dirty, the first refresh covers the whole screen, not just what has been drawn
  // since opening.
  EXPECT_TRUE(screen().dirty.all());
  // Default justification is left/top: the glyph's top row is the given y.
  outtextxy(100, 50, "E");
  for (const auto& [x, y] : lit_pixels()) {
    EXPECT_GE(y, 50);
    EXPECT_LE(y, 57);
  }
}

// Plain TEST, without the fixture, because graphics must still be off when initgraph is refused.
TEST(GraphicsStart, only_vga_hi_is_offered_and_refusal_leaves_graphics_off) {
  set_screenshot_path("");
  int driver = 1;
  int mode = VGAHI;
  initgraph(&driver, &mode, nullptr);
  EXPECT_LT(driver, 0);
  EXPECT_FALSE(graphics_active());
  // The first refusal overwrote driver with a negative value, so it is set again; this time only
  // the mode is wrong.
  driver = VGA;
  mode = 0;
  initgraph(&driver, &mode, nullptr);
  EXPECT_LT(driver, 0);
  EXPECT_FALSE(graphics_active());
}

// Colour, justification, position, pixels, text and label cover are all moved away from their
// defaults first, so each check afterwards can fail.
TEST_F(Graphics, setgraphmode_clears_pixels_text_and_restores_defaults) {
  setcolor(12);
  settextjustify(2, 0);
  moveto(10, 10);
  linerel(50, 3);
  outtextxy(300, 100, "Encoder");
  graphics_put_char(1, 1, 'V');
  refresh_display();

  setgraphmode(VGAHI);
  EXPECT_TRUE(lit_pixels().empty());
  EXPECT_TRUE(screen().label_cover.none());
  for (const TextCell& t : screen().text) EXPECT_EQ(t.ch, 0);
  EXPECT_TRUE(screen().dirty.all());
  EXPECT_EQ(getcolor(), WHITE);
  EXPECT_EQ(getx(), 0);
  EXPECT_EQ(gety(), 0);
  outtextxy(100, 50, "E");  // left/top again
  const auto lit = lit_pixels();
  ASSERT_FALSE(lit.empty());
  EXPECT_GE(lit.begin()->first, 100);
  // This is the y of the topmost pixel in the leftmost column, not the smallest y of the whole
  // glyph.
  EXPECT_GE(lit.begin()->second, 50);
}

TEST_F(Graphics, dial_circle_touches_radius_202_and_leaves_the_needle_area_empty) {
  circle(CX, CY, 202);
  for (const Pixel& p : {Pixel{320, 38}, Pixel{522, 240}, Pixel{320, 442}, Pixel{118, 240}}) {
    EXPECT_EQ(screen().at(p.first, p.second), WHITE) << p.first << "," << p.second;
  }
  const auto lit = lit_pixels();
  // A gapless circle that steps diagonally lights about 4 * sqrt(2) * 202 = 1143 pixels, fewer
  // than its circumference of 1269, so the bound sits below both.
  EXPECT_GT(lit.size(), 1000u);  // about 2 pi 202 pixels, not a sparse dotting
  for (const auto& [x, y] : lit) {
    const double r = std::hypot(x - CX, y - CY);
    EXPECT_NEAR(r, 202.0, 0.75) << x << "," << y;
    // Mirroring about the centre: x = 522 maps to 2 * 320 - 522 = 118.
    EXPECT_EQ(screen().at(2 * CX - x, y), WHITE);  // mirror images: no lopsided octant
    EXPECT_EQ(screen().at(x, 2 * CY - y), WHITE);
  }
  for (int y = CY - 200; y <= CY + 200; ++y) {
    for (int x = CX - 200; x <= CX + 200; ++x) {
      // Needles reach up to 200 pixels and are erased by drawing them in black, so a circle pixel
      // within that radius would be wiped out along with a needle.
      if (std::hypot(x - CX, y - CY) <= 200.0) {
        // ASSERT stops at the first lit pixel; EXPECT could report thousands.
        ASSERT_EQ(screen().at(x, y), BLACK) << x << "," << y;
      }
    }
  }
}

// Needles of the dial: offsets the display program produces, including both diagonals and the
// truncated length (0, 199).
const std::vector<Pixel> NEEDLES = {{0, 200}, {0, 199},  {141, 141}, {-141, 141}, {76, 184},
                                    {200, 0}, {-200, 0}, {0, -200},  {-37, -196}, {199, -21}};

TEST_F(Graphics, needle_is_a_gapless_line_with_both_ends_and_moves_the_position_to_its_tip) {
  for (const auto& [dx, dy] : NEEDLES) {
    SCOPED_TRACE(testing::Message() << "offset " << dx << "," << dy);
    wipe();
    setcolor(9);
    moveto(CX, CY);
    linerel(dx, dy);
    EXPECT_EQ(getx(), CX + dx);
    EXPECT_EQ(gety(), CY + dy);
    const auto lit = pixels_of(9);
    // One pixel per step along the longer axis plus the starting one: (76, 184) gives 185 and
    // (141, 141) gives 142. More would mean a thickened line, fewer a gap.
    EXPECT_EQ(lit.size(), static_cast<std::size_t>(std::max(std::abs(dx), std::abs(dy)) + 1));
    EXPECT_TRUE(lit.count({CX, CY}));
    EXPECT_TRUE(lit.count({CX + dx, CY + dy}));
    // Every pixel lies within half a pixel of the ideal line, measured along the minor axis.
    for (const auto& [x, y] : lit) {
      // Dividing by the longer offset also keeps the divisor from being zero for the vertical and
      // horizontal needles, as no needle is (0, 0).
      if (std::abs(dx) >= std::abs(dy)) {
        EXPECT_LE(std::abs((y - CY) - static_cast<double>(x - CX) * dy / dx), 0.5) << x << "," << y;
      } else {
        EXPECT_LE(std::abs((x - CX) - static_cast<double>(y - CY) * dx / dy), 0.5) << x << "," << y;
      }
    }
  }
}

// Erasing works only if the same end points give the same pixels each time; one pixel chosen
// differently would stay lit in colour 12.
TEST_F(Graphics, needle_redrawn_in_black_leaves_no_pixel_of_its_colour) {
  for (const auto& [dx, dy] : NEEDLES) {
    SCOPED_TRACE(testing::Message() << "offset " << dx << "," << dy);
    wipe();
    setcolor(12);
    moveto(CX, CY);
    linerel(dx, dy);
    setcolor(BLACK);
    moveto(CX, CY);
    linerel(dx, dy);
    EXPECT_TRUE(lit_pixels().empty());
  }
}

TEST_F(Graphics, same_end_points_cover_the_same_pixels_in_either_direction) {
  // Some of these lines pass exactly midway between two pixels: from (100, 100) to (104, 101) the
  // ideal y at x = 102 is 100.5. A tie rounded along the direction of travel would pick different
  // pixels on the way back.
  const std::vector<std::pair<Pixel, Pixel>> lines = {{{320, 240}, {461, 381}}, {{10, 20}, {13, 27}},
                                                      {{600, 5}, {3, 470}},     {{100, 100}, {107, 104}},
                                                      {{100, 100}, {104, 101}}, {{50, 60}, {51, 50}}};
  for (const auto& [a, b] : lines) {
    SCOPED_TRACE(testing::Message() << a.first << "," << a.second << " - " << b.first << "," << b.second);
    wipe();
    setcolor(10);
    moveto(a.first, a.second);
    linerel(b.first - a.first, b.second - a.second);
    const auto forward = pixels_of(10);
    linerel(a.first - b.first, a.second - b.second);  // back from b, same colour on top
    EXPECT_EQ(pixels_of(10), forward);
    // Drawing back over the line can only reveal extra pixels, since missing ones are hidden by
    // the first pass. A clean screen reveals both.
    wipe();
    setcolor(10);
    moveto(b.first, b.second);
    linerel(a.first - b.first, a.second - b.second);
    EXPECT_EQ(pixels_of(10), forward);
  }
}

TEST_F(Graphics, lines_are_clipped_to_the_screen) {
  // A diagonal from far off the top left to far off the bottom right: just x == y on screen.
  moveto(-100000, -100000);
  linerel(200000, 200000);
  std::set<Pixel> diagonal;
  // The screen is wider than high, so the diagonal leaves through the bottom at (479, 479).
  for (int i = 0; i < SCREEN_H; ++i) diagonal.insert({i, i});
  EXPECT_EQ(lit_pixels(), diagonal);
  // Only the drawing is clipped; the current position keeps the full, off-screen end point.
  EXPECT_EQ(getx(), 100000);

  // A shallow line entering from the left and leaving at the right: one pixel per column,
  // each within half a pixel of the ideal line.
  wipe();
  moveto(-1000, 100);
  // The slope is 0.1, so y runs from 200 at x = 0 to 263.9 at x = 639: the line stays within the
  // screen's rows and crosses every column.
  linerel(3000, 300);
  const auto lit = lit_pixels();
  EXPECT_EQ(lit.size(), static_cast<std::size_t>(SCREEN_W));
  for (const auto& [x, y] : lit) EXPECT_LE(std::abs(y - (100 + (x + 1000) * 0.1)), 0.5);

  // Entirely off screen, and extreme coordinates: nothing drawn, no fault.
  wipe();
  moveto(-50, -50);
  linerel(-1000, 2000);
  moveto(std::numeric_limits<int>::max(), std::numeric_limits<int>::min());
  // The end point is (-1, -1), which fits an int, but the horizontal offset is the smallest int,
  // whose absolute value does not. The line stays above the screen throughout.
  linerel(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  putpixel(-1, 0, WHITE);
  putpixel(SCREEN_W, 0, WHITE);
  putpixel(0, SCREEN_H, WHITE);
  EXPECT_TRUE(lit_pixels().empty());
  EXPECT_EQ(getpixel(-1, -1), BLACK);
}

TEST_F(Graphics, label_at_left_bottom_sits_on_rows_y_minus_7_to_y_and_fills_the_text_layer) {
  settextjustify(0, 0);
  setcolor(12);
  outtextxy(5, 159, "Encoder 1:");
  // Exactly the 8 x 8 glyphs, set pixels only, at x 5..84 and y 152..159.
  const std::string label = "Encoder 1:";
  std::set<Pixel> expected;
  for (std::size_t i = 0; i < label.size(); ++i)
    for (int row = 0; row < FONT8_H; ++row)
      for (int col = 0; col < 8; ++col)
        if (FONT8X8[static_cast<unsigned char>(label[i])][row] & (0x80 >> col))
          expected.insert({5 + static_cast<int>(i) * 8 + col, 152 + row});
  EXPECT_EQ(lit_pixels(), expected);
  EXPECT_EQ(pixels_of(12), expected);

  // Text columns start from the cell holding the label's left edge, 5 / 8 = 0, and then advance
  // one per character, although the pixels are not aligned to cells.
  for (int c = 0; c < CELL_COLS; ++c) {
    const TextCell& t = screen().text[cell(c, 9)];
    if (c < 10) {
      EXPECT_EQ(t.ch, label[static_cast<std::size_t>(c)]) << "column " << c;
      EXPECT_EQ(t.colour, 12);
    } else {
      EXPECT_EQ(t.ch, 0) << "column " << c;
    }
  }
  std::bitset<CELLS> cover;
  // The pixels end at x = 84, in column 84 / 8 = 10, so ten characters cover eleven cells.
  for (int c = 0; c <= 10; ++c) cover[cell(c, 9)] = true;
  EXPECT_EQ(screen().label_cover, cover);
}

TEST_F(Graphics, label_only_sets_pixels_and_leaves_the_background) {
  // A coloured background shows whether clear glyph bits are skipped or painted black; on a black
  // screen both look alike.
  for (int y = 152; y <= 159; ++y)
    for (int x = 5; x <= 12; ++x) putpixel(x, y, 3);
  settextjustify(0, 0);
  setcolor(12);
  outtextxy(5, 159, "E");
  for (int row = 0; row < FONT8_H; ++row)
    for (int col = 0; col < 8; ++col)
      EXPECT_EQ(screen().at(5 + col, 152 + row), (FONT8X8['E'][row] & (0x80 >> col)) ? 12 : 3);
}

TEST_F(Graphics, justification_places_the_label_box) {
  struct Case {
    int h, v;
    int left, top;  // of the 16 x 8 box of "MM" drawn at (100, 200)
  };
  // Horizontal values 0, 1 and 2 move the box left by none, half or all of its 16 pixels. Vertical
  // 0 puts its bottom row on y (200 - 7 = 193), 1 centres it (196) and 2 puts its top row there.
  const Case cases[] = {{0, 0, 100, 193}, {1, 0, 92, 193}, {2, 0, 84, 193}, {0, 1, 100, 196},
                        {0, 2, 100, 200}, {1, 1, 92, 196}, {2, 2, 84, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "justify " << c.h << "," << c.v);
    wipe();
    settextjustify(c.h, c.v);
    outtextxy(100, 200, "MM");
    std::set<Pixel> expected;
    for (int g = 0; g < 2; ++g)
      for (int row = 0; row < FONT8_H; ++row)
        for (int col = 0; col < 8; ++col)
          if (FONT8X8['M'][row] & (0x80 >> col)) expected.insert({c.left + g * 8 + col, c.top + row});
    EXPECT_EQ(lit_pixels(), expected);
    // The text row follows the bottom row of the box: for top 193, (193 + 7) / 16 = 12.
    EXPECT_EQ(screen().text[cell(c.left / 8, (c.top + 7) / 16)].ch, 'M');
  }
}

// The bottom pixel row, 19, decides the text row: 19 / 16 = 1. Cover instead includes every cell
// the box touches, so column 4 is covered although no character is stored there.
TEST_F(Graphics, label_crossing_a_cell_row_is_covered_on_both_rows_and_written_on_the_lower) {
  settextjustify(0, 2);
  outtextxy(20, 12, "ab");  // pixels x 20..35, y 12..19: cell rows 0 and 1, columns 2..4
  EXPECT_EQ(screen().text[cell(2, 1)].ch, 'a');
  EXPECT_EQ(screen().text[cell(3, 1)].ch, 'b');
  EXPECT_EQ(screen().text[cell(2, 0)].ch, 0);
  std::bitset<CELLS> cover;
  for (int r = 0; r <= 1; ++r)
    for (int c = 2; c <= 4; ++c) cover[cell(c, r)] = true;
  EXPECT_EQ(screen().label_cover, cover);
}

TEST_F(Graphics, put_char_repaints_its_whole_cell_in_text_colour_on_black) {
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 32; ++x) putpixel(x, y, 12);  // cells columns 0..3, rows 0..2
  graphics_put_char(3, 2, 'A');
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 32; ++x) {
      const bool inside = x >= 16 && x < 24 && y >= 16 && y < 32;
      // inside has to be tested first: outside the cell, y - 16 and x - 16 can be negative, which
      // is neither a valid index nor a valid shift.
      const bool set = inside && (FONT8X16['A'][y - 16] & (0x80 >> (x - 16)));
      EXPECT_EQ(screen().at(x, y), inside ? (set ? TEXT_COLOUR : BLACK) : 12) << x << "," << y;
    }
  }
  EXPECT_EQ(screen().text[cell(2, 1)].ch, 'A');
  EXPECT_EQ(screen().text[cell(2, 1)].colour, TEXT_COLOUR);

  graphics_put_char(3, 2, ' ');
  for (int y = 16; y < 32; ++y)
    for (int x = 16; x < 24; ++x) EXPECT_EQ(screen().at(x, y), BLACK);
  // A space is stored as 0, the same as a cell that never held a character.
  EXPECT_EQ(screen().text[cell(2, 1)].ch, 0);
}

TEST_F(Graphics, put_char_reaches_the_last_cell_ignores_others_and_keeps_label_cover) {
  settextjustify(0, 0);
  outtextxy(5, 159, "Encoder 1:");
  // Column 2, row 10 counted from 1 is cell(1, 9), which held the label's 'n'. The character
  // replaces the text there but not the cover mark.
  graphics_put_char(2, 10, 'x');  // inside the label's cover
  EXPECT_TRUE(screen().label_cover[cell(1, 9)]);
  EXPECT_EQ(screen().text[cell(1, 9)].ch, 'x');

  graphics_put_char(80, 30, 'Z');
  EXPECT_EQ(screen().text[CELLS - 1].ch, 'Z');
  // Taking the dirty cells now means that any mark found at the end comes from the ignored calls.
  refresh_display();
  const auto before = screen().pixels;
  // One step beyond each of the four edges, then negative in both directions.
  for (const Pixel& p : {Pixel{0, 1}, Pixel{81, 1}, Pixel{1, 0}, Pixel{1, 31}, Pixel{-5, -5}}) {
    graphics_put_char(p.first, p.second, 'Q');
  }
  EXPECT_EQ(screen().pixels, before);
  EXPECT_TRUE(screen().dirty.none());
}

TEST_F(Graphics, dirty_marks_exactly_the_cells_written_and_refresh_takes_them) {
  // Opening the screen left every cell dirty, which would hide the marks under test.
  refresh_display();
  EXPECT_TRUE(screen().dirty.none());

  setcolor(4);
  moveto(3, 3);
  getpixel(5, 5);
  refresh_display();
  EXPECT_TRUE(screen().dirty.none()) << "state changes and reads draw nothing";

  putpixel(17, 33, 4);
  // 17 / 8 = 2 and 33 / 16 = 2. The braces make a list of one element, not a vector of that
  // length.
  EXPECT_EQ(dirty_cells(), std::vector<std::size_t>{cell(2, 2)});
  refresh_display();

  graphics_put_char(80, 30, 'k');
  EXPECT_EQ(dirty_cells(), std::vector<std::size_t>{CELLS - 1});
  refresh_display();

  moveto(0, 0);
  linerel(20, 0);  // x 0..20 on row 0: cells 0, 1, 2
  EXPECT_EQ(dirty_cells(), (std::vector<std::size_t>{0, 1, 2}));
  refresh_display();

  putpixel(17, 33, 4);  // same colour again still counts as a write
  EXPECT_EQ(dirty_cells(), std::vector<std::size_t>{cell(2, 2)});
}

TEST_F(Graphics, closegraph_ends_graphics_and_keeps_the_screen_readable) {
  putpixel(7, 9, 13);
  closegraph();
  EXPECT_FALSE(graphics_active());
  EXPECT_EQ(screen().at(7, 9), 13);
  refresh_display();  // harmless while graphics is off
  closegraph();       // and so is a second close
}

class Screenshot : public Graphics {
 protected:
  // The process id keeps test processes running at the same time out of each other's directory.
  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("graphics_test_" + std::to_string(::getpid()));
  void SetUp() override {
    std::filesystem::create_directories(dir_);
    Graphics::SetUp();
  }
  void TearDown() override {
    // Graphics closes first because closing may still write a screenshot into this directory.
    Graphics::TearDown();
    std::filesystem::remove_all(dir_);
  }
  // Draws a 4 x 4 square of every colour along row 100 and one pixel in the far corner.
  static void draw_samples() {
    for (int c = 0; c < 16; ++c)
      for (int y = 100; y < 104; ++y)
        for (int x = c * 40; x < c * 40 + 4; ++x) putpixel(x, y, c);
    // A single pixel in the last column and row: a picture shifted or cut short by even one pixel
    // loses it.
    putpixel(639, 479, 14);
  }
  static void expect_samples(const std::string& path) {
    const std::optional<test::RgbImage> image = test::read_png_file(path);
    // ASSERT leaves this function before the empty optional is dereferenced; it needs a void
    // function for that.
    ASSERT_TRUE(image.has_value()) << path;
    ASSERT_EQ(image->width, 640);
    ASSERT_EQ(image->height, 480);
    auto colour_at = [&](int x, int y) { return image->at(x, y); };
    for (int c = 0; c < 16; ++c)
      EXPECT_EQ(colour_at(c * 40 + 2, 101), VGA_PALETTE[static_cast<std::size_t>(c)]) << "colour " << c;
    EXPECT_EQ(colour_at(639, 479), 0xFFFF55u);
    EXPECT_EQ(colour_at(300, 300), 0x000000u);
  }
};

TEST_F(Screenshot, png_holds_the_palette_colour_of_each_pixel) {
  EXPECT_EQ(VGA_PALETTE[9], 0x5555FFu);
  EXPECT_EQ(VGA_PALETTE[12], 0xFF5555u);
  draw_samples();
  const std::string path = (dir_ / "shot.png").string();
  write_png(screen(), path);
  expect_samples(path);
}

TEST_F(Screenshot, closegraph_writes_the_screenshot_when_asked) {
  const std::string path = (dir_ / "at_close.png").string();
  // The fixture has already opened the screen with another path, so it is closed and opened again
  // with this one.
  closegraph();
  open_screen(path);
  draw_samples();
  closegraph();
  expect_samples(path);
}

TEST_F(Screenshot, unwritable_screenshot_ends_the_program_with_one_line_after_graphics_closed) {
  // The directory "missing" is never created, so the file cannot be opened for writing.
  const std::string path = (dir_ / "missing" / "shot.png").string();
  EXPECT_THROW(write_png(screen(), path), std::runtime_error);
  closegraph();
  open_screen(path);
  try {
    closegraph();
    // Unlike FAIL, ADD_FAILURE does not return, so the check after the try block still runs.
    ADD_FAILURE() << "a screenshot that could not be written passed as written";
  } catch (const platform::ProgramExit& e) {
    EXPECT_EQ(e.status, platform::EXIT_USAGE);
    EXPECT_NE(e.message.find(path), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find('\n'), std::string::npos) << e.message;
  }
  // Graphics has to be off even though closegraph threw, as TearDown calls it once more with the
  // same unwritable path set.
  EXPECT_FALSE(graphics_active());
}

}  // namespace
