// SPDX-License-Identifier: MIT
// Every card operation, as the exact port traffic it puts on the bus: a Card's members, and the
// programs' free functions over their default card.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <qd3250/card.h>

#include "platform/card/card.h"
#include "support/fake_bus.h"

using test::R;
using test::W;

namespace {

// The tests run a card on a fake bus that logs each write and read, and compare that log, in
// order, with the exact traffic expected; bytes to be read are queued on the bus beforehand.
// Claims of ports go to a list of their own, so they never show in the log. The first fixture
// drives a Card directly. The second calls the free functions, which work through the scoped fake
// bus and the global platform::base, so that global is set before a test and put back after it.
static_assert(std::is_nothrow_move_constructible_v<qd3250::Card> && std::is_move_assignable_v<qd3250::Card>);
static_assert(!std::is_copy_constructible_v<qd3250::Card> && !std::is_copy_assignable_v<qd3250::Card>);

class CardTest : public ::testing::Test {
 protected:
  // Declared before the card, which takes it in its initializer: members are built in this order
  // and destroyed in reverse, so the bus outlives the card.
  test::FakeBus bus;
  qd3250::Card card{bus, 0x300};
  std::vector<test::Access>& log() { return bus.log; }
};

TEST_F(CardTest, port_map_at_default_base) {
  EXPECT_EQ(card.data_port(1), 0x300);
  EXPECT_EQ(card.control_port(1), 0x301);
  // Each counter has two adjacent ports, data then control: counter 4 is at 0x300 + 2 * 3 = 0x306.
  EXPECT_EQ(card.data_port(4), 0x306);
  EXPECT_EQ(card.control_port(4), 0x307);
  EXPECT_EQ(card.latch_port(), 0x308);
  // The highest base that fits: 0xFFF7 + 8 is exactly 0xFFFF.
  EXPECT_EQ(qd3250::Card(bus, 0xFFF7).latch_port(), 0xFFFF);
  EXPECT_TRUE(log().empty());
}

TEST_F(CardTest, write_command_all_writes_four_control_ports_in_order) {
  card.write_command_all(qd3250::QUAD_X2);
  EXPECT_EQ(log(), (std::vector{W(0x301, 0xC2), W(0x303, 0xC2), W(0x305, 0xC2), W(0x307, 0xC2)}));
}

TEST_F(CardTest, write_preset_sends_pointer_reset_then_low_byte_first_and_never_bits_24_to_31) {
  // The top byte 0xAB must vanish; only 0x44, 0x00 and 0x00 go to the data port.
  card.write_preset(1, 0xAB000044);
  EXPECT_EQ(log(), (std::vector{W(0x301, 0x01), W(0x300, 0x44), W(0x300, 0x00), W(0x300, 0x00)}));
}

TEST_F(CardTest, read_latched_assembles_least_significant_byte_first) {
  // Served in reading order, so 0x11 ends up lowest: 0x11 + (0x55 << 8) + (0xAA << 16) = 0xAA5511.
  bus.serve(0x302, {0x11, 0x55, 0xAA});
  EXPECT_EQ(card.read_latched(2), 0xAA5511);
  EXPECT_EQ(log(), (std::vector{W(0x303, 0x01), R(0x302, 0x11), R(0x302, 0x55), R(0x302, 0xAA)}));
}

TEST_F(CardTest, read_latched_never_sets_bits_24_to_31) {
  bus.serve(0x300, {0xFF, 0xFF, 0xFF});
  EXPECT_EQ(card.read_latched(1), 0x00FFFFFF);
}

TEST_F(CardTest, latches_are_single_writes) {
  card.hard_latch();
  card.soft_latch(3);
  EXPECT_EQ(log(), (std::vector{W(0x308, 0x00), W(0x305, 0x02)}));
}

TEST_F(CardTest, check_counter_traffic_for_counter_1) {
  bus.serve(0x300, {0x11, 0x55, 0xAA});
  EXPECT_EQ(card.check_counter(1), 0);
  // The pointer reset 0x01 comes twice, before the three writes and again before the three reads,
  // so both passes start at the low byte.
  EXPECT_EQ(log(),
            (std::vector{W(0x301, 0x01), W(0x300, 0x11), W(0x300, 0x55), W(0x300, 0xAA), W(0x301, 0x08),
                         W(0x301, 0x02), W(0x301, 0x01), R(0x300, 0x11), R(0x300, 0x55), R(0x300, 0xAA)}));
}

TEST_F(CardTest, check_counter_counts_every_wrong_byte) {
  struct Case {
    int k;
    std::vector<qd3250::Byte> reads;
    int wrong;
  };
  // The first pattern byte depends on the counter, k * 0x11, followed by 0x55 and 0xAA. Counter 3
  // therefore expects 0x33, and a 0x00 there counts as one wrong byte.
  for (const Case& c : {Case{1, {0xFF, 0xFF, 0xFF}, 3}, Case{4, {0x44, 0x55, 0x00}, 1},
                        Case{3, {0x00, 0x55, 0xAA}, 1}, Case{2, {0x22, 0x55, 0xAA}, 0}}) {
    bus.serve(card.data_port(c.k), c.reads);
    EXPECT_EQ(card.check_counter(c.k), c.wrong) << "counter " << c.k;
  }
}

TEST_F(CardTest, a_counter_off_the_card_is_refused_by_name_before_any_access) {
  // The other arguments are valid, so only k can cause the exception.
  const std::vector<std::function<void(int)>> takes_k = {
      [&](int k) { card.write_command(k, qd3250::MASTER_RESET); },
      [&](int k) { card.write_preset(k, 0x44); },
      [&](int k) { card.read_latched(k); },
      [&](int k) { card.soft_latch(k); },
      [&](int k) { card.check_counter(k); },
      [&](int k) { card.data_port(k); }};
  // The nearest values on either side of 1 to 4, and a negative one.
  for (int k : {0, 5, -1}) {
    for (const auto& call : takes_k) {
      try {
        call(k);
        ADD_FAILURE() << "counter " << k << " taken";
      } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()),
                  "counter " + std::to_string(k) + " is not on the card: its counters are 1 to 4");
      }
    }
  }
  // Still empty after all the refused calls, so k is checked before the first port access.
  EXPECT_TRUE(log().empty());
}

