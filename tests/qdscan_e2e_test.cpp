// SPDX-License-Identifier: MIT
// The built scanner: the table it prints on the simulated card and the faults it shows, the
// question before it writes to any port, its exit statuses, and the other backends.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pty_terminal.h"
#include "support/temp_file.h"

using test::bin;
using test::PipedProcess;
using test::PtyTerminal;

namespace {

// Runs the built qdscan as a process of its own and compares its complete output and exit status.
// Most tests go through scan(), which pipes the output and gives no input; the question needs a
// pseudo-terminal. Where it matters whether a port was touched, the program writes a trace that
// any_port_line() searches. Status 0 means that a card answered, even a faulty one, 1 that none
// did, and 2 that nothing was scanned.
const std::string HEADER = "base  1   2   3   4\n";
// The part of a table row after the base, which the caller puts in front, right-aligned in 4
// columns.
const std::string EMPTY_ROW = "  --  --  --  --\n";

// args is taken by value so that the program's path can be put in front without changing the
// caller's list. Standard input is not a terminal here, so a scan needs -y among the arguments.
test::PipedResult scan(std::vector<std::string> args) {
  args.insert(args.begin(), bin("qdscan"));
  return test::run_piped(args, PipedProcess::Input::file("/dev/null"));
}

bool any_port_line(const std::string& trace) {
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    // Port accesses are the trace lines starting with "W " or "R "; other lines do not count, so a
    // trace need not be empty to give false.
    if (line.rfind("W ", 0) == 0 || line.rfind("R ", 0) == 0) return true;
  }
  return false;
}

TEST(QdscanOnTheSimulatedCard, the_table_tells_a_card_a_faulty_card_and_no_card_apart) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  // Bases are 0x10 apart, so 300-320 holds three and FFF0-FFF7 only one. --sim-bad-byte takes a
  // counter from 1 and a byte from 0: 3:1 spoils the second byte of counter 3, whose address is
  // 300 + 2 * (3 - 1) = 304.
  const Case cases[] = {
      {"the card at --sim-address, its shafts turning",
       {"-y", "--sim-address=310", "--range=300-320"},
       "Presence test of counters 1 to 4 at 3 bases from 300 to 320:\n\n" + HEADER + " 300" + EMPTY_ROW +
           " 310  ok  ok  ok  ok  a card\n 320" + EMPTY_ROW +
           "\nA card at 310; the programs use it with --base=310.\n",
       0},
      {"a faulty byte in counter 3",
       {"-y", "--sim-bad-byte=3:1", "--base=300"},
       "Presence test of counters 1 to 4 at the base 300:\n\n" + HEADER +
           " 300  ok  ok  --  ok  a faulty card: counter 3 fails at 304 (1 byte wrong)\n"
           "\nA card with a faulty counter at 300, where the programs look for it by default.\n",
       0},
      {"two faulty counters, one byte and all three",
       {"-y", "--sim-bad-byte=1:0", "--sim-bad-byte=4:0", "--sim-bad-byte=4:1", "--sim-bad-byte=4:2",
        "--base=300"},
       "Presence test of counters 1 to 4 at the base 300:\n\n" + HEADER +
           " 300  --  ok  ok  --  a faulty card: counter 1 fails at 300 (1 byte wrong); "
           "counter 4 fails at 306 (3 bytes wrong)\n"
           "\nA card with a faulty counter at 300, where the programs look for it by default.\n",
       0},
      {"no card in the range",
       {"-y", "--range=200-210"},
       "Presence test of counters 1 to 4 at 2 bases from 200 to 210:\n\n" + HEADER + " 200" + EMPTY_ROW +
           " 210" + EMPTY_ROW + "\nNo card answered at any of the 2 bases from 200 to 210.\n",
       1},
      {"the last base there is: no wrap past FFFF",
       {"-y", "--range=FFF0-FFF7"},
       "Presence test of counters 1 to 4 at the base FFF0:\n\n" + HEADER + "FFF0" + EMPTY_ROW +
           "\nNo card answered at the base FFF0.\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = scan(c.args);
    EXPECT_EQ(r.out, c.out);
    // A faulty or absent card is a result of the scan and is told on standard output, never here.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status.status(), c.status);
  }
}

TEST(QdscanOnTheSimulatedCard, the_usual_range_is_every_0x10_from_200_to_3F0) {
  const auto r = scan({"-y"});
  EXPECT_EQ(r.status.status(), 0);
  std::istringstream in(r.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);) {
    // Picks out the table rows: the base fills the first 4 columns and a blank follows. The 'b'
    // test drops the heading, and the double space keeps ordinary sentences out.
    if (line.size() > 4 && line[4] == ' ' && line[0] != 'b' && line.find("  ") != std::string::npos)
      rows.push_back(line);
  }
  // (0x3F0 - 0x200) / 0x10 + 1 = 32 bases.
  ASSERT_EQ(rows.size(), 32u) << r.out;
  EXPECT_EQ(rows.front(), " 200  --  --  --  --");
  // Row 16 is 0x200 + 16 * 0x10 = 0x300, where the simulated card sits when no address is given.
  EXPECT_EQ(rows[16], " 300  ok  ok  ok  ok  a card");
  EXPECT_EQ(rows.back(), " 3F0  --  --  --  --");
}

