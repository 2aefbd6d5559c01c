// SPDX-License-Identifier: MIT
// The terminal display as a real terminal emulator shows it: the display writes into a
// pseudo-terminal whose other end feeds an 80 x 30 libvterm screen.

#include "platform/display/terminal_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <qd3250/detail/cleanup.h>
#include "platform/console/keyboard.h"
#include "platform/display/choose.h"
#include "platform/display/display_entry.h"
#include "platform/display/terminal_notice.h"
#include "platform/graphics/graphics.h"
#include "platform/process/exit.h"
#include "qd3250_harness.h"
#include "support/pty_terminal.h"
#include "support/temp_file.h"

namespace {

using platform::Screen;
using platform::TerminalDisplay;

constexpr int ROWS = platform::CELL_ROWS;
constexpr int COLS = platform::CELL_COLS;
constexpr int DEFAULT_FG = -1;

// What the emulator shows in one cell: the character and its foreground colour index
// (0..15 as the terminal numbers them, DEFAULT_FG when none was set).
struct Seen {
  std::uint32_t ch;
  int fg;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "U+" << std::hex << s.ch << std::dec << " fg " << s.fg;
}

// The terminal's colour index for each palette index (SGR 30-37 give 0-7, 90-97 give 8-15).
constexpr int TERMINAL_INDEX[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

class EmulatedTerminal {
 public:
  EmulatedTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    grantpt(master_);
    unlockpt(master_);
    slave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave_, 0);
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    resize(ROWS, COLS);

    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the slave side is closed
        std::lock_guard lock(mutex_);
        pending_.append(buf, static_cast<std::size_t>(n));
        received_ += static_cast<std::size_t>(n);
        arrived_.notify_all();
      }
    });
  }

  ~EmulatedTerminal() {
    ::close(slave_);
    reader_.join();
    ::close(master_);
  }

  int fd() const { return slave_; }

  void resize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(master_, TIOCSWINSZ, &ws);
    emulator_.resize(rows, cols);
  }

  // Text written by the test itself, as if by the program before the display opened.
  void write_text(const std::string& text) {
    ASSERT_EQ(::write(slave_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    own_bytes_ += text.size();
  }

  // Hands the emulator everything the display has written so far, and `extra` bytes that
  // reached the terminal from elsewhere.
  void sync(const TerminalDisplay& display, std::size_t extra = 0) {
    const std::size_t expected = display.bytes_written() + own_bytes_ + extra;
    std::string bytes;
    {
      std::unique_lock lock(mutex_);
      ASSERT_TRUE(arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return received_ >= expected; }))
          << "received " << received_ << " of " << expected << " bytes";
      bytes.swap(pending_);
    }
    emulator_.write(bytes);
  }

  // Row and column from 0, as the screen numbers its cells.
  Seen at(int row, int col) const {
    const int fg = emulator_.foreground(row + 1, col + 1);
    return {emulator_.character(row + 1, col + 1), fg < 0 ? DEFAULT_FG : fg};
  }
  // -1: the terminal's own background.
  int background(int row, int col) const { return emulator_.background(row + 1, col + 1); }
  int foreground(int row, int col) const { return emulator_.foreground(row + 1, col + 1); }
  std::string row_text(int row) const { return emulator_.row(row + 1); }
  bool altscreen() const { return emulator_.alternate_screen(); }
  bool cursor_visible() const { return emulator_.cursor_visible(); }

 private:
  int master_ = -1;
  int slave_ = -1;
  test::TerminalEmulator emulator_{ROWS, COLS};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string pending_;
  std::size_t received_ = 0;
  std::size_t own_bytes_ = 0;
};

