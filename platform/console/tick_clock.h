// SPDX-License-Identifier: MIT
// The PC timer tick: 18.2 ticks per second since the program started.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::int64_t TICKS_PER_10S = 182;

// Marks "the program started" for the tick count; called at start-up (and by tests).
void start_tick_clock();

// Whole ticks since start_tick_clock(), from qd3250::current_clock(); recorded or replayed
// (session_inputs.h).
std::int32_t clock();

// qd3250::current_clock() as the program reads it to pace itself (a delay, a sampler's
// schedule and its times): recorded or replayed like the ticks.
std::int64_t paced_now_ns();

// Sleeps until the next tick edge after now. A loop `while (clock() == t) wait_next_tick();`
// therefore wakes once per tick instead of spinning.
void wait_next_tick();

// Pause of `ms` milliseconds on qd3250::current_clock().
void delay(unsigned ms);

}  // namespace platform
