// qdtrace: the traces the three programs write, decoded by the built program, and hand-made
// broken traces, one protocol fault each, through the decoder.
#include <unistd.h>

#include <cstdio>
#include <fstream>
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

Decoded decode(const std::string& trace, std::optional<qd3250::Port> base = std::nullopt) {
  qdtrace::Decoder d(base);
  Decoded r;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) d.line(line, r.out);
  d.finish(r.out);
  r.summary = d.summary();
  return r;
}

std::string repeat(const std::string& text, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += text;
  return s;
}

std::string each_counter(const std::string& what) {
  std::string s;
  for (int k = 1; k <= 4; ++k) s += "counter " + std::to_string(k) + "  " + what + "\n";
  return s;
}

const std::string SNAPSHOT_AT_REST = "all  latch\n" + each_counter("latched -> 0x000000");
const std::string SET_UP_ALL =
    each_counter("MASTER_RESET") + each_counter("INPUT_MODE") + each_counter("QUAD_X4");

std::string presence_check(int k, const std::string& result) {
  const std::string c = "counter " + std::to_string(k) + "  ";
  char preset[16];
  std::snprintf(preset, sizeof preset, "0xAA55%02X", 0x11 * k);
  return c + "preset <- " + preset + "\n" + c + "LOAD_COUNTER\n" + c + "LATCH_COUNTER\n" + c +
         "check: " + result + "\n";
}

// Runs a program with a trace, then qdtrace on that trace.
test::PipedResult trace_of_run(std::vector<std::string> argv, const std::string& input,
                               const std::string& name) {
  const std::string trace = test::temp_path(name);
  argv.push_back("--trace=" + trace);
  const test::PipedResult run = test::run_piped(argv, PipedProcess::Input::text(input));
  EXPECT_TRUE(run.err.empty() || argv[0].ends_with("qd3250")) << run.err;
  test::PipedResult decoded = test::run_piped({bin("qdtrace"), trace}, PipedProcess::Input::file("/dev/null"));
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

  const test::PipedResult r = test::run_piped({bin("qdtrace"), trace}, PipedProcess::Input::file("/dev/null"));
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
            std::string::npos) << s.out;
  std::remove(trace.c_str());
}

TEST(QdtraceOfPrograms, quadpeek_sets_up_all_four_then_takes_snapshots) {
  // Ended by a broken pipe: it prints each count as it reads it, so the last snapshot may
  // stop after any whole count.
  const std::string trace = test::temp_path("quadpeek.trace");
  PipedProcess p({bin("quadpeek"), "--sim-rpm=0,0,0,0", "--trace=" + trace}, PipedProcess::Input::text("300\n"));
  ASSERT_TRUE(p.wait_until([&] { return p.out().size() > 2000; })) << p.err();
  p.close_stdout();
  ASSERT_TRUE(p.wait_exit());

  const test::PipedResult r = test::run_piped({bin("qdtrace"), trace}, PipedProcess::Input::file("/dev/null"));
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
  const test::PipedResult r = trace_of_run(
      {bin("qd3250"), "--display=none", "--sim-bad-byte=2:1"}, "1000\n300\n", "qd3250_bad.trace");
  EXPECT_EQ(r.status.status(), 0) << r.err;
  const std::string checks = presence_check(1, "ok") +
                             presence_check(2, "1 byte wrong (0x55 read as 0xAA)") +
                             presence_check(3, "ok") + presence_check(4, "ok");
  EXPECT_EQ(r.out, checks + checks);
}

TEST(QdtraceOfPrograms, qd3250_trying_a_second_address_moves_the_base_with_it) {
  // No card at 0x300: every byte reads 0xFF. The address typed at the retry has it.
  const test::PipedResult r = trace_of_run(
      {bin("qd3250"), "--display=none", "--sim-address=280", "--sim-rpm=0,0,0,0"}, "1000\n280\nq",
      "qd3250_moved.trace");
  EXPECT_EQ(r.status.status(), 0) << r.err;
  std::string expected;
  for (int k = 1; k <= 4; ++k) {
    char wrong[96];
    std::snprintf(wrong, sizeof wrong, "3 bytes wrong (0x%02X read as 0xFF, 0x55 read as 0xFF, 0xAA read as 0xFF)",
                  0x11 * k);
    expected += presence_check(k, wrong);
  }
  expected += "base 0x0280 (the traffic moved)\n";
  for (int k = 1; k <= 4; ++k) expected += presence_check(k, "ok");
  EXPECT_EQ(r.out.rfind(expected + SET_UP_ALL, 0), 0u) << r.out.substr(0, 1500);
}

