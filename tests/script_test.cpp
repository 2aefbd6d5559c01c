// SPDX-License-Identifier: MIT
// The samplers as the command line scripts them, on a virtual clock: paced samples keep to
// absolute deadlines (no drift however long a sample takes, no burst after a stall) and
// sleep rather than spin; a run ends after exactly the samples or the seconds given.
#include <unistd.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qd3250/card.h>
#include <qd3250/clock.h>
#include <qd3250/port_bus.h>

#include "platform/console/console.h"
#include "platform/console/script.h"
#include "samplers/3250.h"
#include "samplers/quadpeek.h"
#include "support/fake_bus.h"
#include "support/streams.h"

namespace {

constexpr std::int64_t MS = 1'000'000;

// A virtual clock that notes how it is used: a paced sampler must sleep, not look at the clock
// over and over.
class WatchedClock : public qd3250::Clock {
 public:
  std::int64_t now_ns() override {
    ++reads;
    return time.now_ns();
  }
  void sleep_until_ns(std::int64_t deadline_ns) override {
    sleeps.push_back(deadline_ns);
    time.sleep_until_ns(deadline_ns);
  }
  qd3250::VirtualClock time;
  long reads = 0;
  std::vector<std::int64_t> sleeps;
};

// Every read takes time, unevenly; `stall_at` read takes `stall_ns` more.
class SlowBus : public test::FakeBus {
 public:
  explicit SlowBus(WatchedClock& t) : t_(t) { fallback = 0; }
  qd3250::Byte in(qd3250::Port port) override {
    ++reads_;
    t_.time.advance_ns(400'000 + (reads_ % 7) * 100'000);
    if (reads_ == stall_at) t_.time.advance_ns(stall_ns);
    return FakeBus::in(port);
  }
  long stall_at = -1;
  std::int64_t stall_ns = 0;

 private:
  WatchedClock& t_;
  long reads_ = 0;
};

struct Sample {
  long number;
  std::int64_t ns;
};

class Scripted : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::base = platform::DEFAULT_BASE;
    qd3250::set_clock(&time_);
    platform::set_port_bus(&bus_);
  }
  void TearDown() override {
    platform::set_port_bus(nullptr);
    qd3250::set_clock(nullptr);
    platform::reset_script();
    platform::reset_console();
    platform::base = platform::DEFAULT_BASE;
  }

  // Runs a program as CSV with standard input open and empty; its samples.
  std::vector<Sample> run_csv(int (*program)()) {
    test::StdinText keys("", true);
    test::StdoutCapture out;
    platform::set_sample_output(platform::SampleFormat::Csv, STDOUT_FILENO);
    EXPECT_EQ(program(), 0);
    std::stringstream lines(out.take());
    std::vector<Sample> samples;
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
      const std::size_t comma = line.find(',');
      const double seconds = std::stod(line.substr(comma + 1));
      samples.push_back({std::stol(line.substr(0, comma)), std::llround(seconds * 1e9)});
    }
    return samples;
  }

  WatchedClock time_;
  SlowBus bus_{time_};
};

TEST_F(Scripted, paced_samples_keep_to_absolute_deadlines_and_sleep_once_each) {
  constexpr std::int64_t INTERVAL = 10 * MS;
  constexpr std::int64_t MOST_A_SAMPLE_TAKES = 3 * MS;  // three reads and the line
  // Sample 500 takes 35 ms more: the next is taken late, at once, and then the moments of
  // the first sample's grid again.
  bus_.stall_at = 3 * 500;
  bus_.stall_ns = 35 * MS;
  platform::pace_samples(0.01);
  platform::end_run_after(1001, std::nullopt);  // 1000 samples: a key is asked for before each
  const std::vector<Sample> samples = run_csv(sampler3250::main);
  ASSERT_EQ(samples.size(), 1000u);

  for (const std::int64_t deadline : time_.sleeps) EXPECT_EQ(deadline % INTERVAL, 0) << deadline;
  // One sleep per sample, none for the first or for the one taken late after the stall.
  EXPECT_EQ(time_.sleeps.size(), 998u);
  EXPECT_LT(time_.reads, 8 * 1000);
  for (std::size_t i = 1; i < samples.size(); ++i) {
    SCOPED_TRACE("sample " + std::to_string(samples[i].number));
    EXPECT_EQ(samples[i].number, static_cast<long>(i + 1));
    EXPECT_GT(samples[i].ns / INTERVAL, samples[i - 1].ns / INTERVAL) << "one sample a moment";
    if (i != 500) {
      EXPECT_LT(samples[i].ns % INTERVAL, MOST_A_SAMPLE_TAKES);
    }
  }
  // Still on the first sample's grid: moment 999 plus the two the stall took.
  EXPECT_EQ(samples.back().ns / INTERVAL, 1001);
  EXPECT_LT(samples.back().ns % INTERVAL, MOST_A_SAMPLE_TAKES);
}

TEST_F(Scripted, runs_end_after_exactly_the_samples_or_the_seconds_given) {
  struct Case {
    const char* what;
    int (*program)();
    std::optional<long> samples;
    std::optional<double> seconds;
    std::optional<double> interval;
    std::size_t expected;
  };
  const Case cases[] = {
      {"3250, five samples", sampler3250::main, 5, {}, {}, 5},
      {"quadpeek, five snapshots", quadpeek::main, 5, {}, {}, 5},
      {"one sample", sampler3250::main, 1, {}, {}, 1},
      // At 0, 10, 20, 30 and 40 ms; the sixth would be due at the end.
      {"50 ms at one per 10 ms", sampler3250::main, {}, 0.05, 0.01, 5},
      {"the count before the time", quadpeek::main, 3, 10.0, 0.5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::give_answer("%x", "300", {});
    platform::pace_samples(c.interval);
    platform::end_run_after(c.samples ? std::optional<long>(*c.samples + 1) : std::nullopt, c.seconds);
    const std::vector<Sample> samples = run_csv(c.program);
    EXPECT_EQ(samples.size(), c.expected);
    platform::reset_script();
    platform::reset_console();
  }
}

}  // namespace
