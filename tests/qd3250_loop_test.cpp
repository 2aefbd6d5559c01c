// SPDX-License-Identifier: MIT
// The main loop of qd3250: the twelve readouts, the M, R and quit keys, one key per pass, and
// the exit statuses. Each test runs qd3250_demo::main whole on a fake card under a virtual clock,
// with the resolution typed on standard input and keys pushed as a display would.
#include <string>
#include <vector>

#include "qd3250_harness.h"

using namespace qd3250;
using namespace qd3250_demo;
using test::W;

namespace {

// Sits between the program and the fake card: counts the passes by their latch writes, notes
// the multiplier digit each pass finds on screen, and presses a quit key at a chosen pass.
class PassWatch : public qd3250::PortBus {
 public:
  explicit PassWatch(test::FakeBus& card) : card_(card) {}
  qd3250::Byte in(qd3250::Port port) override { return card_.in(port); }
  void out(qd3250::Port port, qd3250::Byte value) override {
    card_.out(port, value);
    if (port != 0x308) return;
    ++passes;
    digits += test::screen_text(28, 3, 1);
    if (passes == quit_at) platform::push_key('q');
  }

  int quit_at = 0;
  int passes = 0;
  std::string digits;

 private:
  test::FakeBus& card_;
};

class LoopTest : public test::Qd3250Test {
 protected:
  void SetUp() override {
    Qd3250Test::SetUp();
    fake.bus.fallback = 0x00;
    platform::set_port_bus(&watch);
  }

  // Runs the program with `resolution_typed` at the prompt and `keys` waiting from the start;
  // notes the keys still waiting at its end.
  int run(const std::string& resolution_typed = "1000", const std::vector<int>& keys = {}) {
    test::StdinText input(resolution_typed + "\n");
    test::StdoutCapture out;
    for (int key : keys) platform::push_key(key);
    const int status = qd3250_demo::main();
    init_accesses = 4 * 10 + 16;
    keys_left.clear();
    while (platform::kbhit()) keys_left.push_back(platform::getch());
    return status;
  }

  // Command bytes written after start-up, without the pointer resets of the reads.
  std::vector<test::Access> commands_after_start_up() const {
    std::vector<test::Access> out;
    for (const test::Access& a : writes_from(init_accesses)) {
      if (a.port != 0x308 && a.value != qd3250::RESET_POINTER) out.push_back(a);
    }
    return out;
  }

  static std::vector<test::Access> to_all(qd3250::Byte cmd) {
    return {W(0x301, cmd), W(0x303, cmd), W(0x305, cmd), W(0x307, cmd)};
  }

  PassWatch watch{fake.bus};
  std::size_t init_accesses = 0;
  std::vector<int> keys_left;
};

TEST_F(LoopTest, readouts_of_count_angle_and_speed_for_each_encoder) {
  struct Run {
    std::int32_t resolution;
    std::int32_t counts[4];
    const char* count_text[4];
    const char* angle_text[4];
  };
  const Run runs[] = {
      {1000,
       {1000, 3999, 4000, -1},
       {"       1000", "       3999", "       4000", "         -1"},
       {"  90.00 deg", " 359.91 deg", "   0.00 deg", "  -0.09 deg"}},
      {1000,
       {-3999, -4001, -8388608, 0},
       {"      -3999", "      -4001", "   -8388608", "          0"},
       {"-359.91 deg", "  -0.09 deg", " -54.72 deg", "   0.00 deg"}},
      // A negative resolution turns the readout the other way.
      {-1000,
       {1000, -1000, 1, 2000},
       {"       1000", "      -1000", "          1", "       2000"},
       {" -90.00 deg", "  90.00 deg", "  -0.09 deg", "-180.00 deg"}},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.resolution);
    reset_state_for_tests();
    answer_presence_test();
    for (int k = 1; k <= 4; ++k) serve_count(k, static_cast<std::uint32_t>(r.counts[k - 1]) & 0xFFFFFF);
    ASSERT_EQ(run(std::to_string(r.resolution), {'q'}), 0);
    for (int n = 1; n <= 4; ++n) {
      EXPECT_EQ(test::screen_text(1, 4 * n + 7, 13), std::string(" ") + r.count_text[n - 1] + " ");
      EXPECT_EQ(test::screen_text(2, 4 * n + 8, 11), r.angle_text[n - 1]);
      EXPECT_EQ(test::screen_text(2, 4 * n + 9, 11), "    0.0 RPM");
    }
  }
}

