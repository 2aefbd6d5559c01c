// SPDX-License-Identifier: MIT
// The graphics screen in framebuffer memory: pixel formats, the scaled and centred placement,
// and the display drawing into a buffer laid out as a framebuffer is, with padded lines. The
// device itself is only reachable in the virtual PC (vm_console_test); here, its refusals.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/display/console_display.h"
#include "platform/display/framebuffer.h"
#include "platform/graphics/graphics.h"
#include "platform/process/exit.h"

namespace {

using platform::FbFormat;
using platform::FbGeometry;
using platform::FbPlacement;
using platform::FramebufferDisplay;
using platform::Screen;

constexpr FbFormat RGB888_32{32, {16, 8}, {8, 8}, {0, 8}};
constexpr FbFormat BGR888_32{32, {0, 8}, {8, 8}, {16, 8}};
constexpr FbFormat RGB888_24{24, {16, 8}, {8, 8}, {0, 8}};
constexpr FbFormat RGB565{16, {11, 5}, {5, 6}, {0, 5}};
constexpr FbFormat RGB555{16, {10, 5}, {5, 5}, {0, 5}};

TEST(FbPixelValue, palette_colours_in_each_format_round_each_channel_to_its_width) {
  struct Case {
    const char* name;
    FbFormat format;
    std::uint32_t rgb, pixel;
  };
  const Case cases[] = {
      {"32 RGB", RGB888_32, 0x55FFFF, 0x0055FFFF},
      {"32 BGR", BGR888_32, 0xAA0000, 0x000000AA},
      {"32 BGR", BGR888_32, 0x0000AA, 0x00AA0000},
      {"24", RGB888_24, 0x5555FF, 0x5555FF},
      // 0xAA -> 21 of 31 and 42 of 63, 0x55 -> 10 of 31 and 21 of 63.
      {"565", RGB565, 0xAA5500, (21u << 11) | (21u << 5)},
      {"565", RGB565, 0x55FFFF, (10u << 11) | (63u << 5) | 31u},
      {"565", RGB565, 0xAAAAAA, (21u << 11) | (42u << 5) | 21u},
      {"555", RGB555, 0xFFFFFF, 0x7FFF},
      {"555", RGB555, 0x0000AA, 21u},
      {"any", RGB565, 0x000000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::fb_pixel_value(c.rgb, c.format), c.pixel) << c.name << std::hex << " 0x" << c.rgb;
  }
}

TEST(PlaceScreen, largest_whole_scale_that_fits_centred) {
  struct Case {
    int width, height;
    FbPlacement placed;
  };
  const Case cases[] = {
      {640, 480, {1, 0, 0}},      {800, 600, {1, 80, 60}},     {1024, 768, {1, 192, 144}},
      {1279, 959, {1, 319, 239}}, {1280, 960, {2, 0, 0}},      {1280, 1024, {2, 0, 32}},
      {1920, 1080, {2, 320, 60}}, {3840, 2160, {4, 640, 120}}, {639, 480, {0, 0, 0}},
      {640, 479, {0, 0, 0}},      {0, 0, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const FbPlacement p = platform::place_screen(c.width, c.height);
    EXPECT_EQ(p, c.placed) << c.width << " x " << c.height << ": scale " << p.scale << " at " << p.left << ","
                           << p.top;
  }
}

TEST(FramebufferProblem, formats_sizes_and_memory_it_cannot_take_are_named) {
  struct Case {
    FbGeometry geometry;
    std::size_t memory;
    const char* problem;  // a part of the reason, or "" when it fits
  };
  const Case cases[] = {
      {{640, 480, 640 * 4, RGB888_32}, 640 * 480 * 4, ""},
      {{800, 600, 800 * 2 + 64, RGB565}, (800 * 2 + 64) * 600, ""},
      {{640, 480, 640, {8, {0, 8}, {0, 8}, {0, 8}}}, 640 * 480, "8 bits per pixel"},
      {{640, 480, 640 * 4, {32, {28, 8}, {8, 8}, {0, 8}}}, 640 * 480 * 4, "channels"},
      {{320, 200, 320 * 4, RGB888_32}, 320 * 200 * 4, "320 x 200, smaller than 640 x 480"},
      {{640, 480, 639 * 3, RGB888_24}, 640 * 480 * 3, "memory"},
      {{640, 480, 640 * 3, RGB888_24}, 640 * 479 * 3, "memory"},
  };
  for (const Case& c : cases) {
    const std::string problem = platform::framebuffer_problem(c.geometry, c.memory);
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
  EXPECT_THROW(FramebufferDisplay(cases[2].geometry, {}), std::runtime_error);
}

// A framebuffer in memory with padded lines; what was never written holds FILL.
class MemoryFramebuffer {
 public:
  static constexpr std::uint8_t FILL = 0xEE;

  explicit MemoryFramebuffer(const FbGeometry& g)
      : geometry(g), bytes(g.line_length * static_cast<std::size_t>(g.height), FILL) {}

  // The palette index of the pixel at (x, y), or -1 when it is no palette colour.
  int index_at(int x, int y) const {
    const std::size_t n = geometry.format.bits_per_pixel / 8;
    std::uint32_t v = 0;
    const std::uint8_t* p =
        &bytes[static_cast<std::size_t>(y) * geometry.line_length + static_cast<std::size_t>(x) * n];
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    for (int c = 0; c < 16; ++c) {
      if (platform::fb_pixel_value(platform::VGA_PALETTE[static_cast<std::size_t>(c)], geometry.format) == v)
        return c;
    }
    return -1;
  }

  // Every pixel of the framebuffer against the screen scaled into it and black around it,
  // and every padding byte untouched; the first mismatch, or "".
  std::string compare(const Screen& s, const FbPlacement& p) const {
    for (int y = 0; y < geometry.height; ++y) {
      for (int x = 0; x < geometry.width; ++x) {
        const int sx = x - p.left, sy = y - p.top;
        const bool inside = sx >= 0 && sy >= 0 && sx < 640 * p.scale && sy < 480 * p.scale;
        const int want = inside ? s.at(sx / p.scale, sy / p.scale) : 0;
        const int got = index_at(x, y);
        if (got != want) {
          return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " + std::to_string(got) +
                 ", not " + std::to_string(want);
        }
      }
      const std::size_t row_end =
          static_cast<std::size_t>(geometry.width) * (geometry.format.bits_per_pixel / 8);
      for (std::size_t i = row_end; i < geometry.line_length; ++i) {
        if (bytes[static_cast<std::size_t>(y) * geometry.line_length + i] != FILL)
          return "padding of line " + std::to_string(y) + " written";
      }
    }
    return "";
  }

  std::span<std::uint8_t> span() { return bytes; }

  FbGeometry geometry;
  std::vector<std::uint8_t> bytes;
};

// A screen with every colour somewhere: a diagonal band of the 16 colours and a few dots.
std::unique_ptr<Screen> coloured_screen() {
  auto s = std::make_unique<Screen>();
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) s->at(x, y) = static_cast<std::uint8_t>(((x + y) / 37) % 16);
  }
  s->dirty.set();
  return s;
}

struct FormatCase {
  const char* name;
  FbGeometry geometry;
};

TEST(FramebufferDisplay, whole_picture_scaled_centred_on_black_in_each_format) {
  const FormatCase cases[] = {
      {"24 bpp 640 x 480", {640, 480, 640 * 3, RGB888_24}},
      {"16 bpp 800 x 600, padded lines", {800, 600, 800 * 2 + 48, RGB565}},
      {"32 bpp BGR 1280 x 1024, scale 2", {1280, 1024, 1280 * 4 + 16, BGR888_32}},
      {"15 bpp 1600 x 1000, scale 2", {1600, 1000, 1600 * 2, RGB555}},
  };
  const auto s = coloured_screen();
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFramebuffer fb(c.geometry);
    FramebufferDisplay display(c.geometry, fb.span());
    display.open();
    display.present(*s);
    EXPECT_EQ(fb.compare(*s, display.placement()), "");
  }
}