// What the terminal must show for a character cell of the picture drawn `zoom` times, from the
// display's own rules.
Seen expected_at(const Screen& screen, int row, int col, int zoom = 1) {
  const TerminalDisplay::Shown shown =
      zoom == 1 ? TerminalDisplay::cell_shown(screen, row * COLS + col)
                : TerminalDisplay::sub_cell_shown(screen, row / zoom * COLS + col / zoom, zoom, col % zoom,
                                                  row % zoom, platform::Glyphs::Braille);
  if (shown.glyph == ' ') return {' ', 0};
  return {shown.glyph, TERMINAL_INDEX[shown.colour]};
}

// Compares every cell; blank cells match whatever foreground the terminal keeps for them.
// Every cell is on the screen's black, never on the terminal's own background.
void expect_terminal_shows(const EmulatedTerminal& term, const Screen& screen, int zoom = 1, int left = 0,
                           int top = 0) {
  int mismatches = 0;
  for (int row = 0; row < ROWS * zoom; ++row) {
    for (int col = 0; col < COLS * zoom; ++col) {
      Seen seen = term.at(top + row, left + col);
      const Seen want = expected_at(screen, row, col, zoom);
      if (seen.ch == ' ') seen.fg = 0;
      if (seen != want && ++mismatches <= 5) {
        ADD_FAILURE() << "cell row " << row << " col " << col << ": shows " << seen << ", want " << want;
      }
      if (term.background(top + row, left + col) != 0 && ++mismatches <= 5) {
        ADD_FAILURE() << "cell row " << row << " col " << col << " on background "
                      << term.background(row, col);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

std::unique_ptr<Screen> blank_screen() {
  auto s = std::make_unique<Screen>();
  s->dirty.set();
  return s;
}

void put_text(Screen& s, int row, int col, char ch, int colour) {
  s.text[static_cast<std::size_t>(row * COLS + col)] = {ch, static_cast<std::uint8_t>(colour)};
}

struct Opened {
  EmulatedTerminal term;
  TerminalDisplay display{term.fd()};
  Opened() { display.open(); }
  void present(Screen& s) {
    display.present(s);
    s.dirty.reset();
    term.sync(display);
  }
};

TEST(TerminalDisplay, text_layer_character_shows_in_its_colour_at_its_cell) {
  Opened t;
  auto s = blank_screen();
  for (int colour = 1; colour < 16; ++colour)
    put_text(*s, 3, 10 + colour, static_cast<char>('A' + colour), colour);
  put_text(*s, 5, 0, 'x', platform::BLACK);  // black on black: not to be seen
  // Pixels under a text character do not matter: the character wins.
  s->at(8 * 11, 3 * 16) = 14;
  t.present(*s);
  for (int colour = 1; colour < 16; ++colour) {
    EXPECT_EQ(t.term.at(3, 10 + colour),
              (Seen{static_cast<std::uint32_t>('A' + colour), TERMINAL_INDEX[colour]}))
        << "palette colour " << colour;
  }
  EXPECT_EQ(t.term.at(5, 0).ch, U' ');
}

TEST(TerminalDisplay, lit_pixels_show_as_the_braille_dot_of_their_block) {
  struct Case {
    int x, y;  // pixel within the 8 x 16 cell
    std::uint32_t dot;
  };
  const Case cases[] = {
      {0, 0, 0x01}, {3, 3, 0x01}, {0, 4, 0x02}, {2, 11, 0x04}, {1, 15, 0x40},
      {4, 0, 0x08}, {7, 7, 0x10}, {5, 8, 0x20}, {7, 15, 0x80}, {6, 12, 0x80},
  };
  Opened t;
  auto s = blank_screen();
  int col = 0;
  for (const Case& c : cases) {
    s->at(col * 8 + c.x, 2 * 16 + c.y) = 10;
    col += 2;
  }
  // All eight blocks lit in one cell.
  for (int y = 0; y < 16; y += 4)
    for (int x = 0; x < 8; x += 4) s->at(60 * 8 + x + 1, 2 * 16 + y + 2) = 10;
  t.present(*s);
  col = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(t.term.at(2, col), (Seen{0x2800 + c.dot, TERMINAL_INDEX[10]})) << "pixel " << c.x << "," << c.y;
    EXPECT_EQ(t.term.at(2, col + 1).ch, U' ');
    col += 2;
  }
  EXPECT_EQ(t.term.at(2, 60).ch, 0x28FFu);
}

// A font with neither braille nor blocks: each cell shows the ASCII character of the line its
// pixels draw, in their colour, also on the 2 x 2 character cells of a large terminal.
TEST(TerminalDisplay, ascii_glyphs_follow_the_line_a_cell_draws) {
  struct Case {
    const char* what;
    int x0, y0, x1, y1;  // a line within the cell (a second one for "crossing")
    char glyph;
  };
  const Case cases[] = {
      {"level", 0, 7, 7, 8, '-'},
      {"level at the foot", 0, 15, 7, 14, '_'},
      {"upright", 3, 0, 4, 15, '|'},
      {"falling to the right", 0, 0, 7, 15, '\\'},
      {"rising to the right", 0, 15, 7, 0, '/'},
      {"steep rise", 3, 15, 5, 0, '|'},
      {"a point", 4, 12, 4, 12, '.'},
      {"a point up high", 3, 1, 4, 1, '\''},
      {"crossing", 0, 0, 7, 15, '*'},
  };
  auto s = std::make_unique<Screen>();
  auto line = [&](int cell, int x0, int y0, int x1, int y1) {
    const int ox = cell % COLS * 8, oy = cell / COLS * 16;
    const int steps = std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1});
    for (int i = 0; i <= steps; ++i)
      s->at(ox + x0 + (x1 - x0) * i / steps, oy + y0 + (y1 - y0) * i / steps) = 11;
  };
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    const Case& c = cases[i];
    line(i * 2, c.x0, c.y0, c.x1, c.y1);
    if (c.glyph == '*') line(i * 2, 7, 0, 0, 15);
  }
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    SCOPED_TRACE(cases[i].what);
    const TerminalDisplay::Shown shown = TerminalDisplay::cell_shown(*s, i * 2, platform::Glyphs::Ascii);
    EXPECT_EQ(shown.glyph, static_cast<std::uint16_t>(cases[i].glyph));
    EXPECT_EQ(shown.colour, 11);
  }
  // Drawn on 2 x 2 character cells, the upper half of the line reads as the whole did.
  for (const auto& [i, sub_x] : {std::pair{2, 0}, std::pair{3, 0}, std::pair{4, 1}}) {
    EXPECT_EQ(TerminalDisplay::sub_cell_shown(*s, i * 2, 2, sub_x, 0, platform::Glyphs::Ascii).glyph,
              static_cast<std::uint16_t>(cases[i].glyph))
        << cases[i].what;
  }
  EXPECT_EQ(TerminalDisplay::cell_shown(*s, 1, platform::Glyphs::Ascii).glyph, ' ');
}