TEST(QdtraceOfPrograms, qd3250_m_and_r_keys_decode_as_their_command_blocks) {
  // Three passes: M (reset, x1), R (reset), then a key that quits.
  const test::PipedResult r = trace_of_run({bin("qd3250"), "--display=none", "--sim-rpm=0,0,0,0"},
                                           "1000\nMRq", "qd3250_keys.trace");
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
  qd3250::base = 0x2A0;
  fake.bus.serve(0x2A4, {0x56, 0x34, 0x12});
  qd3250::write_preset(3, 0x7FFFF0);
  qd3250::hard_latch();
  (void)qd3250::read_latched(3);
  qd3250::write_command(3, qd3250::RESET_POINTER);
  qd3250::base = qd3250::DEFAULT_BASE;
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

struct BrokenCase {
  const char* what;
  const char* trace;  // after two lines that pin the base at 0x300
  qdtrace::Fault fault;
  int line;            // where it is reported
  const char* report;  // the report's text after "line N: "
};

TEST(QdtraceDecoder, each_broken_rule_is_reported_once_on_its_line) {
  using F = qdtrace::Fault;
  const std::string pin_base = "W 0301 20\nW 0308 00\n";
  const BrokenCase cases[] = {
      {"read with no RESET_POINTER", "R 0300 00\nR 0300 00\nR 0300 00\n", F::NoResetPointer, 3,
       "counter 1  data port read with no RESET_POINTER before it"},
      {"second transfer on one RESET_POINTER", "W 0303 01\nW 0302 01\nW 0302 02\nW 0302 03\nW 0302 04\nW 0302 05\nW 0302 06\n",
       F::NoResetPointer, 7, "counter 2  data port written with no RESET_POINTER before it"},
      {"two bytes, then a command", "W 0301 01\nR 0300 00\nR 0300 00\nW 0301 02\n", F::ShortTransfer, 4,
       "counter 1  read of 2 bytes, where the card moves three"},
      {"one byte at the end", "W 0305 01\nW 0304 44\n", F::ShortTransfer, 4,
       "counter 3  write of 1 byte, where the card moves three"},
      {"control port read", "R 0307 FF\n", F::ReadControl, 3,
       "counter 4  read of the control port, which is write-only"},
      {"latch port read", "W 0301 02\nR 0308 FF\n", F::ReadLatch, 4,
       "all  read of the latch port, which is write-only"},
      {"unknown command", "W 0303 5A\n", F::UnknownCommand, 3, "counter 2  unknown command byte 0x5A"},
      {"port above the card", "W 0309 00\n", F::Outside, 3,
       "W 0309 00: port outside the card's nine, 0x0300 to 0x0308"},
      {"port below the card", "R 02FE 12\n", F::Outside, 3,
       "R 02FE 12: port outside the card's nine, 0x0300 to 0x0308"},
      {"a stray command elsewhere does not move the base", "W 0331 01\nW 0301 02\nW 0301 02\nW 0301 02\n",
       F::Outside, 3, "W 0331 01: port outside the card's nine, 0x0300 to 0x0308"},
      {"short port", "W 301 20\n", F::Malformed, 3,
       "malformed line (a trace line reads \"W 0301 20\" or \"R 0300 44\")"},
      {"not W or R", "X 0301 20\n", F::Malformed, 3, nullptr},
      {"not hex", "W 0301 2G\n", F::Malformed, 3, nullptr},
      {"empty line", "W 0301 02\n\n", F::Malformed, 4, nullptr},
      {"more after the value", "W 0301 20 x\n", F::Malformed, 3, nullptr},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = decode(pin_base + c.trace);
    EXPECT_EQ(d.summary.base, qd3250::Port{0x300});
    EXPECT_EQ(d.summary.fault_count(), 1u) << d.out;
    EXPECT_EQ(d.summary.faults[static_cast<std::size_t>(c.fault)], 1u) << d.out;
    const std::string prefix = "line " + std::to_string(c.line) + ": ";
    const std::size_t at = d.out.find(prefix);
    ASSERT_NE(at, std::string::npos) << d.out;
    if (c.report != nullptr) {
      EXPECT_EQ(d.out.substr(at + prefix.size(), d.out.find('\n', at) - at - prefix.size()), c.report);
    }
  }
}

TEST(QdtraceDecoder, sound_traces_pass_clean) {
  const Decoded d = decode(
      "W 0301 01\r\n"            // a CR before the newline is fine
      "W 0303 01\nR 0302 01\n"   // transfers on two counters interleaved: pointers are per counter
      "W 0301 02\n"              // a command between RESET_POINTER and its transfer
      "R 0300 0a\nR 0302 02\nR 0300 0b\nR 0302 03\nR 0300 0c\n"
      "W 0308 5A\n",             // any byte latches all four
      0x300);
  EXPECT_EQ(d.out,
            "counter 1  RESET_POINTER\n"
            "counter 1  LATCH_COUNTER\n"
            "counter 2  latched -> 0x030201\n"
            "counter 1  latched -> 0x0C0B0A\n"
            "all  latch\n");
  EXPECT_EQ(d.summary.fault_count(), 0u);
}

TEST(QdtraceProgram, options_files_and_exit_statuses) {
  const std::string good = test::temp_path("good.trace");
  const std::string bad = test::temp_path("bad.trace");
  write_file(good, "W 0301 20\nW 0301 01\nW 0300 44\nW 0300 00\nW 0300 00\n");
  write_file(bad, "W 0301 20\nR 0301 FF\n");
  struct Run {
    std::vector<std::string> args;
    int status;
    const char* out_has;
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
      {{good, bad}, 2, "", true},
      {{"--help"}, 0, "Usage: qdtrace [OPTION]... [FILE]\n", false},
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
  const test::PipedResult full = test::run_piped(
      {"/bin/sh", "-c", "exec \"$0\" \"$1\" > /dev/full", bin("qdtrace"), good}, PipedProcess::Input::file("/dev/null"));
  EXPECT_EQ(full.status.status(), 2);
  EXPECT_NE(full.err.find("qdtrace: cannot write standard output"), std::string::npos) << full.err;
  std::remove(good.c_str());
  std::remove(bad.c_str());
}

}  // namespace