TEST(FramebufferDisplay, a_pass_copies_only_the_rows_that_changed) {
  const FbGeometry g{1280, 960, 1280 * 3, RGB888_24};  // scale 2
  MemoryFramebuffer fb(g);
  FramebufferDisplay display(g, fb.span());
  auto s = coloured_screen();
  display.open();
  display.present(*s);
  s->dirty.reset();
  const std::size_t after_first = display.bytes_written();

  // Marked changed but drawn the same (a needle erased and drawn again): nothing is copied.
  s->dirty[5] = s->dirty[1234] = true;
  display.present(*s);
  EXPECT_EQ(display.bytes_written(), after_first);

  // One pixel in one row of one cell: that row, scaled, and nothing else.
  const std::vector<std::uint8_t> before = fb.bytes;
  s->at(100, 200) = static_cast<std::uint8_t>((s->at(100, 200) + 1) % 16);
  s->dirty[(200 / 16) * 80 + 100 / 8] = true;
  display.present(*s);
  const std::size_t row_bytes = 8 * 2 * 3;
  EXPECT_EQ(display.bytes_written() - after_first, row_bytes * 2);
  EXPECT_EQ(fb.compare(*s, display.placement()), "");
  std::size_t bytes_changed = 0;
  for (std::size_t i = 0; i < before.size(); ++i) bytes_changed += before[i] != fb.bytes[i];
  EXPECT_LE(bytes_changed, 2u * 2 * 3);  // the pixel, twice each way
  EXPECT_GT(bytes_changed, 0u);
}

