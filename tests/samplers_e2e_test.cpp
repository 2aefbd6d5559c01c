// SPDX-License-Identifier: MIT
// The built samplers on the simulated card: the screen a terminal emulator shows, the key
// that ends them left for the shell, plain output to pipes, the port trace, the options and
// backends that refuse, signals and the speed of the simulated shafts.
#include <fcntl.h>
#include <sys/stat.h>
#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qd3250/trace.h>

#include "support/fake_bus.h"
#include "support/port_device.h"
#include "support/pty_terminal.h"
#include "support/setup_traffic.h"
#include "support/temp_file.h"

using test::Access;
using test::bin;
using test::PipedProcess;
using test::PtyTerminal;
using test::R;
using test::W;

namespace {

const std::string PROMPT = "Enter address of QD3250 card (hex): ";
const std::string REST_LINE_3250 = " position =      44";
const std::string REST_LINE_QUADPEEK =
    "pos1 =       0       pos2 =       0       pos3 =       0       pos4 =       0";
constexpr std::size_t QUADPEEK_LINE = 77;

// The port accesses (and keys) a trace file holds, one a line: the session's own lines left out.
std::vector<std::string> traced_accesses(const std::string& path) {
  std::istringstream in(test::port_lines(test::read_file(path)));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> trace_of(const std::vector<Access>& accesses) {
  std::vector<std::string> lines;
  for (const Access& a : accesses) lines.push_back(test::to_string(a));
  return lines;
}

// The text split at line breaks; the piece after the last break is left out (it may be a line
// still being printed).
std::vector<std::string> complete_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    lines.push_back(text.substr(begin, end - begin));
  }
  return lines;
}

// The four values of a quadpeek line: "pos1 =%8lX" then "       posK =%8lX".
std::vector<unsigned long> quadpeek_values(const std::string& line) {
  std::vector<unsigned long> values;
  for (std::size_t k = 0; k < 4; ++k) {
    values.push_back(std::stoul(line.substr(6 + 21 * k, 8), nullptr, 16));
  }
  return values;
}

// Could this process be granted the card's ports? Then --card=ioport would reach real
// hardware and its refusal is not tried. Asking grants access but touches no port.
bool ioperm_would_grant() {
#if defined(__i386__) || defined(__x86_64__)
  if (ioperm(0x300, 9, 1) != 0) return false;
  ioperm(0x300, 9, 0);
  return true;
#else
  return false;  // the program says port instructions are unavailable
#endif
}

const std::vector<Access> SETUP_3250 = test::sampler3250_setup();

// ---- in a terminal ----

TEST(SamplersInTerminal, sampler3250_shows_44_at_rest_and_leaves_the_ending_key_for_the_shell) {
  PtyTerminal t({"/bin/sh", "-c", bin("3250") + " --sim-rpm=0,0,0,0; echo status=$?; read k; echo got=$k"});
  // The first line break comes before the first sample.
  ASSERT_TRUE(t.wait_until([&] { return t.row(3) == REST_LINE_3250; })) << t.screen();
  EXPECT_EQ(t.row(1), "");
  EXPECT_EQ(t.row(2), REST_LINE_3250);

  t.type("x");
  // No line break follows the last sample: the shell's text lands right after it.
  ASSERT_TRUE(t.wait_for_text(0, "status=0")) << t.screen();
  EXPECT_EQ(t.row(t.cursor_row() - 1), REST_LINE_3250 + "status=0") << t.screen();
  t.type("\r");
  ASSERT_TRUE(t.wait_for_text(0, "got=x")) << t.screen();
  const auto status = t.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status(), 0);
}

