// SPDX-License-Identifier: MIT
// Glyphs of the codes 0x00..0xFF (Latin-1), one byte per row with bit 7 the leftmost pixel,
// generated at build time from the system's console fonts.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr int FONT8_H = 8;    // the graphics text font (outtextxy)
inline constexpr int FONT16_H = 16;  // console text in graphics mode, one glyph per cell

extern const std::uint8_t FONT8X8[256][FONT8_H];
extern const std::uint8_t FONT8X16[256][FONT16_H];

}  // namespace platform
