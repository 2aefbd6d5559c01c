// SPDX-License-Identifier: MIT
// The built qd3250 in a pseudo-terminal, read through a terminal emulator: the dial in the
// terminal, its keys, its exit statuses and the terminal it leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pty_terminal.h"
#include "support/temp_file.h"

namespace {

using test::bin;
using test::PtyTerminal;

// The terminal display's colours, as an xterm palette index, for the labels' VGA colours.
constexpr int LIGHT_RED = 9;     // encoder 1
// xterm numbers red as bit 1 and blue as bit 4, the reverse of VGA: light blue is 12 here and 9 in
// VGA, light red 9 here and 12 there.
constexpr int LIGHT_BLUE = 12;   // encoder 2
constexpr int LIGHT_GREEN = 10;  // encoder 3
constexpr int YELLOW = 11;       // encoder 4

// The search may match at index 0 only, so this is a prefix test that never scans the rest of the
// row.
bool starts_with(const std::string& row, const std::string& text) { return row.rfind(text, 0) == 0; }

// Started with the shafts at rest, past the resolution prompt, with the dial up.
class Dial : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running. Row 25 is the speed of encoder 4, the
  // lowest readout, so its text is awaited as well as the switch to the alternate screen.
  void SetUp() override {
    ASSERT_TRUE(t.wait_for_text(3, "Enter resolution of encoders (CPR):")) << t.screen();
    t.type("1000\r");
    ASSERT_TRUE(t.wait_until([&] {
      return t.alternate_screen() && t.row(25).find("RPM") != std::string::npos;
    })) << t.screen();
  }
  // A member, so each test gets a program of its own, already started when SetUp begins. Four zero
  // speeds keep the readouts at fixed text that can be compared exactly.
  PtyTerminal t{{bin("qd3250"), "--display=terminal", "--sim-rpm=0,0,0,0"}, 30, 80};
};

TEST_F(Dial, help_rows_readouts_and_coloured_labels_stand_where_the_screen_layout_puts_them) {
  EXPECT_TRUE(starts_with(t.row(1), "Veltramark Corp.  QD3250 demo V1.03")) << t.row(1);
  EXPECT_TRUE(starts_with(t.row(2), "(Esc) to quit")) << t.row(2);
  EXPECT_TRUE(starts_with(t.row(3), "(M) toggle multiplier  M = 4")) << t.row(3);
  EXPECT_TRUE(starts_with(t.row(4), "(R)eset counters")) << t.row(4);
  const int label_colour[] = {LIGHT_RED, LIGHT_BLUE, LIGHT_GREEN, YELLOW};
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE("encoder " + std::to_string(n));
    // Four rows per encoder: label, count, angle, speed. Encoder 1 has its label on row 10,
    // encoder 4 on row 22 and its speed on row 25.
    const int label = 4 * n + 6;
    EXPECT_TRUE(starts_with(t.row(label), "Encoder " + std::to_string(n) + ":")) << t.row(label);
    EXPECT_EQ(t.foreground(label, 1), label_colour[n - 1]);
    EXPECT_TRUE(starts_with(t.row(label + 1), "           0")) << t.row(label + 1);
    EXPECT_TRUE(starts_with(t.row(label + 2), "    0.00 deg")) << t.row(label + 2);
    EXPECT_TRUE(starts_with(t.row(label + 3), "     0.0 RPM")) << t.row(label + 3);
  }
}

TEST_F(Dial, m_steps_the_digit_4_1_2_4_and_escape_brings_the_text_screen_back) {
  // The dial starts at 4, so the first press has to give 1; the third closes the cycle.
  for (char expected : {'1', '2', '4'}) {
    t.type("m");
    // Index 27 counts from 0 and is the digit after "M = ". The size is tested first because a row
    // can be shorter than that.
    ASSERT_TRUE(t.wait_until([&] { return t.row(3).size() >= 28 && t.row(3)[27] == expected; })) << t.row(3);
  }
  t.type("r");
  // With the shafts at rest the counts are 0 before and after R, so there is no change on the
  // screen to wait for, only a fixed time.
  t.pump_for(test::Millis{200});
  EXPECT_EQ(t.row(3)[27], '4');
  t.type("\x1b");
  const auto status = t.wait_exit();
  // An empty status means no exit was seen; the test stops here because the next line dereferences
  // it.
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status(), 0);
  EXPECT_FALSE(t.alternate_screen());
  EXPECT_TRUE(t.cursor_visible());
  // The text-mode screen as it was: the title and the answered prompt.
  EXPECT_TRUE(starts_with(t.row(1), "Veltramark Corp.  QD3250 demo V1.03")) << t.screen();
  // On the dial row 3 held the multiplier help, so finding the prompt there shows that the earlier
  // screen came back.
  EXPECT_TRUE(starts_with(t.row(3), "Enter resolution of encoders (CPR):  1000")) << t.screen();
  EXPECT_TRUE(t.settings().c_lflag & ECHO);
}