TEST_F(LoopTest, speed_readout_after_the_first_window_closes) {
  answer_presence_test();
  for (int pass = 1; pass <= 9; ++pass) serve_count(1, 0);
  serve_count(1, 2000);  // pass 10: one revolution in the 9 ticks since the window opened
  watch.quit_at = 10;
  ASSERT_EQ(run("500"), 0);
  EXPECT_EQ(test::screen_text(2, 13, 11), "  121.3 RPM");
  EXPECT_EQ(test::screen_text(2, 17, 11), "    0.0 RPM");
}

TEST_F(LoopTest, m_steps_the_multiplier_4_1_2_4_with_one_mode_command_each) {
  answer_presence_test();
  watch.quit_at = 4;
  ASSERT_EQ(run("1000", {'m', 'm', 'M'}), 0);

  EXPECT_EQ(watch.digits, "4124") << "the digit each pass found at column 28, row 3";
  std::vector<test::Access> expected;
  for (qd3250::Byte mode : {qd3250::QUAD_X1, qd3250::QUAD_X2, qd3250::QUAD_X4}) {
    for (const auto& a : to_all(qd3250::RESET_COUNTER)) expected.push_back(a);
    for (const auto& a : to_all(mode)) expected.push_back(a);
  }
  EXPECT_EQ(commands_after_start_up(), expected);
  EXPECT_EQ(multiplier, 4);
  EXPECT_EQ(test::screen_text(1, 3, 30), "(M) toggle multiplier  M = 4  ");
}

TEST_F(LoopTest, r_zeroes_the_counters_and_counts_and_keeps_the_multiplier) {
  answer_presence_test();
  serve_count(1, 500);
  serve_count(1, 0);                      // the card after the reset
  ASSERT_EQ(run("1000", {'r', 'q'}), 0);  // the second key waits for the next pass
  EXPECT_EQ(watch.passes, 2);
  EXPECT_EQ(commands_after_start_up(), to_all(qd3250::RESET_COUNTER));
  EXPECT_EQ(watch.digits, "44");
  EXPECT_EQ(test::screen_text(2, 11, 11), "          0");
}

TEST_F(LoopTest, every_other_key_quits_after_its_pass_and_leaves_the_next_key_waiting) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    std::vector<int> left_waiting;
  };
  const Case cases[] = {
      {"Esc", {27}, {}},
      {"q", {'q'}, {}},
      {"space", {' '}, {}},
      {"Enter", {13}, {}},
      {"digit", {'4'}, {}},
      {"arrow up", {0, 72}, {72}},
      {"q then m", {'q', 'm'}, {'m'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_state_for_tests();
    answer_presence_test();
    watch.passes = 0;
    EXPECT_EQ(run("1000", c.keys), 0);
    EXPECT_EQ(watch.passes, 1);
    EXPECT_FALSE(platform::graphics_active()) << "graphics closed";
    EXPECT_EQ(keys_left, c.left_waiting);
  }
}

TEST_F(LoopTest, card_failing_twice_ends_with_status_1_before_any_readout) {
  test::FakeBus no_card;  // every byte reads 0xFF
  platform::set_port_bus(&no_card);
  test::StdinText input("1000\n310\n");
  test::StdoutCapture out;
  EXPECT_EQ(qd3250_demo::main(), 1);
  EXPECT_EQ(out.take().find("deg"), std::string::npos);
  for (const test::Access& a : no_card.log) EXPECT_NE(a.port, 0x308) << "no reading was taken";
  EXPECT_FALSE(platform::graphics_active());
}

}  // namespace
