// SPDX-License-Identifier: MIT
// The console's "%ld" and "%x" rules on any text, against a reference parser written the
// plain way: same status, same characters taken, same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/console/scan.h"

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int digit(char c, int radix) {
  // 99 lies above both radixes used, so a character that is no digit ends as -1. 'a' becomes 10, a
  // digit in radix 16 but refused in radix 10.
  int v = 99;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < radix ? v : -1;
}

// `status` is -1 when the text ends before anything but white space, 0 when no digit follows, 1 on
// a match.
struct Reference {
  int status = -1;
  std::size_t consumed = 0;
  bool negative = false;
  std::string digits;  // without leading zeros
};

Reference reference(std::string_view s, int radix) {
  Reference r;
  std::size_t i = 0;
  while (i < s.size() && space(s[i])) ++i;
  r.consumed = i;
  if (i == s.size()) return r;
  if (s[i] == '+' || s[i] == '-') r.negative = s[i++] == '-';
  // The prefix counts only with a hex digit behind it: "0x1F" goes on at "1F", while "0xg" matches
  // the lone 0 and stops at the x.
  if (radix == 16 && i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
      digit(s[i + 2], 16) >= 0)
    i += 2;
  const std::size_t first = i;
  while (i < s.size() && digit(s[i], radix) >= 0) {
    // Leading zeros are left out of `digits` but still consumed, so "000" is a match with an empty
    // string, which both converters turn into 0.
    if (!(r.digits.empty() && s[i] == '0')) r.digits += s[i];
    ++i;
  }
  r.status = i > first ? 1 : 0;
  r.consumed = i;
  return r;
}

// The magnitude, held at 2^32 once past it.
std::uint64_t magnitude(const std::string& digits, int radix) {
  std::uint64_t m = 0;
  for (char c : digits) {
    m = m * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit(c, radix));
    // Stopping here keeps the 64-bit product from overflowing however long the input is.
    if (m > (std::uint64_t{1} << 32)) return std::uint64_t{1} << 32;
  }
  return m;
}

// Four hex digits fill 16 bits, so earlier ones cannot matter: "12345" gives 0x2345.
std::uint16_t low16(const std::string& hex) {
  std::uint32_t v = 0;
  const std::size_t from = hex.size() > 4 ? hex.size() - 4 : 0;
  for (std::size_t i = from; i < hex.size(); ++i) v = v * 16 + static_cast<std::uint32_t>(digit(hex[i], 16));
  return static_cast<std::uint16_t>(v);
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::int32_t decimal = 12345;
  const platform::ScanResult d = platform::parse_long32(text, decimal);
  const Reference rd = reference(text, 10);
  check(d.status == rd.status);
  if (rd.status == 1) {
    check(d.consumed == rd.consumed);
    const std::uint64_t m = magnitude(rd.digits, 10);
    // Out-of-range values clamp. A negative magnitude of exactly 0x80000000 needs no clamp, since
    // its negation is INT32_MIN.
    const std::int64_t expected = rd.negative ? (m > 0x80000000u ? INT32_MIN : -static_cast<std::int64_t>(m))
                                              : (m > 0x7FFFFFFFu ? INT32_MAX : static_cast<std::int64_t>(m));
    check(decimal == expected);
  } else {
    check(decimal == 12345);  // untouched without a match
  }

  std::int16_t hex = 0x1234;
  const platform::ScanResult h = platform::parse_hex16(text, hex);
  const Reference rh = reference(text, 16);
  check(h.status == rh.status);
  if (rh.status == 1) {
    check(h.consumed == rh.consumed);
    const std::uint16_t low = low16(rh.digits);
    // Negation wraps modulo 2^16: "-1" gives 0xFFFF, and "-0" gives 0x10000, which the cast cuts
    // to 0.
    const std::uint16_t expected = rh.negative ? static_cast<std::uint16_t>(0x10000u - low) : low;
    check(static_cast<std::uint16_t>(hex) == expected);
  } else {
    check(hex == 0x1234);
  }
  return 0;
}