TEST(TerminalDisplay, braille_takes_the_most_frequent_colour_and_the_higher_index_on_a_tie) {
  struct Case {
    int colour_a, count_a, colour_b, count_b, shown;
  };
  const Case cases[] = {
      {4, 3, 12, 2, 4}, {12, 1, 4, 5, 4}, {2, 2, 9, 2, 9}, {9, 2, 2, 2, 9}, {15, 1, 1, 1, 15}};
  Opened t;
  auto s = blank_screen();
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    const Case& c = cases[i];
    for (int k = 0; k < c.count_a; ++k) s->at(i * 8 + k, 4 * 16 + 1) = static_cast<std::uint8_t>(c.colour_a);
    for (int k = 0; k < c.count_b; ++k) s->at(i * 8 + k, 4 * 16 + 9) = static_cast<std::uint8_t>(c.colour_b);
  }
  t.present(*s);
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    EXPECT_EQ(t.term.at(4, i).fg, TERMINAL_INDEX[cases[i].shown]) << "case " << i;
  }
}

TEST(TerminalDisplay, label_covered_cells_and_blank_text_cells_show_no_dots) {
  Opened t;
  auto s = blank_screen();
  for (int x = 0; x < 8; ++x) {
    s->at(8 * 20 + x, 16 * 6 + 3) = 12;  // label-covered
    s->at(8 * 21 + x, 16 * 6 + 3) = 12;  // holds a blank text entry
    s->at(8 * 22 + x, 16 * 6 + 3) = 12;  // plain pixels: dots
  }
  s->label_cover[6 * COLS + 20] = true;
  put_text(*s, 6, 21, ' ', 12);
  t.present(*s);
  EXPECT_EQ(t.term.at(6, 20).ch, U' ');
  EXPECT_EQ(t.term.at(6, 21).ch, U' ');
  EXPECT_EQ(t.term.at(6, 22).ch, 0x2809u);
}

