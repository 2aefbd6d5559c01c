// SPDX-License-Identifier: MIT
#include <qd3250/clock.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>

namespace qd3250 {

namespace {
// Supplies the clock the process runs by: the system's monotonic one until set_clock puts another
// in its place, and again after set_clock(nullptr). Only the pointer is stored, so a clock handed
// in must outlive its use. VirtualClock never waits: a sleep moves its time to the deadline at
// once.
MonotonicClock monotonic;
Clock* current_source = &monotonic;
constexpr std::int64_t NS_PER_S = 1'000'000'000;
}  // namespace

std::int64_t MonotonicClock::now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * NS_PER_S + ts.tv_nsec;
}

std::int64_t MonotonicClock::coarse_now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * NS_PER_S + ts.tv_nsec;
}

void MonotonicClock::sleep_until_ns(std::int64_t deadline_ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadline_ns / NS_PER_S);
  ts.tv_nsec = static_cast<long>(deadline_ns % NS_PER_S);
  // The deadline is absolute, so a sleep taken up again after a signal still ends at the same
  // moment.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void VirtualClock::sleep_until_ns(std::int64_t deadline_ns) {
  std::int64_t now = now_.load(std::memory_order_relaxed);
  // A failed exchange reloads now, so a later time set by another thread is not turned back.
  while (deadline_ns > now && !now_.compare_exchange_weak(now, deadline_ns, std::memory_order_relaxed)) {
  }
}

void VirtualClock::advance_ns(std::int64_t ns) {
  std::int64_t now = now_.load(std::memory_order_relaxed);
  do {
    // INT64_MAX - now would itself overflow for a negative now, and from there no step can pass
    // the maximum.
    if (ns < 0 || (now > 0 && ns > INT64_MAX - now)) {
      throw std::out_of_range("a virtual clock at " + std::to_string(now) + " ns cannot move on by " +
                              std::to_string(ns) + " ns: it never runs back, nor past " +
                              std::to_string(INT64_MAX) + " ns");
    }
  } while (!now_.compare_exchange_weak(now, now + ns, std::memory_order_relaxed));
}

Clock& current_clock() { return *current_source; }
void set_clock(Clock* clock) { current_source = clock != nullptr ? clock : &monotonic; }

}  // namespace qd3250
