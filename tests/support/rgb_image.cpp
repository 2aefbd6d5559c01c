// SPDX-License-Identifier: MIT
#include "support/rgb_image.h"

#include <png.h>

namespace test {

namespace {

// `begin` has filled in the header; the pixels are read as 8-bit RGB.
std::optional<RgbImage> finish(png_image& png) {
  // Set before the size is taken, since PNG_IMAGE_SIZE works from the format: three bytes a pixel
  // here.
  png.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> bytes(PNG_IMAGE_SIZE(png));
  // Stride 0 means rows packed without gaps, which the indexing below relies on. With no
  // background given, transparent pixels are blended onto the buffer, whose zeroed bytes make it
  // black.
  if (png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr) == 0) return std::nullopt;
  RgbImage image{static_cast<int>(png.width), static_cast<int>(png.height), {}};
  image.rgb.resize(bytes.size() / 3);
  for (std::size_t i = 0; i < image.rgb.size(); ++i) {
    // One pixel becomes 0xRRGGBB: bytes 0x12, 0x34, 0x56 give 0x123456.
    image.rgb[i] =
        std::uint32_t{bytes[3 * i]} << 16 | std::uint32_t{bytes[3 * i + 1]} << 8 | bytes[3 * i + 2];
  }
  return image;
}

}  // namespace

std::optional<RgbImage> read_png_file(const std::string& path) {
  png_image png{};
  // libpng refuses an image whose version is not set before the begin call.
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return std::nullopt;
  return finish(png);
}

std::optional<RgbImage> read_png_data(const std::string& data) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&png, data.data(), data.size()) == 0) return std::nullopt;
  return finish(png);
}

}  // namespace test
