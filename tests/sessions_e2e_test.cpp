// SPDX-License-Identifier: MIT
// Sessions recorded once on the simulated card (tests/sessions/, record.sh records them
// again), played back with --card=replay and nothing typed: each program must do on the bus,
// on the screen and in its log what it did when the session was recorded. One session of ports
// and keys alone (ports-only/), as traces were before they held the whole session, still
// replays with its answers typed. Also what a replay does with a trace that was edited, cut
// short, has lines left at its end, is another program's, or is no trace at all.
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "support/pty_terminal.h"
#include "support/rgb_image.h"
#include "support/setup_traffic.h"
#include "support/temp_file.h"

using test::bin;
using test::PipedProcess;

namespace {

const std::string SESSIONS = QD_SESSIONS_DIR;

std::string session(const std::string& name) { return SESSIONS + "/" + name; }

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The CSV fields of a log line.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

// A log without its utc column: the wall clock of the run, the one value a replay cannot give
// back.
std::string without_utc(const std::string& log) {
  std::string out;
  for (const std::string& line : lines_of(log)) {
    const std::size_t first = line.find(',');
    const std::size_t second = first == std::string::npos ? first : line.find(',', first + 1);
    out += (second == std::string::npos ? line : line.substr(0, first) + line.substr(second)) + "\n";
  }
  return out;
}

// The 1-based number of the first line of `text` equal to `line`, 0 if none.
std::size_t line_number(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = lines_of(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == line) return i + 1;
  }
  return 0;
}

std::string first_lines(const std::string& text, std::size_t count) {
  std::string out;
  const std::vector<std::string> lines = lines_of(text);
  for (std::size_t i = 0; i < count && i < lines.size(); ++i) out += lines[i] + "\n";
  return out;
}

void expect_same_pixels(const std::string& recorded, const std::string& replayed) {
  const std::optional<test::RgbImage> want = test::read_png_file(recorded);
  const std::optional<test::RgbImage> got = test::read_png_file(replayed);
  ASSERT_TRUE(want.has_value()) << recorded;
  ASSERT_TRUE(got.has_value()) << replayed;
  ASSERT_EQ(got->width, want->width);
  ASSERT_EQ(got->height, want->height);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < want->rgb.size(); ++i) {
    if (got->rgb[i] != want->rgb[i]) ++differing;
  }
  EXPECT_EQ(differing, 0u) << "pixels that differ from the recorded screenshot";
}

struct Session {
  const char* program;
  const char* folder;  // "" or "ports-only/"
  const char* typed;   // what must be typed at its prompts: nothing, when the trace holds it
};
void PrintTo(const Session& s, std::ostream* os) { *os << s.folder << s.program; }

class GoldenSession : public testing::TestWithParam<Session> {};