// The screen of the display program: dial, labels, help lines and readouts, needles at counts.
// The program's own screen: qd3250's start-up draws the dial, labels and help lines, and each
// pass moves its four needles with its own update_vectors and rewrites the count readouts.
class ProgramScreen : public test::Qd3250Test {
 protected:
  void SetUp() override {
    Qd3250Test::SetUp();
    answer_presence_test();
    test::StdinText input("4000\n");
    test::StdoutCapture out;
    ASSERT_EQ(qd3250_demo::init(), 0);
    draw_needles(0, 0);
  }

  // One pass of the main loop: readouts rewritten, four needles moved from `old_base` to
  // `new_base` counts (times the encoder's number).
  static void draw_needles(int old_base, int new_base) {
    using namespace qd3250_demo;
    encoder1_oldpos = old_base, encoder2_oldpos = 2 * old_base;
    encoder3_oldpos = 3 * old_base, encoder4_oldpos = 4 * old_base;
    encoder1_pos = new_base, encoder2_pos = 2 * new_base;
    encoder3_pos = 3 * new_base, encoder4_pos = 4 * new_base;
    update_vectors();
    for (int k = 0; k < 4; ++k) {
      platform::gotoxy(2, 4 * k + 11);
      platform::printf("%11ld", static_cast<long>(new_base * (k + 1)));
    }
  }

  // The graphics layer's own screen, which is not const: the tests mark its cells dirty.
  static Screen& drawn() { return const_cast<Screen&>(platform::screen()); }
};

TEST_F(ProgramScreen, passes_send_only_changed_cells_and_keep_the_terminal_equal_to_the_screen) {
  Opened t;
  t.present(drawn());
  expect_terminal_shows(t.term, drawn());
  EXPECT_EQ(t.term.row_text(0), "Veltramark Corp.  QD3250 demo V1.03");
  EXPECT_EQ(t.term.row_text(9).substr(0, 11), "Encoder 1: ");

  // Cells marked dirty that look the same as before send nothing.
  std::size_t before = t.display.bytes_written();
  drawn().dirty.set();
  t.present(drawn());
  EXPECT_EQ(t.display.bytes_written(), before);

  // One changed pixel: a cursor move, both colours (the first cell of a pass), one braille
  // character.
  before = t.display.bytes_written();
  platform::putpixel(600, 20, 13);
  t.present(drawn());
  EXPECT_LE(t.display.bytes_written() - before, 20u);
  EXPECT_EQ(t.term.at(1, 75), (Seen{0x2802, TERMINAL_INDEX[13]}));

  int base = 0;
  std::size_t most = 0;
  for (int pass = 1; pass <= 40; ++pass) {
    before = t.display.bytes_written();
    draw_needles(base, base + 37);
    base += 37;
    t.present(drawn());
    most = std::max(most, t.display.bytes_written() - before);
  }
  EXPECT_LE(most, 2048u) << "bytes of the largest pass";
  expect_terminal_shows(t.term, drawn());
}

