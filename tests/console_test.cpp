// SPDX-License-Identifier: MIT
// The console: scanf's number rules, output and the tracked cursor, and the keyboard on pipes,
// files and a pseudo-terminal. Each test swaps file descriptors 0 and 1 for what it needs
// and makes the console forget what it learnt about them, before and after.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <qd3250/clock.h>

#include <qd3250/detail/cleanup.h>
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/scan.h"
#include "platform/console/tick_clock.h"
#include "platform/display/choose.h"
#include "platform/graphics/graphics.h"
#include "platform/process/exit.h"
#include "support/streams.h"
#include "support/temp_file.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t MS = 1'000'000;

// ---- scanf's number rules ----

struct HexCase {
  const char* input;
  int status;
  std::int16_t value;  // target after the call; it starts at 0x300
  std::size_t consumed;
};

TEST(ParseHex16, table) {
  const HexCase cases[] = {
      {"310", 1, 0x310, 3},
      {"0x300", 1, 0x300, 5},
      {"0X1f\n", 1, 0x1F, 4},
      {"  \n\n 2f", 1, 0x2F, 7},
      {"+12", 1, 0x12, 3},
      {"-1", 1, -1, 2},  // 0xFFFF
      {"-0x10", 1, -16, 5},
      {"12345", 1, 0x2345, 5},
      {"1ffffffff", 1, -1, 9},  // wraps past 32 bits, low
                                // 16 kept
      {"ffff", 1, -1, 4},
      {"31g", 1, 0x31, 2},    // stops at the first other character
      {"0xg", 1, 0, 1},       // no hex digit after 0x: the 0 is the number, x stays
      {"word", 0, 0x300, 0},  // the offending character stays unread
      {"  word", 0, 0x300, 2},
      {"-z", 0, 0x300, 1},
      {"", -1, 0x300, 0},
      {" \n\t\n", -1, 0x300, 4},
  };
  for (const HexCase& c : cases) {
    std::int16_t target = 0x300;
    const platform::ScanResult r = platform::parse_hex16(c.input, target);
    EXPECT_EQ(r.status, c.status) << '"' << c.input << '"';
    EXPECT_EQ(target, c.value) << '"' << c.input << '"';
    EXPECT_EQ(r.consumed, c.consumed) << '"' << c.input << '"';
  }
}

struct LongCase {
  const char* input;
  int status;
  std::int32_t value;  // target after the call; it starts at 7
  std::size_t consumed;
};

TEST(ParseLong32, table) {
  const LongCase cases[] = {
      {"1000", 1, 1000, 4},
      {"-500", 1, -500, 4},
      {" \n+42\n", 1, 42, 5},
      {"2147483647", 1, INT32_MAX, 10},
      {"2147483648", 1, INT32_MAX, 10},
      {"-2147483648", 1, INT32_MIN, 11},
      {"-2147483649", 1, INT32_MIN, 11},
      {"99999999999", 1, INT32_MAX, 11},
      {"-99999999999999999999999", 1, INT32_MIN, 24},
      {"12abc", 1, 12, 2},
      {"0x10", 1, 0, 1},  // decimal only
      {"abc", 0, 7, 0},
      {"-", 0, 7, 1},
      {"", -1, 7, 0},
  };
  for (const LongCase& c : cases) {
    std::int32_t target = 7;
    const platform::ScanResult r = platform::parse_long32(c.input, target);
    EXPECT_EQ(r.status, c.status) << '"' << c.input << '"';
    EXPECT_EQ(target, c.value) << '"' << c.input << '"';
    EXPECT_EQ(r.consumed, c.consumed) << '"' << c.input << '"';
  }
}

// ---- fixture ----

std::string read_available(int fd) {
  std::string out;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 50) > 0 && (p.revents & POLLIN) != 0) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

