// SPDX-License-Identifier: MIT
// The graphics screen in framebuffer memory.
//
// The palette is converted to the framebuffer's pixel bytes once. A pass looks at the cells the
// graphics layer marked changed and, in each, at the rows whose palette indices differ from what
// it last drew there: only those are scaled and copied, one framebuffer line at a time, so a
// needle that is erased and drawn again in the same place costs nothing.

#include "platform/display/framebuffer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace platform {

namespace {

std::uint32_t channel_value(std::uint32_t v8, const FbChannel& c) {
  const std::uint32_t max = (std::uint32_t{1} << c.length) - 1u;
  return ((v8 * max + 127u) / 255u) << c.offset;
}

bool channel_fits(const FbChannel& c, unsigned bits) {
  return c.length >= 1 && c.length <= 16 && c.offset + c.length <= bits;
}

}  // namespace

std::uint32_t fb_pixel_value(std::uint32_t rgb, const FbFormat& format) {
  return channel_value((rgb >> 16) & 0xFFu, format.red) | channel_value((rgb >> 8) & 0xFFu, format.green) |
         channel_value(rgb & 0xFFu, format.blue);
}

FbPlacement place_screen(int width, int height) {
  const int scale = std::max(0, std::min(width / SCREEN_W, height / SCREEN_H));
  if (scale == 0) return {};
  return {scale, (width - SCREEN_W * scale) / 2, (height - SCREEN_H * scale) / 2};
}

std::string framebuffer_problem(const FbGeometry& g, std::size_t memory_bytes) {
  const FbFormat& f = g.format;
  if (f.bits_per_pixel != 16 && f.bits_per_pixel != 24 && f.bits_per_pixel != 32) {
    return "its " + std::to_string(f.bits_per_pixel) + " bits per pixel are not supported; 16, 24 and 32 are";
  }
  if (!channel_fits(f.red, f.bits_per_pixel) || !channel_fits(f.green, f.bits_per_pixel) ||
      !channel_fits(f.blue, f.bits_per_pixel)) {
    return "its colour channels do not fit its pixels";
  }
  if (place_screen(g.width, g.height).scale == 0) {
    return "it is " + std::to_string(g.width) + " x " + std::to_string(g.height) + ", smaller than 640 x 480";
  }
  const std::size_t row_bytes = static_cast<std::size_t>(g.width) * (f.bits_per_pixel / 8);
  if (g.line_length < row_bytes || g.line_length * static_cast<std::size_t>(g.height) > memory_bytes) {
    return "its memory is smaller than its lines say";
  }
  return {};
}

FramebufferDisplay::FramebufferDisplay(const FbGeometry& geometry, std::span<std::uint8_t> memory)
    : geometry_(geometry),
      memory_(memory),
      placement_(place_screen(geometry.width, geometry.height)),
      pixel_bytes_(geometry.format.bits_per_pixel / 8) {
  const std::string problem = framebuffer_problem(geometry, memory.size());
  if (!problem.empty()) throw std::runtime_error(problem);
  // The framebuffer holds each pixel value in the machine's byte order.
  for (std::size_t c = 0; c < colour_bytes_.size(); ++c) {
    const std::uint32_t v = fb_pixel_value(VGA_PALETTE[c], geometry.format);
    for (std::size_t i = 0; i < pixel_bytes_; ++i) {
      const std::size_t shift = std::endian::native == std::endian::little ? i : pixel_bytes_ - 1 - i;
      colour_bytes_[c][i] = static_cast<std::uint8_t>(v >> (8 * shift));
    }
  }
  line_.resize(static_cast<std::size_t>(CELL_W * placement_.scale) * pixel_bytes_);
  stale_.set();
}

std::size_t FramebufferDisplay::picture_bytes() const {
  const auto s = static_cast<std::size_t>(placement_.scale);
  return static_cast<std::size_t>(SCREEN_W) * SCREEN_H * s * s * pixel_bytes_;
}

void FramebufferDisplay::open() {
  blank();
  stale_.set();
}

void FramebufferDisplay::present(const Screen& screen) { paint(screen, false); }

void FramebufferDisplay::redraw(const Screen& screen) {
  blank();
  stale_.set();
  paint(screen, true);
}

void FramebufferDisplay::blank() {
  // Black is pixel value 0 in every format this takes.
  const std::size_t row_bytes = static_cast<std::size_t>(geometry_.width) * pixel_bytes_;
  for (int y = 0; y < geometry_.height; ++y) {
    std::memset(memory_.data() + static_cast<std::size_t>(y) * geometry_.line_length, 0, row_bytes);
  }
  bytes_written_ += row_bytes * static_cast<std::size_t>(geometry_.height);
}

// One row of a cell's palette indices as framebuffer pixels, each `scale` times, into line_.
// With the pixel's size a constant, each pixel is a store rather than a call.
template <std::size_t PIXEL_BYTES>
void FramebufferDisplay::expand_cell_line(const std::uint8_t* src, std::size_t scale) {
  std::uint8_t* out = line_.data();
  for (int x = 0; x < CELL_W; ++x) {
    const std::uint8_t* bytes = colour_bytes_[src[x] & 0x0Fu].data();
    for (std::size_t r = 0; r < scale; ++r) {
      std::memcpy(out, bytes, PIXEL_BYTES);
      out += PIXEL_BYTES;
    }
  }
}

void FramebufferDisplay::paint(const Screen& screen, bool all) {
  const auto scale = static_cast<std::size_t>(placement_.scale);
  const std::size_t cell_line_bytes = line_.size();
  for (int cell = 0; cell < CELLS; ++cell) {
    const auto ci = static_cast<std::size_t>(cell);
    if (!all && !screen.dirty[ci] && !stale_[ci]) continue;
    const bool stale = stale_[ci];
    stale_[ci] = false;
    const int x0 = (cell % CELL_COLS) * CELL_W;
    const int y0 = (cell / CELL_COLS) * CELL_H;
    for (int y = y0; y < y0 + CELL_H; ++y) {
      const std::size_t at = static_cast<std::size_t>(y * SCREEN_W + x0);
      const std::uint8_t* src = &screen.pixels[at];
      std::uint8_t* shown = &shown_[at];
      if (!stale && std::memcmp(src, shown, CELL_W) == 0) continue;
      std::memcpy(shown, src, CELL_W);
      switch (pixel_bytes_) {
        case 2:
          expand_cell_line<2>(src, scale);
          break;
        case 3:
          expand_cell_line<3>(src, scale);
          break;
        default:
          expand_cell_line<4>(src, scale);
          break;
      }
      const std::size_t fb_x =
          static_cast<std::size_t>(placement_.left) + static_cast<std::size_t>(x0) * scale;
      const std::size_t fb_y = static_cast<std::size_t>(placement_.top) + static_cast<std::size_t>(y) * scale;
      for (std::size_t r = 0; r < scale; ++r) {
        std::memcpy(memory_.data() + (fb_y + r) * geometry_.line_length + fb_x * pixel_bytes_, line_.data(),
                    cell_line_bytes);
      }
      bytes_written_ += cell_line_bytes * scale;
    }
  }
}

}  // namespace platform
