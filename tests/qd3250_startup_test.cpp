// SPDX-License-Identifier: MIT
// Start-up of qd3250: the dialogue in text mode, the presence test with its one retry, the
// counter set-up and the static graphics screen.
#include <string>
#include <vector>

#include <qd3250/detail/cleanup.h>
#include "platform/process/exit.h"
#include "qd3250_harness.h"
#include "support/setup_traffic.h"

using namespace qd3250;
using namespace qd3250_demo;
using test::W;

namespace {

// Runs the demo's start-up on a fake card and checks it through what it leaves behind: the text
// sent to standard output, the rows of a captured terminal, the log of port accesses and the
// pixels of the graphics screen. The card's answers, the typed lines and any key are queued before
// test(), init() or main() is called, because these consume them as they run. An expected dialogue
// is built from the strings below: title and prompt, then blanks and the prompt again for each
// refused entry.
const std::string TITLE = "Veltramark Corp.  QD3250 demo V1.03 ";
const std::string PROMPT = "Enter resolution of encoders (CPR):  ";
// The prompt takes 37 columns, so 43 blanks clear the rest of an 80-column row.
const std::string BLANKED = std::string(43, ' ');  // what was typed after the prompt, wiped

// Fills a row to 80 columns for comparison with a whole screen row. s must not be longer than 80:
// the subtraction is unsigned, so 81 characters would ask for a huge string and throw.
std::string pad(const std::string& s) { return s + std::string(80 - s.size(), ' '); }

class StartupTest : public test::Qd3250Test {};

TEST_F(StartupTest, presence_test_reports_each_failing_counter_on_its_row) {
  struct Case {
    const char* name;
    bool serve_card;
    int bad_counter;  // its first byte reads wrong; 0: none
    // Wrong bytes summed over the counters: without a card, 4 counters times 3 bytes give 12.
    int result;
    // Failures fill the rows from 6 downwards in the order they are found, so counter 3 failing
    // alone is reported on row 6, not on row 8.
    std::vector<std::string> rows_6_to_9;
  };
  const Case cases[] = {
      {"card answers", true, 0, 0, {"", "", "", ""}},
      {"one bad byte in counter 3", true, 3, 1, {"Counter 3 fails at address 304", "", "", ""}},
      {"no card",
       false,
       0,
       12,
       {"Counter 1 fails at address 300", "Counter 2 fails at address 302", "Counter 3 fails at address 304",
        "Counter 4 fails at address 306"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TerminalCapture terminal;
    for (int k = 1; k <= 4 && c.serve_card; ++k) {
      // Counter k must give back 0x11 * k first, 0x33 for counter 3. Sending 0x00 there spoils one
      // byte and leaves the other two right.
      const qd3250::Byte first = k == c.bad_counter ? 0x00 : static_cast<qd3250::Byte>(0x11 * k);
      fake.bus.serve(platform::data_port(k), {first, 0x55, 0xAA});
    }
    EXPECT_EQ(qd3250_demo::test(), c.result);
    EXPECT_EQ(terminal.row(5), pad(""));
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(terminal.row(6 + i), pad(c.rows_6_to_9[static_cast<std::size_t>(i)]));
  }
}

TEST_F(StartupTest, card_at_300_is_checked_then_set_up_command_by_command) {
  answer_presence_test();
  test::StdinText input("1000\n");
  test::StdoutCapture out;
  ASSERT_EQ(init(), 0);

  EXPECT_EQ(out.take(), TITLE + PROMPT) << "no message, no second prompt";
  EXPECT_EQ(resolution, 1000);
  EXPECT_EQ(multiplier, 4);
  EXPECT_TRUE(platform::graphics_active());
  // Equality holds because the clock is virtual and does not move between init's reading of it and
  // this one.
  EXPECT_EQ(last_time, platform::clock());
  // Each counter's presence test makes 10 accesses, so the set-up starts at log index 40 and the
  // log ends at 56 entries.
  constexpr std::size_t PRESENCE_TEST_ACCESSES = 4 * 10;
  ASSERT_EQ(fake.bus.log.size(), PRESENCE_TEST_ACCESSES + 16);
  EXPECT_EQ(writes_from(PRESENCE_TEST_ACCESSES), test::qd3250_setup());
}

TEST_F(StartupTest, card_failing_twice_asks_once_for_an_address_then_gives_up_after_a_key) {
  test::StdinText input("1000\n310\n");
  test::StdoutCapture out;
  // Pushed before init runs, since init takes a key after the second failure.
  platform::push_key('k');
  EXPECT_EQ(init(), 1);

  // Each failure message begins with a newline and has none at its end, so in the plain stream the
  // next question runs straight on from "306". On a terminal it has a row of its own, as the next
  // test shows.
  EXPECT_EQ(out.take(), TITLE + PROMPT +
                            "\nCounter 1 fails at address 300\nCounter 2 fails at address 302"
                            "\nCounter 3 fails at address 304\nCounter 4 fails at address 306"
                            "Cannot access counters, enter address of QD3250 card (hex): "
                            "\nCounter 1 fails at address 310\nCounter 2 fails at address 312"
                            "\nCounter 3 fails at address 314\nCounter 4 fails at address 316"
                            "Cannot access counters, press any key to quit");

  EXPECT_EQ(base, 0x310);
  EXPECT_FALSE(platform::graphics_active()) << "the screen stays in text mode";
  // Two presence tests of 4 counters with 10 accesses each; a single set-up command would make the
  // log longer.
  EXPECT_EQ(fake.bus.log.size(), 8u * 10) << "nothing but the two presence tests reached the card";
  EXPECT_EQ(platform::kbhit(), 0) << "the key was taken";
}

TEST_F(StartupTest, second_presence_test_writes_over_the_first_on_rows_6_to_9) {
  test::StdinText input("1000\n310\n");
  test::TerminalCapture terminal;
  EXPECT_EQ(init(), 1);
  EXPECT_EQ(terminal.row(1), pad(TITLE));
  EXPECT_EQ(terminal.row(3), pad(PROMPT));
  // The old and new messages are equally long, so address 310 covers 300 and nothing of the first
  // test remains.
  EXPECT_EQ(terminal.row(6), pad("Counter 1 fails at address 310"));
  EXPECT_EQ(terminal.row(9), pad("Counter 4 fails at address 316"));
  // The typed 310 is missing from this row because the replaced standard input echoes nothing.
  EXPECT_EQ(terminal.row(10), pad("Cannot access counters, enter address of QD3250 card (hex): "));
  EXPECT_EQ(terminal.row(11), pad(""));
  EXPECT_EQ(terminal.row(12), pad("Cannot access counters, press any key to quit"));
}

TEST_F(StartupTest, refused_resolution_is_asked_again_in_the_same_place) {
  answer_presence_test();
  // The first three entries are refused: no number, zero, and 536870912, which times 4 is 2^31,
  // one too large. The last, times 4, is exactly -2^31 and fits.
  test::StdinText input("abc\n0\n536870912\n-536870912\n");
  test::StdoutCapture out;
  ASSERT_EQ(init(), 0);
  EXPECT_EQ(resolution, -536870912);
  EXPECT_EQ(out.take(), TITLE + PROMPT + BLANKED + PROMPT + BLANKED + PROMPT + BLANKED + PROMPT);
}

// Accepted: any number but 0 whose counts per revolution at x4 fit a signed 32-bit integer.
TEST_F(StartupTest, resolution_limits) {
  struct Case {
    const char* typed;
    bool accepted;
    std::int32_t value;
  };
  const Case cases[] = {
      {"536870911", true, 536870911},
      {"-536870912", true, -536870912},
      {"-1", true, -1},
      {"536870912", false, 0},
      {"-536870913", false, 0},
      {"2147483647", false, 0},
      {"99999999999", false, 0},
      {"0", false, 0},
      {"+0", false, 0},
      {"x", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    reset_state_for_tests();
    answer_presence_test();
    // The 7 is read only if the first entry was refused, so a resolution of 7 afterwards proves
    // the refusal.
    test::StdinText input(std::string(c.typed) + "\n7\n");
    test::StdoutCapture out;
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(resolution, c.accepted ? c.value : 7);
    // init leaves graphics open when it succeeds; the next case has to start in text mode.
    platform::closegraph();
  }
}

TEST_F(StartupTest, end_of_input_at_the_resolution_prompt_ends_the_program_with_status_2) {
  // Input can end at once, after a refused line, or in the middle of a line without its newline.
  for (const char* typed : {"", "abc\n", "0"}) {
    SCOPED_TRACE(typed);
    test::StdinText input(typed);
    test::StdoutCapture out;
    try {
      init();
      // The exit arrives here as an exception, so reaching this line means that init carried on
      // without a resolution.
      ADD_FAILURE() << "init returned";
    } catch (const platform::ProgramExit& e) {
      EXPECT_EQ(e.status, 2);
      EXPECT_EQ(e.message, "qd3250: no resolution given (end of input)");
    }
    EXPECT_TRUE(fake.bus.log.empty()) << "the card is not touched";
  }
}

// One pass of the loop after start-up, then a quit key: the static screen and the needles.
TEST_F(StartupTest, graphics_screen_after_start_up) {
  answer_presence_test();
  // Reads after the queued presence-test answers give zero bytes, so all four counts are 0.
  fake.bus.fallback = 0x00;
  test::StdinText input("1000\n");
  test::StdoutCapture out;
  platform::push_key('q');
  ASSERT_EQ(qd3250_demo::main(), 0);
  // The screen can still be inspected although main has closed graphics by now.
  const platform::Screen& s = platform::screen();

  EXPECT_EQ(test::screen_row(1), pad(TITLE)) << "the title again, on the graphics screen";
  EXPECT_EQ(test::screen_row(2), pad("(Esc) to quit"));
  EXPECT_EQ(test::screen_row(3), pad("(M) toggle multiplier  M = 4"));
  EXPECT_EQ(test::screen_text(28, 3, 1), "4");
  EXPECT_EQ(test::screen_row(4), pad("(R)eset counters"));

  // The dial: radius 202 round (320, 240), white.
  const int dial_points[][2] = {{320, 38}, {522, 240}, {320, 442}, {118, 240}};
  for (const auto& p : dial_points) EXPECT_EQ(s.at(p[0], p[1]), 15) << p[0] << "," << p[1];
  // Labels in the encoders' colours, bottom edges on rows 159, 223, 287, 351.
  struct Label {
    int row;  // the text row holding the bottom edge
    int bottom;
    int colour;
  };
  for (const Label& l : {Label{10, 159, 12}, Label{14, 223, 9}, Label{18, 287, 10}, Label{22, 351, 14}}) {
    // Label rows are 4 apart from row 10: (10 - 6) / 4 = 1 and (22 - 6) / 4 = 4.
    const int n = (l.row - 6) / 4;
    EXPECT_EQ(test::screen_text(1, l.row, 10), "Encoder " + std::to_string(n) + ":");
    // Text cells lie row by row, 80 to a row, so row 10 starts at index 720.
    EXPECT_EQ(s.text[static_cast<std::size_t>((l.row - 1) * 80)].colour, l.colour);
    int lit = 0, stray = 0;
    // Scans the full 16-pixel text row, 144 to 159 for row 10. Columns below 100 keep clear of the
    // dial, whose leftmost point is x = 118.
    for (int y = l.bottom - 15; y <= l.bottom; ++y) {
      for (int x = 0; x < 100; ++x) {
        if (s.at(x, y) == l.colour) (y >= l.bottom - 7 ? lit : stray)++;
      }
    }
    EXPECT_GT(lit, 20) << "label " << n;
    EXPECT_EQ(stray, 0) << "label " << n << " stays in its 8 rows above the bottom edge";
  }
  // All four needles at count 0, straight down; encoder 4's drawn last.
  for (int y = 240; y <= 440; ++y) EXPECT_EQ(s.at(320, y), 14) << "y " << y;
  // The needle is 200 pixels long and stops short of the dial line at y = 442.
  EXPECT_EQ(s.at(320, 441), 0);
  EXPECT_EQ(s.at(321, 300), 0);
}

}  // namespace
