// SPDX-License-Identifier: MIT
// A picture as 0xRRGGBB pixels, row-major, and the PNGs the programs write read back into one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;
  bool operator==(const RgbImage&) const = default;
  std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y * width + x)]; }
};

// nullopt when the file or the bytes are no PNG libpng can read.
std::optional<RgbImage> read_png_file(const std::string& path);
std::optional<RgbImage> read_png_data(const std::string& data);

}  // namespace test
