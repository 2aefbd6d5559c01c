// SPDX-License-Identifier: MIT
// The readings log of qd3250 (--log): qd3250_demo::main run whole on the simulated card under a
// virtual clock, each CSV line held against the readouts the same pass put on the screen.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>

#include <qd3250/sim.h>

#include "platform/process/log_file.h"
#include "qd3250_harness.h"
#include "support/pty_terminal.h"
#include "support/temp_file.h"

namespace {

// A readout's text without its padding and unit: what the log should hold for it.
std::string trimmed(std::string text, const char* unit = "") {
  const std::string u = unit;
  if (!u.empty() && text.size() >= u.size() && text.compare(text.size() - u.size(), u.size(), u) == 0)
    text.resize(text.size() - u.size());
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first);
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find(separator, begin)) != std::string::npos;
       begin = end + separator.size())
    parts.push_back(text.substr(begin, end - begin));
  parts.push_back(text.substr(begin));
  return parts;
}

// Sits between the program and the simulated card. At each pass's latch the screen still
// shows the readouts of the pass before: they are noted then, in the log's own columns.
class ReadoutWatch : public qd3250::PortBus {
 public:
  explicit ReadoutWatch(qd3250::PortBus& card) : card_(card) {}
  qd3250::Byte in(qd3250::Port port) override { return card_.in(port); }
  void out(qd3250::Port port, qd3250::Byte value) override {
    card_.out(port, value);
    if (port != 0x308) return;
    if (passes > 0) {
      std::vector<std::string> fields;
      for (int n = 1; n <= 4; ++n) {
        fields.push_back(trimmed(test::screen_text(2, 4 * n + 7, 11)));
        fields.push_back(trimmed(test::screen_text(2, 4 * n + 8, 11), " deg"));
        fields.push_back(trimmed(test::screen_text(2, 4 * n + 9, 11), " RPM"));
      }
      readouts.push_back(fields);
    }
    ++passes;
    for (const auto& [pass, key] : keys) {
      if (pass == passes) platform::push_key(key);
    }
  }

  std::vector<std::pair<int, int>> keys;  // pressed at the latch of that pass
  int passes = 0;
  std::vector<std::vector<std::string>> readouts;  // of passes 1, 2, ...

 private:
  qd3250::PortBus& card_;
};

class LogTest : public test::Qd3250Test {
 protected:
  void TearDown() override {
    platform::close_log();
    std::remove(path_.c_str());
    Qd3250Test::TearDown();
  }

  // Runs the program on the simulated card with the log open; the log's records, split.
  std::vector<std::vector<std::string>> run(const qd3250::sim::Config& config,
                                            std::vector<std::pair<int, int>> keys,
                                            const std::string& resolution = "1000") {
    qd3250::sim::SimCard card(config, time);
    ReadoutWatch watch(card);
    watch.keys = std::move(keys);
    platform::set_port_bus(&watch);
    platform::open_log(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), path_);
    {
      test::StdinText input(resolution + "\n");
      test::StdoutCapture out;
      EXPECT_EQ(qd3250_demo::main(), 0);
    }
    platform::close_log();
    platform::set_port_bus(&fake.bus);
    watch_ = watch.readouts;

    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    raw_ = text.str();
    std::vector<std::vector<std::string>> records;
    for (const std::string& line : split(raw_, "\n")) {
      if (!line.empty()) records.push_back(split(line, ","));
    }
    return records;
  }

  std::string path_ = test::temp_path("log.csv");
  std::vector<std::vector<std::string>> watch_;
  std::string raw_;
};

const std::vector<std::string> HEADER = {"seconds",    "utc",        "multiplier", "count1",
                                         "angle1_deg", "speed1_rpm", "count2",     "angle2_deg",
                                         "speed2_rpm", "count3",     "angle3_deg", "speed3_rpm",
                                         "count4",     "angle4_deg", "speed4_rpm", "window_closed"};

// "2026-12-24T10:41:07.123Z" as milliseconds since 1970; -1 for any other text.
long long utc_ms(const std::string& text) {
  tm parts{};
  int ms = -1;
  char zone = 0;
  if (text.size() != 24 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &ms, &zone) != 8 ||
      zone != 'Z') {
    return -1;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<long long>(timegm(&parts)) * 1000 + ms;
}