int bytes_waiting(int fd) {
  int n = -1;
  ioctl(fd, FIONREAD, &n);
  return n;
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    qd3250::set_clock(&time_);
    platform::reset_console();
  }
  void TearDown() override {
    platform::reset_console();  // back to canonical mode on whatever fd 0 is now
    stdin_from_nothing();
    for (int fd : fds_) close(fd);
    platform::reset_console();
    qd3250::set_clock(nullptr);
  }

  // fd 0 reads `bytes` from a pipe; unless `more` the input ends after them. feed() writes more.
  void stdin_from_pipe(const std::string& bytes, bool more = false) {
    stdin_from_nothing();
    piped_in_.emplace(bytes, more);
  }
  void stdin_from_file(const char* path) {
    const int fd = open(path, O_RDONLY);
    ASSERT_GE(fd, 0) << path;
    stdin_from_fd(fd);
    close(fd);
  }
  void stdin_from_fd(int fd) {
    stdin_from_nothing();
    other_in_.emplace(STDIN_FILENO, fd);
    platform::reset_console();
  }
  void feed(const std::string& bytes) { piped_in_->feed(bytes); }
  void end_input() { piped_in_->end(); }

  // Runs `body` with fd 1 on `fd`, then puts the test's own output back before anything is
  // asserted.
  static void with_stdout(int fd, const std::function<void()>& body) {
    test::Redirect out(STDOUT_FILENO, fd);
    platform::reset_console();
    body();
    platform::flush_console();
  }
  std::string output_to_pipe(const std::function<void()>& body) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    with_stdout(p[1], body);
    close(p[1]);
    const std::string out = read_available(p[0]);
    close(p[0]);
    return out;
  }
  // A raw pseudo-terminal, so the bytes arrive at the master as written.
  std::string output_to_terminal(const std::function<void()>& body) {
    int master = -1;
    int slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    with_stdout(slave, body);
    close(slave);
    const std::string out = read_available(master);
    close(master);
    return out;
  }
  platform::CursorPosition cursor_after(const std::function<void()>& body) {
    platform::CursorPosition at{};
    const int null_fd = open("/dev/null", O_WRONLY);
    with_stdout(null_fd, [&] {
      body();
      at = platform::console_cursor();
    });
    close(null_fd);
    return at;
  }

  qd3250::VirtualClock time_;
  std::vector<int> fds_;

 private:
  // Standard input back to the test's own.
  void stdin_from_nothing() {
    piped_in_.reset();
    other_in_.reset();
  }
  std::optional<test::StdinText> piped_in_;
  std::optional<test::Redirect> other_in_;
};

// ---- output ----

TEST_F(Console, terminal_gets_clear_home_and_cursor_sequences_then_text_unchanged) {
  const std::string out = output_to_terminal([] {
    platform::clrscr();
    platform::gotoxy(5, 3);
    platform::gotoxy(0, 3);  // outside the window: nothing sent
    platform::gotoxy(5, 26);
    platform::printf("pos1 =%8lX|%s\n", 0xFFFFFFL, "x");
  });
  EXPECT_EQ(out, "\x1b[H\x1b[2J\x1b[3;5Hpos1 =  FFFFFF|x\n");
}

// What a display that took the whole terminal draws again at its end: the text as the
// terminal shows it, blanked by clreol and scrolled up by a line break on the last row.
TEST_F(Console, the_text_screen_is_kept_as_the_terminal_shows_it_for_a_redraw) {
  std::string redraw;
  std::size_t too_small = 1;
  output_to_terminal([&] {
    platform::clrscr();
    platform::printf("title");
    platform::gotoxy(1, 3);
    platform::printf("prompt: 1234");
    platform::gotoxy(9, 3);
    platform::clreol();
    platform::gotoxy(1, 25);
    platform::printf("last\nscrolled");
    char buf[4096];
    redraw.assign(buf, platform::text_screen_redraw(buf, sizeof buf));
    too_small = platform::text_screen_redraw(buf, 10);
  });
  EXPECT_EQ(redraw, "\x1b[2;1Hprompt: \x1b[24;1Hlast\x1b[25;1Hscrolled");
  EXPECT_EQ(too_small, 0u);
}