TEST(SamplersInTerminal, quadpeek_asks_at_row_3_and_prints_77_character_lines_from_row_5) {
  PtyTerminal t({bin("quadpeek"), "--sim-address=310", "--sim-rpm=0,0,0,0"});
  ASSERT_TRUE(t.wait_for_text(3, PROMPT.substr(0, PROMPT.size() - 1))) << t.screen();
  EXPECT_EQ(t.cursor_column(), static_cast<int>(PROMPT.size()) + 1);
  EXPECT_EQ(t.row(1), "");
  EXPECT_EQ(t.row(2), "");

  t.type("310\r");
  ASSERT_TRUE(t.wait_until([&] { return t.row(6) == REST_LINE_QUADPEEK; })) << t.screen();
  EXPECT_EQ(t.row(3), PROMPT + "310");  // echoed as typed
  EXPECT_EQ(t.row(4), "");
  EXPECT_EQ(t.row(5), REST_LINE_QUADPEEK);
  EXPECT_EQ(REST_LINE_QUADPEEK.size(), QUADPEEK_LINE);
  // Polling: no line editing and no echo.
  EXPECT_EQ(t.settings().c_lflag & (ICANON | ECHO), 0u);

  t.type("q");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status(), 0);
  EXPECT_EQ(t.take_unread_input(), "q");
  EXPECT_EQ(t.settings().c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST(SamplersInTerminal, sigint_restores_line_editing_and_echo_and_ends_with_status_130) {
  PtyTerminal t({bin("3250")});
  ASSERT_TRUE(t.wait_for_text(0, " position =")) << t.screen();
  EXPECT_EQ(t.settings().c_lflag & (ICANON | ECHO), 0u);
  t.type("\x03");  // Ctrl-C
  const auto status = t.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status(), 128 + SIGINT);
  EXPECT_EQ(t.settings().c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

// The harness itself, as the other end-to-end tests rely on it.
TEST(SamplersInTerminal, terminal_harness_follows_size_colours_cursor_and_alternate_screen) {
  const std::string enter_alternate_screen_hide_cursor_red_r =
      "printf '\\033[?1049h\\033[H\\033[?25l\\033[91mR\\033[0m'";
  PtyTerminal t(
      {"/bin/sh", "-c", "stty size; " + enter_alternate_screen_hide_cursor_red_r + "; read x; stty size"});
  ASSERT_TRUE(t.wait_until([&] { return t.alternate_screen() && t.row(1) == "R"; })) << t.screen();
  EXPECT_FALSE(t.cursor_visible());
  EXPECT_EQ(t.foreground(1, 1), 9);
  EXPECT_EQ(t.background(1, 1), -1);
  t.resize(30, 100);
  t.type("\r");
  ASSERT_TRUE(t.wait_for_text(0, "30 100")) << t.screen();
  ASSERT_TRUE(t.wait_exit());
  EXPECT_NE(t.output().find("25 80"), std::string::npos);
}

// ---- with pipes ----

TEST(SamplersPiped, quadpeek_to_a_pipe_prints_plain_lines_and_traces_exactly_its_traffic) {
  const test::TempFile trace_file("quadpeek.trace");
  const std::string& trace = trace_file.path();
  std::string out;
  std::string err;
  // A SIGTERM that lands while the trace is being written leaves it short, and the program
  // says so: the run is made again; short every time, the trace is compared as far as it goes.
  for (int attempt = 0; attempt < 5; ++attempt) {
    PipedProcess p({bin("quadpeek"), "--trace=" + trace, "--sim-rpm=600,-300,0,1200"},
                   PipedProcess::Input::text("300\n"));
    ASSERT_TRUE(p.wait_until([&] { return complete_lines(p.out()).size() > 50; })) << p.err();
    p.send_signal(SIGTERM);
    const auto status = p.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status(), 128 + SIGTERM);
    out = p.out();
    err = p.err();
    if (err.find("is short") == std::string::npos) break;
  }
  const bool trace_short = !err.empty();
  if (trace_short) {
    EXPECT_EQ(err, "quadpeek: the trace file " + trace +
                       " is short: the program ended while it was being written\n");
  }

  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  ASSERT_EQ(out.rfind(PROMPT + "\n", 0), 0u);
  std::vector<std::string> lines = complete_lines(out.substr(PROMPT.size() + 1));
  // The line being printed at the signal has no line break yet: it is the last piece.
  const std::string rest = out.substr(out.rfind('\n') + 1);
  if (rest.size() == QUADPEEK_LINE) lines.push_back(rest);

  // The set-up, then one snapshot per line whose reads give the values printed. The last
  // snapshot may have been cut by the signal; every access made is in the file.
  const std::vector<std::string> got = traced_accesses(trace);
  const std::vector<std::string> setup = trace_of(test::quadpeek_setup());
  ASSERT_GE(got.size(), setup.size());
  if (trace_short) lines.resize(std::min(lines.size(), (got.size() - setup.size()) / 17));
  ASSERT_GE(got.size(), setup.size() + 17 * lines.size());
  EXPECT_EQ(std::vector(got.begin(), got.begin() + 16), setup);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("snapshot " + std::to_string(i + 1));
    ASSERT_EQ(lines[i].size(), QUADPEEK_LINE) << lines[i];
    const std::vector<unsigned long> values = quadpeek_values(lines[i]);
    std::vector<Access> snapshot = {W(0x308, 0x00)};
    for (int k = 0; k < 4; ++k) {
      const auto data = static_cast<qd3250::Port>(0x300 + 2 * k);
      snapshot.push_back(W(data + 1, 0x01));
      for (int b = 0; b < 3; ++b)
        snapshot.push_back(
            R(data, static_cast<qd3250::Byte>((values[static_cast<std::size_t>(k)] >> (8 * b)) & 0xFF)));
    }
    const auto first = got.begin() + static_cast<std::ptrdiff_t>(16 + 17 * i);
    ASSERT_EQ(std::vector(first, first + 17), trace_of(snapshot));
  }
  if (trace_short) return;
  // What follows the printed lines is one snapshot's traffic or the start of one.
  const std::size_t tail = got.size() - 16 - 17 * lines.size();
  EXPECT_LE(tail, 17u);
  if (tail > 0) {
    EXPECT_EQ(got[16 + 17 * lines.size()], "W 0308 00");
  }
}

