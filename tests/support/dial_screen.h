// SPDX-License-Identifier: MIT
// The graphics layer's own screen with the dial's circle, the title and a label drawn, for the
// tests of the displays that show it as pixels; needles are drawn as the program draws them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "platform/display/choose.h"
#include "platform/graphics/graphics.h"

namespace test {

class DialScreen : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    platform::set_display_options({"none", "", {}});
    int driver = platform::VGA, mode = platform::VGAHI;
    platform::initgraph(&driver, &mode, nullptr);
    platform::setgraphmode(platform::VGAHI);
    platform::circle(320, 240, 202);
    const char* title = "Veltramark Corp.  QD3250 demo";
    for (int col = 1; *title != '\0'; ++col, ++title) platform::graphics_put_char(col, 1, *title);
    platform::setcolor(12);
    platform::outtextxy(5, 159, "Encoder 1:");
  }
  void TearDown() override { platform::closegraph(); }
  // Not const: the tests mark its cells dirty and clean.
  static platform::Screen& drawn() { return const_cast<platform::Screen&>(platform::screen()); }
  // A needle from the dial's centre, `turn` radians round.
  static void needle(int colour, double turn) {
    platform::setcolor(colour);
    platform::moveto(320, 240);
    platform::linerel(static_cast<int>(std::sin(turn) * 200.0), static_cast<int>(std::cos(turn) * 200.0));
  }
};

}  // namespace test
