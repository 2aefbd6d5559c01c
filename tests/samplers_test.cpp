// SPDX-License-Identifier: MIT
// The two samplers as modules on a fake bus: the exact port traffic of their set-up and of a
// sample, what they print, and the key that ends them staying unread. Each whole `main` runs
// with standard input and output on pipes and a clock that only moves when a sample is taken.
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qd3250/card.h>
#include <qd3250/clock.h>
#include <qd3250/port_bus.h>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/scan.h"
#include "samplers/3250.h"
#include "samplers/quadpeek.h"
#include "support/fake_bus.h"
#include "support/setup_traffic.h"
#include "support/streams.h"

using test::Access;
using test::quadpeek_setup;
using test::R;
using test::W;

namespace {

constexpr std::int64_t MS = 1'000'000;
const std::string PROMPT = "Enter address of QD3250 card (hex): ";

// Ends a program's sampling loop from inside the bus.
struct Stop {};

// A fake bus that calls back after every read, so a test can act in the middle of the loop.
class SteppedBus : public test::FakeBus {
 public:
  std::function<void(int reads)> after_read;
  qd3250::Byte in(qd3250::Port port) override {
    const qd3250::Byte v = FakeBus::in(port);
    ++reads_;
    if (after_read) after_read(reads_);
    return v;
  }

