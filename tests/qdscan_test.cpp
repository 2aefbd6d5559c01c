// SPDX-License-Identifier: MIT
// The scanner's module on a fake bus: which bases it tests, how often each counter's presence
// test runs (a second time only where some bytes came back right), and what it makes of them.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include <qd3250/card.h>

#include "qdscan/qdscan.h"
#include "support/fake_bus.h"

namespace {

using Bases = std::vector<std::uint16_t>;

// How many presence tests reached counter k at `base`: one LOAD_COUNTER each.
int tests_of(const test::FakeBus& bus, qd3250::Port base, int k) {
  int n = 0;
  for (const test::Access& a : bus.log) {
    n += a == test::W(static_cast<qd3250::Port>(base + qd3250::control_offset(k)), qd3250::LOAD_COUNTER);
  }
  return n;
}

// Counter k's data port at 0x300 gives back its pattern, with the first byte wrong on the
// first `bad_tests` tests.
void serve(test::FakeBus& bus, int k, int bad_tests) {
  const qd3250::Port data = static_cast<qd3250::Port>(0x300 + qd3250::data_offset(k));
  for (int i = 0; i < 2; ++i) {
    const auto first = static_cast<qd3250::Byte>(i < bad_tests ? 0x00 : 0x11 * k);
    bus.serve(data, {first, 0x55, 0xAA});
  }
}

TEST(Qdscan, a_counter_with_some_bytes_right_is_tested_twice_and_nothing_else_is) {
  struct Case {
    const char* name;
    int bad_tests3;  // counter 3's first byte wrong on this many tests; -1: no card at all
    int passed;
    int fail3;
    int tests3;
  };
  const Case cases[] = {
      {"a card", 0, 4, 0, 1},
      {"a count moved on once (a turning encoder)", 1, 4, 0, 2},
      {"a faulty byte", 2, 3, 1, 2},
      {"nothing answers", -1, 0, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedFakeBus fake;
    for (int k = 1; k <= 4 && c.bad_tests3 >= 0; ++k) serve(fake.bus, k, k == 3 ? c.bad_tests3 : 0);
    qdscan::base = 0x300;
    EXPECT_EQ(qdscan::test(), c.passed);
    EXPECT_EQ(qdscan::fail3, c.fail3);
    EXPECT_EQ(tests_of(fake.bus, 0x300, 3), c.tests3);
    for (int k : {1, 2, 4}) EXPECT_EQ(tests_of(fake.bus, 0x300, k), 1) << "counter " << k;
  }
}

TEST(Qdscan, candidates_are_the_given_bases_in_order_once_else_the_usual_range) {
  Bases usual;
  for (unsigned b = 0x200; b <= 0x3F0; b += 0x10) usual.push_back(static_cast<std::uint16_t>(b));
  struct Case {
    const char* name;
    Bases given;
    Bases expected;
  };
  const Case cases[] = {
      {"none given", {}, usual},
      {"a range and bases, overlapping", {0x300, 0x310, 0x320, 0x310, 0x280}, {0x280, 0x300, 0x310, 0x320}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qdscan::given_bases = c.given;
    EXPECT_EQ(qdscan::candidates(), c.expected);
  }
  qdscan::given_bases.clear();
}

}  // namespace