TEST(FramebufferDisplay, redraw_repaints_whole_after_another_console_drew_over_it) {
  const FbGeometry g{800, 600, 800 * 4, RGB888_32};
  MemoryFramebuffer fb(g);
  FramebufferDisplay display(g, fb.span());
  const auto s = coloured_screen();
  display.open();
  display.present(*s);
  s->dirty.reset();
  std::memset(fb.bytes.data(), 0x41, 800 * 4 * 300);  // somebody's text, over picture and border
  display.present(*s);                                // nothing changed on our screen: nothing drawn
  EXPECT_NE(fb.compare(*s, display.placement()), "");
  display.redraw(*s);
  EXPECT_EQ(fb.compare(*s, display.placement()), "");
}

TEST(ConsoleDisplay, refused_with_one_line_where_there_is_no_framebuffer_or_console) {
  EXPECT_EQ(platform::framebuffer_device_problem("/nonexistent/fb0"), "No such file or directory");
  EXPECT_EQ(platform::framebuffer_device_problem("/dev/null"), "not a framebuffer");
  // Not even opened: the path comes from the command line.
  EXPECT_EQ(platform::framebuffer_device_problem("/proc/self/exe"), "not a framebuffer");
  // The test runs on no virtual console.
  EXPECT_EQ(platform::virtual_console_fd(), -1);
  try {
    platform::ensure_console("/dev/fb0");
    FAIL() << "not refused";
  } catch (const platform::ProgramExit& e) {
    EXPECT_EQ(e.status, platform::EXIT_USAGE);
    EXPECT_NE(e.message.find("--display=console needs a Linux virtual console"), std::string::npos)
        << e.message;
  }
  platform::ConsoleDisplay display("/nonexistent/fb0", 0);
  try {
    display.open();
    FAIL() << "not refused";
  } catch (const platform::ProgramExit& e) {
    EXPECT_EQ(e.status, platform::EXIT_USAGE);
    EXPECT_NE(e.message.find("cannot show the graphics screen on the framebuffer /nonexistent/fb0 (No such"),
              std::string::npos)
        << e.message;
  }
}

}  // namespace
