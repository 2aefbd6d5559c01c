// SPDX-License-Identifier: MIT
// qdtrace: the traces the three programs write, decoded by the built program; the card layer's
// operations through the decoder; the program's options, files and exit statuses. Hand-made
// traces with their expected output are in qdtrace_cases/.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qd3250/card.h>
#include "qdtrace/decoder.h"
#include "support/fake_bus.h"
#include "support/pty_terminal.h"
#include "support/temp_file.h"

using test::bin;
using test::PipedProcess;

namespace {

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The decoder's whole output for a trace given as text.
struct Decoded {
  std::string out;
  qdtrace::Summary summary;
};

// Feeds the decoder in-process, one line at a time without its newline, collecting what it prints
// in out. Without a base the decoder has to find the card's address in the traffic; with one it
// takes the address given.
Decoded decode(const std::string& trace, std::optional<qd3250::Port> base = std::nullopt) {
  qdtrace::Decoder d(base);
  Decoded r;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) d.line(line, r.out);
  // A transfer still open on the last line is judged here: a trace ending in a single data read is
  // reported as a read of 1 byte, where the card moves three. Taking the summary before this call
  // would lose that fault.
  d.finish(r.out);
  r.summary = d.summary();
  return r;
}

std::string repeat(const std::string& text, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += text;
  return s;
}

// One command given to counters 1 to 4 in turn. This is the pattern of qd3250, which sends a
// set-up command to all four before the next command; quadpeek finishes one counter before it
// starts the next, so its test builds the text with its own loop.
std::string each_counter(const std::string& what) {
  std::string s;
  for (int k = 1; k <= 4; ++k) s += "counter " + std::to_string(k) + "  " + what + "\n";
  return s;
}

// A single latch holds all four counts at once, then each is read. The counts are zero because the
// counters were reset and the simulated encoders stand still.
const std::string SNAPSHOT_AT_REST = "all  latch\n" + each_counter("latched -> 0x000000");
const std::string SET_UP_ALL =
    each_counter("MASTER_RESET") + each_counter("INPUT_MODE") + each_counter("QUAD_X4");

// What qd3250's check of counter k decodes to: a preset is loaded into the counter, latched and
// read back. The low byte of the preset is 0x11 * k, so counter 2 gets 0xAA5522 and no two
// counters share a value. The read-back has no latched line of its own; its result is in the check
// line.
std::string presence_check(int k, const std::string& result) {
  const std::string c = "counter " + std::to_string(k) + "  ";
  char preset[16];
  std::snprintf(preset, sizeof preset, "0xAA55%02X", 0x11 * k);
  return c + "preset <- " + preset + "\n" + c + "LOAD_COUNTER\n" + c + "LATCH_COUNTER\n" + c +
         "check: " + result + "\n";
}

// qdtrace's lines without their time column; `timed` counts the lines that had one.
std::string without_times(const std::string& out, std::size_t* timed = nullptr) {
  std::string kept;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t time_begin = line.find_first_not_of(' ');
    const std::size_t time_end = line.find("  ", time_begin);
    if (time_begin > 0 && time_end != std::string::npos &&
        line.find_first_not_of("0123456789.", time_begin) == time_end) {
      line.erase(0, time_end + 2);
      if (timed != nullptr) ++*timed;
    }
    kept += line + "\n";
  }
  return kept;
}

// qdtrace's output without what a session adds to the card's operations: its header, answers
// and end, and the time column.
std::string card_operations(const std::string& out) {
  std::string kept;
  std::istringstream in(without_times(out));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("session  ") || line.starts_with("answer ") || line.starts_with("end  status"))
      continue;
    kept += line + "\n";
  }
  return kept;
}

// Runs a program with a trace, then qdtrace on that trace.
test::PipedResult trace_of_run(std::vector<std::string> argv, const std::string& input,
                               const std::string& name) {
  const std::string trace = test::temp_path(name);
  argv.push_back("--trace=" + trace);
  const test::PipedResult run = test::run_piped(argv, PipedProcess::Input::text(input));
  EXPECT_TRUE(run.err.empty() || argv[0].ends_with("qd3250")) << run.err;
  test::PipedResult decoded =
      test::run_piped({bin("qdtrace"), trace}, PipedProcess::Input::file("/dev/null"));
  decoded.out = card_operations(decoded.out);
  std::remove(trace.c_str());
  return decoded;
}

