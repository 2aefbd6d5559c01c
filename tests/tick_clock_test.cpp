// SPDX-License-Identifier: MIT
// The 18.2 Hz tick clock on a virtual clock: where the tick edges fall, waiting lands exactly
// on the next one, and a clock that stands still gives the same tick forever.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include <qd3250/clock.h>

#include "platform/console/tick_clock.h"

namespace {

constexpr std::int64_t S = 1'000'000'000;
// First nanosecond of tick n: ceil(n * 10 s / 182).
constexpr std::int64_t edge(std::int64_t n) { return (n * 10 * S + 181) / 182; }
static_assert(edge(1) == 54'945'055);

class TickClock : public ::testing::Test {
 protected:
  // A start far from 0, so an origin forgotten somewhere shows.
  static constexpr std::int64_t START = 5 * S + 123;
  void SetUp() override {
    qd3250::set_clock(&time_);
    platform::start_tick_clock();
  }
  void TearDown() override { qd3250::set_clock(nullptr); }
  void at(std::int64_t since_start_ns) { time_.set_ns(START + since_start_ns); }
  qd3250::VirtualClock time_{START};
};

TEST_F(TickClock, whole_ticks_of_one_eighteen_point_two_of_a_second) {
  struct Case {
    std::int64_t ns;
    std::int32_t ticks;
  };
  const Case cases[] = {
      {0, 0},
      {edge(1) - 1, 0},
      {edge(1), 1},
      {S, 18},
      {10 * S, 182},
      {10 * S - 1, 181},
      {60 * S, 1092},
      {3600 * S, 65520},
      {63'072'000 * S, 1'147'910'400},  // two years: no overflow on the way
  };
  for (const Case& c : cases) {
    at(c.ns);
    EXPECT_EQ(platform::clock(), c.ticks) << c.ns << " ns";
  }
}

TEST_F(TickClock, wait_next_tick_lands_exactly_on_each_following_edge) {
  at(edge(1) - 1);
  platform::wait_next_tick();
  EXPECT_EQ(time_.now_ns() - START, edge(1));
  EXPECT_EQ(platform::clock(), 1);
  // Standing on an edge, the next one is the target, not the current one.
  platform::wait_next_tick();
  EXPECT_EQ(time_.now_ns() - START, edge(2));
  for (std::int32_t t = 2; t < 182; ++t) platform::wait_next_tick();
  EXPECT_EQ(time_.now_ns() - START, 10 * S);
  EXPECT_EQ(platform::clock(), 182);
  // Two years in, the edge is still exact.
  at(63'072'000 * S);
  platform::wait_next_tick();
  EXPECT_EQ(time_.now_ns() - START, 63'072'000 * S + edge(1));
  EXPECT_EQ(platform::clock(), 1'147'910'401);
}

TEST_F(TickClock, the_programs_wait_loop_wakes_once_per_tick) {
  at(edge(7) + 1000);
  const std::int32_t t = platform::clock();
  int waits = 0;
  while (platform::clock() == t) {
    platform::wait_next_tick();
    ++waits;
  }
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(platform::clock(), t + 1);
  EXPECT_EQ(time_.now_ns() - START, edge(8));
}

TEST_F(TickClock, a_clock_that_stands_still_gives_the_same_tick) {
  at(3 * S);
  const std::int32_t first = platform::clock();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(platform::clock(), first);
  // Time set back before the start (a test's doing) reads as tick 0, never negative.
  time_.set_ns(START - S);
  EXPECT_EQ(platform::clock(), 0);
}

TEST_F(TickClock, start_tick_clock_restarts_the_count) {
  at(60 * S);
  platform::start_tick_clock();
  EXPECT_EQ(platform::clock(), 0);
  time_.advance_ns(S);
  EXPECT_EQ(platform::clock(), 18);
}

TEST_F(TickClock, delay_sleeps_its_milliseconds) {
  at(0);
  platform::delay(20);
  EXPECT_EQ(time_.now_ns() - START, 20'000'000);
  platform::delay(0);
  EXPECT_EQ(time_.now_ns() - START, 20'000'000);
}

// Lower bounds only, which load cannot break; that a tick's wait is no longer than the tick,
// acquisition_bench measures (readings over a minute of wall time).
TEST(TickClockReal, delay_and_wait_next_tick_sleep_on_the_monotonic_clock) {
  qd3250::set_clock(nullptr);
  platform::start_tick_clock();
  const auto start = std::chrono::steady_clock::now();
  platform::delay(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));

  const std::int32_t t = platform::clock();
  platform::wait_next_tick();
  EXPECT_GT(platform::clock(), t);
}

}  // namespace
