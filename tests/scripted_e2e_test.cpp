// SPDX-License-Identifier: MIT
// The built programs run from the command line alone: prompts answered by options (shown as
// typed in a terminal, left out of a pipe), runs that end after N samples, snapshots or passes
// or S seconds as after a quit key, the samplers' CSV read back by Python's csv module, and
// the readings log of a timed run. Mistakes in the new options: one line, status 2.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pty_terminal.h"
#include "support/setup_traffic.h"
#include "support/temp_file.h"

using test::bin;
using test::PipedProcess;
using test::PtyTerminal;

namespace {

const std::string ADDRESS_PROMPT = "Enter address of QD3250 card (hex): ";
const std::string RESOLUTION_PROMPT = "Enter resolution of encoders (CPR):  ";
const std::string TITLE = "Veltramark Corp.  QD3250 demo V1.03 ";

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

test::PipedResult run(std::vector<std::string> argv, const std::string& input = "") {
  argv[0] = bin(argv[0]);
  return test::run_piped(
      argv, input.empty() ? PipedProcess::Input::file("/dev/null") : PipedProcess::Input::text(input),
      test::Millis{30'000});
}

// What Python's csv module makes of a sampler's CSV: "rows N\n" and the last row, or the fault.
std::string read_back(const std::string& csv, int counters) {
  const test::PipedResult r =
      test::run_piped({"python3", QD_TESTS_DIR "/read_samples_csv.py", std::to_string(counters)},
                      PipedProcess::Input::text(csv));
  EXPECT_EQ(r.status.status(), 0) << r.out << r.err;
  return r.out;
}

int rows_of(const std::string& read_back_text) {
  return read_back_text.rfind("rows ", 0) == 0 ? std::stoi(read_back_text.substr(5)) : -1;
}

// ---- mistakes --------------------------------------------------------------------------------

TEST(ScriptedOptions, mistakes_give_one_line_naming_the_option_and_status_2) {
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  };
  const std::string seconds = "(use seconds above 0, up to a hundred years, e.g. ";
  const std::string resolution_rule =
      "(use a whole number of cycles per revolution, not 0, from -536870912 to 536870911)";
  const std::string base_rule = "(use hexadecimal port numbers of 1 to 4 digits up to FFF7, e.g. --base=310)";
  const Case cases[] = {
      {{"qd3250", "--resolution=12x"}, "qd3250: bad value '12x' for --resolution " + resolution_rule},
      {{"qd3250", "--resolution=99999999999"},
       "qd3250: bad value '99999999999' for --resolution " + resolution_rule},
      {{"qd3250", "--resolution=+-5"}, "qd3250: bad value '+-5' for --resolution " + resolution_rule},
      // Numbers the prompt itself would ask again for.
      {{"qd3250", "--resolution=0"}, "qd3250: bad value '0' for --resolution " + resolution_rule},
      {{"qd3250", "--resolution=536870912"},
       "qd3250: bad value '536870912' for --resolution " + resolution_rule},
      {{"quadpeek", "--resolution=1000"}, "quadpeek: unknown option '--resolution' (see --help)"},
      {{"quadpeek", "--base=30g"}, "quadpeek: bad value '30g' for --base " + base_rule},
      {{"3250", "--base=FFF8"}, "3250: bad value 'FFF8' for --base " + base_rule},
      {{"quadpeek", "--base=300,310"}, "quadpeek: --base takes one address"},
      {{"3250", "--base=300", "--base=310"}, "3250: --base takes one address"},
      {{"qd3250", "--base=300", "--base=310,320"},
       "qd3250: --base takes two addresses at most: the first tried, then another"},
      {{"3250", "--count=0"}, "3250: bad value '0' for --count (use a whole number from 1 up)"},
      {{"qd3250", "--count=-3"}, "qd3250: bad value '-3' for --count (use a whole number from 1 up)"},
      {{"quadpeek", "--count=2.5"}, "quadpeek: bad value '2.5' for --count (use a whole number from 1 up)"},
      {{"3250", "--duration=0"}, "3250: bad value '0' for --duration " + seconds + "2.5)"},
      {{"qd3250", "--duration=-1"}, "qd3250: bad value '-1' for --duration " + seconds + "2.5)"},
      {{"3250", "--duration=1e3"}, "3250: bad value '1e3' for --duration " + seconds + "2.5)"},
      {{"3250", "--duration=4000000000"}, "3250: bad value '4000000000' for --duration " + seconds + "2.5)"},
      {{"3250", "--duration=nan"}, "3250: bad value 'nan' for --duration " + seconds + "2.5)"},
      {{"3250", "--duration=."}, "3250: bad value '.' for --duration " + seconds + "2.5)"},
      {{"3250", "--interval=0.0"}, "3250: bad value '0.0' for --interval " + seconds + "0.01)"},
      {{"3250", "--interval"}, "3250: --interval needs a value, e.g. --interval=0.01"},
      {{"qd3250", "--interval=1"}, "qd3250: unknown option '--interval' (see --help)"},
      {{"quadpeek", "--format=json"}, "quadpeek: bad value 'json' for --format (use hex or csv)"},
      {{"qd3250", "--format=csv"}, "qd3250: unknown option '--format' (see --help)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    const test::PipedResult r = run(c.argv, "1000\n");
    EXPECT_EQ(r.status.status(), 2);
    EXPECT_EQ(r.err, c.error + "\n");
  }
}

// ---- in a pipe --------------------------------------------------------------------------------

TEST(ScriptedPipes, quadpeek_with_its_base_given_prints_exactly_the_snapshots_counted_and_no_prompt) {
  const test::PipedResult r =
      run({"quadpeek", "--base=310", "--sim-address=310", "--sim-rpm=0,0,0,0", "--count=5"});
  EXPECT_EQ(r.status.status(), 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The design's lines, each after its line break; nothing of the prompt.
  const std::vector<std::string> lines = split(r.out, '\n');
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // The card at 0x310 answers; at any other address every count would read FFFFFF.
    EXPECT_EQ(lines[i], "pos1 =       0       pos2 =       0       pos3 =       0       pos4 =       0");
  }
}

TEST(ScriptedPipes, sampler3250_counts_its_samples_exactly_at_the_base_given) {
  const test::TempFile trace("3250.trace");
  const test::PipedResult r = run({"3250", "--count=7", "--base=280", "--sim-address=280",
                                   "--sim-rpm=0,0,0,0", "--trace=" + trace.path()});
  EXPECT_EQ(r.status.status(), 0) << r.err;
  std::string expected;
  for (int i = 0; i < 7; ++i) expected += "\n position =      44";
  EXPECT_EQ(r.out, expected);
  // Nine set-up writes, then five accesses per sample, all at 0x280.
  const std::vector<std::string> accesses = split(test::port_lines(test::read_file(trace.path())), '\n');
  EXPECT_EQ(accesses.size(), 9u + 5 * 7);
  EXPECT_EQ(accesses.front(), "W 0281 20");
  EXPECT_EQ(accesses.back(), "R 0280 00");
}

TEST(ScriptedPipes, sampler_csv_is_read_back_by_a_csv_reader_with_signed_counts) {
  // Shaft 1 turns backwards: its counts pass below zero into 0xFFFFxx. Paced, so that 39 ms of
  // the program's own time pass between the first and the last of the 40 snapshots, 1560
  // counts at 40000 a second, however fast the machine.
  const test::PipedResult quad = run({"quadpeek", "--format=csv", "--base=300", "--count=40",
                                      "--interval=0.001", "--sim-rpm=-600,0,300,1200"});
  EXPECT_EQ(quad.status.status(), 0) << quad.err;
  EXPECT_EQ(quad.err, "") << "the answered prompt shows nowhere";
  const std::string back = read_back(quad.out, 4);
  EXPECT_EQ(rows_of(back), 40) << back;
  const std::vector<std::string> last = split(back.substr(back.find('\n') + 1), ',');
  ASSERT_EQ(last.size(), 10u) << back;
  EXPECT_EQ(last[0], "40");
  EXPECT_EQ(last[2].front(), '-') << back;
  EXPECT_EQ(last[3].substr(0, 2), "FF") << back;

  // Samples a hundredth of a second apart until the end, by the program's own clock: never
  // more than a hundred and one, and none after the second. How many a loaded machine lets it
  // take is a timing (the pace itself is checked on a virtual clock, in script_test).
  const test::PipedResult paced =
      run({"3250", "--format=csv", "--interval=0.01", "--duration=1", "--sim-rpm=-60,0,0,0"});
  EXPECT_EQ(paced.status.status(), 0) << paced.err;
  const std::string paced_back = read_back(paced.out, 1);
  const int rows = rows_of(paced_back);
  EXPECT_GE(rows, 1);
  EXPECT_LE(rows, 101);
  const std::vector<std::string> paced_last = split(paced_back.substr(paced_back.find('\n') + 1), ',');
  ASSERT_EQ(paced_last.size(), 4u) << paced_back;
  EXPECT_LT(std::stod(paced_last[1]), 1.0) << paced_back;
}

TEST(ScriptedPipes, csv_sends_the_prompt_that_is_asked_to_standard_error) {
  const test::PipedResult r = run({"quadpeek", "--format=csv", "--count=2"}, "300\n");
  EXPECT_EQ(r.status.status(), 0) << r.err;
  EXPECT_EQ(r.err, ADDRESS_PROMPT);
  EXPECT_EQ(rows_of(read_back(r.out, 4)), 2);
}

TEST(ScriptedPipes, qd3250_timed_run_ends_with_status_0_and_a_whole_lf_log) {
  const test::TempFile log("run.csv");
  const test::PipedResult r =
      run({"qd3250", "--display=none", "--resolution=1000", "--duration=2", "--log=" + log.path()});
  EXPECT_EQ(r.status.status(), 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, TITLE) << "the answered prompt prints nothing";
  const std::string text = test::read_file(log.path());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = split(text, '\n');
  ASSERT_GE(lines.size(), 2u);
  for (const std::string& line : lines) EXPECT_EQ(split(line, ',').size(), 16u) << line;
  // Readings at most once a tick, up to the end, by the program's own clock (the log's
  // seconds). How many a loaded machine lets it make is a timing: bench/ counts them.
  const double first = std::stod(lines[1]);
  const double last = std::stod(lines.back());
  EXPECT_LE(last, 2.0);
  // Each at a tick of its own: one more than the ticks between the first and the last, where
  // the first came late in its tick.
  EXPECT_LE(static_cast<double>(lines.size() - 2), (last - first) * 18.2 + 1.5)
      << "more than one reading a tick";
}

TEST(ScriptedPipes, qd3250_counts_its_passes_exactly_and_leaves_every_file_whole) {
  const test::TempFile log("count.csv");
  const test::TempFile shot("count.png");
  const test::TempFile trace("count.trace");
  const test::PipedResult r =
      run({"qd3250", "--display=none", "--resolution=500", "--count=10", "--log=" + log.path(),
           "--screenshot=" + shot.path(), "--trace=" + trace.path()});
  EXPECT_EQ(r.status.status(), 0) << r.err;
  EXPECT_EQ(split(test::read_file(log.path()), '\n').size(), 1u + 10);
  EXPECT_EQ(test::read_file(shot.path()).substr(1, 3), "PNG");
  const std::string accesses = test::read_file(trace.path());
  ASSERT_FALSE(accesses.empty());
  EXPECT_EQ(accesses.back(), '\n');
}

TEST(ScriptedPipes, a_prompt_with_no_answer_given_is_printed_and_read_as_before) {
  // Only the second address is given: the resolution is typed, its prompt shows in the pipe;
  // the address prompt after the failures at 0x280 is answered and prints nothing.
  const test::PipedResult r = run({"qd3250", "--display=none", "--base=280,300", "--count=1"}, "1000\n");
  EXPECT_EQ(r.status.status(), 0) << r.err;
  EXPECT_EQ(r.out, TITLE + RESOLUTION_PROMPT +
                       "\nCounter 1 fails at address 280\nCounter 2 fails at address 282"
                       "\nCounter 3 fails at address 284\nCounter 4 fails at address 286");
}

// ---- in a terminal ------------------------------------------------------------------------------

TEST(ScriptedTerminal, quadpeek_shows_the_given_address_as_typed_and_leaves_the_terminal_as_found) {
  PtyTerminal t({bin("quadpeek"), "--base=310", "--sim-address=310", "--sim-rpm=0,0,0,0", "--count=3"});
  const auto status = t.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status(), 0);
  EXPECT_EQ(t.row(3), ADDRESS_PROMPT + "310") << t.screen();
  EXPECT_EQ(t.row(4), "");
  for (int row = 5; row <= 7; ++row) EXPECT_EQ(t.row(row).rfind("pos1 =       0", 0), 0u) << t.screen();
  EXPECT_EQ(t.row(8), "");
  EXPECT_EQ(t.take_unread_input(), "");
  EXPECT_EQ(t.settings().c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST(ScriptedTerminal, a_key_ends_a_paced_sampler_long_before_its_next_sample) {
  PtyTerminal t({bin("3250"), "--interval=600", "--sim-rpm=0,0,0,0"});
  ASSERT_TRUE(t.wait_for_text(2, " position =      44")) << t.screen();
  t.type("q");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status) << "still waiting for the sample ten minutes on";
  EXPECT_EQ(status->status(), 0);
  EXPECT_EQ(t.row(3), "") << "no second sample";
  EXPECT_EQ(t.take_unread_input(), "q");
}

TEST(ScriptedTerminal, qd3250_answers_both_prompts_when_no_card_is_at_the_first_base) {
  // No card at 0x280: the second address answers the prompt that follows the failures.
  PtyTerminal t({bin("qd3250"), "--display=none", "--resolution=1000", "--base=280,300", "--duration=0.5"});
  const auto status = t.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status(), 0) << t.screen();
  EXPECT_EQ(t.row(1), TITLE.substr(0, TITLE.size() - 1));
  EXPECT_EQ(t.row(3), RESOLUTION_PROMPT + "1000") << t.screen();
  EXPECT_EQ(t.row(6), "Counter 1 fails at address 280") << t.screen();
  EXPECT_EQ(t.row(10), "Cannot access counters, enter address of QD3250 card (hex): 300") << t.screen();
  EXPECT_EQ(t.take_unread_input(), "");
}

TEST(ScriptedTerminal, a_timed_run_ends_at_a_prompt_that_waits_for_a_key) {
  // No card at either address: "press any key to quit" is answered by the end of the run.
  PtyTerminal t({bin("qd3250"), "--display=none", "--resolution=1000", "--base=280,290", "--duration=0.5"});
  const auto status = t.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status(), 1);
  EXPECT_EQ(t.row(12), "Cannot access counters, press any key to quit") << t.screen();
  EXPECT_EQ(t.take_unread_input(), "");
}

}  // namespace
