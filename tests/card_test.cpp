// SPDX-License-Identifier: MIT
// Every card operation, as the exact port traffic it puts on the bus.
#include <gtest/gtest.h>

#include <qd3250/card.h>

#include "support/fake_bus.h"

using test::R;
using test::W;

namespace {

// The base is a global that outlives a test, so it is set before each one and put back afterwards.
// The fake bus is a member and is therefore in place before SetUp runs.
class CardTest : public ::testing::Test {
 protected:
  void SetUp() override { qd3250::base = 0x300; }
  void TearDown() override { qd3250::base = qd3250::DEFAULT_BASE; }
  test::ScopedFakeBus fake;
  std::vector<test::Access>& log() { return fake.bus.log; }
};

// Counter k has its data port at base + 2(k - 1) and its control port one above; the shared latch
// port is base + 8.
TEST_F(CardTest, port_map_at_default_base) {
  EXPECT_EQ(qd3250::data_port(1), 0x300);
  EXPECT_EQ(qd3250::control_port(1), 0x301);
  EXPECT_EQ(qd3250::data_port(4), 0x306);
  EXPECT_EQ(qd3250::control_port(4), 0x307);
  EXPECT_EQ(qd3250::latch_port(), 0x308);
}

TEST_F(CardTest, port_numbers_wrap_at_16_bits) {
  // The base is a signed 16-bit value, here -4. The control port of counter 3 is 0xFFFC + 5 =
  // 0x10001, which keeps its low 16 bits, 0x0001.
  qd3250::base = static_cast<std::int16_t>(0xFFFC);
  EXPECT_EQ(qd3250::control_port(3), 0x0001);
  EXPECT_EQ(qd3250::latch_port(), 0x0004);
}

TEST_F(CardTest, write_command_all_writes_four_control_ports_in_order) {
  qd3250::write_command_all(qd3250::QUAD_X2);
  EXPECT_EQ(log(), (std::vector{W(0x301, 0xC2), W(0x303, 0xC2), W(0x305, 0xC2), W(0x307, 0xC2)}));
}

TEST_F(CardTest, write_preset_sends_pointer_reset_then_low_byte_first_and_never_bits_24_to_31) {
  // Only 0x44, 0x00 and 0x00 are sent; the top byte 0xAB is dropped.
  qd3250::write_preset(1, 0xAB000044);
  EXPECT_EQ(log(), (std::vector{W(0x301, 0x01), W(0x300, 0x44), W(0x300, 0x00), W(0x300, 0x00)}));
}

TEST_F(CardTest, read_latched_assembles_least_significant_byte_first) {
  fake.bus.serve(0x302, {0x11, 0x55, 0xAA});
  EXPECT_EQ(qd3250::read_latched(2), 0xAA5511);
  EXPECT_EQ(log(), (std::vector{W(0x303, 0x01), R(0x302, 0x11), R(0x302, 0x55), R(0x302, 0xAA)}));
}

TEST_F(CardTest, read_latched_never_sets_bits_24_to_31) {
  fake.bus.serve(0x300, {0xFF, 0xFF, 0xFF});
  EXPECT_EQ(qd3250::read_latched(1), 0x00FFFFFF);
}

TEST_F(CardTest, latches_are_single_writes) {
  qd3250::hard_latch();
  qd3250::soft_latch(3);
  EXPECT_EQ(log(), (std::vector{W(0x308, 0x00), W(0x305, 0x02)}));
}

TEST_F(CardTest, check_counter_traffic_for_counter_1) {
  // The served bytes equal the pattern written to counter 1, so no byte is counted as wrong.
  fake.bus.serve(0x300, {0x11, 0x55, 0xAA});
  EXPECT_EQ(qd3250::check_counter(1), 0);
  EXPECT_EQ(log(), (std::vector{W(0x301, 0x01), W(0x300, 0x11), W(0x300, 0x55), W(0x300, 0xAA),
                                W(0x301, 0x08), W(0x301, 0x02), W(0x301, 0x01), R(0x300, 0x11),
                                R(0x300, 0x55), R(0x300, 0xAA)}));
}

TEST_F(CardTest, check_counter_counts_every_wrong_byte) {
  struct Case {
    int k;
    std::vector<qd3250::Byte> reads;
    int wrong;
  };
  // The first pattern byte depends on the counter, 0x22 for counter 2 and 0x44 for counter 4.
  // Checking goes on after a wrong byte, so three bad bytes give 3.
  for (const Case& c : {Case{1, {0xFF, 0xFF, 0xFF}, 3}, Case{4, {0x44, 0x55, 0x00}, 1},
                        Case{3, {0x00, 0x55, 0xAA}, 1}, Case{2, {0x22, 0x55, 0xAA}, 0}}) {
    fake.bus.serve(qd3250::data_port(c.k), c.reads);
    EXPECT_EQ(qd3250::check_counter(c.k), c.wrong) << "counter " << c.k;
  }
}

TEST_F(CardTest, a_changed_base_takes_effect_at_the_next_operation_and_is_claimed) {
  qd3250::write_command(1, qd3250::MASTER_RESET);
  // The assignment itself causes no traffic; the next command claims the new base and goes to
  // 0x311.
  qd3250::base = 0x310;
  qd3250::write_command(1, qd3250::MASTER_RESET);
  EXPECT_EQ(log(), (std::vector{W(0x301, 0x20), W(0x311, 0x20)}));
  EXPECT_EQ(fake.bus.claims, (std::vector<qd3250::Port>{0x300, 0x310}));
}

}  // namespace