TEST_F(CardTest, a_base_whose_nine_ports_pass_0xffff_is_refused_naming_them) {
  try {
    // The constructor itself throws, as 0xFFF8 + 8 = 0x10000 is one past the last port.
    qd3250::Card wrapping(bus, 0xFFF8);
    ADD_FAILURE() << "base 0xFFF8 taken";
  } catch (const std::out_of_range& e) {
    EXPECT_EQ(std::string(e.what()),
              "no access to I/O ports 0xFFF8-0x10000: the card's nine ports would pass the "
              "last port 0xFFFF; use a base address of at most 0xFFF7");
  }
}

TEST_F(CardTest, two_cards_on_one_bus_each_claim_their_own_ports_before_every_operation) {
  qd3250::Card second(bus, 0x310);
  card.hard_latch();
  second.hard_latch();
  card.soft_latch(1);
  EXPECT_EQ(log(), (std::vector{W(0x308, 0x00), W(0x318, 0x00), W(0x301, 0x02)}));
  // One entry per operation, holding the card's base. 0x300 appears again because the first card
  // claims anew after the second has had its turn.
  EXPECT_EQ(bus.claims, (std::vector<qd3250::Port>{0x300, 0x310, 0x300}));
}

TEST(SignExtend24, bit_23_fills_bits_24_to_31_and_they_are_never_taken_from_the_raw_value) {
  struct Case {
    std::uint32_t raw;
    std::int32_t count;
  };
  // 0xAB000001 gives 1 because bit 23 is clear and the 0xAB is dropped; 0x01FFFFFF gives -1
  // because bit 23 is set.
  for (const Case& c : {Case{0xFFFFFF, -1}, Case{0x800000, -8388608}, Case{0x7FFFFF, 8388607},
                        Case{0x001234, 4660}, Case{0xAB000001, 1}, Case{0x01FFFFFF, -1}}) {
    EXPECT_EQ(qd3250::sign_extend_24(c.raw), c.count) << std::hex << c.raw;
  }
}

