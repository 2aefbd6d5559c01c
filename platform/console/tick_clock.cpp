// SPDX-License-Identifier: MIT
#include "platform/console/tick_clock.h"

#include <qd3250/clock.h>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/session_inputs.h"

namespace platform {

namespace {
constexpr std::int64_t NS_PER_10S = 10'000'000'000;
std::int64_t origin_ns = 0;
bool started = false;

std::int64_t elapsed_ns() {
  if (!started) start_tick_clock();
  return qd3250::current_clock().now_ns() - origin_ns;
}

// Split at whole 10 s periods: `ns * 182` alone would overflow after 1.6 years of running.
std::int64_t ticks_at(std::int64_t ns) {
  return ns / NS_PER_10S * TICKS_PER_10S + ns % NS_PER_10S * TICKS_PER_10S / NS_PER_10S;
}

// Every wait of the clock's: what the console gathered must not wait past its bound meanwhile.
void sleep_until(std::int64_t until_ns) {
  flush_console_before(until_ns);
  qd3250::current_clock().sleep_until_ns(until_ns);
}

// First instant of tick `n`, rounded up so that clock() has moved on when we wake there.
std::int64_t tick_start(std::int64_t n) {
  return n / TICKS_PER_10S * NS_PER_10S +
         (n % TICKS_PER_10S * NS_PER_10S + TICKS_PER_10S - 1) / TICKS_PER_10S;
}
}  // namespace

void start_tick_clock() {
  origin_ns = qd3250::current_clock().now_ns();
  started = true;
}

std::int32_t clock() {
  const std::int64_t ns = elapsed_ns();
  const std::int32_t live = ns < 0 ? 0 : static_cast<std::int32_t>(ticks_at(ns));
  SessionInputs* session = session_inputs();
  if (session == nullptr) return live;
  const std::int32_t ticks = session->ticks(live);
  // A replayed tick that has not come yet is waited for: the replay keeps the recorded pace,
  // lagging passes included.
  if (ticks > live) sleep_until(origin_ns + tick_start(ticks));
  return ticks;
}

std::int64_t paced_now_ns() {
  qd3250::Clock& t = qd3250::current_clock();
  const std::int64_t live = t.now_ns();
  SessionInputs* session = session_inputs();
  if (session == nullptr) return live;
  if (!started) start_tick_clock();
  const std::int64_t at = origin_ns + session->time_ns(live - origin_ns);
  if (at > live) sleep_until(at);  // a recorded moment that has not come yet
  return at;
}

void wait_next_tick() {
  const std::int64_t ns = elapsed_ns();
  const std::int64_t next = ns < 0 ? 0 : ticks_at(ns) + 1;
  sleep_until(origin_ns + tick_start(next));
}

void delay(unsigned ms) {
  run_idle_hook();
  sleep_until(paced_now_ns() + static_cast<std::int64_t>(ms) * 1'000'000);
}

}  // namespace platform