TEST_F(Console, pipe_gets_plain_text_without_sequences) {
  const std::string out = output_to_pipe([] {
    platform::clrscr();
    platform::gotoxy(1, 3);
    platform::printf("Enter address of QD3250 card (hex): ");
    platform::printf("\n position =%8lX", 0x44L);
  });
  EXPECT_EQ(out, "Enter address of QD3250 card (hex): \n position =      44");
}

TEST_F(Console, long_output_reaches_the_pipe_whole_in_one_piece) {
  const std::string line(900, 'x');
  const std::string out = output_to_pipe([&] { platform::printf("%s", line.c_str()); });
  EXPECT_EQ(out, line);
}

// One text longer than a whole gathering block, after a little that is gathered already.
TEST_F(Console, a_text_longer_than_a_block_reaches_a_file_whole_and_in_order) {
  const test::TempFile file("long.out");
  const std::string text(150'000, 'y');
  const int fd = open(file.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  int result = 0;
  with_stdout(fd, [&] {
    platform::printf("head ");
    result = platform::printf("%s|", text.c_str());
  });
  close(fd);
  EXPECT_EQ(result, static_cast<int>(text.size() + 1));
  EXPECT_TRUE(test::read_file(file.path()) == "head " + text + "|");
}

// The console's printf gives what C's gives, and returns its length.
TEST_F(Console, printf_formats_as_c_does) {
  struct FormatCase {
    std::string expected;
    std::function<int()> print;
  };
  auto c_text = [](auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, args...);
    return std::string(buf);
  };
  const std::vector<FormatCase> cases = {
      {c_text("\n position =%8lX", 0x44L), [] { return platform::printf("\n position =%8lX", 0x44L); }},
      {c_text("%8lX", -1L), [] { return platform::printf("%8lX", -1L); }},
      {c_text("%11ld|%11ld", LONG_MIN, 0L), [] { return platform::printf("%11ld|%11ld", LONG_MIN, 0L); }},
      {c_text("%7.2f deg|%7.2f|%f", -0.004, 359.995, 1e20),
       [] { return platform::printf("%7.2f deg|%7.2f|%f", -0.004, 359.995, 1e20); }},
      {c_text("%1d%X|%-5d|%05d|%d", 4, 0x2FEu, -3, -42, INT_MIN),
       [] { return platform::printf("%1d%X|%-5d|%05d|%d", 4, 0x2FEu, -3, -42, INT_MIN); }},
      {c_text("V%s |%*s|%-*s|%.2s|%c%%", "1.0", 4, "", 3, "ab", "xyz", 'q'),
       [] { return platform::printf("V%s |%*s|%-*s|%.2s|%c%%", "1.0", 4, "", 3, "ab", "xyz", 'q'); }},
      // Left to the C library: other flags, precisions of integers, other conversions.
      {c_text("%+d|%#x|%.3d|%e|%g|%lu|%hd", 5, 255u, 7, 1.5, 0.25, 9ul, static_cast<short>(-2)),
       [] {
         return platform::printf("%+d|%#x|%.3d|%e|%g|%lu|%hd", 5, 255u, 7, 1.5, 0.25, 9ul,
                                 static_cast<short>(-2));
       }},
      {c_text("%5.1f|%f", static_cast<double>(NAN), static_cast<double>(-INFINITY)),
       [] { return platform::printf("%5.1f|%f", static_cast<double>(NAN), static_cast<double>(-INFINITY)); }},
  };
  for (const FormatCase& c : cases) {
    int result = 0;
    EXPECT_EQ(output_to_pipe([&] { result = c.print(); }), c.expected);
    EXPECT_EQ(result, static_cast<int>(c.expected.size())) << c.expected;
  }
}

// To a pipe the text is gathered: written when its oldest line has waited 50 ms (checked at a
// printf, a kbhit and before a delay), when a key is seen, and before a getch or scanf waits.
TEST_F(Console, output_to_a_pipe_is_gathered_and_none_of_it_waits_past_50_ms) {
  const test::Pipe out = test::make_pipe(true);
  stdin_from_pipe("", true);
  auto received = [&] {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(out.read_end, buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<std::size_t>(n));
    return got;
  };
  {
    test::Redirect redirect(STDOUT_FILENO, out.write_end);
    platform::reset_console();
    platform::printf("a");
    time_.advance_ns(49 * MS);
    platform::printf("b");
    EXPECT_EQ(platform::kbhit(), 0);
    EXPECT_EQ(received(), "");
    time_.advance_ns(1 * MS);
    platform::printf("c");
    EXPECT_EQ(received(), "abc");

    platform::printf("d");
    time_.advance_ns(50 * MS);
    EXPECT_EQ(platform::kbhit(), 0);
    EXPECT_EQ(received(), "d");

    platform::printf("e");
    platform::delay(10);  // wakes before the bound: nothing yet
    EXPECT_EQ(received(), "");
    platform::delay(40);
    EXPECT_EQ(received(), "e");

    platform::printf("f");
    feed("k");
    time_.advance_ns(1 * MS);
    EXPECT_EQ(platform::kbhit(), 1);
    EXPECT_EQ(received(), "f");
    platform::printf("g");
    EXPECT_EQ(platform::getch(), 'k');
    EXPECT_EQ(received(), "g");

    // A block fills long before 50 ms have passed at a sampler's rate; it goes whole, in order.
    std::string many;
    for (int i = 0; i < 3300; ++i) {  // more than a block, less than a block and a pipe
      platform::printf("\n position =%8lX", static_cast<long>(i));
      char line[32];
      std::snprintf(line, sizeof line, "\n position =%8lX", static_cast<long>(i));
      many += line;
    }
    const std::string early = received();
    EXPECT_GT(early.size(), 60'000u);
    EXPECT_EQ(early, many.substr(0, early.size()));
    platform::reset_console();
    EXPECT_EQ(early + received(), many);
  }
  close(out.read_end);
  close(out.write_end);
}

struct CursorCase {
  const char* name;
  std::function<void()> body;
  int column;
  int row;
};

TEST_F(Console, cursor_follows_the_text_as_the_terminal_moves_it) {
  const std::string full(80, '-');
  const CursorCase cases[] = {
      {"text advances", [] { platform::printf("abc"); }, 4, 1},
      {"newline", [] { platform::printf("ab\ncd"); }, 3, 2},
      {"carriage return", [] { platform::printf("abc\rx"); }, 2, 1},
      {"tab",
       [] {
         platform::gotoxy(10, 5);
         platform::printf("\t");
       },
       17, 5},
      {"tab at the edge",
       [] {
         platform::gotoxy(79, 5);
         platform::printf("\t");
       },
       80, 5},
      {"last column waits to wrap", [&] { platform::printf("%s", full.c_str()); }, 81, 1},
      {"next character wraps", [&] { platform::printf("%sx", full.c_str()); }, 2, 2},
      {"newline after a full line moves one row", [&] { platform::printf("%s\n", full.c_str()); }, 1, 2},
      {"rows past the window stay on 25",
       [] {
         for (int i = 0; i < 30; ++i) platform::printf("line\n");
       },
       1, 25},
      {"one column per UTF-8 character", [] { platform::printf("\xc3\xa9t\xc3\xa9"); }, 4, 1},
      {"gotoxy outside the window is ignored",
       [] {
         platform::gotoxy(7, 9);
         platform::gotoxy(0, 5);
         platform::gotoxy(81, 5);
         platform::gotoxy(5, 0);
         platform::gotoxy(5, 26);
       },
       7, 9},
      {"text that passes the edge wraps",
       [] {
         platform::gotoxy(79, 3);
         platform::printf("abcd");
       },
       3, 4},
      {"the same line printed again and again scrolls",
       [] {
         for (int i = 0; i < 30; ++i) platform::printf("\n position =%8lX", 0x44L);
       },
       20, 25},
      {"gotoxy to the last cell", [] { platform::gotoxy(80, 25); }, 80, 25},
      {"clrscr homes",
       [] {
         platform::gotoxy(40, 20);
         platform::clrscr();
       },
       1, 1},
  };
  for (const CursorCase& c : cases) {
    const platform::CursorPosition at = cursor_after(c.body);
    EXPECT_EQ(at.column, c.column) << c.name;
    EXPECT_EQ(at.row, c.row) << c.name;
  }
}

TEST_F(Console, graphics_mode_puts_text_into_cells_at_the_cursor_and_nothing_on_stdout) {
  platform::DisplayOptions no_display;
  no_display.kind = "none";
  platform::set_display_options(no_display);
  const std::string out = output_to_terminal([] {
    int driver = platform::VGA;
    int mode = platform::VGAHI;
    platform::initgraph(&driver, &mode, nullptr);
    platform::clrscr();
    platform::gotoxy(79, 11);
    platform::printf("ab\ncd");
    platform::gotoxy(2, 15);
    platform::printf("%11ld", -8388608L);
  });
  const auto text_at = [](int column, int row) {
    return platform::screen().text[static_cast<std::size_t>((row - 1) * platform::CELL_COLS + column - 1)].ch;
  };
  EXPECT_EQ(text_at(79, 11), 'a');
  EXPECT_EQ(text_at(80, 11), 'b');
  EXPECT_EQ(text_at(1, 12), 'c');  // 'b' filled the row, and the newline moves just one row
  EXPECT_EQ(text_at(2, 12), 'd');
  EXPECT_EQ(text_at(5, 15), '-');
  EXPECT_EQ(text_at(12, 15), '8');
  EXPECT_EQ(platform::console_cursor().column, 13);
  platform::closegraph();
  EXPECT_EQ(out, "");
}

// ---- scanf ----

TEST_F(Console, scanf_skips_empty_lines_and_reads_no_byte_past_the_newline) {
  stdin_from_pipe("  \n\n 310 tail\nq");
  std::int16_t base = 0x300;
  EXPECT_EQ(platform::scanf("%x", &base), 1);
  EXPECT_EQ(base, 0x310);
  EXPECT_EQ(bytes_waiting(STDIN_FILENO), 1);  // the key after the line is still in the pipe
  platform::discard_input_line();
  EXPECT_EQ(bytes_waiting(STDIN_FILENO), 1);
  EXPECT_EQ(platform::kbhit(), 1);
  EXPECT_EQ(platform::getch(), 'q');
}

TEST_F(Console, refused_entry_stays_until_the_line_is_discarded) {
  stdin_from_pipe("word 5\n12 -500\n");
  std::int32_t value = 7;
  EXPECT_EQ(platform::scanf("%ld", &value), 0);
  EXPECT_EQ(platform::scanf("%ld", &value), 0);  // the same 'w' again
  EXPECT_EQ(value, 7);
  platform::discard_input_line();
  EXPECT_EQ(platform::scanf("%ld", &value), 1);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(platform::scanf("%ld", &value), 1);  // rest of the line kept for the next call
  EXPECT_EQ(value, -500);
  EXPECT_EQ(platform::scanf("%ld", &value), -1);
  EXPECT_EQ(value, -500);
}

TEST_F(Console, scanf_at_end_of_input_returns_minus_one_and_keeps_the_target) {
  stdin_from_pipe(" \n");
  std::int16_t base = 0x300;
  EXPECT_EQ(platform::scanf("%x", &base), -1);
  EXPECT_EQ(base, 0x300);
  platform::discard_input_line();  // nothing left to drop: returns at once
}

TEST_F(Console, number_without_newline_at_end_of_input_is_read) {
  stdin_from_pipe("1000");
  std::int32_t value = 0;
  EXPECT_EQ(platform::scanf("%ld", &value), 1);
  EXPECT_EQ(value, 1000);
}

TEST(ConsoleDeath, unsupported_scanf_format_aborts_with_a_message) {
  std::int32_t value = 0;
  EXPECT_DEATH(platform::scanf("%d", &value), "format \"%d\" is not supported");
}

// ---- keyboard ----

TEST_F(Console, kbhit_sees_a_byte_without_taking_it_and_asks_at_most_once_per_millisecond) {
  stdin_from_pipe("", true);
  EXPECT_EQ(platform::kbhit(), 0);
  feed("x");
  EXPECT_EQ(platform::kbhit(), 0);  // the clock stands still: the last answer holds
  time_.advance_ns(1 * MS);
  EXPECT_EQ(platform::kbhit(), 1);
  EXPECT_EQ(platform::kbhit(), 1);
  EXPECT_EQ(bytes_waiting(STDIN_FILENO), 1);
  EXPECT_EQ(platform::getch(), 'x');
  EXPECT_EQ(platform::kbhit(), 0);  // a getch makes the next kbhit ask again
}

TEST_F(Console, key_waiting_at_start_is_seen_by_the_first_kbhit) {
  stdin_from_pipe("k", true);
  EXPECT_EQ(platform::kbhit(), 1);
}

// That getch returns at once rather than after a wait is measured by console_bench.
TEST_F(Console, at_end_of_input_no_key_waits_and_getch_returns_minus_one) {
  const char* inputs[] = {"pipe", "/dev/null"};
  for (const char* input : inputs) {
    if (std::string(input) == "pipe")
      stdin_from_pipe("");
    else
      stdin_from_file(input);
    EXPECT_EQ(platform::kbhit(), 0) << input;
    EXPECT_EQ(platform::getch(), -1) << input;
    EXPECT_EQ(platform::getch(), -1) << input;
    time_.advance_ns(1 * MS);
    EXPECT_EQ(platform::kbhit(), 0) << input;
  }
}

TEST_F(Console, file_with_content_has_a_key_waiting) {
  const test::TempFile file("key");
  file.write("q");
  stdin_from_file(file.path().c_str());
  EXPECT_EQ(platform::kbhit(), 1);
  EXPECT_EQ(platform::getch(), 'q');
  time_.advance_ns(1 * MS);
  EXPECT_EQ(platform::kbhit(), 0);
}

TEST_F(Console, display_keys_come_before_standard_input) {
  stdin_from_pipe("s");
  platform::push_key('m');
  platform::push_key(27);
  EXPECT_EQ(platform::kbhit(), 1);
  EXPECT_EQ(platform::getch(), 'm');
  EXPECT_EQ(platform::getch(), 27);
  EXPECT_EQ(platform::getch(), 's');
  EXPECT_EQ(platform::getch(), -1);
}

struct KeyCase {
  const char* bytes;
  std::vector<int> keys;
};

TEST_F(Console, escape_sequences_become_zero_and_a_scan_code) {
  const KeyCase cases[] = {
      {"\x1b[A", {0, 72}},
      {"\x1b[B", {0, 80}},
      {"\x1b[C", {0, 77}},
      {"\x1b[D", {0, 75}},
      {"\x1bOA", {0, 72}},
      {"\x1bOD", {0, 75}},
      {"\x1b[H", {0, 71}},
      {"\x1b[F", {0, 79}},
      {"\x1bOH", {0, 71}},
      {"\x1b[1~", {0, 71}},
      {"\x1b[4~", {0, 79}},
      {"\x1b[2~", {0, 82}},
      {"\x1b[3~", {0, 83}},
      {"\x1b[5~", {0, 73}},
      {"\x1b[6~", {0, 81}},
      {"\x1bOP", {0, 59}},
      {"\x1bOS", {0, 62}},
      {"\x1b[11~", {0, 59}},
      {"\x1b[15~", {0, 63}},
      {"\x1b[21~", {0, 68}},
      {"\x1b[23~", {0, 133}},
      {"\x1b[24~", {0, 134}},
      {"\x1b[[A", {0, 59}},
      {"\x1b[[E", {0, 63}},
      {"\x1b[1;5C", {0, 77}},
      {"\x1b[3;2~", {0, 83}},
      {"\x1b", {27}},
      {"\x1bx", {27, 'x'}},
      {"\x1b[Z", {27, '[', 'Z'}},
      {"\x1b[99~", {27, '[', '9', '9', '~'}},
      {"\x1b\x1b[A", {27, 0, 72}},
      {"a\x1b[Ab", {'a', 0, 72, 'b'}},
  };
  for (const KeyCase& c : cases) {
    stdin_from_pipe(c.bytes);
    std::vector<int> keys;
    for (int key = platform::getch(); key != -1 && keys.size() < 10; key = platform::getch()) {
      keys.push_back(key);
    }
    EXPECT_EQ(keys, c.keys) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST_F(Console, scan_code_waits_for_the_next_getch_and_kbhit_reports_it) {
  stdin_from_pipe("\x1b[A");
  EXPECT_EQ(platform::getch(), 0);
  time_.advance_ns(1 * MS);
  EXPECT_EQ(platform::kbhit(), 1);
  EXPECT_EQ(platform::getch(), 72);
  time_.advance_ns(1 * MS);
  EXPECT_EQ(platform::kbhit(), 0);
}

// A lower bound only, which load cannot break; how long the wait is, console_bench measures.
TEST_F(Console, lone_escape_is_given_after_a_short_wait_when_nothing_follows) {
  stdin_from_pipe("\x1b", true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::getch(), 27);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);
  feed("[A");  // too late to belong to the ESC
  EXPECT_EQ(platform::getch(), '[');
  EXPECT_EQ(platform::getch(), 'A');
}

// ---- terminal modes ----

class ConsoleTerminal : public Console {
 protected:
  void SetUp() override {
    Console::SetUp();
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    fds_ = {master_, slave_};
    stdin_from_fd(slave_);
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &original_), 0);
    ASSERT_TRUE(original_.c_lflag & ICANON);
    ASSERT_TRUE(original_.c_lflag & ECHO);
    platform::reset_console();
  }
  termios now() {
    termios t{};
    tcgetattr(STDIN_FILENO, &t);
    return t;
  }
  void type(const char* keys) {
    ASSERT_EQ(write(master_, keys, strlen(keys)), static_cast<ssize_t>(strlen(keys)));
  }
  // The terminal hands typed bytes to the reading side a moment later, not at once.
  void wait_arrived() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
  }

  int master_ = -1;
  int slave_ = -1;
  termios original_{};
};