TEST_F(LogTest, every_line_holds_the_readouts_of_its_pass_across_the_24_bit_wrap) {
  // 12600 rpm at 1000 cpr in x4 is 840000 counts a second: past 8388607 in under 10 s.
  qd3250::sim::Config config;
  config.rpm = {12600, -7.5, 30, 3};
  constexpr int PASSES = 200;
  const auto records = run(config, {{PASSES, 'q'}});
  ASSERT_EQ(records.size(), 1u + PASSES);
  EXPECT_EQ(records[0], HEADER);
  EXPECT_EQ(raw_.back(), '\n');
  EXPECT_EQ(raw_.find('\r'), std::string::npos);
  const long long first_utc = utc_ms(records[1][1]);
  ASSERT_GT(first_utc, 0) << records[1][1];

  bool wrapped = false;
  for (int pass = 1; pass < PASSES; ++pass) {  // the last pass's readouts are gone with the screen
    SCOPED_TRACE("pass " + std::to_string(pass));
    const std::vector<std::string>& r = records[static_cast<std::size_t>(pass)];
    ASSERT_EQ(r.size(), HEADER.size());
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%.3f", (pass - 1) / 18.2);
    EXPECT_EQ(r[0], seconds);
    // The wall clock of the first reading, moved on by the same ticks.
    EXPECT_NEAR(static_cast<double>(utc_ms(r[1]) - first_utc), (pass - 1) / 18.2 * 1000, 1.0) << r[1];
    EXPECT_EQ(r[2], "4");
    EXPECT_EQ(std::vector(r.begin() + 3, r.begin() + 15), watch_[static_cast<std::size_t>(pass - 1)]);
    // The window opens at the first reading and closes once more than 8 ticks have passed.
    const bool closes = pass > 1 && (pass - 1) % 9 == 0;
    EXPECT_EQ(r[15], closes ? "1" : "0");
    if (closes) {
      EXPECT_NEAR(std::stod(r[5]), 12600, 60) << "the speed is measured the short way round the wrap";
      EXPECT_NEAR(std::stod(r[8]), -7.5, 0.2);
    }
    if (pass > 1 && std::stol(records[static_cast<std::size_t>(pass - 1)][3]) > 8'000'000 &&
        std::stol(r[3]) < -8'000'000)
      wrapped = true;
  }
  EXPECT_TRUE(wrapped);
}

TEST_F(LogTest, multiplier_column_follows_m_and_the_window_restarts_after_it) {
  qd3250::sim::Config config;
  const auto records = run(config, {{5, 'm'}, {30, 'q'}});
  ASSERT_EQ(records.size(), 31u);
  for (int pass = 1; pass <= 30; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    const std::vector<std::string>& r = records[static_cast<std::size_t>(pass)];
    EXPECT_EQ(r[2], pass <= 5 ? "4" : "1");
    // M zeroes the counts: the window opens again at pass 6 and first closes at pass 15.
    EXPECT_EQ(r[15], pass == 15 || pass == 24 ? "1" : "0");
  }
}

TEST_F(LogTest, a_zero_is_never_written_with_a_minus_sign) {
  // Under a negative resolution a shaft at rest has the speed -0.0, and one creeping at
  // 0.03 rpm a speed just below zero that "%.1f" rounds to "-0.0".
  qd3250::sim::Config config;
  config.rpm = {0, 0.03, 0, 0};
  const auto records = run(config, {{60, 'q'}}, "-1000");
  ASSERT_EQ(records.size(), 61u);
  bool creeping = false;
  for (std::size_t i = 1; i < records.size(); ++i) {
    for (const std::string& field : records[i]) {
      EXPECT_FALSE(field[0] == '-' && field.find_first_not_of("-0.") == std::string::npos) << field;
    }
    EXPECT_EQ(records[i][4], "0.00");
    EXPECT_EQ(records[i][5], "0.0");
    creeping = creeping || std::stol(records[i][6]) != 0;
  }
  EXPECT_TRUE(creeping);
}

