// SPDX-License-Identifier: MIT
// The graphics screen drawn into a framebuffer's memory: scaled by the largest whole factor
// that fits, centred on black, in the framebuffer's own pixel format. Knows nothing of the
// device; the console display hands it the geometry and the mapped memory, tests a buffer.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/graphics/display.h"

namespace platform {

// Where a colour's bits lie in a pixel value, as the framebuffer describes it.
struct FbChannel {
  unsigned offset = 0;
  unsigned length = 0;
  bool operator==(const FbChannel&) const = default;
};

struct FbFormat {
  unsigned bits_per_pixel = 32;
  FbChannel red{16, 8}, green{8, 8}, blue{0, 8};
  bool operator==(const FbFormat&) const = default;
};

struct FbGeometry {
  int width = 0;  // visible pixels
  int height = 0;
  std::size_t line_length = 0;  // bytes from one line to the next
  FbFormat format{};
  bool operator==(const FbGeometry&) const = default;
};

// The pixel value of 0xRRGGBB in `format`, each channel rounded to its width.
std::uint32_t fb_pixel_value(std::uint32_t rgb, const FbFormat& format);

// The screen's place on a framebuffer of width x height: scale 0 when 640 x 480 does not fit.
struct FbPlacement {
  int scale = 0;
  int left = 0;
  int top = 0;
  bool operator==(const FbPlacement&) const = default;
};
FbPlacement place_screen(int width, int height);

// Why the screen cannot be shown on such a framebuffer (format, size, memory); empty when it can.
std::string framebuffer_problem(const FbGeometry& geometry, std::size_t memory_bytes);

class FramebufferDisplay final : public Display {
 public:
  // `memory` starts at the first visible pixel. Throws std::runtime_error with
  // framebuffer_problem's reason.
  FramebufferDisplay(const FbGeometry& geometry, std::span<std::uint8_t> memory);

  // Blacks out the whole framebuffer; the next present draws every cell.
  void open() override;
  // Copies the rows of the changed cells that differ from what the framebuffer shows.
  void present(const Screen& screen) override;
  void close() override {}
  // Everything again, border included: somebody else drew on the framebuffer meanwhile.
  void redraw(const Screen& screen);

  const FbPlacement& placement() const { return placement_; }
  // Bytes written into the framebuffer so far, and what one whole picture takes.
  std::size_t bytes_written() const { return bytes_written_; }
  std::size_t picture_bytes() const;

 private:
  void blank();
  void paint(const Screen& screen, bool all);
  template <std::size_t PIXEL_BYTES>
  void expand_cell_line(const std::uint8_t* src, std::size_t scale);

  FbGeometry geometry_;
  std::span<std::uint8_t> memory_;
  FbPlacement placement_;
  std::size_t pixel_bytes_;
  std::array<std::array<std::uint8_t, 4>, 16> colour_bytes_{};  // each palette colour's pixel
  std::vector<std::uint8_t> line_;                              // one scaled row of one cell
  std::array<std::uint8_t, SCREEN_W * SCREEN_H> shown_{};       // palette index the framebuffer shows
  std::bitset<CELLS> stale_;                                    // cells whose shown_ cannot be trusted
  std::size_t bytes_written_ = 0;
};

}  // namespace platform
