// SPDX-License-Identifier: MIT
// The number rules of the console's scanf, as pure functions over a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// What one conversion did with a text: `status` as scanf returns it (1 match, 0 no number,
// -1 nothing but white space before the end) and how many characters it took.
struct ScanResult {
  int status;
  std::size_t consumed;
};

// "%x": white space, optional sign, optional 0x/0X, hex digits; low 16 bits kept.
ScanResult parse_hex16(std::string_view text, std::int16_t& target);
// "%ld": white space, optional sign, decimal digits; saturates at the 32-bit limits.
ScanResult parse_long32(std::string_view text, std::int32_t& target);

// White space as scanf skips it before a number.
bool is_scan_space(char c);

}  // namespace platform