// The question comes before any port is written; the answer decides.
TEST(QdscanAsks, in_a_terminal_y_scans_and_any_other_key_writes_nothing) {
  struct Case {
    const char* key;
    std::string last;
    int status;
    bool ports;
  };
  const Case cases[] = {
      {"y", "A card at 310; the programs use it with --base=310.", 0, true},
      {"n", "qdscan: nothing scanned", 2, false},
      {"\r", "qdscan: nothing scanned", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last + " after " + c.key);
    const test::TempFile trace("scan.trace");
    PtyTerminal t({bin("qdscan"), "--sim-address=310", "--range=300-310", "--trace=" + trace.path()});
    // Nothing is typed until the question shows, so the key is an answer to it.
    ASSERT_TRUE(t.wait_for_text(0, "Scan? [y/N]")) << t.screen();
    EXPECT_EQ(t.row(1), "qdscan finds the card by writing to the nine I/O ports of each base it tests:");
    // Nine ports from the last base, 310, reach up to 318.
    EXPECT_EQ(t.row(2), "2 bases from 300 to 310, ports 300 to 318.");
    EXPECT_EQ(t.row(3), "Another device at these ports (a display adapter, a serial or parallel port,");
    // One key is enough, with no Enter after it; "\r" is Enter alone and takes the default, no.
    t.type(c.key);
    ASSERT_TRUE(t.wait_for_text(0, c.last)) << t.screen();
    const auto status = t.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status(), c.status);
    // Read only after the program has ended, when its trace is complete.
    EXPECT_EQ(any_port_line(test::read_file(trace.path())), c.ports);
  }
}

TEST(QdscanAsks, off_a_terminal_it_refuses_without_y_before_any_port_is_written) {
  const test::TempFile trace("scan.trace");
  // A "y" waiting on piped input does not count as consent: only the -y option does.
  const auto r =
      test::run_piped({bin("qdscan"), "--trace=" + trace.path()}, PipedProcess::Input::text("y\n"));
  EXPECT_EQ(r.status.status(), 2);
  // The question itself is not printed either.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "qdscan: the scan writes to ports that another device may own, and off a terminal nobody can be "
            "asked; give -y to scan\n");
  EXPECT_FALSE(any_port_line(test::read_file(trace.path())));
}

TEST(QdscanOptions, bad_values_end_it_with_one_line_and_status_2) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // FFF7 is the highest base because its ninth port is FFFF; FFF8 would need port 10000.
  const std::string bases = "use hexadecimal port numbers of 1 to 4 digits up to FFF7";
  const Case cases[] = {
      {{"--range=3F0-300"},
       "qdscan: bad value '3F0-300' for --range (" + bases +
           ", the first not above the second, e.g. --range=280-3F0)\n"},
      {{"--range=300"},
       "qdscan: bad value '300' for --range (" + bases +
           ", the first not above the second, e.g. --range=280-3F0)\n"},
      {{"--range=300-FFF8"},
       "qdscan: bad value '300-FFF8' for --range (" + bases +
           ", the first not above the second, e.g. --range=280-3F0)\n"},
      {{"--base=300,zz"}, "qdscan: bad value '300,zz' for --base (" + bases + ", e.g. --base=310)\n"},
      {{"--count=3"}, "qdscan: unknown option '--count' (see --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    // These arguments have no -y, yet the message is about the bad value and not the refusal to
    // scan, which shows that options are checked first.
    const auto r = scan(c.args);
    EXPECT_EQ(r.status.status(), 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// A replay of a scan shows the same table. The real backends scan in the virtual PC (vm_test),
// where /dev/port is a real port bus; here a port device must be a character device.
TEST(QdscanBackends, a_replay_of_a_scan_shows_the_same_table) {
  const test::TempFile trace("scan.trace");
  const auto recorded = scan({"-y", "--sim-address=310", "--range=300-310", "--trace=" + trace.path()});
  // Stops the test here on failure, since the replay depends on this trace.
  ASSERT_EQ(recorded.status.status(), 0) << recorded.err;
  // The range must match the recorded one. --sim-address is not repeated: the card at 310 now
  // comes from the trace alone.
  const auto replayed = scan({"-y", "--card=replay:" + trace.path(), "--range=300-310"});
  EXPECT_EQ(replayed.status.status(), 0) << replayed.err;
  EXPECT_EQ(replayed.out, recorded.out);
}

}  // namespace
