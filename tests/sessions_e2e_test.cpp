// SPDX-License-Identifier: MIT
// Sessions recorded once on the simulated card (tests/sessions/, record.sh records them
// again), played back with --card=replay: each program must do on the bus, on the screen and
// in its log what it did when the session was recorded. Also what a replay does with a trace
// that was edited, cut short, or is no trace at all.
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pty_terminal.h"
#include "support/rgb_image.h"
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
  const char* typed;  // what was typed at its prompts when it was recorded
};
void PrintTo(const Session& s, std::ostream* os) { *os << s.program; }

class GoldenSession : public testing::TestWithParam<Session> {};

// Played back at full speed with the trace written again: the same output, the same trace
// byte for byte (keys included), and for qd3250 and the exporter the same screen and the same
// log.
TEST_P(GoldenSession, replays_as_recorded) {
  const Session& s = GetParam();
  const std::string name = s.program;
  const test::TempFile retrace("retrace");
  const test::TempFile shot("shot.png");
  const test::TempFile log("log.csv");
  std::vector<std::string> argv = {bin(name), "--card=replay:" + session(name + ".trace"),
                                   "--replay-speed=max", "--trace=" + retrace.path()};
  const bool qd3250 = name == "qd3250";
  const bool exporter = name == "qd3250_exporter";
  if (qd3250 || exporter) {
    argv.insert(argv.end(), {qd3250 ? "--display=none" : "--listen=none", "--screenshot=" + shot.path(),
                             "--log=" + log.path()});
  }
  const test::PipedResult r = test::run_piped(argv, PipedProcess::Input::text(s.typed));
  EXPECT_EQ(r.status.status(), 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, contents(session(name + ".out")));
  EXPECT_EQ(contents(retrace.path()), contents(session(name + ".trace")));
  if (qd3250 || exporter) {
    expect_same_pixels(session(name + ".png"), shot.path());
    EXPECT_EQ(without_utc(contents(log.path())), without_utc(contents(session(name + ".csv"))));
  }
}

INSTANTIATE_TEST_SUITE_P(Recorded, GoldenSession,
                         testing::Values(Session{"qd3250", "1000\n"}, Session{"quadpeek", "310\n"},
                                         Session{"3250", ""}, Session{"qd3250_exporter", "1000\n"}),
                         [](const testing::TestParamInfo<Session>& p) {
                           const std::string program = p.param.program;
                           return program == "3250" ? std::string("sampler3250") : program;
                         });

// The keys qd3250 takes are in its trace where it took them, after the pass that saw them and
// before what they make it do; a sampler only looks for its key, so its trace holds none.
TEST(Recording, keys_taken_are_traced_where_taken_and_keys_only_looked_for_are_not) {
  const test::TempFile trace("keys.trace");
  const test::PipedResult r =
      test::run_piped({bin("qd3250"), "--display=none", "--sim-rpm=0,0,0,0", "--trace=" + trace.path()},
                      PipedProcess::Input::text("1000\nMR\x1b[A"));
  ASSERT_EQ(r.status.status(), 0) << r.err;
  const std::vector<std::string> lines = lines_of(contents(trace.path()));
  std::vector<std::string> around_keys;  // the line before each key, the key, the line after
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i][0] != 'K') continue;
    around_keys.insert(around_keys.end(),
                       {lines[i - 1], lines[i], i + 1 < lines.size() ? lines[i + 1] : "(end)"});
  }
  EXPECT_EQ(around_keys, (std::vector<std::string>{
                             "R 0306 00", "K 4D", "W 0301 04",   // M: counter 1's reset first
                             "R 0306 00", "K 52", "W 0301 04",   // R
                             "R 0306 00", "K 00", "(end)"}));    // an arrow key: 0 ends it

  const test::TempFile sampler_trace("sampler.trace");
  PipedProcess p({bin("3250"), "--trace=" + sampler_trace.path()}, PipedProcess::Input::text(""));
  ASSERT_TRUE(p.wait_until([&] { return p.out().size() > 200; })) << p.err();
  p.close_stdout();
  ASSERT_TRUE(p.wait_exit().has_value());
  const std::string sampled = contents(sampler_trace.path());
  ASSERT_FALSE(sampled.empty());
  EXPECT_EQ(sampled.find("K "), std::string::npos);
}