// Played back at full speed with the trace written again: the same output, the same trace
// byte for byte (keys and the session's inputs included), and for qd3250 and the exporter the
// same screen and the same log, utc included. A trace of ports and keys alone gives the same on
// the bus and on the screen; its log's utc is the desk's clock, and its trace written again is
// a whole session of its own.
TEST_P(GoldenSession, replays_as_recorded) {
  const Session& s = GetParam();
  const std::string name = std::string(s.folder) + s.program;
  const bool whole = std::string(s.folder).empty();
  const test::TempFile retrace("retrace");
  const test::TempFile shot("shot.png");
  const test::TempFile log("log.csv");
  std::vector<std::string> argv = {bin(s.program), "--card=replay:" + session(name + ".trace"),
                                   "--replay-speed=max", "--trace=" + retrace.path()};
  const bool qd3250 = std::string(s.program) == "qd3250";
  const bool exporter = std::string(s.program) == "qd3250_exporter";
  if (qd3250 || exporter) {
    argv.insert(argv.end(), {qd3250 ? "--display=none" : "--listen=none", "--screenshot=" + shot.path(),
                             "--log=" + log.path()});
  }
  const test::PipedResult r = test::run_piped(argv, PipedProcess::Input::text(s.typed));
  EXPECT_EQ(r.status.status(), 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, contents(session(name + ".out")));
  if (whole) {
    EXPECT_EQ(contents(retrace.path()), contents(session(name + ".trace")));
  } else {
    EXPECT_EQ(test::port_lines(contents(retrace.path())), contents(session(name + ".trace")));
  }
  if (qd3250 || exporter) {
    expect_same_pixels(session(name + ".png"), shot.path());
    if (whole) {
      EXPECT_EQ(contents(log.path()), contents(session(name + ".csv")));
    } else {
      EXPECT_EQ(without_utc(contents(log.path())), without_utc(contents(session(name + ".csv"))));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Recorded, GoldenSession,
                         testing::Values(Session{"qd3250", "", ""}, Session{"quadpeek", "", ""},
                                         Session{"3250", "", ""}, Session{"qd3250_exporter", "", ""},
                                         Session{"qd3250", "ports-only/", "1000\n"}),
                         [](const testing::TestParamInfo<Session>& p) {
                           const std::string program = p.param.program;
                           const std::string name = program == "3250" ? std::string("sampler3250") : program;
                           return std::string(p.param.folder).empty() ? name : name + "_ports_only";
                         });

// The keys qd3250 takes are in its trace where it took them, after the pass that saw them and
// before what they make it do; a sampler only looks for its key, so its trace holds none.
TEST(Recording, keys_taken_are_traced_where_taken_and_keys_only_looked_for_are_not) {
  const test::TempFile trace("keys.trace");
  const test::PipedResult r =
      test::run_piped({bin("qd3250"), "--display=none", "--sim-rpm=0,0,0,0", "--trace=" + trace.path()},
                      PipedProcess::Input::text("1000\nMR\x1b[A"));
  ASSERT_EQ(r.status.status(), 0) << r.err;
  const std::vector<std::string> lines = lines_of(test::port_lines(contents(trace.path())));
  std::vector<std::string> around_keys;  // the access before each key, the key, the access after
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i][0] != 'K') continue;
    around_keys.insert(around_keys.end(),
                       {lines[i - 1], lines[i], i + 1 < lines.size() ? lines[i + 1] : "(end)"});
  }
  EXPECT_EQ(around_keys,
            (std::vector<std::string>{"R 0306 00", "K 4D", "W 0301 04",  // M: counter 1's reset first
                                      "R 0306 00", "K 52", "W 0301 04",  // R
                                      "R 0306 00", "K 00", "(end)"}));   // an arrow key: 0 ends it

  const test::TempFile sampler_trace("sampler.trace");
  PipedProcess p({bin("3250"), "--trace=" + sampler_trace.path()}, PipedProcess::Input::text(""));
  ASSERT_TRUE(p.wait_until([&] { return p.out().size() > 200; })) << p.err();
  p.close_stdout();
  ASSERT_TRUE(p.wait_exit().has_value());
  const std::string sampled = contents(sampler_trace.path());
  ASSERT_FALSE(sampled.empty());
  EXPECT_EQ(sampled.find("K "), std::string::npos);
}

