// SPDX-License-Identifier: MIT
// The dial needles of qd3250: where a count puts the tip (offsets truncated towards zero),
// the drawing order of the four colours, and erasing an old needle completely.
#include <utility>

#include "qd3250_harness.h"

using namespace qd3250;
using namespace qd3250_demo;

namespace {

class NeedlesTest : public test::Qd3250Test {
 protected:
  void SetUp() override {
    Qd3250Test::SetUp();
    int driver = platform::VGA;
    int mode = platform::VGAHI;
    platform::initgraph(&driver, &mode, "");
  }

  static void all_at(std::int32_t count) {
    encoder1_pos = encoder2_pos = encoder3_pos = encoder4_pos = count;
  }

  // The lit pixel farthest from the dial's centre: the tip of the needles on a clear screen.
  static std::pair<int, int> tip() {
    std::pair<int, int> best{320, 240};
    long best_d = -1;
    for (int y = 0; y < platform::SCREEN_H; ++y) {
      for (int x = 0; x < platform::SCREEN_W; ++x) {
        const long d = (x - 320L) * (x - 320L) + (y - 240L) * (y - 240L);
        if (platform::screen().at(x, y) != 0 && d > best_d) {
          best_d = d;
          best = {x, y};
        }
      }
    }
    return best;
  }

  static int pixels_of(int colour) {
    int n = 0;
    for (auto p : platform::screen().pixels) n += p == colour;
    return n;
  }
};

TEST_F(NeedlesTest, needle_tip_for_a_count) {
  struct Case {
    std::int32_t resolution;
    std::int16_t multiplier;
    std::int32_t count;
    int x, y;
  };
  const Case cases[] = {
      {1000, 4, 0, 320, 440},                                // straight down
      {1000, 4, 1, 320, 439},                                // 199.9998 is cut to 199, 0.31 to 0
      {1000, 4, 500, 461, 381},                              // an eighth of a turn: (141, 141)
      {1000, 4, -500, 179, 381},  {1000, 4, 250, 396, 424},  // (76, 184)
      {1000, 4, 1000, 520, 240},                             // a quarter: right
      {1000, 4, 2000, 320, 40},                              // a half: up
      {1000, 4, 4000, 320, 440},  // sin is -2e-16 here: cut to 0, not rounded down to -1
      {1000, 4, -4000, 320, 440}, {1000, 1, 500, 320, 40},  // the multiplier counts: half a turn at x1
      {-1000, 4, 500, 179, 381},                            // a negative resolution turns the other way
      {0, 4, 1000, 320, 440},                               // no counts per revolution: rests straight down
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.resolution << " x" << c.multiplier << ", count " << c.count);
    platform::setgraphmode(platform::VGAHI);
    reset_state_for_tests();
    resolution = c.resolution;
    multiplier = c.multiplier;
    all_at(c.count);
    update_vectors();
    EXPECT_EQ(tip(), std::make_pair(c.x, c.y));
    EXPECT_EQ(platform::screen().at(c.x, c.y), 14) << "encoder 4 is drawn last";
    EXPECT_EQ(pixels_of(12) + pixels_of(9) + pixels_of(10), 0) << "one needle shows";
  }
}

TEST_F(NeedlesTest, moving_a_needle_leaves_none_of_its_colour_on_the_old_line) {
  resolution = 1000;     // x4: 4000 counts a turn
  encoder2_pos = 2000;   // up
  encoder3_pos = -1000;  // left
  encoder4_pos = 500;
  update_vectors();
  for (int y = 241; y <= 440; ++y) ASSERT_EQ(platform::screen().at(320, y), 12) << "y " << y;

  encoder1_oldpos = 0;
  encoder1_pos = 1000;  // a quarter turn: right
  encoder2_oldpos = 2000;
  encoder3_oldpos = -1000;
  encoder4_oldpos = 500;
  update_vectors();
  for (int y = 241; y <= 440; ++y) EXPECT_EQ(platform::screen().at(320, y), 0) << "y " << y;
  for (int x = 321; x <= 520; ++x) EXPECT_EQ(platform::screen().at(x, 240), 12) << "x " << x;
  for (int y = 40; y < 240; ++y) EXPECT_EQ(platform::screen().at(320, y), 9) << "needle 2 put back, y " << y;
  EXPECT_EQ(platform::screen().at(320, 240), 14) << "the centre shows the last needle drawn";
}

}  // namespace