TEST(TerminalNotice, a_line_too_long_for_the_terminal_breaks_at_blanks_never_inside_brackets) {
  const std::string notice = "Please enlarge the terminal to at least 80 x 30 (now 40 x 10)";
  struct Case {
    int columns;
    int rows;
    std::string lines;
  };
  const Case cases[] = {
      {80, 25, notice},
      {62, 25, notice},
      {40, 10, "Please enlarge the terminal to at least\r\n80 x 30 (now 40 x 10)"},
      {20, 10, "Please enlarge the\r\nterminal to at least\r\n80 x 30\r\n(now 40 x 10)"},
      {15, 3, "Please enlarge\r\nthe terminal to\r\nat least 80 x"},
      {10, 10, "Please\r\nenlarge\r\nthe\r\nterminal\r\nto at\r\nleast 80 x\r\n30\r\n(now 40 x 10)"},
      {8, 10, "Please\r\nenlarge\r\nthe\r\nterminal\r\nto at\r\nleast 80\r\nx 30\r\n(now 40 x 10)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
    EXPECT_EQ(platform::laid_out_notice(notice, c.columns, c.rows), c.lines);
  }
}

TEST_F(ProgramScreen, small_terminal_shows_one_line_until_the_picture_fits_again) {
  Opened t;
  t.present(drawn());

  t.term.resize(20, 40);
  draw_needles(0, 300);
  t.present(drawn());
  EXPECT_EQ(t.term.row_text(0), "Please enlarge the terminal to at least");
  EXPECT_EQ(t.term.row_text(1), "80 x 30 (now 40 x 20)");
  // In the terminal's own colours, so that it reads in a light and a dark theme alike.
  EXPECT_EQ(t.term.foreground(0, 0), -1);
  EXPECT_EQ(t.term.background(0, 0), -1);
  EXPECT_EQ(t.term.background(5, 5), -1);
  for (int row = 2; row < ROWS; ++row) EXPECT_EQ(t.term.row_text(row), "") << "row " << row;

  // Still too small: the notice stays and nothing is sent.
  const std::size_t before = t.display.bytes_written();
  draw_needles(300, 600);
  t.present(drawn());
  EXPECT_EQ(t.display.bytes_written(), before);

  // Large enough again: the whole picture, although only the needles changed.
  t.term.resize(30, 80);
  draw_needles(600, 900);
  t.present(drawn());
  expect_terminal_shows(t.term, drawn());

  // A larger terminal is fine; the picture is centred.
  t.term.resize(40, 100);
  t.present(drawn());
  expect_terminal_shows(t.term, drawn(), 1, 10, 5);
}

// At least twice 80 x 30: each picture cell on 2 x 2 character cells, at four times on 4 x 4
// (a braille dot per pixel), centred; a resize moves between the sizes. Each size is taken
// exactly at its threshold, and a column or a row short of it is the size below.
TEST_F(ProgramScreen, a_large_terminal_gets_a_finer_dial_centred) {
  struct Case {
    int cols, rows, zoom, left, top;
  };
  const Case cases[] = {{160, 60, 2, 0, 0},    {320, 120, 4, 0, 0},   {200, 60, 2, 20, 0},
                        {159, 75, 1, 39, 22},  {159, 60, 1, 39, 15},  {160, 59, 1, 40, 14},
                        {319, 120, 2, 79, 30}, {320, 119, 2, 80, 29}, {80, 30, 1, 0, 0}};
  Opened t;
  t.present(drawn());
  int from = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows));
    t.term.resize(c.rows, c.cols);
    draw_needles(from, from + 300);
    from += 300;
    t.present(drawn());
    expect_terminal_shows(t.term, drawn(), c.zoom, c.left, c.top);
    // The title stays readable: its letters in the top-left character cell of theirs.
    EXPECT_EQ(t.term.at(c.top, c.left).ch, static_cast<std::uint32_t>(drawn().text[0].ch));
    if (c.zoom > 1) {
      EXPECT_EQ(t.term.at(c.top, c.left + 1).ch, U' ');
    }
    // Only what changed afterwards.
    const std::size_t before = t.display.bytes_written();
    t.present(drawn());
    EXPECT_EQ(t.display.bytes_written(), before);
  }
}