TEST(SamplersPiped, sampler3250_at_end_of_input_samples_until_a_broken_pipe_and_traces_it_all) {
  const test::TempFile trace_file("3250.trace");
  const std::string& trace = trace_file.path();
  PipedProcess p({bin("3250"), "--trace=" + trace, "--sim-rpm=0,0,0,0"},
                 PipedProcess::Input::file("/dev/null"));
  // At the end of standard input no key is ever waiting: it keeps sampling.
  ASSERT_TRUE(p.wait_until([&] { return complete_lines(p.out()).size() > 2000; })) << p.err();
  const std::size_t printed = complete_lines(p.out()).size();
  p.close_stdout();
  const auto status = p.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status(), 128 + SIGPIPE);
  EXPECT_EQ(p.err(), "");  // quietly

  const std::vector<std::string> got = traced_accesses(trace);
  ASSERT_GE(got.size(), SETUP_3250.size() + 5 * printed);
  EXPECT_EQ(std::vector(got.begin(), got.begin() + 9), trace_of(SETUP_3250));
  // Every sample was latched and read in full before its line met the broken pipe.
  ASSERT_EQ((got.size() - 9) % 5, 0u);
  const std::vector<std::string> sample =
      trace_of({W(0x301, 0x02), W(0x301, 0x01), R(0x300, 0x44), R(0x300, 0x00), R(0x300, 0x00)});
  for (std::size_t i = 9; i < got.size(); i += 5) {
    ASSERT_EQ(std::vector(got.begin() + static_cast<std::ptrdiff_t>(i),
                          got.begin() + static_cast<std::ptrdiff_t>(i + 5)),
              sample)
        << "line " << i + 1;
  }
}

// ---- what reaches a pipe or a file at every end ----

enum class Ending { Sigint, Sigterm, Sighup, Key, BrokenPipe, TraceError };

struct EndingCase {
  const char* name;
  Ending ending;
  bool to_file;      // standard output a file, else a pipe
  bool csv = false;  // --format=csv
  // The reader takes nothing for a while before the end: the program waits on a full pipe
  // with a full block of its own.
  bool reader_stalls = false;
};

struct EndedRun {
  int status = -1;
  std::string out;
  std::string err;
  std::string trace;
};

