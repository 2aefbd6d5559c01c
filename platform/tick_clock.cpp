/*
 * Counts ticks from an origin kept in nanoseconds, using the integer ratio TICKS_PER_10S per ten
 * seconds both for the count and for the instant of the next tick. Reading the count or waiting
 * for a tick sets the origin if start_tick_clock has not run; calling that again restarts the
 * count from zero.
 */
#include "platform/tick_clock.h"

#include "platform/graphics.h"
#include "platform/time_source.h"

namespace platform {

namespace {
constexpr std::int64_t NS_PER_10S = 10'000'000'000;
std::int64_t origin_ns = 0;
bool started = false;

std::int64_t elapsed_ns() {
  if (!started) start_tick_clock();
  return time_source().now_ns() - origin_ns;
}
}  // namespace

void start_tick_clock() {
  origin_ns = time_source().now_ns();
  started = true;
}

std::int32_t clock() {
  const std::int64_t ns = elapsed_ns();
  if (ns < 0) return 0;
  return static_cast<std::int32_t>(ns * TICKS_PER_10S / NS_PER_10S);
}

void wait_next_tick() {
  const std::int64_t ns = elapsed_ns();
  // A time before the origin counts as tick -1, so the edge below comes out as 0 and the wait ends
  // at the origin itself.
  const std::int64_t tick = ns < 0 ? -1 : ns * TICKS_PER_10S / NS_PER_10S;
  // First instant of tick + 1, rounded up so that clock() has moved on when we wake.
  const std::int64_t edge = ((tick + 1) * NS_PER_10S + TICKS_PER_10S - 1) / TICKS_PER_10S;
  time_source().sleep_until_ns(origin_ns + edge);
}

void delay(unsigned ms) {
  refresh_display();
  TimeSource& t = time_source();
  // The deadline is taken after the refresh, so drawing time does not shorten the pause. Widening
  // first keeps 5000 ms, 5,000,000,000 ns, from overflowing 32 bits.
  t.sleep_until_ns(t.now_ns() + static_cast<std::int64_t>(ms) * 1'000'000);
}

}  // namespace platform
