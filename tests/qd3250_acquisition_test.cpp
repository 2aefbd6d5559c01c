// SPDX-License-Identifier: MIT
// Acquisition and speed of qd3250: the tick-paced reading of the four counters, signed counts,
// the speed windows with their wrap correction, and the counter reset. Driven with a fake bus
// that serves the bytes of each reading and a virtual clock that moves only when slept on.
#include <memory>
#include <vector>

#include <qd3250/sim.h>

#include "qd3250_harness.h"

using namespace qd3250;
using namespace qd3250_demo;
using test::R;
using test::tick_ns;
using test::W;

namespace {

class AcquisitionTest : public test::Qd3250Test {
 protected:
  void SetUp() override {
    Qd3250Test::SetUp();
    fake.bus.fallback = 0x00;  // counters nobody serves read 0
  }
};

// The window length the speed is divided by: 9 ticks in minutes, stored as a float.
const double NINE_TICKS_IN_MINUTES = static_cast<double>(static_cast<float>(9.0 / 1092.0));

TEST_F(AcquisitionTest, counts_are_sign_extended_from_bit_23) {
  serve_count(1, 0xFFFFFF);
  serve_count(2, 0x800000);
  serve_count(3, 0x7FFFFF);
  serve_count(4, 0x001234);
  read_encoders();
  EXPECT_EQ(encoder1_pos, -1);
  EXPECT_EQ(encoder2_pos, -8388608);
  EXPECT_EQ(encoder3_pos, 8388607);
  EXPECT_EQ(encoder4_pos, 4660);
}

TEST_F(AcquisitionTest, a_reading_waits_for_the_tick_edge_then_latches_once_and_reads_1_to_4) {
  time.set_ns(tick_ns(5) + 1234);  // part-way through tick 5
  encoder2_pos = 77;
  serve_count(2, 0x000102);
  read_encoders();

  EXPECT_EQ(this_time, 6);
  EXPECT_EQ(time.now_ns(), tick_ns(6)) << "slept to the edge of tick 6, no further";
  EXPECT_EQ(fake.bus.log, (std::vector{W(0x308, 0x00),                                         //
                                       W(0x301, 0x01), R(0x300, 0), R(0x300, 0), R(0x300, 0),  //
                                       W(0x303, 0x01), R(0x302, 2), R(0x302, 1), R(0x302, 0),  //
                                       W(0x305, 0x01), R(0x304, 0), R(0x304, 0), R(0x304, 0),  //
                                       W(0x307, 0x01), R(0x306, 0), R(0x306, 0), R(0x306, 0)}));
  EXPECT_EQ(encoder2_oldpos, 77);
  EXPECT_EQ(encoder2_pos, 0x102);
}

TEST_F(AcquisitionTest, reset_zeroes_counters_then_counts_keeping_the_old_ones) {
  serve_count(1, 5);
  serve_count(4, 0xFFFFF0);
  read_encoders();
  fake.bus.log.clear();

  reset_encoders();
  EXPECT_EQ(fake.bus.log, (std::vector{W(0x301, 0x04), W(0x303, 0x04), W(0x305, 0x04), W(0x307, 0x04)}));
  EXPECT_EQ(encoder1_pos, 0);
  EXPECT_EQ(encoder1_oldpos, 5);
  EXPECT_EQ(encoder4_pos, 0);
  EXPECT_EQ(encoder4_oldpos, -16);

  read_encoders();
  EXPECT_EQ(encoder1_oldpos, 0);
  EXPECT_EQ(encoder4_oldpos, 0);
}

TEST_F(AcquisitionTest, window_stays_open_at_8_ticks_and_closes_at_9) {
  resolution = 500;  // x4: 2000 counts per revolution
  for (int reading = 1; reading <= 8; ++reading) {
    serve_count(1, 1000);
    read_encoders();
  }
  EXPECT_EQ(this_time, 8);
  EXPECT_EQ(last_time, 0);
  EXPECT_EQ(encoder1_speed, 0.0f) << "no window has closed yet";
  EXPECT_EQ(encoder1_timepos, 0);

  serve_count(1, 2000);
  read_encoders();
  EXPECT_EQ(last_time, 9);
  EXPECT_EQ(encoder1_timepos, 2000);
  // One revolution in 9 ticks: 1092/9 rpm, with the window length rounded to a float first
  // (a double window length would give 121.333336).
  EXPECT_EQ(encoder1_speed, static_cast<float>(2000.0 / (2000.0 * NINE_TICKS_IN_MINUTES)));
  EXPECT_EQ(encoder1_speed, 121.333328f);
  EXPECT_EQ(encoder2_speed, 0.0f) << "an encoder that did not move";
}

// Counts that passed between 8388607 and -8388608 are measured the short way round; the
// other cases of a jump of more than a quarter of the range are left as they are.
TEST_F(AcquisitionTest, wrap_correction_of_the_window_start) {
  struct Case {
    std::int32_t start, now, moved;
  };
  const Case cases[] = {
      {8388600, -8388600, 16},          // up through the wrap
      {-8388600, 8388600, -16},         // down through the wrap
      {-1000000, 3194304, 4194304},     // exactly a quarter: left
      {-1000000, 3194305, -12582911},   // start's top byte cleared
      {100, 5000000, 4999900},          // clearing changes nothing on a positive start
      {-8000000, -3000000, -11777216},  // start's top byte cleared
      {0, -4194305, 12582911},          // start's top byte set
      {-3000000, -8000000, -5000000},   // setting changes nothing on a negative start
      {1234, 1234, 0},
  };
  std::int32_t window = 0;
  for (const Case& c : cases) {
    resolution = 1;
    multiplier = 1;
    window += 100;
    time.set_ns(tick_ns(window + 8));
    last_time = window;
    encoder1_timepos = c.start;
    serve_count(1, static_cast<std::uint32_t>(c.now) & 0xFFFFFF);
    read_encoders();
    EXPECT_EQ(last_time, window + 9);
    EXPECT_FLOAT_EQ(encoder1_speed, static_cast<float>(c.moved * 1092.0 / 9.0))
        << "start " << c.start << ", now " << c.now;
  }
}

TEST_F(AcquisitionTest, a_tick_count_that_runs_backwards_closes_no_window_until_9_ticks_past) {
  resolution = 500;
  time.set_ns(tick_ns(100));
  last_time = 100;
  encoder1_speed = 7.5f;

  time.set_ns(tick_ns(50));  // the clock jumped back
  serve_count(1, 900);
  read_encoders();
  EXPECT_EQ(this_time, 51);
  EXPECT_EQ(last_time, 100);
  EXPECT_EQ(encoder1_speed, 7.5f);

  time.set_ns(tick_ns(107));
  read_encoders();
  EXPECT_EQ(last_time, 100) << "8 ticks past the window's start";
  EXPECT_EQ(encoder1_speed, 7.5f);

  serve_count(1, 2000);
  read_encoders();
  EXPECT_EQ(last_time, 109);
  EXPECT_EQ(encoder1_speed, 121.333328f);
}

// Without the restart the jump to 0 at the reset would be measured as a movement.
TEST_F(AcquisitionTest, reset_restarts_the_speed_window_at_the_next_reading) {
  resolution = 500;
  for (int reading = 1; reading <= 4; ++reading) {
    serve_count(1, 300000);
    read_encoders();
  }
  encoder1_speed = 33.0f;
  reset_encoders();

  serve_count(1, 10);  // tick 5: the window opens here
  read_encoders();
  EXPECT_EQ(last_time, 5);
  EXPECT_EQ(encoder1_timepos, 10);
  EXPECT_EQ(encoder1_speed, 33.0f) << "speeds hold until the new window closes";

  for (int reading = 6; reading <= 13; ++reading) {
    serve_count(1, 1000);
    read_encoders();
  }
  EXPECT_EQ(last_time, 5);
  EXPECT_EQ(encoder1_speed, 33.0f);

  serve_count(1, 2010);  // tick 14: one revolution since the window opened
  read_encoders();
  EXPECT_EQ(last_time, 14);
  EXPECT_EQ(encoder1_speed, 121.333328f);
}

TEST_F(AcquisitionTest, zero_counts_per_revolution_keeps_the_speeds_and_moves_the_window_on) {
  resolution = 0;
  encoder3_speed = 5.0f;
  time.set_ns(tick_ns(8));
  serve_count(3, 4000);
  read_encoders();
  EXPECT_EQ(encoder3_speed, 5.0f);
  EXPECT_EQ(last_time, 9);
  EXPECT_EQ(encoder3_timepos, 4000);
}

// The simulated card under the virtual clock: a shaft at 60 rpm reads as 60 rpm.
TEST_F(AcquisitionTest, speed_of_a_simulated_shaft_over_one_window) {
  qd3250::sim::Config config;
  config.cpr = 500;
  config.rpm = {60.0, -30.0, 0.0, 1000.0};
  qd3250::sim::SimCard card(config, time);
  platform::set_port_bus(&card);
  for (qd3250::Byte cmd : {qd3250::MASTER_RESET, qd3250::INPUT_MODE, qd3250::QUAD_X4})
    platform::write_command_all(cmd);
  resolution = 500;
  reset_encoders();

  for (int reading = 1; reading <= 10; ++reading) read_encoders();  // opens at 1, closes at 10
  EXPECT_EQ(last_time, 10);
  EXPECT_NEAR(encoder1_speed, 60.0, 0.2);
  EXPECT_NEAR(encoder2_speed, -30.0, 0.2);
  EXPECT_EQ(encoder3_speed, 0.0f);
  EXPECT_NEAR(encoder4_speed, 1000.0, 0.2);
  platform::set_port_bus(&fake.bus);
}

}  // namespace