// A lone lit pixel at a corner of a picture cell lights the braille dot at that corner of the
// character cell that shows it, at every size: the dots are neither turned over nor mirrored.
TEST(TerminalDisplay, a_lone_pixel_lights_the_braille_dot_at_its_place_at_every_size) {
  constexpr int ROW = 5, COL = 10;  // the picture cell
  struct Corner {
    int x, y;        // in the picture cell
    char32_t glyph;  // U+2800 + its dot: 1 top left, 4 top right, 7 bottom left, 8 bottom right
  };
  const Corner corners[] = {{0, 0, U'\u2801'}, {7, 0, U'\u2808'}, {0, 15, U'\u2840'}, {7, 15, U'\u2880'}};
  for (int zoom : {1, 2, 4}) {
    for (const Corner& c : corners) {
      SCOPED_TRACE("zoom " + std::to_string(zoom) + ", pixel " + std::to_string(c.x) + "," +
                   std::to_string(c.y));
      Opened t;
      t.term.resize(ROWS * zoom, COLS * zoom);
      auto s = blank_screen();
      s->pixels[static_cast<std::size_t>((ROW * 16 + c.y) * platform::SCREEN_W + COL * 8 + c.x)] = 14;
      t.present(*s);
      // The character cell of the pixel's corner among the zoom x zoom that show the picture cell.
      const int row = ROW * zoom + (c.y == 0 ? 0 : zoom - 1), col = COL * zoom + (c.x == 0 ? 0 : zoom - 1);
      EXPECT_EQ(t.term.at(row, col).ch, static_cast<std::uint32_t>(c.glyph));
      for (int r = ROW * zoom; r < (ROW + 1) * zoom; ++r) {
        for (int k = COL * zoom; k < (COL + 1) * zoom; ++k) {
          if (r != row || k != col) {
            EXPECT_EQ(t.term.at(r, k).ch, U' ') << "cell " << r << "," << k;
          }
        }
      }
    }
  }
}

TEST(TerminalDisplay, close_brings_back_the_text_screen_with_the_cursor_shown) {
  EmulatedTerminal term;
  term.write_text("text mode\r\n");  // what the program showed before graphics
  TerminalDisplay display(term.fd());
  display.open();
  term.sync(display);
  EXPECT_TRUE(term.altscreen());
  EXPECT_FALSE(term.cursor_visible());
  EXPECT_EQ(term.row_text(0), "");

  auto s = blank_screen();
  put_text(*s, 0, 0, 'G', 15);
  display.present(*s);
  term.sync(display);
  EXPECT_EQ(term.row_text(0), "G");

  display.close();
  display.close();  // only once
  term.sync(display);
  EXPECT_FALSE(term.altscreen());
  EXPECT_TRUE(term.cursor_visible());
  EXPECT_EQ(term.row_text(0), "text mode");
  EXPECT_EQ(term.row_text(1), "");
}

TEST(TerminalDisplay, exit_cleanup_restores_a_terminal_left_open) {
  Opened t;
  t.term.sync(t.display);
  ASSERT_TRUE(t.term.altscreen());
  qd3250::detail::run_cleanups();
  t.display.close();  // the cleanup already left the alternate screen: nothing more
  t.term.sync(t.display, std::strlen(platform::LEAVE_SCREEN));
  EXPECT_FALSE(t.term.altscreen());
  EXPECT_TRUE(t.term.cursor_visible());
}