TEST_F(Dial, an_arrow_key_quits_and_leaves_nothing_unread) {
  // The up arrow arrives as three bytes, ESC [ A. Quitting on the first alone would leave "[A" for
  // whatever reads the terminal next.
  t.type("\x1b[A");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status(), 0);
  EXPECT_EQ(t.take_unread_input(), "");
}

TEST(Qd3250, card_found_nowhere_ends_with_status_1_after_a_key) {
  // The card answers at hex 310, while the addresses tried are 300 and then the typed 320, so both
  // attempts fail.
  PtyTerminal t({bin("qd3250"), "--display=terminal", "--sim-address=310"}, 30, 80);
  ASSERT_TRUE(t.wait_for_text(3, "(CPR):"));
  t.type("1000\r");
  ASSERT_TRUE(t.wait_for_text(10, "Cannot access counters, enter address of QD3250 card (hex):"));
  EXPECT_EQ(t.row(6), "Counter 1 fails at address 300");
  // Counters lie two ports apart: 300 + 2 * 3 = 306 for the fourth.
  EXPECT_EQ(t.row(9), "Counter 4 fails at address 306");
  t.type("320\r");
  ASSERT_TRUE(t.wait_for_text(12, "Cannot access counters, press any key to quit"));
  // The second attempt reports on the same rows as the first. Waiting for row 12 beforehand
  // ensures these rows already hold the new address.
  EXPECT_EQ(t.row(6), "Counter 1 fails at address 320");
  t.type("x");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status(), 1);
  EXPECT_FALSE(t.alternate_screen());
}

TEST(Qd3250, card_found_at_the_typed_address_opens_the_dial) {
  PtyTerminal t({bin("qd3250"), "--display=terminal", "--sim-address=310"}, 30, 80);
  ASSERT_TRUE(t.wait_for_text(3, "(CPR):"));
  t.type("1000\r");
  ASSERT_TRUE(t.wait_for_text(10, "(hex):"));
  t.type("310\r");
  ASSERT_TRUE(t.wait_until([&] { return t.alternate_screen() && t.row(11).find('0') != std::string::npos; }))
      << t.screen();
  t.type("q");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status(), 0);
}

TEST(Qd3250, end_of_input_at_the_resolution_prompt_is_one_line_and_status_2) {
  const test::PipedResult r =
      test::run_piped({bin("qd3250"), "--display=none"}, test::PipedProcess::Input::text("abc\n"));
  EXPECT_EQ(r.status.status(), 2);
  // The first newline is also the last character, so there is exactly one line. Empty text would
  // pass too, as both sides become npos; the prefix check below rules that out.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(r.err.rfind("qd3250: ", 0), 0u) << r.err;
}

// With nothing shown and nothing logged a run in a terminal would show nothing for its whole
// length: one line below the prompts says where the readings go.
TEST(Qd3250, display_none_in_a_terminal_without_a_log_says_where_the_readings_go) {
  const std::string nowhere = "qd3250: with --display=none and no --log=FILE the readings go nowhere";
  struct Case {
    std::vector<std::string> extra;
    std::string row5;
  };
  const test::TempFile shot("last.png");
  const Case cases[] = {
      {{}, nowhere},
      {{"--display=auto"}, ""},  // drawn in the terminal
      {{"--screenshot=" + shot.path()},
       "qd3250: with --display=none and no --log=FILE only the last screen is kept, in " + shot.path()},
      {{"--log=/dev/null"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row5);
    // The resolution is given and the run ends after its count of 5, so the loop needs to type
    // nothing.
    std::vector<std::string> argv = {bin("qd3250"), "--display=none", "--resolution=1000", "--count=5"};
    // Appended after --display=none, so in the second case --display=auto is the later of the two
    // and the one expected to hold.
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    // 200 columns leave room for the longer message with its path on a single row.
    PtyTerminal t(argv, 30, 200, {"DISPLAY", "WAYLAND_DISPLAY"});
    const auto status = t.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->status(), 0);
    if (c.row5.empty()) {
      // Both messages contain "--display=none", so its absence from the whole output, not just
      // from row 5, shows that neither was printed.
      EXPECT_EQ(t.output().find("--display=none"), std::string::npos) << t.screen();
    } else {
      EXPECT_EQ(t.row(5), c.row5) << t.screen();
    }
  }
  const test::PipedResult piped =
      test::run_piped({bin("qd3250"), "--display=none", "--resolution=1000", "--count=5"},
                      test::PipedProcess::Input::file("/dev/null"));
  EXPECT_EQ(piped.status.status(), 0);
  EXPECT_EQ(piped.err, "") << "off a terminal a script knows where it sent them";
}

