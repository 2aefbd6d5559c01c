// SPDX-License-Identifier: MIT
// Asking the terminal which pixels it has: what the environment lets be asked, what real
// terminals' answers say, and `auto` in terminals that answer as kitty, as a sixel terminal,
// as neither, from inside tmux, and not at all.

#include "platform/display/terminal_query.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support/pty_terminal.h"

namespace {

using platform::TerminalGraphics;

// Each row's bytes go through read_graphics_answers in one piece, and the flags it sets are
// compared field by field. The return value and `answered` must agree: both turn true once the
// device attributes reply, the one ending in `c`, has been read whole, whatever came before it.
TEST(GraphicsAnswers, what_terminals_answer_says_which_pixels_they_have) {
  struct Case {
    const char* terminal;
    const char* answers;
    bool complete, kitty, shared, sixel;
    // The cell size reply gives height before width, so `6;17;8t` must be stored as cell_w 8 and
    // cell_h 17. Both stay 0 where the answers hold no such reply.
    int cell_w, cell_h;
  };
  // The answers of the terminals as they came, to the queries in their order.
  const Case cases[] = {
      {"kitty 0.26", "\x1b_Gi=31;OK\x1b\\\x1b_Gi=32;OK\x1b\\\x1b[6;13;6t\x1b[?62;c", true, true, true, false,
       6, 13},
      {"kitty over ssh", "\x1b_Gi=31;OK\x1b\\\x1b_Gi=32;ENOENT:No such file\x1b\\\x1b[?62;c", true, true,
       false, false, 0, 0},
      {"Konsole 22.12",
       "\x1b_Gi=31;OK\x1b\\\x1b_Gi=32;ENOTSUPPORTED:\x1b\\\x1b[6;17;8t\x1b[?1;0;256S\x1b[?2;0;16384;16384S"
       "\x1b[?62;1;4c",
       true, true, false, true, 8, 17},
      {"xterm", "\x1b[?1;3S\x1b[?2;3S\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", true, false, false, false, 0,
       0},
      {"xterm -ti vt340", "\x1b[?1;0;1024S\x1b[?63;1;2;4;6;9;15;16;22;28c", true, false, false, true, 0, 0},
      {"mlterm", "\x1b[6;19;10t\x1b[?1;0;1024S\x1b[?63;1;2;3;4;6;7;15;18;22;29c", true, false, false, true,
       10, 19},
      {"registers told, no 4", "\x1b[?1;0;256S\x1b[?62;1c", true, false, false, true, 0, 0},
      {"too few registers", "\x1b[?1;0;2S\x1b[?62;4c", true, false, false, false, 0, 0},
      {"4 as the class is no feature", "\x1b[?4c", true, false, false, false, 0, 0},
      {"libvterm", "\x1b[?1;2c", true, false, false, false, 0, 0},
      {"cut short in kitty's answer", "\x1b_Gi=31;O", false, false, false, false, 0, 0},
      {"no attributes yet", "\x1b_Gi=31;OK\x1b\\\x1b[6;13;6t", false, true, false, false, 6, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    // A fresh object for each row, so that no flag or cell size carries over from the terminal
    // before.
    TerminalGraphics told;
    EXPECT_EQ(platform::read_graphics_answers(c.answers, told), c.complete);
    EXPECT_EQ(told.kitty, c.kitty);
    // The second query, i=32, decides this one alone: an ENOENT answer leaves shared memory false
    // while the OK to i=31 still makes `kitty` true.
    EXPECT_EQ(told.kitty_shared_memory, c.shared);
    // A register count that was told outweighs the attributes: 256 registers mean sixel without a
    // 4 in the list, and 2 registers mean none despite a 4. With no count, a 4 decides, but not as
    // the first number, which is the terminal's class.
    EXPECT_EQ(told.sixel, c.sixel);
    EXPECT_EQ(told.cell_w, c.cell_w);
    EXPECT_EQ(told.cell_h, c.cell_h);
    EXPECT_EQ(told.answered, c.complete);
  }
}

// Answers and keys share one input stream, so the reader has to cut out the answers and hand back
// the rest. Here `10`, `00`, an arrow key and Enter lie around two answers; the arrow key starts
// with the same two bytes as the attributes reply and must still be kept as typed.
TEST(GraphicsAnswers, keys_typed_among_the_answers_are_kept_in_their_order) {
  TerminalGraphics told;
  std::string typed;
  ASSERT_TRUE(
      platform::read_graphics_answers("10\x1b_Gi=31;OK\x1b\\"
                                      "00\x1b[A\x1b[?62;4c\r",
                                      told, &typed));
  EXPECT_EQ(typed, "1000\x1b[A\r");
  EXPECT_TRUE(told.kitty);
  EXPECT_TRUE(told.sixel);
}

TEST(GraphicsQuery, the_environment_says_whether_to_ask_and_whose_answer_it_is) {
  struct Case {
    platform::QueryEnvironment env;
    // Empty when the terminal may be asked; otherwise the reason why it is not, in words.
    const char* not_asked;
    // Empty outside a multiplexer. A session variable names it exactly, even where TERM says
    // `screen-256color` inside tmux; with a TERM of the form `screen.xterm-256color` and no
    // variable, the two cannot be told apart.
    const char* multiplexer;
  };
  const Case cases[] = {
      {{true, "xterm-kitty", nullptr, nullptr}, "", ""},
      {{true, "xterm-256color", nullptr, nullptr}, "", ""},
      {{false, "xterm-256color", nullptr, nullptr},
       "standard output is no terminal that takes escape sequences",
       ""},
      {{true, "linux", nullptr, nullptr}, "the Linux console", ""},
      {{true, "screen-256color", "/tmp/tmux-0/default,1,0", nullptr}, "", "tmux"},
      {{true, "tmux-256color", nullptr, nullptr}, "", "tmux"},
      {{true, "screen", nullptr, "12.pts-1.host"}, "", "GNU screen"},
      {{true, "screen.xterm-256color", nullptr, nullptr}, "", "tmux or GNU screen"},
      {{true, "xterm-256color", "", ""}, "", ""},  // set but empty: left by a shell, not inside one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.term);
    const TerminalGraphics told = platform::graphics_before_asking(c.env);
    EXPECT_EQ(told.not_asked, c.not_asked);
    EXPECT_EQ(told.multiplexer, c.multiplexer);
  }
  // A multiplexer is asked only what it draws itself: no kitty query; the sentinel last.
  const std::string outside = platform::graphics_queries(true, "/shm-name");
  // The alternate screen is entered before the first kitty query, so that a terminal which prints
  // the query as text does not leave it on the user's screen.
  EXPECT_EQ(outside.find("\x1b[?1049h\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"), 0u);
  // The switch back follows the last kitty query directly; the queries after it leave the screen
  // as it is.
  EXPECT_NE(outside.find("a=q,t=s,f=24;L3NobS1uYW1l\x1b\\\x1b[?1049l"), std::string::npos);
  EXPECT_EQ(outside.substr(outside.size() - 3), "\x1b[c");
  // Compared whole, so that a stray kitty query or screen switch sent to a multiplexer fails here.
  EXPECT_EQ(platform::graphics_queries(false, ""), "\x1b[?1;1;0S\x1b[16t\x1b[c");
}

// Which display `auto` takes in a terminal of 110 x 40 cells that answers as `answers` says
// before its device attributes, with no desktop to open a window on.
struct Chosen {
  // Each flag is found separately in the output, so a run that drew in two ways shows both.
  bool kitty_images, sixel_images, text_dial;
};
// Runs the program to its end and judges the display by the bytes it wrote. The checks inside are
// EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
Chosen run_auto(const std::string& answers, const std::string& attributes, const test::EnvChanges& env) {
  test::EnvChanges all = {"DISPLAY", "WAYLAND_DISPLAY", "TERM=xterm-256color"};
  all.insert(all.end(), env.begin(), env.end());
  test::PtyTerminal t({test::bin("qd3250"), "--resolution=1000"}, 40, 110, all);
  t.answer_as(answers, attributes);
  EXPECT_TRUE(t.wait_until([&] { return t.alternate_screen(); })) << t.output();
  // Being on the alternate screen does not yet mean that a picture was sent; this gives the first
  // one time to arrive before `q` ends the program.
  t.pump_for(test::Millis(600));
  t.type("q");
  EXPECT_TRUE(t.wait_exit().has_value());
  const std::string& out = t.output();
  // `a=T` sends and shows an image, whereas the query uses `a=q` and so does not count as one. The
  // last two patterns are the leading UTF-8 bytes of Braille characters U+2800 to U+287F, which
  // the text dial is drawn with.
  return {out.find("\x1b_Ga=T") != std::string::npos, out.find("\x1bPq\"") != std::string::npos,
          out.find("\xe2\xa0") != std::string::npos || out.find("\xe2\xa1") != std::string::npos};
}

TEST(AutoDisplay, takes_pixels_only_where_the_terminal_itself_answered_that_it_has_them) {
  struct Case {
    const char* terminal;
    std::string answers, attributes;  // the emulator's own attributes where empty: no sixel
    test::EnvChanges env;
    bool kitty, sixel, text;
  };
  // The second answer refuses shared memory, yet kitty's images are still expected: they can be
  // sent without it.
  const std::string kitty = "\x1b_Gi=31;OK\x1b\\\x1b_Gi=32;ENOENT:no\x1b\\";
  const Case cases[] = {
      {"kitty", kitty, "", {}, true, false, false},
      {"sixel", "", "\x1b[?62;4c", {}, false, true, false},
      {"both: kitty's images", kitty + "\x1b[?1;0;256S", "\x1b[?62;4c", {}, true, false, false},
      {"neither", "", "", {}, false, false, true},
      {"kitty and sixel answered inside tmux",
       kitty,
       "\x1b[?62;4c",
       {"TMUX=/tmp/tmux-1/default,1,0"},
       false,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    const Chosen chosen = run_auto(c.answers, c.attributes, c.env);
    EXPECT_EQ(chosen.kitty_images, c.kitty);
    EXPECT_EQ(chosen.sixel_images, c.sixel);
    EXPECT_EQ(chosen.text_dial, c.text);
  }
}

TEST(AutoDisplay, a_terminal_that_never_answers_gets_the_text_dial_after_the_bound) {
  test::PtyTerminal t({test::bin("qd3250"), "--resolution=1000"}, 40, 110,
                      {"DISPLAY", "WAYLAND_DISPLAY", "TERM=xterm-256color"});
  t.answer_nothing();
  const auto start = std::chrono::steady_clock::now();
  // The attributes query is the last one sent, so seeing it means that the whole query is out.
  ASSERT_TRUE(t.wait_until([&] { return t.output().find("\x1b[c") != std::string::npos; })) << "no query";
  // The query enters the alternate screen too, but follows it with a kitty query; hiding the
  // cursor right after the switch marks the dial's own screen.
  ASSERT_TRUE(t.wait_until([&] { return t.output().find("\x1b[?1049h\x1b[?25l") != std::string::npos; }))
      << "no dial in time";
  const auto waited = std::chrono::steady_clock::now() - start;
  // The bound and the late answer's grace, and room for a loaded machine: never a hang.
  EXPECT_LT(waited, std::chrono::milliseconds(platform::GRAPHICS_ANSWER_MS +
                                              platform::GRAPHICS_LATE_ANSWER_MS + 4000));
  ASSERT_TRUE(t.wait_until([&] { return t.screen().find("\xe2\xa0") != std::string::npos; })) << t.screen();
  EXPECT_EQ(t.output().find("\x1b_Ga=T"), std::string::npos);
  t.type("q");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status(), 0);
}

// What is typed while the answers are awaited is the program's input still.
TEST(AutoDisplay, keys_typed_during_the_query_reach_the_prompt) {
  std::ifstream legacy("/proc/sys/dev/tty/legacy_tiocsti");
  int allowed = 1;
  // Only a 0 that was read skips the test. Where the file does not exist the read fails, and the
  // test runs.
  if (legacy >> allowed && allowed == 0) GTEST_SKIP() << "the kernel takes no input given back (TIOCSTI)";
  test::PtyTerminal t({test::bin("qd3250")}, 40, 110, {"DISPLAY", "WAYLAND_DISPLAY", "TERM=xterm-256color"});
  t.answer_nothing();
  ASSERT_TRUE(t.wait_until([&] { return t.output().find("\x1b[c") != std::string::npos; })) << "no query";
  // Sent after the query and with no answer coming, so the keys arrive while the program is still
  // waiting for the terminal.
  t.type("1000\r");
  ASSERT_TRUE(t.wait_until([&] { return t.output().find("\x1b[?1049h\x1b[?25l") != std::string::npos; }))
      << t.screen();
  t.type("q");
  ASSERT_TRUE(t.wait_exit().has_value());
  // Read after the exit, when the normal screen with the prompt is back. The exact match also
  // catches digits lost or echoed twice.
  EXPECT_EQ(t.row(3), "Enter resolution of encoders (CPR):  1000");
}

TEST(KittyProgram, a_terminal_that_does_not_answer_kittys_query_is_refused_in_one_line) {
  // The message is 122 characters long, so it needs the 132 columns to stay on one row.
  test::PtyTerminal t({test::bin("qd3250"), "--display=kitty"}, 30, 132, {"DISPLAY"});
  const auto status = t.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status(), 2);
  EXPECT_EQ(t.row(1),
            "qd3250: the terminal does not say it has kitty's graphics protocol (asked with its graphics "
            "query); use --display=terminal");
  EXPECT_EQ(t.output().find("\x1b[?1049h\x1b[?25l"), std::string::npos) << "the dial's screen was taken";
  // The query was written to the terminal here, so this looks at the visible screen, not at the
  // output.
  EXPECT_EQ(t.screen().find("Gi="), std::string::npos) << "the query shows";

  test::PtyTerminal in_tmux({test::bin("qd3250"), "--display=kitty"}, 30, 132,
                            {"TMUX=/tmp/tmux-1/default,1,0"});
  ASSERT_TRUE(in_tmux.wait_exit().has_value());
  EXPECT_EQ(in_tmux.row(1),
            "qd3250: kitty's graphics protocol does not pass through tmux; use --display=terminal");
  // Inside tmux the refusal comes from the environment alone, so here the raw output must be free
  // of the query.
  EXPECT_EQ(in_tmux.output().find("\x1b_G"), std::string::npos) << "kitty's query was sent to tmux";
}

}  // namespace