TEST_F(ConsoleTerminal, polling_sets_key_mode_a_prompt_restores_line_mode_and_the_cleanup_keeps_the_key) {
  EXPECT_EQ(platform::kbhit(), 0);
  termios keys = now();
  EXPECT_FALSE(keys.c_lflag & ICANON);
  EXPECT_FALSE(keys.c_lflag & ECHO);
  EXPECT_TRUE(keys.c_lflag & ISIG);
  EXPECT_TRUE(keys.c_oflag & OPOST);
  EXPECT_EQ(keys.c_cc[VMIN], 1);
  EXPECT_EQ(keys.c_cc[VTIME], 0);

  type("k");
  wait_arrived();
  time_.advance_ns(1 * MS);
  EXPECT_EQ(platform::kbhit(), 1);  // FIONREAD sees a key on a terminal in key mode
  EXPECT_EQ(platform::getch(), 'k');

  type("42\n");
  std::int32_t value = 0;
  EXPECT_EQ(platform::scanf("%ld", &value), 1);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(now().c_lflag, original_.c_lflag);

  EXPECT_EQ(platform::kbhit(), 0);
  EXPECT_FALSE(now().c_lflag & ICANON);
  type("q");
  wait_arrived();
  qd3250::detail::run_cleanups();
  const termios after = now();
  EXPECT_EQ(after.c_lflag, original_.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], original_.c_cc[VMIN]);
  // The key that ended the program is still there for the shell, which reads it in a mode
  // of its own (a line-mode terminal would hold it back until Enter).
  termios shell = after;
  cfmakeraw(&shell);
  tcsetattr(STDIN_FILENO, TCSANOW, &shell);
  pollfd p{STDIN_FILENO, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 200), 1);
  char c = 0;
  EXPECT_EQ(read(STDIN_FILENO, &c, 1), 1);
  EXPECT_EQ(c, 'q');
}

TEST_F(ConsoleTerminal, escape_sequence_typed_on_the_terminal_is_translated) {
  type("\x1b[24~");
  EXPECT_EQ(platform::getch(), 0);
  EXPECT_EQ(platform::getch(), 134);
}

}  // namespace
