// SPDX-License-Identifier: MIT
// kitty's payloads read back: base64 decoded. Header only, for the benchmarks too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace test {

// The bytes `text` encodes, up to its padding or the first character that is no digit.
inline std::string from_base64(std::string_view text) {
  constexpr std::string_view digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int have = 0;
  for (const char c : text) {
    const std::size_t d = digits.find(c);
    if (d == std::string_view::npos) break;
    bits = bits << 6 | static_cast<std::uint32_t>(d);
    have += 6;
    if (have >= 8) {
      have -= 8;
      out += static_cast<char>(bits >> have & 0xFF);
    }
  }
  return out;
}

}  // namespace test
