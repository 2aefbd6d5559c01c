// SPDX-License-Identifier: MIT
#include "platform/console/scan.h"

#include <algorithm>
#include <climits>

namespace platform {

namespace {

// Turns the front of a text into a number for both scanf formats. scan_number walks once over
// sign, prefix and digits and keeps the magnitude two ways, wrapped and capped. Each parser then
// takes the one its overflow rule needs, and writes the target only on status 1, so a failed
// conversion leaves it as it was.
int digit_value(char c, unsigned radix) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  return v >= 0 && static_cast<unsigned>(v) < radix ? v : -1;
}

struct Number {
  ScanResult result{-1, 0};
  bool negative = false;
  std::uint32_t wrapped = 0;  // magnitude modulo 2^32
  std::uint64_t capped = 0;   // magnitude, held at MAGNITUDE_CAP once past it
};
// Beyond every 32-bit magnitude, so saturation can be decided afterwards.
constexpr std::uint64_t MAGNITUDE_CAP = std::uint64_t{1} << 32;

Number scan_number(std::string_view s, unsigned radix) {
  Number n;
  std::size_t i = 0;
  while (i < s.size() && is_scan_space(s[i])) ++i;
  if (i == s.size()) {
    n.result = {-1, i};
    return n;
  }
  // A sign without digits gives status 0 but still counts as consumed.
  if (s[i] == '+' || s[i] == '-') n.negative = s[i++] == '-';
  // "0x" counts as a prefix only before a hex digit; otherwise the 0 is the number.
  if (radix == 16 && i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
      digit_value(s[i + 2], 16) >= 0) {
    i += 2;
  }
  const std::size_t first_digit = i;
  for (; i < s.size(); ++i) {
    const int d = digit_value(s[i], radix);
    if (d < 0) break;
    n.wrapped = n.wrapped * radix + static_cast<std::uint32_t>(d);
    // Capping at each digit keeps the product below 2^37, so a number of any length cannot
    // overflow 64 bits.
    n.capped = std::min(n.capped * radix + static_cast<std::uint64_t>(d), MAGNITUDE_CAP);
  }
  n.result = {i > first_digit ? 1 : 0, i};
  return n;
}

}  // namespace

bool is_scan_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

ScanResult parse_hex16(std::string_view text, std::int16_t& target) {
  const Number n = scan_number(text, 16);
  if (n.result.status == 1) {
    // Negated modulo 2^32 before the cut to 16 bits: "-1" becomes 0xFFFFFFFF, then 0xFFFF, stored
    // as -1.
    const std::uint32_t value = n.negative ? 0u - n.wrapped : n.wrapped;
    target = static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
  }
  return n.result;
}

ScanResult parse_long32(std::string_view text, std::int32_t& target) {
  const Number n = scan_number(text, 10);
  if (n.result.status == 1) {
    constexpr std::uint64_t max_positive = INT32_MAX;
    if (!n.negative) {
      target = static_cast<std::int32_t>(std::min(n.capped, max_positive));
    } else if (n.capped > max_positive) {
      // Magnitude 2147483648 comes here too, since no positive int32_t could hold it for the
      // negation below.
      target = INT32_MIN;
    } else {
      target = -static_cast<std::int32_t>(n.capped);
    }
  }
  return n.result;
}

}  // namespace platform