// ---- the programs' free functions ----

class DefaultCardTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::base = 0x300; }
  // The base is global and would otherwise carry over into later tests in the same process.
  void TearDown() override { platform::base = platform::DEFAULT_BASE; }
  test::ScopedFakeBus fake;
};

// Each free function makes exactly the accesses (and claims) of the member it stands for.
TEST_F(DefaultCardTest, each_operation_is_its_members_traffic) {
  struct Case {
    const char* name;
    std::function<void()> free;
    std::function<void(qd3250::Card&)> member;
  };
  const std::vector<Case> cases = {
      {"write_command", [] { platform::write_command(2, 0x20); },
       [](qd3250::Card& c) { c.write_command(2, 0x20); }},
      {"write_command_all", [] { platform::write_command_all(0xC1); },
       [](qd3250::Card& c) { c.write_command_all(0xC1); }},
      {"write_preset", [] { platform::write_preset(3, 0x123456); },
       [](qd3250::Card& c) { c.write_preset(3, 0x123456); }},
      {"read_latched", [] { platform::read_latched(4); }, [](qd3250::Card& c) { c.read_latched(4); }},
      {"hard_latch", [] { platform::hard_latch(); }, [](qd3250::Card& c) { c.hard_latch(); }},
      {"soft_latch", [] { platform::soft_latch(1); }, [](qd3250::Card& c) { c.soft_latch(1); }},
      {"check_counter", [] { platform::check_counter(2); }, [](qd3250::Card& c) { c.check_counter(2); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's bus serves all the cases, so traffic from the previous one must go before the
    // comparison.
    fake.bus.log.clear();
    fake.bus.claims.clear();
    c.free();
    test::FakeBus own;
    // Same base as SetUp gives the free functions, so the port numbers can match.
    qd3250::Card card(own, 0x300);
    c.member(card);
    EXPECT_EQ(fake.bus.log, own.log);
    EXPECT_EQ(fake.bus.claims, own.claims);
    // Two empty logs would also compare equal; this makes sure the operation did something.
    EXPECT_FALSE(own.log.empty());
  }
}

TEST_F(DefaultCardTest, a_changed_base_takes_effect_at_the_next_operation_and_is_claimed) {
  platform::write_command(1, qd3250::MASTER_RESET);
  platform::base = 0x310;
  platform::write_command(1, qd3250::MASTER_RESET);
  EXPECT_EQ(fake.bus.log, (std::vector{W(0x301, 0x20), W(0x311, 0x20)}));
  EXPECT_EQ(fake.bus.claims, (std::vector<qd3250::Port>{0x300, 0x310}));
}

TEST_F(DefaultCardTest, port_numbers_wrap_at_16_bits_and_such_a_base_is_refused_in_the_backends_words) {
  // The base is a signed 16-bit value, so 0xFFFC is stored as -4. The port functions wrap: 0xFFFC
  // + 5 gives 0x0001 and 0xFFFC + 8 gives 0x0004. An operation refuses the base instead of using
  // wrapped ports.
  platform::base = static_cast<std::int16_t>(0xFFFC);
  EXPECT_EQ(platform::control_port(3), 0x0001);
  EXPECT_EQ(platform::latch_port(), 0x0004);
  try {
    platform::hard_latch();
    ADD_FAILURE() << "base 0xFFFC taken";
  } catch (const std::out_of_range& e) {
    // Position 0 means the message starts with this text; what follows is left open.
    EXPECT_EQ(std::string(e.what()).find("no access to I/O ports 0xFFFC-0x10004"), 0u) << e.what();
  }
  EXPECT_TRUE(fake.bus.log.empty());
}

TEST(DefaultCard, with_no_bus_set_an_operation_says_so) {
  // A plain TEST without the fixture, so no fake bus is in place when the operation runs.
  EXPECT_THROW(platform::hard_latch(), qd3250::BackendError);
}

}  // namespace