// At its own pace qd3250 takes a pass per tick again; what it read does not depend on that.
TEST(Replay, at_its_own_pace_qd3250_shows_the_recorded_counts_angles_and_multipliers) {
  const test::TempFile log("paced.csv");
  const test::PipedResult r =
      test::run_piped({bin("qd3250"), "--card=replay:" + session("qd3250.trace"), "--display=none",
                       "--log=" + log.path()},
                      PipedProcess::Input::text("1000\n"));
  EXPECT_EQ(r.status.status(), 0) << r.err;
  const std::vector<std::string> want = lines_of(contents(session("qd3250.csv")));
  const std::vector<std::string> got = lines_of(contents(log.path()));
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 1; i < want.size(); ++i) {
    const std::vector<std::string> w = fields_of(want[i]);
    const std::vector<std::string> g = fields_of(got[i]);
    ASSERT_EQ(g.size(), w.size()) << got[i];
    // multiplier, then count and angle of each encoder; the speeds come from the ticks.
    for (std::size_t f : {2u, 3u, 4u, 6u, 7u, 9u, 10u, 12u, 13u}) EXPECT_EQ(g[f], w[f]) << "line " << i + 1;
  }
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
      test::run_piped({bin("qd3250"), "--card=replay:" + file.path(), "--replay-speed=max",
                       "--display=none"},
                      PipedProcess::Input::text("1000\n"));
  EXPECT_EQ(r.status.status(), 3);
  EXPECT_EQ(r.err, "qd3250: replay: " + file.path() + " line " +
                       std::to_string(line_number(trace, edited)) + " holds " + edited +
                       ", the program wrote " + original + "\n");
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
      test::run_piped({bin("qd3250"), "--card=replay:" + file.path(), "--replay-speed=max",
                       "--display=none", "--screenshot=" + shot.path(), "--log=" + log.path()},
                      PipedProcess::Input::text("1000\n"));
  EXPECT_EQ(r.status.status(), 0) << r.err;
  EXPECT_EQ(r.err, "qd3250: replay: " + file.path() + " ends at line " + std::to_string(cut_after) +
                       " in the middle of the program's work (cut short); ended there as at a "
                       "quit key\n");
  EXPECT_TRUE(test::read_png_file(shot.path()).has_value());
  const std::string recorded_log = without_utc(contents(session("qd3250.csv")));
  const std::string got_log = without_utc(contents(log.path()));
  ASSERT_FALSE(got_log.empty());
  EXPECT_EQ(recorded_log.rfind(got_log, 0), 0u) << "the log is the recorded log's beginning";
}

// Told to stop early, a replay ends as at a quit key, whatever key the trace holds next: the
// log is the recorded log's beginning, and nothing is said of the trace.
TEST(Replay, a_count_or_a_duration_ends_the_replay_early_as_a_quit_key_would) {
  const std::string recorded_log = without_utc(contents(session("qd3250.csv")));
  for (const std::string end : {"--count=5", "--duration=0.5"}) {
    SCOPED_TRACE(end);
    const test::TempFile log("early.csv");
    const test::PipedResult r =
        test::run_piped({bin("qd3250"), "--card=replay:" + session("qd3250.trace"), "--resolution=1000",
                         "--display=none", end, "--log=" + log.path()},
                        PipedProcess::Input::text(""));
    EXPECT_EQ(r.status.status(), 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string got_log = without_utc(contents(log.path()));
    EXPECT_GT(lines_of(got_log).size(), 2u);
    EXPECT_LT(lines_of(got_log).size(), lines_of(recorded_log).size());
    EXPECT_EQ(recorded_log.rfind(got_log, 0), 0u) << "the log is the recorded log's beginning";
  }
}

// Refused before the program starts: nothing printed but the one line, status 2.
TEST(Replay, a_trace_that_cannot_be_read_or_is_no_trace_is_refused_at_the_start) {
  const test::TempFile text("notes.txt");
  text.write("W 0301 20\nthe card was warm\n");
  const std::string missing = test::temp_path("missing.trace");
  // Written over by an output, the trace would be lost.
  const test::TempFile own("own.trace");
  own.write(contents(session("quadpeek.trace")));
  struct Case {
    std::string path;
    std::string error;
    std::string output = "";  // an output option
  } cases[] = {
      {missing, "qd3250: cannot read the trace " + missing + " (No such file or directory)\n"},
      {text.path(), "qd3250: " + text.path() +
                        " is not a trace: line 2 is 'the card was warm' (trace lines are like "
                        "\"W 0301 20\", \"R 0300 44\" and \"K 6D\")\n"},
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
  EXPECT_EQ(contents(own.path()), contents(session("quadpeek.trace")));
}

}  // namespace