TEST(LogTime, utc_text_names_the_millisecond_an_instant_lies_in) {
  struct Case {
    std::int64_t unix_ns;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1798108867'123999999, "2026-12-24T10:41:07.123Z"},  // cut, not rounded up
      {1835481599'999000000, "2028-02-29T23:59:59.999Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::utc_text(c.unix_ns), c.text) << c.unix_ns;
}

// ---- the built program ----

using test::bin;
using test::PipedProcess;

// Whole records, each ending in LF alone, the first the header.
void expect_whole_log(const std::string& log, std::size_t at_least) {
  const std::string header =
      "seconds,utc,multiplier,count1,angle1_deg,speed1_rpm,count2,angle2_deg,speed2_rpm,count3,"
      "angle3_deg,speed3_rpm,count4,angle4_deg,speed4_rpm,window_closed\n";
  ASSERT_EQ(log.rfind(header, 0), 0u) << log.substr(0, 200);
  ASSERT_GE(log.size(), 1u);
  EXPECT_EQ(log.back(), '\n');
  EXPECT_EQ(log.find('\r'), std::string::npos);
  const std::vector<std::string> lines = split(log.substr(0, log.size() - 1), "\n");
  EXPECT_GE(lines.size(), at_least + 1);
  for (const std::string& line : lines) EXPECT_EQ(split(line, ",").size(), HEADER.size()) << line;
}

TEST(LogOfTheProgram, help_lists_the_log_and_the_speed_profiles) {
  const test::PipedResult r =
      test::run_piped({bin("qd3250"), "--help"}, PipedProcess::Input::file("/dev/null"));
  EXPECT_EQ(r.status.status(), 0);
  EXPECT_NE(r.out.find("  --log=FILE "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  --sim-motion=K:PROFILE "), std::string::npos) << r.out;
}

TEST(LogOfTheProgram, file_is_complete_after_a_signal) {
  const std::string path = test::temp_path("log_e2e.csv");
  test::PtyTerminal t({bin("qd3250"), "--display=terminal", "--log=" + path}, 30, 80);
  ASSERT_TRUE(t.wait_for_text(3, "(CPR):")) << t.screen();
  t.type("1000\r");
  // The speeds on the dial: a pass is done, its reading in the log's buffer. Some more follow,
  // fewer than fill it.
  ASSERT_TRUE(t.wait_for_text(25, "RPM")) << t.screen();
  t.pump_for(test::Millis{500});
  t.send_signal(SIGTERM);
  const auto status = t.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status(), 128 + SIGTERM);
  expect_whole_log(test::read_file(path), 1);
  std::remove(path.c_str());
}

TEST(LogOfTheProgram, dash_is_standard_output_and_the_program_text_moves_to_standard_error) {
  const test::PipedResult r =
      test::run_piped({bin("qd3250"), "--display=none", "--log=-"}, PipedProcess::Input::text("1000\nq"));
  EXPECT_EQ(r.status.status(), 0) << r.err;
  expect_whole_log(r.out, 1);
  EXPECT_NE(r.err.find("Enter resolution of encoders (CPR):"), std::string::npos) << r.err;
}

TEST(LogOfTheProgram, a_log_that_cannot_be_written_is_one_line_and_status_2) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    const char* message;
  };
  const Case cases[] = {
      {{"--display=none", "--log=" + test::temp_path("missing/dir/log.csv")},
       "",
       "qd3250: cannot open the log file "},
      {{"--display=terminal", "--log=-"}, "", "qd3250: --log=- cannot share standard output"},
      {{"--display=none", "--log="}, "", "qd3250: --log needs a value"},
      // Found when the buffer is first written, a couple of seconds in.
      {{"--display=none", "--log=/dev/full"},
       "1000\n",
       "qd3250: cannot write the log file /dev/full (No space left on device)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> argv = {bin("qd3250")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    PipedProcess p(
        argv, c.input.empty() ? PipedProcess::Input::file("/dev/null") : PipedProcess::Input::text(c.input));
    const auto status = p.wait_exit(test::Millis{20'000});
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status(), 2);
    EXPECT_EQ(p.err().find(c.message), 0u) << p.err();
    EXPECT_EQ(p.err().find('\n'), p.err().size() - 1) << p.err();
    if (c.input.empty()) {
      EXPECT_EQ(p.out(), "") << "refused before any output";
    }
  }
}

}  // namespace