// At its own pace qd3250 takes a pass per tick again, as the ticks it recorded come; what it
// read and worked out does not depend on that. A trace of ports and keys alone gives the
// recorded counts, angles and multipliers; its speeds come from the desk's ticks.
TEST(Replay, at_its_own_pace_qd3250_shows_the_recorded_log) {
  const test::TempFile log("paced.csv");
  test::PipedResult r = test::run_piped(
      {bin("qd3250"), "--card=replay:" + session("qd3250.trace"), "--display=none", "--log=" + log.path()},
      PipedProcess::Input::text(""));
  EXPECT_EQ(r.status.status(), 0) << r.err;
  EXPECT_EQ(contents(log.path()), contents(session("qd3250.csv")));

  r = test::run_piped({bin("qd3250"), "--card=replay:" + session("ports-only/qd3250.trace"), "--display=none",
                       "--log=" + log.path()},
                      PipedProcess::Input::text("1000\n"));
  EXPECT_EQ(r.status.status(), 0) << r.err;
  const std::vector<std::string> want = lines_of(contents(session("ports-only/qd3250.csv")));
  const std::vector<std::string> got = lines_of(contents(log.path()));
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 1; i < want.size(); ++i) {
    const std::vector<std::string> w = fields_of(want[i]);
    const std::vector<std::string> g = fields_of(got[i]);
    ASSERT_EQ(g.size(), w.size()) << got[i];
    // multiplier, then count and angle of each encoder
    for (std::size_t f : {2u, 3u, 4u, 6u, 7u, 9u, 10u, 12u, 13u}) EXPECT_EQ(g[f], w[f]) << "line " << i + 1;
  }
}

// Held up for half a second at the rig (a busy machine, a stalled terminal), the passes after
// it lag many ticks behind; replayed at a desk with nothing typed, the speeds, the log's
// seconds and its utc come out as the rig showed them, and so does the screen.
TEST(Replay, a_session_whose_passes_lagged_replays_with_the_same_log_and_screen) {
  const test::TempFile trace("lagged.trace");
  const test::TempFile log("lagged.csv");
  const test::TempFile shot("lagged.png");
  PipedProcess rig({bin("qd3250"), "--display=none", "--duration=1.6", "--trace=" + trace.path(),
                    "--log=" + log.path(), "--screenshot=" + shot.path()},
                   PipedProcess::Input::text("1000\n"));
  rig.pump_for(test::Millis{500});
  rig.send_signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  rig.send_signal(SIGCONT);
  const std::optional<test::ExitStatus> recorded = rig.wait_exit();
  ASSERT_TRUE(recorded.has_value());
  ASSERT_EQ(recorded->status(), 0) << rig.err();
  // The pass after the hold-up came many ticks after the one before it.
  double longest_gap = 0;
  const std::vector<std::string> lines = lines_of(contents(log.path()));
  for (std::size_t i = 2; i < lines.size(); ++i) {
    longest_gap =
        std::max(longest_gap, std::stod(fields_of(lines[i])[0]) - std::stod(fields_of(lines[i - 1])[0]));
  }
  ASSERT_GT(longest_gap, 0.4) << "no pass lagged";

  const test::TempFile replayed_log("replayed.csv");
  const test::TempFile replayed_shot("replayed.png");
  const test::PipedResult desk =
      test::run_piped({bin("qd3250"), "--card=replay:" + trace.path(), "--replay-speed=max", "--display=none",
                       "--log=" + replayed_log.path(), "--screenshot=" + replayed_shot.path()},
                      PipedProcess::Input::file("/dev/null"));
  EXPECT_EQ(desk.status.status(), 0) << desk.err;
  EXPECT_EQ(desk.err, "");
  EXPECT_EQ(contents(replayed_log.path()), contents(log.path()));
  expect_same_pixels(shot.path(), replayed_shot.path());
}

// One byte of a write changed: the replay stops at that line and says what each side holds.
TEST(Replay, a_write_edited_in_the_trace_ends_the_program_at_its_line_with_status_3) {
  std::string trace = contents(session("qd3250.trace"));
  // The first write after the M key: the counters' reset.
  const std::size_t key = trace.find("K 6D\n");
  ASSERT_NE(key, std::string::npos);
  const std::size_t write = trace.find("\nW ", key) + 1;
  const std::string original = trace.substr(write, 9);
  std::string edited = original;
  edited[8] = edited[8] == '0' ? '1' : '0';
  trace.replace(write, 9, edited);
  const test::TempFile file("edited.trace");
  file.write(trace);

  const test::PipedResult r =
      test::run_piped({bin("qd3250"), "--card=replay:" + file.path(), "--replay-speed=max", "--display=none"},
                      PipedProcess::Input::text(""));
  EXPECT_EQ(r.status.status(), 3);
  EXPECT_EQ(r.err, "qd3250: replay: " + file.path() + " line " + std::to_string(line_number(trace, edited)) +
                       " holds " + edited + ", the program wrote " + original + "\n");
}

