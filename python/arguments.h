// SPDX-License-Identifier: MIT
// What the Python module checks of its arguments once they are C++ numbers, kept apart from
// Python so that a fuzz target can hand it any value: the ranges of counters, bytes, ports,
// presets and bases, and a step of the virtual clock in seconds.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <qd3250/port_bus.h>

namespace qd3250_python {

struct Range {
  long long lo;
  long long hi;
  const char* rule;  // what the argument is, for the message
  bool hex;          // shown in hexadecimal
};

inline constexpr Range COUNTER{1, 4, "a counter is 1 to 4", false};
inline constexpr Range BYTE{0, 0xFF, "a byte is 0 to 0xFF", true};
inline constexpr Range KEY{0, 0xFF, "a key is 0 to 0xFF", true};
inline constexpr Range PORT{0, 0xFFFF, "a port is 0 to 0xFFFF", true};
inline constexpr Range PRESET{0, 0xFFFFFF, "a preset is 24 bits, 0 to 0xFFFFFF", true};
inline constexpr Range BASE{0, qd3250::LAST_CARD_BASE,
                            "a base is 0 to 0xFFF7, so that the card's nine ports lie below 0x10000", true};

// `value` as the message shows it.
inline std::string shown(long long value, bool hex) {
  char text[32];
  if (!hex) {
    std::snprintf(text, sizeof text, "%lld", value);
  } else if (value < 0) {
    std::snprintf(text, sizeof text, "-0x%llX", 0ull - static_cast<unsigned long long>(value));
  } else {
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  }
  return text;
}

// `value` of the argument `name`, checked; std::invalid_argument (Python's ValueError) names
// both otherwise.
inline long long checked(const char* name, long long value, const Range& range) {
  if (value < range.lo || value > range.hi) {
    throw std::invalid_argument(std::string(name) + " is " + shown(value, range.hex) + ": " + range.rule);
  }
  return value;
}

// A step of `seconds` for a clock at `now_ns`, in whole nanoseconds (the nearest). A clock
// never runs back, nor past its last instant: std::invalid_argument naming `seconds` for a
// step below 0, NaN, or one past INT64_MAX ns.
inline std::int64_t clock_step_ns(const char* name, double seconds, std::int64_t now_ns) {
  char text[160];
  if (!(seconds >= 0)) {
    std::snprintf(text, sizeof text, "%s is %g: a clock moves on by 0 seconds or more", name, seconds);
    throw std::invalid_argument(text);
  }
  constexpr long double LAST_NS = static_cast<long double>(INT64_MAX);
  const long double room_ns = LAST_NS - static_cast<long double>(now_ns);
  const long double step_ns = std::nearbyint(static_cast<long double>(seconds) * 1e9L);
  if (step_ns > room_ns || step_ns > LAST_NS) {
    std::snprintf(text, sizeof text, "%s is %g: the clock can move on by at most %.9Lg seconds more", name,
                  seconds, std::fmin(room_ns, LAST_NS) / 1e9L);
    throw std::invalid_argument(text);
  }
  return static_cast<std::int64_t>(step_ns);
}

}  // namespace qd3250_python