TEST(Qd3250, interrupt_restores_the_terminal_and_ends_with_130) {
  PtyTerminal t({bin("qd3250"), "--display=terminal"}, 30, 80);
  ASSERT_TRUE(t.wait_for_text(3, "(CPR):"));
  t.type("1000\r");
  ASSERT_TRUE(t.wait_until([&] { return t.alternate_screen(); }));
  t.pump_for(test::Millis{200});
  t.type("\x03");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status.has_value());
  // 128 + 2, the shell's convention for a program ended by SIGINT.
  EXPECT_EQ(status->status(), 130);
  EXPECT_FALSE(t.alternate_screen());
  EXPECT_TRUE(t.cursor_visible());
  EXPECT_TRUE(t.settings().c_lflag & ECHO);
  EXPECT_TRUE(t.settings().c_lflag & ICANON);
}

}  // namespace

namespace {

// Ctrl-Z from a shell with job control: the shell gets its screen and line mode back while
// the program is stopped, and fg brings the whole picture and key mode back.
TEST(Qd3250, ctrl_z_hands_the_terminal_to_the_shell_and_fg_takes_it_back) {
  // Without startup files the prompt stays the PS1 given here, and the history file keeps the
  // typed commands out of the user's own.
  PtyTerminal t({"/bin/bash", "--norc", "--noprofile", "-i"}, 30, 80, {"PS1=$ ", "HISTFILE=/dev/null"});
  ASSERT_TRUE(t.wait_for_text(0, "$"));
  t.type(bin("qd3250") + " --display=terminal --sim-rpm=0,0,0,0\r");
  ASSERT_TRUE(t.wait_for_text(3, "(CPR):")) << t.screen();
  t.type("1000\r");
  ASSERT_TRUE(
      t.wait_until([&] { return t.alternate_screen() && t.row(25).find("RPM") != std::string::npos; }));

  t.type("\x1a");
  // bash prints this once the job has stopped, so the checks below see the terminal as the shell
  // has it.
  ASSERT_TRUE(t.wait_for_text(0, "Stopped")) << t.screen();
  EXPECT_FALSE(t.alternate_screen());
  EXPECT_TRUE(t.cursor_visible());
  // (the shell's line editor has the terminal now, in a mode of its own)

  t.type("fg\r");
  ASSERT_TRUE(t.wait_until([&] {
    return t.alternate_screen() && !t.cursor_visible() && t.row(25).find("RPM") != std::string::npos &&
           t.row(1).rfind("Veltramark Corp.", 0) == 0 && t.row(10).rfind("Encoder 1:", 0) == 0;
  })) << t.screen();
  EXPECT_FALSE(t.settings().c_lflag & ECHO);
  t.type("q");  // a key again, without Enter
  // The next line is meant for the shell; typed any earlier, its characters could be taken as keys
  // by the program.
  ASSERT_TRUE(t.wait_until([&] { return !t.alternate_screen(); })) << t.screen();
  // The echoed command reads "status=$?", so "status=0" can only come from its result.
  t.type("echo status=$?\r");
  EXPECT_TRUE(t.wait_for_text(0, "status=0")) << t.screen();
}

}  // namespace

namespace {

TEST(Qd3250, screenshot_path_that_cannot_be_written_is_refused_before_any_output) {
  // A missing directory, a path that is itself a directory, and a parent that is not one.
  for (const char* path : {"/nonexistent-dir/dial.png", "/tmp", "/dev/null/dial.png"}) {
    const test::PipedResult r =
        test::run_piped({bin("qd3250"), "--display=none", std::string("--screenshot=") + path},
                        test::PipedProcess::Input::text("1000\n"));
    EXPECT_EQ(r.status.status(), 2) << path;
    // Input holds a valid resolution, yet not even the prompt was printed: the path is checked
    // first.
    EXPECT_EQ(r.out, "") << path;
    EXPECT_EQ(r.err.rfind("qd3250: cannot write the screenshot ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

}  // namespace