// What the trace holds after the point where the program ended (more keys, more accesses) is
// as much a step off it as a wrong write: status 3, naming the first line left.
TEST(Replay, lines_left_after_the_program_ended_are_a_mismatch_naming_the_first) {
  struct Case {
    const char* program;
    std::string trace;
    std::string after;  // the line left goes after the last of these
    std::string left;
    const char* typed;
  } cases[] = {
      {"qd3250", contents(session("qd3250.trace")), "K 71\n", "W 0301 20", ""},
      {"3250", contents(session("3250.trace")), "R 0300 00\n", "K 71", ""},
      {"qd3250", contents(session("ports-only/qd3250.trace")), "K 71\n", "K 52", "1000\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.left);
    const std::size_t at = c.trace.rfind(c.after) + c.after.size();
    c.trace.insert(at, c.left + "\n");
    const auto line = static_cast<std::size_t>(std::count(
                          c.trace.begin(), c.trace.begin() + static_cast<std::ptrdiff_t>(at), '\n')) +
                      1;
    const test::TempFile file("left.trace");
    file.write(c.trace);
    std::vector<std::string> argv = {bin(c.program), "--card=replay:" + file.path(), "--replay-speed=max"};
    if (std::string(c.program) == "qd3250") argv.push_back("--display=none");
    const test::PipedResult r = test::run_piped(argv, PipedProcess::Input::text(c.typed));
    EXPECT_EQ(r.status.status(), 3);
    EXPECT_EQ(r.err, std::string(c.program) + ": replay: " + file.path() + " line " + std::to_string(line) +
                         " holds " + c.left + ", the program ended\n");
  }
}

// Cut short where it was recorded (Ctrl-C in the middle of a pass): the program ends there as
// after a quit key, screenshot and log written, with a line saying where the trace ended.
TEST(Replay, a_trace_cut_inside_a_pass_ends_the_program_as_a_quit_key_would) {
  const std::string whole = contents(session("qd3250.trace"));
  const std::size_t cut_after = line_number(whole, "K 72") + 5;
  const test::TempFile file("cut.trace");
  file.write(first_lines(whole, cut_after));
  const test::TempFile shot("cut.png");
  const test::TempFile log("cut.csv");

  const test::PipedResult r =
      test::run_piped({bin("qd3250"), "--card=replay:" + file.path(), "--replay-speed=max", "--display=none",
                       "--screenshot=" + shot.path(), "--log=" + log.path()},
                      PipedProcess::Input::text(""));
  EXPECT_EQ(r.status.status(), 0) << r.err;
  EXPECT_EQ(r.err, "qd3250: replay: " + file.path() + " ends at line " + std::to_string(cut_after) +
                       " in the middle of the program's work (cut short); ended there as at a "
                       "quit key\n");
  EXPECT_TRUE(test::read_png_file(shot.path()).has_value());
  const std::string recorded_log = contents(session("qd3250.csv"));
  const std::string got_log = contents(log.path());
  ASSERT_FALSE(got_log.empty());
  EXPECT_EQ(recorded_log.rfind(got_log, 0), 0u) << "the log is the recorded log's beginning";
}

// Told to stop early, a replay ends as at a quit key, whatever key the trace holds next: the
// log is the recorded log's beginning, and nothing is said of the trace. An answer given
// that agrees with the trace's is taken.
TEST(Replay, a_count_or_a_duration_ends_the_replay_early_as_a_quit_key_would) {
  const std::string recorded_log = contents(session("qd3250.csv"));
  for (const std::string end : {"--count=5", "--duration=0.5"}) {
    SCOPED_TRACE(end);
    const test::TempFile log("early.csv");
    const test::PipedResult r =
        test::run_piped({bin("qd3250"), "--card=replay:" + session("qd3250.trace"), "--resolution=1000",
                         "--display=none", end, "--log=" + log.path()},
                        PipedProcess::Input::text(""));
    EXPECT_EQ(r.status.status(), 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string got_log = contents(log.path());
    EXPECT_GT(lines_of(got_log).size(), 2u);
    EXPECT_LT(lines_of(got_log).size(), lines_of(recorded_log).size());
    EXPECT_EQ(recorded_log.rfind(got_log, 0), 0u) << "the log is the recorded log's beginning";
  }
}

// A trace says which program and which bus traffic recorded it, and what was answered: the
// wrong program, another traffic, or an option that contradicts the trace is refused in one
// line before anything reaches the bus, status 2.
TEST(Replay, another_programs_trace_another_traffic_or_a_contradicting_option_is_refused) {
  std::string other_traffic = contents(session("3250.trace"));
  other_traffic.replace(other_traffic.find("H version 1.03"), 14, "H version 0.9");
  other_traffic.replace(other_traffic.find("H traffic 1"), 11, "H traffic 7");
  const test::TempFile edited("traffic.trace");
  edited.write(other_traffic);
  const std::string q = session("quadpeek.trace"), t = session("3250.trace"), d = session("qd3250.trace");
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  } cases[] = {
      {{"quadpeek", "--card=replay:" + d},
       "quadpeek: " + d + " is a trace of qd3250, not of quadpeek; replay it with qd3250"},
      {{"3250", "--card=replay:" + d},
       "3250: " + d + " is a trace of qd3250, not of 3250; replay it with qd3250"},
      {{"qd3250", "--card=replay:" + q},
       "qd3250: " + q + " is a trace of quadpeek, not of qd3250; replay it with quadpeek"},
      {{"3250", "--card=replay:" + q},
       "3250: " + q + " is a trace of quadpeek, not of 3250; replay it with quadpeek"},
      {{"qd3250", "--card=replay:" + t},
       "qd3250: " + t + " is a trace of 3250, not of qd3250; replay it with 3250"},
      {{"quadpeek", "--card=replay:" + t},
       "quadpeek: " + t + " is a trace of 3250, not of quadpeek; replay it with 3250"},
      {{"3250", "--card=replay:" + edited.path()},
       "3250: " + edited.path() +
           " was recorded by 3250 0.9, whose bus traffic differs from this version's (1.03); "
           "replay it with 3250 0.9"},
      {{"3250", "--card=replay:" + t, "--base=310"},
       "3250: --base=310 contradicts the trace " + t + ", recorded at base 0300"},
      {{"3250", "--card=replay:" + t, "--format=csv"},
       "3250: --format=csv contradicts the trace " + t + ", recorded with --format=hex"},
      {{"3250", "--card=replay:" + t, "--interval=0.1"},
       "3250: --interval=0.1 contradicts the trace " + t + ", recorded without --interval"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.argv;
    SCOPED_TRACE(argv.back());
    argv[0] = bin(argv[0]);
    if (c.argv[0] == "qd3250") argv.push_back("--display=none");
    const test::PipedResult r = test::run_piped(argv, PipedProcess::Input::text(""));
    EXPECT_EQ(r.status.status(), 2);
    EXPECT_EQ(r.err, c.error + "\n");
    EXPECT_EQ(r.out, "");
  }
  // An answer given for a prompt whose answer the trace holds otherwise is refused where the
  // prompt takes it.
  const test::PipedResult r =
      test::run_piped({bin("qd3250"), "--card=replay:" + d, "--display=none", "--resolution=500"},
                      PipedProcess::Input::text(""));
  EXPECT_EQ(r.status.status(), 2);
  EXPECT_EQ(r.err, "qd3250: --resolution=500 contradicts the trace " + d + ", whose line " +
                       std::to_string(line_number(contents(d), "A 1000\\n")) +
                       " answers the prompt with '1000'\n");
}

// Paced samples keep their pace in a replay: a sampler's interval is honoured where the trace
// holds no times, and the recorded times are given back where it does.
TEST(Replay, a_samplers_interval_paces_its_replay) {
  const test::TempFile recorded("paced.trace");
  const test::PipedResult rig = test::run_piped(
      {bin("3250"), "--format=csv", "--interval=0.01", "--count=8", "--trace=" + recorded.path()},
      PipedProcess::Input::text(""));
  ASSERT_EQ(rig.status.status(), 0) << rig.err;
  const test::PipedResult desk = test::run_piped(
      {bin("3250"), "--card=replay:" + recorded.path(), "--replay-speed=max"}, PipedProcess::Input::text(""));
  EXPECT_EQ(desk.status.status(), 0) << desk.err;
  EXPECT_EQ(desk.out, rig.out);  // the CSV's seconds included

  const test::TempFile ports_only("ports_only.trace");
  ports_only.write(test::port_lines(contents(recorded.path())));
  const test::PipedResult paced = test::run_piped({bin("3250"), "--card=replay:" + ports_only.path(),
                                                   "--replay-speed=max", "--format=csv", "--interval=0.05"},
                                                  PipedProcess::Input::text(""));
  EXPECT_EQ(paced.status.status(), 0) << paced.err;
  const std::vector<std::string> rows = lines_of(paced.out);
  ASSERT_EQ(rows.size(), 9u) << paced.out;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%.6f", 0.05 * static_cast<double>(i - 1));
    EXPECT_EQ(fields_of(rows[i])[1], seconds) << rows[i];
  }
}

// Refused before the program starts: nothing printed but the one line, status 2. A file that
// never ends (a device) is judged by its first line.
TEST(Replay, a_trace_that_cannot_be_read_or_is_no_trace_is_refused_at_the_start) {
  const test::TempFile text("notes.txt");
  text.write("W 0301 20\nthe card was warm\n");
  const std::string missing = test::temp_path("missing.trace");
  // Written over by an output, the trace would be lost.
  const test::TempFile own("own.trace");
  own.write(contents(session("qd3250.trace")));
  const std::string rule = " (trace lines are like \"W 0301 20\", \"R 0300 44\" and \"K 6D\")\n";
  std::string zeros;
  for (int i = 0; i < 40; ++i) zeros += "\\x00";
  struct Case {
    std::string path;
    std::string error;
    std::string output = "";  // an output option
  } cases[] = {
      {missing, "qd3250: cannot read the trace " + missing + " (No such file or directory)\n"},
      {text.path(), "qd3250: " + text.path() + " is not a trace: line 2 is 'the card was warm'" + rule},
      {"/dev/zero", "qd3250: /dev/zero is not a trace: line 1 is '" + zeros + "...'" + rule},
      {own.path(), "qd3250: --card=replay:FILE and --trace name the same file " + own.path() + "\n",
       "--trace=" + own.path()},
      {own.path(), "qd3250: --card=replay:FILE and --log name the same file " + own.path() + "\n",
       "--log=" + own.path()},
      {own.path(), "qd3250: --card=replay:FILE and --screenshot name the same file " + own.path() + "\n",
       "--screenshot=" + own.path()},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {bin("qd3250"), "--card=replay:" + c.path, "--display=none"};
    if (!c.output.empty()) argv.push_back(c.output);
    const test::PipedResult r = test::run_piped(argv, PipedProcess::Input::text("1000\n"));
    EXPECT_EQ(r.status.status(), 2) << c.path;
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(contents(own.path()), contents(session("qd3250.trace")));
  // Random bytes: refused at their first line, whatever it holds.
  const test::PipedResult r =
      test::run_piped({bin("3250"), "--card=replay:/dev/urandom"}, PipedProcess::Input::text(""));
  EXPECT_EQ(r.status.status(), 2);
  EXPECT_EQ(r.err.rfind("3250: /dev/urandom is not a trace: line 1 is '", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
}

}  // namespace
