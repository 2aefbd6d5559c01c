// SPDX-License-Identifier: MIT
// Monotonic time for the tick clock, delays and the simulated shafts. Tests swap in a
// virtual clock that only moves when told to, or when somebody sleeps on it.
#pragma once

#include <atomic>
#include <cstdint>

namespace qd3250 {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_ns() = 0;
  // The same clock at a few milliseconds' resolution, where that is cheaper to read.
  virtual std::int64_t coarse_now_ns() { return now_ns(); }
  // Returns at or after `deadline_ns`; never spins.
  virtual void sleep_until_ns(std::int64_t deadline_ns) = 0;
};

// CLOCK_MONOTONIC and clock_nanosleep(TIMER_ABSTIME).
class MonotonicClock final : public Clock {
 public:
  std::int64_t now_ns() override;
  std::int64_t coarse_now_ns() override;  // CLOCK_MONOTONIC_COARSE
  void sleep_until_ns(std::int64_t deadline_ns) override;
};

// Stands still until advanced; a sleep jumps straight to its deadline. It may be shared by
// threads: each step and sleep is one atomic move.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::int64_t start_ns = 0) : now_(start_ns) {}
  std::int64_t now_ns() override { return now_.load(std::memory_order_relaxed); }
  void sleep_until_ns(std::int64_t deadline_ns) override;
  // Moves it on by `ns`. A clock never runs back, nor past its last instant (INT64_MAX ns):
  // throws std::out_of_range, naming the step, for ns below 0 or a step beyond that.
  void advance_ns(std::int64_t ns);
  void set_ns(std::int64_t ns) { now_.store(ns, std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> now_;
};

// The clock the tick clock, delays and the simulated shafts read; the monotonic one until set
// (nullptr sets it back).
Clock& current_clock();
void set_clock(Clock* clock);

}  // namespace qd3250