// 3250 with the shaft turning, so that no two stretches of output look alike, ended as `c`
// says once plenty has been printed.
EndedRun run_3250_and_end(const EndingCase& c) {
  const test::TempFile trace_file("ending.trace");
  const test::TempFile out_file("ending.out");
  const test::TempFile keys_file("ending.keys");
  EndedRun run;
  if (mkfifo(keys_file.path().c_str(), 0600) != 0) return run;
  // Held open for writing: standard input stays open, with no key until one is sent.
  const int keys = open(keys_file.path().c_str(), O_RDWR);
  std::vector<std::string> argv = {
      bin("3250"), c.ending == Ending::TraceError ? "--trace=/dev/full" : "--trace=" + trace_file.path(),
      "--sim-rpm=3000,0,0,0"};
  if (c.csv) argv.push_back("--format=csv");
  if (c.to_file) argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >" + out_file.path()});
  PipedProcess p(argv, PipedProcess::Input::file(keys_file.path()));
  auto printed = [&] {
    struct stat st {};
    return c.to_file ? (stat(out_file.path().c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0)
                     : p.out().size();
  };
  if (c.ending != Ending::TraceError) {
    for (int i = 0; i < 3000 && printed() < 400'000; ++i) p.pump_for(test::Millis{10});
    EXPECT_GE(printed(), 400'000u) << p.err();
  }
  if (c.reader_stalls) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  switch (c.ending) {
    case Ending::Sigint:
      p.send_signal(SIGINT);
      break;
    case Ending::Sigterm:
      p.send_signal(SIGTERM);
      break;
    case Ending::Sighup:
      p.send_signal(SIGHUP);
      break;
    case Ending::Key:
      EXPECT_EQ(write(keys, "q", 1), 1);
      break;
    case Ending::BrokenPipe:
      // All that will ever arrive, as far as whole texts go: a pipe hands it over in pieces.
      run.out =
          c.csv ? p.out().substr(0, p.out().rfind('\n') + 1) : p.out().substr(0, p.out().size() / 20 * 20);
      p.close_stdout();
      break;
    case Ending::TraceError:
      break;
  }
  const auto status = p.wait_exit();
  close(keys);
  if (status) run.status = status->status();
  if (c.ending != Ending::BrokenPipe) run.out = c.to_file ? test::read_file(out_file.path()) : p.out();
  run.err = p.err();
  // A trace that fails goes to /dev/full: there is no file then.
  if (c.ending != Ending::TraceError) run.trace = test::read_file(trace_file.path());
  return run;
}

// The hex column of CSV lines whose sample numbers run 1, 2, 3, ...; ~0 after the first line
// that is not one of them.
std::vector<unsigned long> csv_counts(const std::string& out) {
  const std::vector<std::string> lines = complete_lines(out);
  if (lines.empty() || lines[0] != "sample,seconds,count1,hex1") return {~0ul};
  std::vector<unsigned long> counts;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string number = std::to_string(i) + ",";
    const std::size_t hex = lines[i].rfind(',');
    if (lines[i].rfind(number, 0) != 0 || lines[i].size() - hex != 7) {
      counts.push_back(~0ul);
      break;
    }
    counts.push_back(std::stoul(lines[i].substr(hex + 1), nullptr, 16));
  }
  return counts;
}

class OutputAtEnd : public ::testing::TestWithParam<EndingCase> {};

TEST_P(OutputAtEnd, every_sample_read_is_printed_whole_and_in_order) {
  const EndingCase c = GetParam();
  EndedRun run = run_3250_and_end(c);
  // A signal that lands while the trace is being written leaves it short, and the program
  // says so (with the output in a file, the trace's writes are much of the run); the run is
  // made again, and if it is short every time, the trace holds a prefix of what was printed.
  for (int again = 0; again < 4 && run.err.find("is short") != std::string::npos; ++again) {
    run = run_3250_and_end(c);
  }
  const std::vector<unsigned long> printed =
      c.csv ? csv_counts(run.out) : test::sampler3250_printed_counts(run.out);
  if (c.csv) {
    ASSERT_TRUE(!run.out.empty() && run.out.back() == '\n') << "a line cut short";
  } else {
    ASSERT_EQ(run.out.size() % 20, 0u) << "a text cut short";
  }
  const std::vector<unsigned long> traced = test::sampler3250_traced_counts(run.trace);
  switch (c.ending) {
    case Ending::Sigint:
    case Ending::Sigterm:
    case Ending::Sighup: {
      const int sig = c.ending == Ending::Sigint ? SIGINT : c.ending == Ending::Sigterm ? SIGTERM : SIGHUP;
      EXPECT_EQ(run.status, 128 + sig);
      if (run.err.find("is short") != std::string::npos) {
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        // Short by what its buffer held at most.
        ASSERT_LE(traced.size(), printed.size());
        EXPECT_LE(printed.size() - traced.size(), qd3250::TraceBus::BUFFER_LINES / 5 + 1);
        ASSERT_GT(traced.size(), 10'000u);
        EXPECT_TRUE(std::equal(traced.begin(), traced.end(), printed.begin()))
            << "lines lost or out of order";
        return;
      }
      EXPECT_EQ(run.err, "");
      // The sample being read or printed at the signal may be in the trace only.
      ASSERT_GE(traced.size(), printed.size());
      EXPECT_LE(traced.size() - printed.size(), 1u);
      break;
    }
    case Ending::Key:
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      ASSERT_EQ(traced.size(), printed.size());
      break;
    case Ending::BrokenPipe:
      EXPECT_EQ(run.status, 128 + SIGPIPE);
      EXPECT_EQ(run.err, "");
      // It went on printing into the pipe until the pipe broke: more samples than were read.
      ASSERT_GT(traced.size(), printed.size());
      break;
    case Ending::TraceError: {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err, "3250: cannot write the trace file /dev/full (No space left on device)\n");
      // The trace's buffer (its header, the set-up, the samples) filled in the middle of a
      // sample: every sample before it is out. A CSV sample also traces the time it read.
      constexpr std::size_t LINE = qd3250::TraceBus::LINE_SIZE;
      constexpr std::size_t BUFFER = qd3250::TraceBus::BUFFER_LINES * LINE;
      constexpr std::size_t SET_UP = 9 * LINE;
      constexpr std::size_t HEADER_AT_MOST = 512;
      const std::size_t sample = 5 * LINE + (c.csv ? std::string("C 0.000000000\n").size() : 0);
      EXPECT_LE(printed.size(), (BUFFER - SET_UP) / sample);
      EXPECT_GE(printed.size(), (BUFFER - SET_UP - HEADER_AT_MOST) / sample);
      EXPECT_TRUE(std::is_sorted(printed.begin(), printed.end()));
      return;
    }
  }
  ASSERT_GT(printed.size(), 10'000u);
  EXPECT_TRUE(std::equal(printed.begin(), printed.end(), traced.begin())) << "lines lost or out of order";
  EXPECT_NE(printed.front(), printed.back()) << "the shaft did not turn";
}

INSTANTIATE_TEST_SUITE_P(
    SamplersPiped, OutputAtEnd,
    ::testing::Values(
        EndingCase{"sigint_pipe", Ending::Sigint, false}, EndingCase{"sigterm_pipe", Ending::Sigterm, false},
        EndingCase{"sighup_pipe", Ending::Sighup, false}, EndingCase{"sigint_file", Ending::Sigint, true},
        EndingCase{"sigterm_file", Ending::Sigterm, true}, EndingCase{"sighup_file", Ending::Sighup, true},
        EndingCase{"key_pipe", Ending::Key, false}, EndingCase{"key_file", Ending::Key, true},
        EndingCase{"broken_pipe", Ending::BrokenPipe, false},
        EndingCase{"trace_error_pipe", Ending::TraceError, false},
        EndingCase{"trace_error_file", Ending::TraceError, true},
        EndingCase{"sigterm_stalled_pipe", Ending::Sigterm, false, false, true},
        EndingCase{"csv_sigterm_pipe", Ending::Sigterm, false, true},
        EndingCase{"csv_sigterm_stalled_pipe", Ending::Sigterm, false, true, true},
        EndingCase{"csv_sigint_file", Ending::Sigint, true, true},
        EndingCase{"csv_key_file", Ending::Key, true, true},
        EndingCase{"csv_broken_pipe", Ending::BrokenPipe, false, true},
        EndingCase{"csv_trace_error_file", Ending::TraceError, true, true}),
    [](const ::testing::TestParamInfo<EndingCase>& param) { return std::string(param.param.name); });

// Judged by the program's own clock (the CSV's seconds), never by how much time a loaded
// machine gave it: the rate itself is checked exactly on a virtual clock (sim_test), the x4
// set-up in samplers_test.
TEST(SamplersPiped, simulated_shafts_move_the_counts_at_the_speeds_asked) {
  // At 100 cycles per revolution in x4: 60 rpm is 400 counts/s. Paced, so that the 60 samples
  // span at least 0.295 s of the program's time.
  constexpr double COUNTS_PER_S = 400.0;
  constexpr int SAMPLES = 60;
  const test::PipedResult r =
      test::run_piped({bin("quadpeek"), "--base=300", "--format=csv", "--interval=0.005",
                       "--count=" + std::to_string(SAMPLES), "--sim-rpm=60,-30,0,120", "--sim-cpr=100"},
                      PipedProcess::Input::file("/dev/null"), test::Millis{60'000});
  ASSERT_EQ(r.status.status(), 0) << r.err;
  std::vector<std::string> lines = complete_lines(r.out);
  ASSERT_EQ(lines.size(), SAMPLES + 1u) << r.out.substr(0, 200);
  lines.erase(lines.begin());  // the header

  // Where counter 1 stands against its speed: the count less 400 per second of the sample's
  // time, a constant but for the moments a latch came late after its time was taken. Those
  // only raise it, so the lowest value of the first and of the last third stay level unless
  // the shaft turns at another speed.
  std::vector<double> level;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    long number = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    double seconds = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%ld,%lf,%ld,%*6[0-9A-F],%ld,%*6[0-9A-F],%ld,%*6[0-9A-F],%ld",
                          &number, &seconds, &c1, &c2, &c3, &c4),
              6);
    // One latch froze all four: the other shafts stand in exact proportion to the first.
    EXPECT_NEAR(static_cast<double>(c2), -static_cast<double>(c1) / 2.0, 1.0);
    EXPECT_EQ(c3, 0);
    EXPECT_NEAR(static_cast<double>(c4), 2.0 * static_cast<double>(c1), 1.0);
    level.push_back(static_cast<double>(c1) - COUNTS_PER_S * seconds);
  }
  const auto third = static_cast<std::ptrdiff_t>(SAMPLES / 3);
  const double first = *std::min_element(level.begin(), level.begin() + third);
  const double last = *std::min_element(level.end() - third, level.end());
  EXPECT_NEAR(last, first, 2.0) << "counter 1 moved at another speed than 400 counts a second";
}

TEST(SamplersPiped, bad_options_give_one_line_on_stderr_and_status_2) {
  for (const char* program : {"3250", "quadpeek"}) {
    for (const char* option : {"--sim-rpm=1,2", "--sim-bad-byte=5:0", "--sim-address=xyz", "--bogus"}) {
      SCOPED_TRACE(std::string(program) + " " + option);
      const test::PipedResult r =
          test::run_piped({bin(program), option}, PipedProcess::Input::file("/dev/null"));
      EXPECT_EQ(r.status.status(), 2);
      EXPECT_EQ(r.out, "");
      ASSERT_FALSE(r.err.empty());
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
}

TEST(SamplersPiped, refused_real_backends_name_the_ports_before_any_output_and_give_status_2) {
  // A path that does not exist is always safe; the real ones only where they must refuse.
  std::vector<std::vector<std::string>> options = {
      {"--card=devport", "--devport-path=" + test::temp_path("missing/port")}};
  if (!ioperm_would_grant()) options.push_back({"--card=ioport"});
  struct stat st {};
  if (stat("/dev/port", &st) != 0) options.push_back({"--card=devport"});
  for (const auto& opts : options) {
    std::vector<std::string> argv = {bin("quadpeek")};
    argv.insert(argv.end(), opts.begin(), opts.end());
    SCOPED_TRACE(opts.back());
    const test::PipedResult r = test::run_piped(argv, PipedProcess::Input::text("300\n"));
    EXPECT_EQ(r.status.status(), 2);
    EXPECT_EQ(r.out, "");  // not even the prompt
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find("0x300"), std::string::npos) << r.err;
  }
}

// Ports are reached through a character device only (the virtual PC's tests drive the real
// one): a file of bytes or a FIFO is refused untouched, a device of the test's own is driven.
TEST(SamplersPiped, devport_backend_takes_a_character_device_and_nothing_else) {
  const test::TempFile file("devport");
  const std::string bytes(0x309, '\xEE');
  file.write(bytes);
  const std::string fifo = test::temp_path("devport_fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  test::PortDevice device;
  const std::pair<std::string, std::string> cases[] = {
      {file.path(),
       "quadpeek: cannot open " + file.path() +
           " for I/O ports 0x300-0x308 (not a character device); use --card=ioport or --card=sim\n"},
      {fifo, "quadpeek: cannot open " + fifo +
                 " for I/O ports 0x300-0x308 (not a character device); use --card=ioport or --card=sim\n"},
      {device.path(),
       "quadpeek: write of I/O port 0x301 through " + device.path() + " failed (Illegal seek)\n"},
  };
  for (const auto& [path, err] : cases) {
    const test::PipedResult r = test::run_piped({bin("quadpeek"), "--card=devport", "--devport-path=" + path},
                                                PipedProcess::Input::text("300\n"));
    EXPECT_EQ(r.status.status(), 2);
    EXPECT_EQ(r.err, err);
  }
  unlink(fifo.c_str());
  EXPECT_TRUE(test::read_file(file.path()) == bytes) << "the file was written";
  EXPECT_EQ(device.written(), "");
}

}  // namespace

namespace {

// A failure mid-run on a terminal: the message starts a row of its own, not the end of the
// last sample's.
// Where nothing answers every read gives 0xFF and the lines show FFFFFF, as they always did;
// one note at the end says so and names the scanner, however the run ends.
TEST(SamplersPiped, a_run_that_read_only_0xff_ends_with_one_note_and_any_other_ends_without) {
  struct Case {
    std::vector<std::string> argv;
    std::string input;
    std::string err;
  };
  const std::string note = ": every read at 310 gave 0xFF: no card answers there; qdscan finds it\n";
  const Case cases[] = {
      {{bin("quadpeek"), "--base=310", "--count=3"}, "", "quadpeek" + note},
      {{bin("3250"), "--base=310", "--format=csv", "--count=3"}, "", "3250" + note},
      {{bin("quadpeek"), "--base=300", "--count=3"}, "", ""},
      {{bin("quadpeek"), "--base=310", "--sim-address=310", "--count=3"}, "", ""},
      {{bin("3250"), "--base=310"}, "k", ""},  // a key before the first sample: nothing read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    const auto r = test::run_piped(c.argv, PipedProcess::Input::text(c.input));
    EXPECT_EQ(r.status.status(), 0);
    EXPECT_EQ(r.err, c.err);
  }
  const auto r = test::run_piped({bin("quadpeek"), "--base=310", "--count=2"}, PipedProcess::Input::text(""));
  EXPECT_EQ(r.out,
            "\n" +
                std::string("pos1 =  FFFFFF       pos2 =  FFFFFF       pos3 =  FFFFFF       pos4 =  FFFFFF") +
                "\npos1 =  FFFFFF       pos2 =  FFFFFF       pos3 =  FFFFFF       pos4 =  FFFFFF")
      << "the design's lines, unchanged";
}

TEST(SamplersInTerminal, the_note_on_an_empty_address_has_a_line_of_its_own_after_ctrl_c_too) {
  PtyTerminal t({bin("quadpeek"), "--base=310"});
  ASSERT_TRUE(t.wait_for_text(0, "pos4 =  FFFFFF")) << t.screen();
  t.type("\x03");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status(), 128 + SIGINT);
  // The row whole: the note starts a line of its own after the line the signal cut, whole or
  // not, and the program's end follows it.
  EXPECT_EQ(t.row(t.cursor_row() - 1),
            "quadpeek: every read at 310 gave 0xFF: no card answers there; qdscan finds it")
      << t.screen();
}

TEST(SamplersInTerminal, error_after_output_gets_a_line_of_its_own) {
  test::PtyTerminal t({test::bin("3250"), "--trace=/dev/full"}, 25, 80);
  const auto status = t.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status(), 2);
  bool found = false;
  for (int row = 1; row <= 25; ++row) {
    if (t.row(row).find("cannot write the trace file") == std::string::npos) continue;
    found = true;
    EXPECT_EQ(t.row(row), "3250: cannot write the trace file /dev/full (No space left on device)");
  }
  EXPECT_TRUE(found) << t.screen();
}

}  // namespace
