// SPDX-License-Identifier: MIT
#include <qd3250/clock.h>

#include <cerrno>
#include <ctime>

namespace qd3250 {

namespace {
// Reads and sleeps on the kernel's monotonic clocks in nanoseconds, and holds the process-wide
// pointer to the clock in use, which starts at the monotonic one.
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
  // The deadline is absolute, so a sleep cut short by a signal resumes with the same `ts` and does
  // not grow longer.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

Clock& current_clock() { return *current_source; }
// The pointer is not owned: a clock set here must outlive its use.
void set_clock(Clock* clock) { current_source = clock != nullptr ? clock : &monotonic; }

}  // namespace qd3250
