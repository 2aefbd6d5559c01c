// SPDX-License-Identifier: MIT
// An X window dump (what xwd writes, and what Xvfb keeps its -fbdir screen in): a header of
// big-endian 32-bit fields, the colour map, then the pixels. Read for the 24-bit TrueColor
// screens of the tests' X servers: 32 bits a pixel, least significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace test {

struct XwdImage {
  explicit XwdImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::uint32_t field(int index) const {
    const auto at = static_cast<std::size_t>(index) * 4;
    if (at + 4 > bytes.size()) return 0;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  }
  int width() const { return static_cast<int>(field(4)); }
  int height() const { return static_cast<int>(field(5)); }
  bool is_32_bit_lsb_first() const { return field(7) == 0 && field(11) == 32; }
  // 0xRRGGBB at (x, y); 0xFFFFFFFF outside the file.
  std::uint32_t pixel(int x, int y) const {
    constexpr std::uint32_t COLOUR_ENTRY_BYTES = 12;
    const std::size_t at = field(0) + field(19) * COLOUR_ENTRY_BYTES +
                           static_cast<std::size_t>(y) * field(12) + static_cast<std::size_t>(x) * 4;
    if (at + 4 > bytes.size()) return 0xFFFFFFFFu;
    std::uint32_t v = 0;
    for (std::size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v & 0xFFFFFFu;
  }
  std::string bytes;
};

}  // namespace test