TEST(QdtraceOfPrograms, sampler3250_sets_up_counter_1_then_latches_and_reads_it) {
  const std::string trace = test::temp_path("3250.trace");
  PipedProcess p({bin("3250"), "--sim-rpm=0,0,0,0", "--trace=" + trace},
                 PipedProcess::Input::file("/dev/null"));
  ASSERT_TRUE(p.wait_until([&] { return p.out().size() > 2000; })) << p.err();
  p.close_stdout();
  ASSERT_TRUE(p.wait_exit());

  test::PipedResult r = test::run_piped({bin("qdtrace"), trace}, PipedProcess::Input::file("/dev/null"));
  r.out = card_operations(r.out);
  EXPECT_EQ(r.status.status(), 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string set_up =
      "counter 1  MASTER_RESET\ncounter 1  INPUT_MODE\ncounter 1  QUAD_X4\ncounter 1  RESET_COUNTER\n"
      "counter 1  preset <- 0x000044\ncounter 1  LOAD_COUNTER\n";
  ASSERT_EQ(r.out.rfind(set_up, 0), 0u) << r.out.substr(0, 400);
  const std::string sample = "counter 1  LATCH_COUNTER\ncounter 1  latched -> 0x000044\n";
  const std::string samples = r.out.substr(set_up.size());
  ASSERT_EQ(samples.size() % sample.size(), 0u);
  EXPECT_EQ(samples, repeat(sample, static_cast<int>(samples.size() / sample.size())));

  const test::PipedResult s =
      test::run_piped({bin("qdtrace"), "--summary", "-"}, PipedProcess::Input::file(trace));
  EXPECT_EQ(s.status.status(), 0);
  EXPECT_NE(s.out.find("base                                           0x0300 (found from the traffic)\n"),
            std::string::npos)
      << s.out;
  std::remove(trace.c_str());
}

TEST(QdtraceOfPrograms, quadpeek_sets_up_all_four_then_takes_snapshots) {
  // Ended by a broken pipe: it prints each count as it reads it, so the last snapshot may
  // stop after any whole count.
  const std::string trace = test::temp_path("quadpeek.trace");
  PipedProcess p({bin("quadpeek"), "--sim-rpm=0,0,0,0", "--trace=" + trace},
                 PipedProcess::Input::text("300\n"));
  ASSERT_TRUE(p.wait_until([&] { return p.out().size() > 2000; })) << p.err();
  p.close_stdout();
  ASSERT_TRUE(p.wait_exit());

  test::PipedResult r = test::run_piped({bin("qdtrace"), trace}, PipedProcess::Input::file("/dev/null"));
  r.out = card_operations(r.out);
  EXPECT_EQ(r.status.status(), 0) << r.err;
  std::string expected;
  for (int k = 1; k <= 4; ++k) {
    for (const char* cmd : {"MASTER_RESET", "INPUT_MODE", "QUAD_X4", "RESET_COUNTER"})
      expected += "counter " + std::to_string(k) + "  " + cmd + "\n";
  }
  ASSERT_EQ(r.out.rfind(expected, 0), 0u) << r.out.substr(0, 400);
  const std::string snapshots = r.out.substr(expected.size());
  ASSERT_GT(snapshots.size(), SNAPSHOT_AT_REST.size());
  const int whole = static_cast<int>(snapshots.size() / SNAPSHOT_AT_REST.size());
  EXPECT_EQ(snapshots, repeat(SNAPSHOT_AT_REST, whole + 1).substr(0, snapshots.size()));
  std::remove(trace.c_str());
}

TEST(QdtraceOfPrograms, qd3250_presence_checks_with_a_bad_byte_show_which_byte_failed) {
  // Both checks fail on counter 2 (at 0x300, then at the address typed): no card, status 1.
  const test::PipedResult r = trace_of_run({bin("qd3250"), "--display=none", "--sim-bad-byte=2:1"},
                                           "1000\n300\n", "qd3250_bad.trace");
  EXPECT_EQ(r.status.status(), 0) << r.err;
  const std::string checks = presence_check(1, "ok") + presence_check(2, "1 byte wrong (0x55 read as 0xAA)") +
                             presence_check(3, "ok") + presence_check(4, "ok");
  EXPECT_EQ(r.out, checks + checks);
}

TEST(QdtraceOfPrograms, qd3250_trying_a_second_address_moves_the_base_with_it) {
  // No card at 0x300: every byte reads 0xFF. The address typed at the retry has it.
  const test::PipedResult r =
      trace_of_run({bin("qd3250"), "--display=none", "--sim-address=280", "--sim-rpm=0,0,0,0"},
                   "1000\n280\nq", "qd3250_moved.trace");
  EXPECT_EQ(r.status.status(), 0) << r.err;
  std::string expected;
  for (int k = 1; k <= 4; ++k) {
    char wrong[96];
    std::snprintf(wrong, sizeof wrong,
                  "3 bytes wrong (0x%02X read as 0xFF, 0x55 read as 0xFF, 0xAA read as 0xFF)", 0x11 * k);
    expected += presence_check(k, wrong);
  }
  expected += "base 0x0280 (the traffic moved)\n";
  for (int k = 1; k <= 4; ++k) expected += presence_check(k, "ok");
  EXPECT_EQ(r.out.rfind(expected + SET_UP_ALL, 0), 0u) << r.out.substr(0, 1500);
}

TEST(QdtraceOfPrograms, qd3250_m_and_r_keys_decode_as_their_command_blocks) {
  // Three passes: M (reset, x1), R (reset), then a key that quits.
  const test::PipedResult r =
      trace_of_run({bin("qd3250"), "--display=none", "--sim-rpm=0,0,0,0"}, "1000\nMRq", "qd3250_keys.trace");
  EXPECT_EQ(r.status.status(), 0) << r.err;
  std::string expected;
  for (int k = 1; k <= 4; ++k) expected += presence_check(k, "ok");
  const std::string reset = each_counter("RESET_COUNTER");
  expected += SET_UP_ALL + reset;
  // Each key is in the trace where the program took it, after the pass that saw it.
  expected += SNAPSHOT_AT_REST + "key M\n" + reset + each_counter("QUAD_X1");
  expected += SNAPSHOT_AT_REST + "key R\n" + reset;
  expected += SNAPSHOT_AT_REST + "key q\n";
  EXPECT_EQ(r.out, expected);
}

// A trace of the card layer's own operations decodes back to them, at a base found from the
// traffic even when only one counter is used.
TEST(QdtraceDecoder, card_layer_operations_decode_back_at_a_base_found_from_the_traffic) {
  test::ScopedFakeBus fake;
  platform::base = 0x2A0;
  fake.bus.serve(0x2A4, {0x56, 0x34, 0x12});
  platform::write_preset(3, 0x7FFFF0);
  platform::hard_latch();
  (void)platform::read_latched(3);
  platform::write_command(3, qd3250::RESET_POINTER);
  platform::base = platform::DEFAULT_BASE;
  std::string trace;
  for (const test::Access& a : fake.bus.log) trace += test::to_string(a) + "\n";

  const Decoded d = decode(trace);
  EXPECT_EQ(d.out,
            "counter 3  preset <- 0x7FFFF0\n"
            "all  latch\n"
            "counter 3  latched -> 0x123456\n"
            "counter 3  RESET_POINTER\n");
  EXPECT_EQ(d.summary.base, qd3250::Port{0x2A0});
  EXPECT_TRUE(d.summary.base_found);
  EXPECT_EQ(d.summary.fault_count(), 0u);

  const Decoded given = decode(trace, 0x2A4);  // told otherwise, it decodes as told
  EXPECT_FALSE(given.summary.base_found);
  EXPECT_GT(given.summary.fault_count(), 0u);
}

TEST(QdtraceProgram, options_files_and_exit_statuses) {
  const std::string good = test::temp_path("good.trace");
  const std::string bad = test::temp_path("bad.trace");
  write_file(good, "W 0301 20\nW 0301 01\nW 0300 44\nW 0300 00\nW 0300 00\n");
  write_file(bad, "W 0301 20\nR 0301 FF\n");
  struct Run {
    std::vector<std::string> args;
    int status;
    std::string out_has;
    bool err_line;
  };
  const std::vector<Run> runs = {
      {{good}, 0, "counter 1  preset <- 0x000044\n", false},
      {{"--base=0x300", good}, 0, "counter 1  MASTER_RESET\n", false},
      {{"--summary", good}, 0, "preset                                              1\n", false},
      {{bad}, 1, "line 2: counter 1  read of the control port", true},
      {{"--summary", bad}, 1, "fault: read of a control port                       1\n", true},
      {{test::temp_path("missing.trace")}, 2, "", true},
      {{"/"}, 2, "", true},
      {{"--base=10000", good}, 2, "", true},
      {{"--base=FFF8", good}, 2, "", true},
      {{"--bogus"}, 2, "", true},
      {{good, bad}, 1, "==> " + bad + " <==\n", true},
      {{"--help"}, 0, "Usage: qdtrace [OPTION]... [FILE]...\n", false},
      {{"--version"}, 0, "qdtrace 1.03\n", false},
  };
  for (const Run& run : runs) {
    std::vector<std::string> argv = {bin("qdtrace")};
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    SCOPED_TRACE(run.args.front());
    const test::PipedResult r = test::run_piped(argv, PipedProcess::Input::file("/dev/null"));
    EXPECT_EQ(r.status.status(), run.status) << r.err;
    EXPECT_NE(r.out.find(run.out_has), std::string::npos) << r.out;
    if (run.err_line) {
      EXPECT_EQ(r.err.rfind("qdtrace: ", 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
  // Standard input, and an output that cannot be written.
  const test::PipedResult piped = test::run_piped({bin("qdtrace")}, PipedProcess::Input::file(good));
  EXPECT_EQ(piped.status.status(), 0);
  EXPECT_EQ(piped.out.substr(0, 24), "counter 1  MASTER_RESET\n");
  const test::PipedResult full =
      test::run_piped({"/bin/sh", "-c", "exec \"$0\" \"$1\" > /dev/full", bin("qdtrace"), good},
                      PipedProcess::Input::file("/dev/null"));
  EXPECT_EQ(full.status.status(), 2);
  EXPECT_NE(full.err.find("qdtrace: cannot write standard output"), std::string::npos) << full.err;
  std::remove(good.c_str());
  std::remove(bad.c_str());
}

// A session's answers and header run longer than an access: one that the end of a read block
// cuts is joined up whole, not judged in pieces.
TEST(QdtraceProgram, a_long_session_line_cut_by_a_block_end_is_read_whole) {
  const std::string answer(40, 'x');
  std::string trace = "H program quadpeek\n";
  while (trace.size() + 10 <= (1u << 20) - 6) trace += "W 0308 00\n";  // the answer crosses 1 MiB
  trace += "A " + answer + "\\n\nE 0\n";
  const test::TempFile file("cut.trace");
  file.write(trace);
  const test::PipedResult r =
      test::run_piped({bin("qdtrace"), file.path()}, PipedProcess::Input::file("/dev/null"));
  EXPECT_EQ(r.status.status(), 0) << r.err;
  EXPECT_NE(r.out.find("\nanswer " + answer + "\nend  status 0\n"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST(QdtraceProgram, several_files_each_decoded_as_its_own_trace_an_unreadable_one_skipped) {
  // The first file ends in an open transfer: decoded apart, the next file does not close it.
  const test::TempFile open_end("open_end.trace");
  const test::TempFile bad("bad.trace");
  open_end.write("W 0301 20\nW 0301 01\nR 0300 44\n");
  bad.write("W 0301 20\nR 0301 FF\n");
  const std::string missing = test::temp_path("missing.trace");
  const test::PipedResult r = test::run_piped({bin("qdtrace"), open_end.path(), missing, "-", bad.path()},
                                              PipedProcess::Input::file(bad.path()));
  EXPECT_EQ(r.status.status(), 2);
  EXPECT_EQ(r.out, "==> " + open_end.path() +
                       " <==\n"
                       "counter 1  MASTER_RESET\n" +
                       open_end.path() +
                       ": line 3: counter 1  read of 1 byte, where the card moves three\n"
                       "\n==> standard input <==\n"
                       "counter 1  MASTER_RESET\n"
                       "standard input: line 2: counter 1  read of the control port, which is write-only\n"
                       "\n==> " +
                       bad.path() +
                       " <==\n"
                       "counter 1  MASTER_RESET\n" +
                       bad.path() + ": line 2: counter 1  read of the control port, which is write-only\n");
  EXPECT_EQ(r.err, "qdtrace: " + open_end.path() +
                       ": 1 protocol fault in 3 lines\n"
                       "qdtrace: cannot read " +
                       missing +
                       " (No such file or directory)\n"
                       "qdtrace: standard input: 1 protocol fault in 2 lines\n"
                       "qdtrace: " +
                       bad.path() + ": 1 protocol fault in 2 lines\n");

  const test::PipedResult sums =
      test::run_piped({bin("qdtrace"), "--summary", open_end.path(), open_end.path()},
                      PipedProcess::Input::file("/dev/null"));
  EXPECT_EQ(sums.status.status(), 1);
  const std::string one = qdtrace::summary_text(decode("W 0301 20\nW 0301 01\nR 0300 44\n").summary);
  EXPECT_EQ(sums.out,
            "==> " + open_end.path() + " <==\n" + one + "\n==> " + open_end.path() + " <==\n" + one);
}

// ---- --format=vcd and --format=csv ----

// A VCD's value changes, as GTKWave's own tools write them back too: (time, variable, value),
// sorted; a vector's value as a number, "x" while unknown.
std::vector<std::string> vcd_changes(const std::string& vcd) {
  std::map<std::string, std::string> names;  // identifier -> name
  std::vector<std::string> changes;
  std::istringstream in(vcd);
  std::string word;
  long long time = -1;
  bool definitions = true;
  auto add = [&](const std::string& value, const std::string& id) {
    std::string shown =
        value.find_first_of("xX") != std::string::npos ? "x" : std::to_string(std::stoull(value, nullptr, 2));
    changes.push_back(std::to_string(time) + " " + names.at(id) + " " + shown);
  };
  while (in >> word) {
    if (definitions) {
      if (word == "$var") {
        std::string type, width, id, name;
        in >> type >> width >> id >> name;
        names[id] = name;
      } else if (word == "$enddefinitions") {
        definitions = false;
      }
      continue;
    }
    if (word[0] == '#') {
      time = std::stoll(word.substr(1));
    } else if (word[0] == 'b' || word[0] == 'B') {
      std::string id;
      in >> id;
      add(word.substr(1), id);
    } else if (word[0] == '0' || word[0] == '1' || word[0] == 'x' || word[0] == 'X') {
      add(word.substr(0, 1), word.substr(1));
    }
  }
  std::sort(changes.begin(), changes.end());
  return changes;
}

// A session with times and one without (a sampler's hex lines read no clock): qdtrace's VCD
// goes through vcd2fst and back through fst2vcd with every value change kept. The counts are
// the latched counts qdtrace shows; a trace without times says so, its samples standing in.
TEST(QdtraceFormats, the_vcd_is_read_back_by_gtkwaves_tools_with_every_value_change_kept) {
  struct Case {
    std::vector<std::string> run;
    std::string input;
    bool timed;
  } cases[] = {
      {{bin("qd3250"), "--display=none", "--count=12", "--sim-rpm=600,-300,0,60"}, "1000\nm", true},
      {{bin("3250"), "--count=40", "--sim-rpm=6000,0,0,0"}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run[0]);
    const test::TempFile trace("vcd.trace");
    const test::TempFile vcd("trace.vcd");
    const test::TempFile fst("trace.fst");
    std::vector<std::string> run = c.run;
    run.push_back("--trace=" + trace.path());
    ASSERT_EQ(test::run_piped(run, PipedProcess::Input::text(c.input)).status.status(), 0);
    const test::PipedResult ours = test::run_piped({bin("qdtrace"), "--format=vcd", trace.path()},
                                                   PipedProcess::Input::file("/dev/null"));
    ASSERT_EQ(ours.status.status(), 0) << ours.err;
    vcd.write(ours.out);
    const test::PipedResult to_fst =
        test::run_piped({"vcd2fst", vcd.path(), fst.path()}, PipedProcess::Input::file("/dev/null"));
    ASSERT_EQ(to_fst.status.status(), 0) << to_fst.out << to_fst.err;
    const test::PipedResult back =
        test::run_piped({"fst2vcd", fst.path()}, PipedProcess::Input::file("/dev/null"));
    ASSERT_EQ(back.status.status(), 0) << back.err;
    const std::vector<std::string> changes = vcd_changes(ours.out);
    EXPECT_GT(changes.size(), 100u);
    EXPECT_EQ(vcd_changes(back.out), changes);
    EXPECT_EQ(ours.out.find("holds no times") != std::string::npos, !c.timed);

    // Counter 1's changes are its latched counts, in the order qdtrace shows them.
    const test::PipedResult text =
        test::run_piped({bin("qdtrace"), trace.path()}, PipedProcess::Input::file("/dev/null"));
    std::vector<std::uint64_t> shown;
    std::istringstream lines(card_operations(text.out));
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("counter 1  latched -> ")) continue;
      const std::uint64_t count = std::stoull(line.substr(22), nullptr, 16);
      if (shown.empty() || shown.back() != count) shown.push_back(count);
    }
    std::vector<std::pair<long long, std::uint64_t>> count1;
    for (const std::string& change : changes) {
      std::istringstream fields(change);
      long long t = 0;
      std::string name, value;
      fields >> t >> name >> value;
      if (name == "count1" && value != "x") count1.emplace_back(t, std::stoull(value));
    }
    std::sort(count1.begin(), count1.end());
    std::vector<std::uint64_t> in_vcd;
    for (const auto& tc : count1) in_vcd.push_back(tc.second);
    EXPECT_EQ(in_vcd, shown);
    if (!c.timed) {
      // The first count is read in the first sample: after its latch, at 1 microsecond.
      ASSERT_FALSE(count1.empty());
      EXPECT_GE(count1.front().first, 1000);
      EXPECT_LT(count1.front().first, 2000);
    }
  }
}

// One row per operation qdtrace shows, its time and counter in columns of their own, read back
// by Python's csv module; with several traces each row names its file.
TEST(QdtraceFormats, csv_has_a_row_per_operation_with_its_time) {
  const test::TempFile trace("csv.trace");
  // No card at 0x300, one at the address typed: a check whose text has commas, then passes.
  ASSERT_EQ(test::run_piped({bin("qd3250"), "--display=none", "--count=3", "--sim-address=280",
                             "--trace=" + trace.path()},
                            PipedProcess::Input::text("1000\n280\n"))
                .status.status(),
            0);
  const test::PipedResult text =
      test::run_piped({bin("qdtrace"), trace.path()}, PipedProcess::Input::file("/dev/null"));
  const test::PipedResult csv =
      test::run_piped({bin("qdtrace"), "--format=csv", trace.path()}, PipedProcess::Input::file("/dev/null"));
  ASSERT_EQ(csv.status.status(), 0) << csv.err;
  const test::TempFile file("ops.csv");
  file.write(csv.out);
  // Each row's counter and text make qdtrace's line; the rows with a time are its lines with one.
  const test::PipedResult read = test::run_piped(
      {"python3", "-c",
       "import csv, sys\n"
       "rows = list(csv.reader(open(sys.argv[1], newline=''), strict=True))\n"
       "assert rows[0] == ['line', 'seconds', 'counter', 'operation', 'value', 'text'], rows[0]\n"
       "for r in rows[1:]:\n"
       "    assert len(r) == 6, r\n"
       "    print(('counter ' + r[2] + '  ' if r[2] in ('1', '2', '3', '4') else '') + r[5])\n"
       "print(sum(1 for r in rows[1:] if r[1]))\n",
       file.path()},
      PipedProcess::Input::file("/dev/null"));
  ASSERT_EQ(read.status.status(), 0) << read.out << read.err;
  std::size_t timed = 0;
  const std::string lines = without_times(text.out, &timed);
  EXPECT_EQ(read.out, lines + std::to_string(timed) + "\n");
  EXPECT_GT(timed, 5u);
  EXPECT_NE(
      csv.out.find(
          ",,1,check,,\"check: 3 bytes wrong (0x11 read as 0xFF, 0x55 read as 0xFF, 0xAA read as 0xFF)\"\n"),
      std::string::npos)
      << "no check row";
  EXPECT_NE(csv.out.find(",all,latch,,all  latch\n"), std::string::npos);

  const test::PipedResult two = test::run_piped({bin("qdtrace"), "--format=csv", trace.path(), trace.path()},
                                                PipedProcess::Input::file("/dev/null"));
  EXPECT_EQ(
      two.out.rfind(
          "file,line,seconds,counter,operation,value,text\n" + trace.path() + ",1,,,session,program,", 0),
      0u)
      << two.out.substr(0, 200);
  const test::PipedResult refused = test::run_piped(
      {bin("qdtrace"), "--format=vcd", trace.path(), trace.path()}, PipedProcess::Input::file("/dev/null"));
  EXPECT_EQ(refused.status.status(), 2);
  EXPECT_EQ(refused.err, "qdtrace: --format=vcd writes one trace's changes; give one FILE\n");
}

}  // namespace