 private:
  int reads_ = 0;
};

int bytes_waiting(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

std::vector<Access> operator+(std::vector<Access> a, const std::vector<Access>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Samplers : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::base = platform::DEFAULT_BASE;
    qd3250::set_clock(&time_);
    platform::set_port_bus(&bus_);
  }
  void TearDown() override {
    platform::set_port_bus(nullptr);
    qd3250::set_clock(nullptr);
    keys_.reset();
    platform::reset_console();
    platform::base = platform::DEFAULT_BASE;
  }

  // After the n-th read a key is typed, and the clock moves on so the next key test asks the
  // kernel again instead of trusting its last "no key".
  void press_key_after_read(int n) {
    bus_.after_read = [this, n](int reads) {
      if (reads != n) return;
      keys_->feed("k");
      time_.advance_ns(10 * MS);
    };
  }
  void stop_after_read(int n) {
    bus_.after_read = [n](int reads) {
      if (reads == n) throw Stop{};
    };
  }

  // Runs a program's main with `input` on standard input (which stays open for a key unless
  // `end_input`) and returns what it printed.
  std::string run(int (*program)(), const std::string& input, bool end_input = false) {
    keys_.reset();
    keys_.emplace(input, !end_input);
    test::StdoutCapture out;
    try {
      status_ = program();
    } catch (const Stop&) {
      status_ = -1;
    }
    return out.take();
  }
  std::string unread_input() {
    std::string bytes(static_cast<std::size_t>(bytes_waiting(STDIN_FILENO)), '\0');
    if (!bytes.empty()) {
      EXPECT_GT(read(STDIN_FILENO, bytes.data(), bytes.size()), 0);
    }
    return bytes;
  }

  SteppedBus bus_;
  qd3250::VirtualClock time_;
  int status_ = -2;
  std::optional<test::StdinText> keys_;  // standard input, open for keys unless ended
};

const std::vector<Access> SETUP_3250 = test::sampler3250_setup();

TEST_F(Samplers, sampler3250_sets_up_counter_1_in_nine_writes_and_samples_it_by_soft_latch) {
  bus_.serve(0x300, {0x44, 0x00, 0x00});
  press_key_after_read(3);
  const std::string printed = run(sampler3250::main, "");
  const std::vector<Access> sample = {W(0x301, 0x02), W(0x301, 0x01), R(0x300, 0x44), R(0x300, 0x00),
                                      R(0x300, 0x00)};
  EXPECT_EQ(bus_.log, SETUP_3250 + sample);
  // The line break comes first; the last sample has none after it.
  EXPECT_EQ(printed, "\n position =      44");
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(unread_input(), "k");
}

TEST_F(Samplers, sampler3250_prints_the_three_bytes_least_significant_first_in_a_field_of_eight) {
  struct Case {
    std::vector<qd3250::Byte> bytes;
    const char* line;
  };
  const Case cases[] = {
      {{0x11, 0x55, 0xAA}, "\n position =  AA5511"},
      {{0xFF, 0xFF, 0xFF}, "\n position =  FFFFFF"},  // one below zero
      {{0x00, 0x00, 0x00}, "\n position =       0"},
      {{0x0A, 0x00, 0x00}, "\n position =       A"},
  };
  for (const Case& c : cases) {
    bus_ = SteppedBus{};
    bus_.serve(0x300, c.bytes);
    press_key_after_read(3);
    EXPECT_EQ(run(sampler3250::main, ""), c.line);
    platform::reset_console();
  }
}

TEST_F(Samplers, sampler3250_with_a_key_already_waiting_sends_the_set_up_and_prints_nothing) {
  EXPECT_EQ(run(sampler3250::main, "k"), "");
  EXPECT_EQ(bus_.log, SETUP_3250);
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(unread_input(), "k");
}

TEST_F(Samplers, quadpeek_at_typed_base_310_sets_up_0x311_to_0x317_and_snapshots_through_0x318) {
  bus_.serve(0x310, {0x01, 0x00, 0x00});
  bus_.serve(0x312, {0x00, 0x02, 0x00});
  bus_.serve(0x314, {0x00, 0x00, 0x03});
  bus_.serve(0x316, {0xFF, 0xFF, 0xFF});
  // Where the console's cursor stood when each counter's first byte was read.
  std::vector<int> printed_at_counter;
  press_key_after_read(12);
  auto press_key = bus_.after_read;
  bus_.after_read = [&](int reads) {
    if (reads % 3 == 1) printed_at_counter.push_back(platform::console_cursor().column);
    press_key(reads);
  };

  const std::string printed = run(quadpeek::main, "310\n");

  const std::vector<Access> snapshot = {
      W(0x318, 0x00), W(0x311, 0x01), R(0x310, 0x01), R(0x310, 0x00), R(0x310, 0x00), W(0x313, 0x01),
      R(0x312, 0x00), R(0x312, 0x02), R(0x312, 0x00), W(0x315, 0x01), R(0x314, 0x00), R(0x314, 0x00),
      R(0x314, 0x03), W(0x317, 0x01), R(0x316, 0xFF), R(0x316, 0xFF), R(0x316, 0xFF)};
  EXPECT_EQ(bus_.log, quadpeek_setup(0x310) + snapshot);
  const std::string line = "pos1 =       1       pos2 =     200       pos3 =   30000       pos4 =  FFFFFF";
  EXPECT_EQ(line.size(), 77u);
  EXPECT_EQ(printed, PROMPT + "\n" + line);
  // Each counter's field is printed before the next counter is read.
  EXPECT_EQ(printed_at_counter, (std::vector{static_cast<int>(PROMPT.size()) + 1, 15, 36, 57}));
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(unread_input(), "k");
}

TEST_F(Samplers, quadpeek_takes_the_typed_base_as_16_bits_and_keeps_0x300_when_no_number_comes) {
  struct Case {
    const char* input;
    qd3250::Port base;
  };
  const Case cases[] = {
      {"0X310\n", 0x310},   {"\n\n  31a\n", 0x31A},               // empty lines are skipped
      {"12345\n", 0x2345},                                        // the low 16 bits
      {"-0x100\n", 0xFF00}, {"word\n", 0x300},      {"", 0x300},  // end of input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    platform::base = platform::DEFAULT_BASE;
    bus_ = SteppedBus{};
    stop_after_read(1);
    run(quadpeek::main, c.input, true);
    ASSERT_EQ(bus_.log.size(), 19u);  // set-up, latch, pointer reset, first read
    EXPECT_EQ(std::vector(bus_.log.begin(), bus_.log.begin() + 16), quadpeek_setup(c.base));
    EXPECT_EQ(bus_.log[16], W(static_cast<qd3250::Port>(c.base + 8), 0x00));
    platform::reset_console();
  }
}

TEST_F(Samplers, quadpeek_with_a_key_already_waiting_sends_the_set_up_and_prints_only_the_prompt) {
  EXPECT_EQ(run(quadpeek::main, "310\nk"), PROMPT);
  EXPECT_EQ(bus_.log, quadpeek_setup(0x310));
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(unread_input(), "k");
}

}  // namespace