// Runs `fn` with standard output on `fd` and no graphical display in the environment.
template <typename Fn>
void with_stdout_and_no_desktop(int fd, Fn fn) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string saved_display = display ? display : "";
  const std::string saved_wayland = wayland ? wayland : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  {
    test::Redirect out(STDOUT_FILENO, fd);
    fn();
  }
  if (display) setenv("DISPLAY", saved_display.c_str(), 1);
  if (wayland) setenv("WAYLAND_DISPLAY", saved_wayland.c_str(), 1);
}

TEST(DisplayTable, auto_is_the_terminal_on_a_terminal_else_none_without_a_desktop) {
  using platform::resolve_display;
  ::setenv("TERM", "xterm", 1);
  EmulatedTerminal term;
  std::string on_terminal;
  with_stdout_and_no_desktop(term.fd(), [&] { on_terminal = resolve_display("auto").name; });
  EXPECT_EQ(on_terminal, "terminal");

  const int null_fd = ::open("/dev/null", O_WRONLY);
  std::string on_file;
  with_stdout_and_no_desktop(null_fd, [&] { on_file = resolve_display("auto").name; });
  ::close(null_fd);
  EXPECT_EQ(on_file, "none");

  for (const platform::DisplayEntry* entry : platform::display_entries()) {
    EXPECT_EQ(&resolve_display(entry->name), entry) << entry->name;
  }
}

// TERM=dumb or no TERM: no sequence at all; auto shows nothing, with one note, and a terminal
// display asked for is refused in one line.
TEST(DisplayTable, a_terminal_without_screen_control_gets_no_escape_sequence) {
  for (const char* term : {"TERM=dumb", "TERM"}) {
    SCOPED_TRACE(term);
    {
      test::PtyTerminal t({test::bin("qd3250"), "--sim-rpm=0,0,0,0"}, 30, 100,
                          {term, "DISPLAY", "WAYLAND_DISPLAY"});
      ASSERT_TRUE(t.wait_for_text(0, "(CPR):")) << t.screen();
      t.type("1000\r");
      t.pump_for(test::Millis(300));
      t.type("q");
      const auto status = t.wait_exit();
      ASSERT_TRUE(status.has_value());
      EXPECT_EQ(status->status(), 0);
      EXPECT_EQ(t.output().find('\x1b'), std::string::npos) << t.output();
      const std::string why = std::string(term) == "TERM" ? "TERM is not set" : "TERM is dumb";
      EXPECT_EQ(t.row(1),
                "qd3250: the terminal cannot show the graphics screen (" + why + "); not showing it");
    }
    for (const std::string display : {"terminal", "sixel"}) {
      test::PtyTerminal t({test::bin("qd3250"), "--display=" + display}, 30, 100, {term});
      const auto status = t.wait_exit();
      ASSERT_TRUE(status.has_value());
      EXPECT_EQ(status->status(), 2);
      EXPECT_NE(
          t.row(1).find("qd3250: --display=" + display + " needs a terminal with screen control (TERM is"),
          std::string::npos)
          << t.screen();
      EXPECT_EQ(t.row(2), "");
    }
  }
}

// Where the alternate screen does nothing, every row of the program's text screen comes back
// at the end where it stood: here from the title down to the address typed on row 10, after
// the card did not answer at the first.
TEST(TerminalDisplay, in_gnu_screen_every_row_of_the_text_screen_comes_back_at_the_end) {
  if (::access("/usr/bin/screen", X_OK) != 0) GTEST_SKIP() << "no GNU screen";
  const std::string script = "\"" + test::bin("qd3250") +
                             "\" --display=terminal --sim-address=310; echo after-the-program; sleep 30";
  test::PtyTerminal t({"/usr/bin/screen", "-q", "-c", "/dev/null", "sh", "-c", script}, 32, 100,
                      {"STY", "TMUX", "SCREENDIR=" + test::temp_path("screens")});
  ASSERT_TRUE(t.wait_for_text(0, "(CPR):")) << t.screen();
  t.type("1000\r");
  ASSERT_TRUE(t.wait_for_text(0, "(hex):")) << t.screen();
  t.type("310\r");
  ASSERT_TRUE(t.wait_for_text(0, "Encoder 4")) << t.screen();
  t.type("q");
  ASSERT_TRUE(t.wait_for_text(0, "after-the-program")) << t.screen();
  t.pump_for(test::Millis(200));
  const std::pair<int, const char*> rows[] = {
      {1, "Veltramark Corp.  QD3250 demo V1.03"},
      {2, ""},
      {3, "Enter resolution of encoders (CPR):  1000"},
      {4, ""},
      {5, "after-the-program"},  // where the presence test at 310 left the cursor
      {6, "Counter 1 fails at address 300"},
      {7, "Counter 2 fails at address 302"},
      {8, "Counter 3 fails at address 304"},
      {9, "Counter 4 fails at address 306"},
      {10, "Cannot access counters, enter address of QD3250 card (hex): 310"},
      {11, ""},
  };
  for (const auto& [row, text] : rows) EXPECT_EQ(t.row(row), text) << "row " << row << ":\n" << t.screen();
}

// GNU screen's alternate screen is off by default, so leaving it does nothing there: the dial
// must still be gone after q, the program's text must come back where it stood, with what was
// typed, and what follows must come below it. In tmux the alternate screen does all that.
TEST(TerminalDisplay, in_gnu_screen_and_tmux_the_end_leaves_the_text_screen_and_the_prompt_below) {
  const std::string script = "\"" + test::bin("qd3250") +
                             "\" --display=terminal --sim-rpm=12,-7.5,30,3; echo after-the-program; sleep 30";
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  const std::string socket = "qd3250-test-" + std::to_string(::getpid());
  const Case cases[] = {
      {"screen", {"/usr/bin/screen", "-q", "-c", "/dev/null", "sh", "-c", script}},
      {"tmux", {"/usr/bin/tmux", "-L", socket, "-f", "/dev/null", "new-session", "sh", "-c", script}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (::access(c.argv[0].c_str(), X_OK) != 0) continue;
    {
      test::PtyTerminal t(c.argv, 32, 100, {"STY", "TMUX", "SCREENDIR=" + test::temp_path("screens")});
      ASSERT_TRUE(t.wait_for_text(0, "(CPR):")) << t.screen();
      // The row of the program's prompt (the cursor may be on a status line meanwhile).
      auto row_of = [&](const char* text) {
        for (int r = 1; r <= 32; ++r)
          if (t.row(r).find(text) != std::string::npos) return r;
        return -1;
      };
      const int prompt_row = row_of("(CPR):");
      t.type("1000\r");
      ASSERT_TRUE(t.wait_for_text(0, "Encoder 4")) << t.screen();
      t.pump_for(test::Millis(500));
      t.type("q");
      ASSERT_TRUE(t.wait_for_text(0, "after-the-program")) << t.screen();
      t.pump_for(test::Millis(200));
      const std::string screen = t.screen();
      EXPECT_EQ(screen.find("Encoder"), std::string::npos) << screen;
      EXPECT_EQ(screen.find("\xe2\xa0"), std::string::npos) << "braille left: " << screen;  // U+28xx
      EXPECT_EQ(row_of("(CPR):"), prompt_row) << screen;
      EXPECT_NE(t.row(prompt_row).find(" 1000"), std::string::npos) << "what was typed: " << screen;
      EXPECT_NE(t.row(prompt_row - 2).find("QD3250 demo"), std::string::npos) << screen;
      EXPECT_GT(row_of("after-the-program"), prompt_row) << screen;
    }
    if (std::string(c.name) == "tmux")
      std::system(("/usr/bin/tmux -L " + socket + " kill-server 2>/dev/null").c_str());
  }
}

}  // namespace
