// SPDX-License-Identifier: MIT
// The simulated card, driven through a Card with a virtual clock and checked from the
// device's side.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <qd3250/card.h>
#include <qd3250/sim.h>

namespace {

constexpr std::int64_t NS_PER_S = 1'000'000'000;

// 60 rpm at 1000 cpr: 1000 cycles, 4000 edges a second on every shaft unless a test says so.
qd3250::sim::Config steady_config() {
  qd3250::sim::Config cfg;
  cfg.rpm = {60, 60, 60, 60};
  cfg.cpr = 1000;
  return cfg;
}

// Common ground for the card tests. The simulator and the Card share one virtual clock that moves
// just when a test advances it, so commands issued back to back land at the same instant and
// expected counts can be exact. Tests reach the device two ways: through `card`, as a program
// would, and through the SimCard reference for its registers.
class SimTest : public ::testing::Test {
 protected:
  // Builds the simulated card at the clock's present time, and a Card on it at 0x300.
  qd3250::sim::SimCard& install(const qd3250::sim::Config& cfg) {
    // A second call destroys the earlier SimCard, so references from earlier calls dangle; the
    // Card is rebuilt straight after because it still refers to the old device. The clock isn't
    // rewound: the new shafts start from wherever it stands.
    card_ = std::make_unique<qd3250::sim::SimCard>(cfg, clock);
    card.emplace(*card_, qd3250::DEFAULT_CARD_BASE);
    return *card_;
  }

  // The set-up every program does: MASTER_RESET, INPUT_MODE, QUAD_X4, RESET_COUNTER.
  void set_up_all() {
    // The order matters. MASTER_RESET stops counting and puts the mode back to x1, so it has to
    // come before INPUT_MODE and QUAD_X4. RESET_COUNTER comes last so that the count starts from
    // zero with the inputs already taken.
    for (std::uint8_t cmd :
         {qd3250::MASTER_RESET, qd3250::INPUT_MODE, qd3250::QUAD_X4, qd3250::RESET_COUNTER})
      card->write_command_all(cmd);
  }

  std::vector<std::int32_t> snapshot() {
    // One hard latch freezes the four counts together, so the reads that follow belong to one
    // instant. Without it they would return whatever was latched before.
    card->hard_latch();
    return {card->read_latched(1), card->read_latched(2), card->read_latched(3), card->read_latched(4)};
  }

  void advance_ms(std::int64_t ms) { clock.advance_ns(ms * 1'000'000); }

  // Declared ahead of card_ and card because members are destroyed in reverse order: the Card goes
  // first, then the device it talks to, then the clock the device reads.
  qd3250::VirtualClock clock{5 * NS_PER_S};  // not zero: shafts count from construction
  std::unique_ptr<qd3250::sim::SimCard> card_;
  std::optional<qd3250::Card> card;
};

TEST_F(SimTest, presence_check_pattern_passes_through_preset_count_and_latch) {
  qd3250::sim::SimCard& sim = install(qd3250::sim::Config{});
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(card->check_counter(k), 0) << "counter " << k;
    // The low byte differs for each counter, 0xAA5511 for the first to 0xAA5544 for the fourth, so
    // a value that reached the wrong counter would show.
    const std::uint32_t pattern = 0xAA5500u + 0x11u * static_cast<std::uint32_t>(k);
    EXPECT_EQ(sim.preset(k), pattern);
    EXPECT_EQ(sim.count(k), pattern);  // the clock has not moved
    EXPECT_EQ(sim.latch(k), pattern);
  }
}

// A counter takes its encoder's edges from INPUT_MODE on, until a master reset. Before its
// set-up it holds still: the presence check reads its pattern back even from fast shafts with
// the program held up between every two accesses (a loaded machine), and the set-up then
// counts from its RESET_COUNTER.
TEST_F(SimTest, a_counter_holds_still_until_its_set_up_takes_the_encoders_inputs) {
  // Every access a tenth of a second after the last.
  struct SlowBus final : qd3250::PortBus {
    SlowBus(qd3250::PortBus& b, qd3250::VirtualClock& c) : bus(b), clock(c) {}
    qd3250::Byte in(qd3250::Port port) override {
      clock.advance_ns(NS_PER_S / 10);
      return bus.in(port);
    }
    void out(qd3250::Port port, qd3250::Byte value) override {
      clock.advance_ns(NS_PER_S / 10);
      bus.out(port, value);
    }
    qd3250::PortBus& bus;
    qd3250::VirtualClock& clock;
  };
  qd3250::sim::Config cfg = steady_config();
  cfg.rpm = {6000, -6000, 600, 60};
  qd3250::sim::SimCard& sim = install(cfg);
  SlowBus slow(sim, clock);
  // A second Card on the same device, through the slow bus. The fixture's own `card` stays on the
  // direct bus, so the set-up below takes no virtual time and the count is exactly 0 right after
  // it.
  qd3250::Card held_up(slow, qd3250::DEFAULT_CARD_BASE);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(held_up.check_counter(k), 0) << "counter " << k;
  for (std::uint8_t cmd : {qd3250::MASTER_RESET, qd3250::INPUT_MODE, qd3250::QUAD_X4, qd3250::RESET_COUNTER})
    card->write_command_all(cmd);
  EXPECT_EQ(sim.count(1), 0u);
  advance_ms(100);
  EXPECT_EQ(sim.count(1), 40'000u) << "6000 rpm x 1000 cycles x 4 for a tenth of a second";
  // Counter 1 stands at 40,000 here, so the zero below shows both that the reset cleared it and
  // that the next tenth of a second added nothing.
  card->write_command(1, qd3250::MASTER_RESET);
  advance_ms(100);
  EXPECT_EQ(sim.count(1), 0u) << "a master reset stops the counting until INPUT_MODE";
}

// The clock never moves in this test, so a change in the count can come just from a port access.
// Writing the preset and reading the latch must leave it at 0; LOAD_COUNTER is what copies the
// preset across.
TEST_F(SimTest, data_port_traffic_never_touches_the_count) {
  qd3250::sim::SimCard& sim = install(steady_config());
  set_up_all();
  card->write_preset(2, 0x123456);
  EXPECT_EQ(sim.preset(2), 0x123456u);
  EXPECT_EQ(sim.count(2), 0u);
  EXPECT_EQ(card->read_latched(2), 0);
  EXPECT_EQ(sim.count(2), 0u);
  card->write_command(2, qd3250::LOAD_COUNTER);
  EXPECT_EQ(sim.count(2), 0x123456u);
  EXPECT_EQ(sim.preset(1), 0u) << "counters are independent";
}

TEST_F(SimTest, latch_stays_frozen_while_the_count_moves_until_the_next_latch) {
  qd3250::sim::SimCard& sim = install(steady_config());
  set_up_all();
  // At 4000 edges a second, 250 ms is 1000 counts. The latch taken here must still read 1000 after
  // another 250 ms, when the live count is 2000.
  advance_ms(250);
  card->soft_latch(1);
  advance_ms(250);
  EXPECT_EQ(sim.count(1), 2000u);
  EXPECT_EQ(card->read_latched(1), 1000);
  // Reading again gives the same value, so a read neither uses up the latch nor leaves the byte
  // pointer out of step.
  EXPECT_EQ(card->read_latched(1), 1000);
  card->soft_latch(1);
  EXPECT_EQ(card->read_latched(1), 2000);
  EXPECT_EQ(card->read_latched(2), 0) << "a soft latch reaches only its own counter";
}

TEST_F(SimTest, hard_latch_freezes_all_four_at_one_instant_whatever_byte_is_written) {
  qd3250::sim::Config cfg = steady_config();
  cfg.rpm = {60, -30, 15, 0};
  qd3250::sim::SimCard& sim = install(cfg);
  set_up_all();
  advance_ms(1000);
  // 0x308 is the latch port, eight above the base. Writing it directly rather than through
  // hard_latch() lets the test choose the byte.
  card->bus().out(0x308, 0x5A);
  advance_ms(1000);
  EXPECT_EQ(card->read_latched(1), 4000);
  // Counts are 24 bits wide and read_latched doesn't extend the sign: 2000 counts backwards from
  // zero reads as 0x1000000 - 2000, a positive number.
  EXPECT_EQ(card->read_latched(2), 0x1000000 - 2000);
  EXPECT_EQ(card->read_latched(3), 1000);
  EXPECT_EQ(card->read_latched(4), 0);
  EXPECT_EQ(sim.count(1), 8000u);
}

// One speed, resolution and mode, with the count expected after a second. Edges a second are rpm /
// 60 x cpr x 4; x2 counts half of them and x1 a quarter. For 30 rpm at 500 cpr in x1 that is 1000
// edges, so 250 counts.
struct RateCase {
  std::uint8_t mode_cmd;
  double rpm;
  std::int32_t cpr;
  // Already reduced to 24 bits, as the card would return it, so backward motion appears as
  // 0x1000000 minus the distance.
  std::int32_t after_one_second;
  int mode;
};

TEST_F(SimTest, counts_per_second_follow_rpm_cpr_and_quadrature_mode) {
  const RateCase cases[] = {
      {qd3250::QUAD_X4, 60, 1000, 4000, 4},
      {qd3250::QUAD_X2, 60, 1000, 2000, 2},
      {qd3250::QUAD_X1, 60, 1000, 1000, 1},
      {qd3250::QUAD_X4, 7.5, 1000, 500, 4},  // fractional speed
      {qd3250::QUAD_X4, 12, 1000, 800, 4},   // the default first shaft
      {qd3250::QUAD_X1, 30, 500, 250, 1},
      // 6666553333 edges: past 64 bits in the intermediate product, and 24-bit wrapped
      {qd3250::QUAD_X4, 99999.999999, 999983, 6666553333 % 0x1000000, 4},
      {qd3250::QUAD_X2, -60, 1000, 0x1000000 - 2000, 2},
      {qd3250::QUAD_X1, -0.5, 1200, 0x1000000 - 10, 1},
  };
  for (const RateCase& c : cases) {
    qd3250::sim::Config cfg = steady_config();
    cfg.rpm = {c.rpm, 0, 0, 0};
    cfg.cpr = c.cpr;
    // Each case gets a new card, so its shafts start at position zero although the clock keeps
    // running from case to case.
    qd3250::sim::SimCard& sim = install(cfg);
    card->write_command(1, qd3250::MASTER_RESET);
    card->write_command(1, qd3250::INPUT_MODE);
    // Must follow MASTER_RESET, which would put the mode back to x1.
    card->write_command(1, c.mode_cmd);
    advance_ms(1000);
    card->soft_latch(1);
    EXPECT_EQ(card->read_latched(1), c.after_one_second) << c.rpm << " rpm, " << c.cpr << " cpr";
    EXPECT_EQ(sim.mode(1), c.mode);
  }
}

TEST_F(SimTest, long_runs_stay_exact_without_drift) {
  // 7 rpm at 997 cpr: 465.266... edges a second, never a whole number until a minute is up.
  qd3250::sim::Config cfg = steady_config();
  cfg.rpm = {7, 7, 0, 0};
  cfg.cpr = 997;
  qd3250::sim::SimCard& sim = install(cfg);
  set_up_all();
  card->write_command(2, qd3250::QUAD_X1);  // polled far more often than it counts
  for (int i = 0; i < 60 * 18; ++i) {       // a minute of polling at about tick rate
    // The division truncates to 55,555,555 ns, so 1080 polls cover 59,999,999,400 ns, just short
    // of a minute.
    clock.advance_ns(NS_PER_S / 18);
    card->hard_latch();
  }
  // Adds the 600 ns lost to truncation, so the run lasts exactly 60 s and both totals are whole:
  // 27,916 edges in x4 and 6,979 counts in x1. Rounding carried over from poll to poll would show
  // as a difference here.
  clock.advance_ns(60 * NS_PER_S - 60 * 18 * (NS_PER_S / 18));
  EXPECT_EQ(sim.count(1), 7u * 997u * 4u);
  EXPECT_EQ(sim.count(2), 7u * 997u);
}

TEST_F(SimTest, latches_between_and_across_edges_hold_exactly_the_live_count) {
  // Latches far more often than edges, and at steps that land just before, on and after them:
  // every latch must hold what the shaft's position says at that instant.
  qd3250::sim::Config cfg = steady_config();
  // Very different edge spacings: 1.25 ms at 12 rpm, 2 ms at -7.5, 15 s at 0.001 and about 150 ns
  // at 99999. Slow shafts get many latches between edges, the fast one many edges between latches.
  cfg.rpm = {12, -7.5, 0.001, 99999};
  qd3250::sim::SimCard& sim = install(cfg);
  set_up_all();
  // The three middle steps sit one nanosecond either side of, and exactly on, the first shaft's
  // 1,250,000 ns edge spacing.
  for (std::int64_t step_ns : {1, 997, 1'249'999, 1'250'000, 1'250'001, 40'000'000}) {
    SCOPED_TRACE("step " + std::to_string(step_ns) + " ns");
    for (int i = 0; i < 400; ++i) {
      clock.advance_ns(step_ns);
      card->hard_latch();
      // The clock stands still between the latch and this comparison, so the two must be equal.
      // ASSERT stops at the first mismatch, since later steps build on the same run.
      for (int k = 1; k <= 4; ++k) ASSERT_EQ(sim.latch(k), sim.count(k)) << "counter " << k << " at " << i;
    }
  }
}

TEST_F(SimTest, negative_speed_counts_down_through_zero_to_0xFFFFFF) {
  qd3250::sim::Config cfg = steady_config();
  cfg.rpm = {-60, 0, 0, 0};  // one edge each 250 us
  install(cfg);
  set_up_all();
  clock.advance_ns(124'000);
  card->hard_latch();
  EXPECT_EQ(card->read_latched(1), 0) << "half an edge to go";
  // At 126 us the shaft has turned back 0.504 of an edge. Position rounds to the nearest edge, so
  // the count becomes -1, which is 0xFFFFFF in 24 bits; at 124 us, 0.496 still rounded to 0.
  clock.advance_ns(2'000);
  card->hard_latch();
  EXPECT_EQ(card->read_latched(1), 0xFFFFFF);
}

TEST_F(SimTest, mode_change_and_reset_mid_run_count_only_later_edges) {
  qd3250::sim::SimCard& sim = install(steady_config());
  set_up_all();
  advance_ms(500);
  // Changing the mode keeps the 2000 counts already made in x4; the next half second's 2000 edges
  // add 500 in x1.
  card->write_command_all(qd3250::QUAD_X1);
  advance_ms(500);
  EXPECT_EQ(sim.count(1), 2000u + 500u);
  // Clears the count but leaves the mode at x1, which the single count in the next millisecond
  // confirms.
  card->write_command_all(qd3250::RESET_COUNTER);
  EXPECT_EQ(sim.count(1), 0u);
  advance_ms(1);  // 4 edges: exactly one x1 count
  EXPECT_EQ(sim.count(1), 1u);
}

TEST_F(SimTest, master_reset_clears_everything_and_selects_x1) {
  qd3250::sim::SimCard& sim = install(steady_config());
  // Preset, count, latch and byte pointer are each made non-zero first, so that the zeros after
  // the reset mean something.
  card->write_preset(3, 0xABCDEF);
  card->write_command(3, qd3250::LOAD_COUNTER);
  card->soft_latch(3);
  card->bus().out(card->data_port(3), 0x77);  // pointer now at byte 1
  card->write_command(3, qd3250::MASTER_RESET);
  EXPECT_EQ(sim.count(3), 0u);
  EXPECT_EQ(sim.preset(3), 0u);
  EXPECT_EQ(sim.latch(3), 0u);
  EXPECT_EQ(sim.pointer(3), 0);
  EXPECT_EQ(sim.mode(3), 1);
}

TEST_F(SimTest, byte_pointer_steps_on_each_data_access_and_wraps_after_byte_2) {
  qd3250::sim::SimCard& sim = install(qd3250::sim::Config{});
  qd3250::PortBus& bus = card->bus();
  // The preset goes out low byte first: 0x11, 0x22, 0x33.
  card->write_preset(1, 0x332211);
  EXPECT_EQ(sim.pointer(1), 0) << "three writes wrap it back";
  bus.out(0x300, 0x44);  // a fourth write lands in bits 0-7 again
  EXPECT_EQ(sim.preset(1), 0x332244u);
  EXPECT_EQ(sim.pointer(1), 1);
  card->write_command(1, qd3250::LOAD_COUNTER);
  // The latch now holds 0x332244 and the pointer is still at 1, since neither command moves it.
  // The first read therefore returns the middle byte, 0x22, and the second 0x33, wrapping to 0.
  card->soft_latch(1);
  EXPECT_EQ(bus.in(0x300), 0x22) << "reads share the pointer with writes";
  EXPECT_EQ(bus.in(0x300), 0x33);
  card->write_command(1, qd3250::RESET_POINTER);
  EXPECT_EQ(bus.in(0x300), 0x44);
  EXPECT_EQ(bus.in(0x300), 0x22);
  // Two reads have left the pointer at 2. Neither the unknown byte nor INPUT_MODE may move it, so
  // the next read gives the top byte and wraps.
  card->write_command(1, 0x7E);  // not a command: ignored
  card->write_command(1, qd3250::INPUT_MODE);
  EXPECT_EQ(bus.in(0x300), 0x33);
  EXPECT_EQ(sim.pointer(1), 0);
}

TEST_F(SimTest, control_and_latch_ports_read_as_0xFF) {
  install(qd3250::sim::Config{});
  // Latches zero, so that a data byte reaching one of the ports below would read 0x00 and not
  // 0xFF.
  card->write_preset(1, 0);
  card->write_command(1, qd3250::LOAD_COUNTER);
  card->hard_latch();
  qd3250::PortBus& bus = card->bus();
  for (qd3250::Port port : std::initializer_list<qd3250::Port>{0x301, 0x303, 0x305, 0x307, 0x308})
    EXPECT_EQ(bus.in(port), 0xFF) << port;
}

TEST_F(SimTest, ports_outside_the_card_are_an_empty_bus) {
  qd3250::sim::SimCard& sim = install(qd3250::sim::Config{});
  qd3250::PortBus& bus = card->bus();
  // Includes the neighbours on either side of the card's nine ports, 0x300 to 0x308, where an
  // off-by-one in the address decoding would show.
  for (qd3250::Port port : std::initializer_list<qd3250::Port>{0x2FF, 0x309, 0x310, 0x000, 0xFFFF}) {
    bus.out(port, 0x08);
    bus.out(port, 0x11);
    EXPECT_EQ(bus.in(port), 0xFF) << port;
  }
  EXPECT_EQ(sim.preset(1), 0u);
  EXPECT_EQ(sim.pointer(1), 0);
  // A Card pointed where no device answers: its three bytes read back as 0xFF, and check_counter
  // returns 3.
  card.emplace(*card_, 0x280);
  EXPECT_EQ(card->check_counter(1), 3);
}

TEST_F(SimTest, moved_address_is_decoded_and_the_default_is_not) {
  qd3250::sim::Config cfg;
  std::string error;
  ASSERT_TRUE(qd3250::sim::parse_option("--sim-address=0x280", cfg, error));
  // The device now sits at 0x280, but install() still puts the Card at the default base, so the
  // first check must fail before the Card is moved.
  install(cfg);
  EXPECT_EQ(card->check_counter(1), 3);
  card.emplace(*card_, 0x280);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(card->check_counter(k), 0) << k;
}

TEST_F(SimTest, a_base_whose_ports_would_wrap_past_0xffff_is_refused_before_any_access) {
  qd3250::sim::Config cfg;
  // The card takes nine ports, base to base + 8, and 0xFFF7 + 8 is exactly 0xFFFF.
  cfg.address = 0xFFF7;
  qd3250::sim::SimCard& sim = install(cfg);
  card.emplace(*card_, 0xFFF7);
  EXPECT_EQ(card->check_counter(3), 0);  // the last base that fits: ports 0xFFF7-0xFFFF
  // 0xFFFC + 8 would wrap to 0x0004. The refused base also overlaps the device, being five above
  // 0xFFF7, which is counter 3's control port. Counter 3's latch must therefore still hold the
  // pattern from the check above.
  EXPECT_THROW(qd3250::Card(sim, 0xFFFC), std::out_of_range);
  EXPECT_EQ(sim.latch(3), 0xAA5533u) << "nothing written at 0x0000-0x0004";
}

TEST_F(SimTest, bad_bytes_read_inverted_and_only_there) {
  qd3250::sim::Config cfg;
  std::string error;
  // The option is counter, then byte, with counters numbered from 1 and bytes from 0 at the low
  // end.
  ASSERT_TRUE(qd3250::sim::parse_option("--sim-bad-byte=2:0", cfg, error));
  ASSERT_TRUE(qd3250::sim::parse_option("--sim-bad-byte=4:2", cfg, error));
  qd3250::sim::SimCard& sim = install(cfg);
  EXPECT_EQ(card->check_counter(1), 0);
  EXPECT_EQ(card->check_counter(2), 1);
  EXPECT_EQ(card->check_counter(4), 1);
  // Counter 2 holds 0xAA5522, and inverting its low byte turns 0x22 into 0xDD. For counter 4 the
  // top byte is faulted, so 0xAA becomes 0x55.
  EXPECT_EQ(card->read_latched(2), 0xAA55DD);
  EXPECT_EQ(card->read_latched(4), 0x555544);
  EXPECT_EQ(sim.latch(2), 0xAA5522u) << "the fault is on the way out, not in the latch";
}

// A four-counter snapshot over a running card reads the same counts the device holds.
TEST_F(SimTest, snapshot_through_the_card_layer_matches_the_device) {
  qd3250::sim::SimCard& sim = install(qd3250::sim::Config{});  // the lively defaults: 12, -7.5, 30, 3 rpm
  set_up_all();
  advance_ms(1500);
  const std::vector<std::int32_t> counts = snapshot();
  // At 1000 cpr in x4 the shafts make 800, -500, 2000 and 200 counts a second, taken over 1.5 s.
  // The expected values depend on the default speeds and resolution, so changing those defaults
  // means changing this line.
  EXPECT_EQ(counts, (std::vector<std::int32_t>{1200, 0x1000000 - 750, 3000, 300}));
  for (int k = 1; k <= 4; ++k)
    EXPECT_EQ(static_cast<std::uint32_t>(counts[static_cast<std::size_t>(k - 1)]), sim.count(k));
}

// Each profile's count after a number of seconds, against its speed integrated by hand:
// 1000 cpr in x4 is 4000 counts a revolution.
struct ProfileCase {
  const char* what;
  // The three numbers depend on the kind. A ramp goes from the first speed to the second over the
  // given seconds, and a step switches between them at that second. A sine has a mean speed, an
  // amplitude and a period; stop-go has a speed, a running time and a stopped time.
  qd3250::sim::Motion motion;
  double seconds;
  // Net turns, signed: motion backwards takes away from motion forwards, so a ramp from 60 to -60
  // rpm ends at 0.
  double revolutions;
};

TEST_F(SimTest, profile_counts_are_the_integral_of_their_speed) {
  using K = qd3250::sim::Motion::Kind;
  const double pi = 3.14159265358979323846;
  const ProfileCase cases[] = {
      {"ramp, halfway", {K::Ramp, 0, 60, 2}, 1.0, 0.25},  // t^2 / 4
      {"ramp, at its end", {K::Ramp, 0, 60, 2}, 2.0, 1.0},
      {"ramp, then held", {K::Ramp, 0, 60, 2}, 3.0, 2.0},
      {"ramp down through zero", {K::Ramp, 60, -60, 2}, 2.0, 0.0},
      {"step, before", {K::Step, 30, -60, 1}, 1.0, 0.5},
      {"step, back to zero", {K::Step, 30, -60, 1}, 1.5, 0.0},
      {"step, below zero", {K::Step, 30, -60, 1}, 2.0, -0.5},
      {"step at 0 s", {K::Step, 30, 120, 0}, 0.5, 1.0},
      {"sine, a quarter period", {K::Sine, 60, 30, 4}, 1.0, 1 + 1 / pi},
      {"sine, half a period", {K::Sine, 60, 30, 4}, 2.0, 2 + 2 / pi},
      {"sine, whole periods", {K::Sine, 60, 30, 4}, 400.0, 400},
      {"sine, turning back", {K::Sine, 0, 60, 2}, 1.0, 2 / pi},
      {"stop-go, running", {K::StopGo, 60, 1, 0.5}, 0.5, 0.5},
      {"stop-go, stopped", {K::StopGo, 60, 1, 0.5}, 1.5, 1.0},
      {"stop-go, second run", {K::StopGo, 60, 1, 0.5}, 2.0, 1.5},
      {"stop-go, many cycles", {K::StopGo, -60, 1, 0.5}, 3000.25, -2000.25},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.what);
    qd3250::sim::Config cfg = steady_config();
    cfg.motion[0] = c.motion;
    qd3250::sim::SimCard& sim = install(cfg);
    set_up_all();
    const auto ns = static_cast<std::int64_t>(c.seconds * 1e9 + 0.5);
    // Polled on the way, as the programs do: the shortcut between edges must miss none.
    for (int i = 1; i <= 100; ++i) {
      // The last of the hundred steps also takes the remainder of the division, so that the polls
      // add up to exactly `ns`.
      clock.advance_ns(ns / 100 + (i == 100 ? ns % 100 : 0));
      card->hard_latch();
    }
    // Rounds to the nearest edge, as the card does; floor(x + 0.5) also works below zero, where a
    // plain cast would round towards zero. A quarter of the sine's period gives (1 + 1/pi) x 4000
    // = 5273.24, so 5273.
    const auto expected = static_cast<std::int64_t>(std::floor(c.revolutions * 4000 + 0.5));
    // The mask wraps a negative count to 24 bits: half a turn back is -2000, or 0xFFF830.
    EXPECT_EQ(sim.latch(1), static_cast<std::uint32_t>(expected) & 0xFFFFFFu);
    EXPECT_EQ(sim.count(1), sim.latch(1));
    // No mask is needed: the longest case, 3000.25 s, gives 12,001,000 counts, still below 2^24.
    EXPECT_EQ(sim.count(2), static_cast<std::uint32_t>(c.seconds * 4000 + 0.5))
        << "shafts without a profile keep their --sim-rpm speed";
  }
}

TEST_F(SimTest, profile_latches_between_and_across_edges_hold_exactly_the_live_count) {
  using K = qd3250::sim::Motion::Kind;
  qd3250::sim::Config cfg = steady_config();
  // The run lasts about 1.3 s in total, long enough to pass the ramp's end at 0.5 s and the step
  // at 0.01 s, and to go through many sine periods and stop-go cycles.
  cfg.motion = {qd3250::sim::Motion{K::Ramp, -3000, 3000, 0.5}, qd3250::sim::Motion{K::Step, 0, -99999, 0.01},
                qd3250::sim::Motion{K::Sine, 5, 400, 0.05},
                qd3250::sim::Motion{K::StopGo, 700, 0.003, 0.002}};
  qd3250::sim::SimCard& sim = install(cfg);
  set_up_all();
  for (std::int64_t step_ns : {1, 997, 12'345, 250'001, 3'000'000}) {
    SCOPED_TRACE("step " + std::to_string(step_ns) + " ns");
    for (int i = 0; i < 400; ++i) {
      clock.advance_ns(step_ns);
      card->hard_latch();
      for (int k = 1; k <= 4; ++k) ASSERT_EQ(sim.latch(k), sim.count(k)) << "counter " << k << " at " << i;
    }
  }
}

// Three outcomes are told apart: accepted, refused with an error, and neither. The last is for
// arguments without the --sim- prefix, which parse_option turns down without an error.
struct OptionCase {
  const char* option;
  bool accepted;
  bool error_expected;
};

TEST(SimOptions, each_option_is_accepted_or_refused_with_one_line) {
  // Addresses are hexadecimal with or without 0x. Speeds are limited to 100000 rpm either way, and
  // for a sine the limit applies to the peak: 60000 + 40001 is refused although each number would
  // pass alone.
  const OptionCase cases[] = {
      {"--sim-address=300", true, false},
      {"--sim-address=0x2A8", true, false},
      {"--sim-address=FFF7", true, false},
      {"--sim-address=FFF8", false, true},  // its nine ports would pass 0xFFFF
      {"--sim-address=xyz", false, true},
      {"--sim-address=10000", false, true},
      {"--sim-address=", false, true},
      {"--sim-address", false, true},
      {"--sim-address=0x", false, true},
      {"--sim-address=-1", false, true},
      {"--sim-cpr=1", true, false},
      {"--sim-cpr=1000000", true, false},
      {"--sim-cpr=0", false, true},
      {"--sim-cpr=1000001", false, true},
      {"--sim-cpr=-5", false, true},
      {"--sim-cpr=12x", false, true},
      {"--sim-cpr=+5", false, true},
      {"--sim-rpm=10,-5,20,2.5", true, false},
      {"--sim-rpm=+1,.5,-0.25,100000", true, false},
      {"--sim-rpm=1,2", false, true},
      {"--sim-rpm=1,2,3,4,5", false, true},
      {"--sim-rpm=1,,3,4", false, true},
      {"--sim-rpm=1,2,3,4,", false, true},
      {"--sim-rpm=1, 2,3,4", false, true},
      {"--sim-rpm=1e3,2,3,4", false, true},
      {"--sim-rpm=inf,2,3,4", false, true},
      {"--sim-rpm=1.2.3,2,3,4", false, true},
      {"--sim-rpm=-,2,3,4", false, true},
      {"--sim-rpm=100001,2,3,4", false, true},
      {"--sim-bad-byte=1:0", true, false},
      {"--sim-bad-byte=4:2", true, false},
      {"--sim-bad-byte=5:0", false, true},
      {"--sim-bad-byte=0:1", false, true},
      {"--sim-bad-byte=1:3", false, true},
      {"--sim-bad-byte=12", false, true},
      {"--sim-motion=1:ramp:0:60:5", true, false},
      {"--sim-motion=4:step:-10:10.5:0", true, false},
      {"--sim-motion=2:sine:30:20:2.5", true, false},
      {"--sim-motion=3:stop-go:60:1:0", true, false},
      {"--sim-motion=3:sine:60000:40001:1", false, true},
      {"--sim-motion=1:ramp:0:60:0", false, true},
      {"--sim-motion=1:ramp:0:60", false, true},
      {"--sim-motion=1:ramp:0:60:5:1", false, true},
      {"--sim-motion=1:ramp:0:100001:5", false, true},
      {"--sim-motion=1:sine:1:1:-1", false, true},
      {"--sim-motion=1:stop-go:60:0:1", false, true},
      {"--sim-motion=1:step:1:2:1000001", false, true},
      {"--sim-motion=0:step:1:2:3", false, true},
      {"--sim-motion=5:step:1:2:3", false, true},
      {"--sim-motion=1:jog:1:2:3", false, true},
      {"--sim-motion=1:ramp:a:2:3", false, true},
      {"--sim-motion=ramp:0:60:5", false, true},
      {"--sim-motion=", false, true},
      {"--sim-speed=3", false, true},
      {"--card=sim", false, false},
      {"--trace=out.txt", false, false},
      {"sim-cpr=5", false, false},
  };
  for (const OptionCase& c : cases) {
    qd3250::sim::Config cfg;
    // Starts non-empty, so the cases that expect no error also prove that parse_option clears the
    // string.
    std::string error = "stale";
    EXPECT_EQ(qd3250::sim::parse_option(c.option, cfg, error), c.accepted) << c.option;
    EXPECT_EQ(!error.empty(), c.error_expected) << c.option << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.option;
  }
}

// The values an accepted option leaves, which the programs' run on the simulated card follows.
TEST(SimOptions, accepted_options_set_the_values_given) {
  qd3250::sim::Config cfg;
  std::string error;
  ASSERT_TRUE(qd3250::sim::parse_option("--sim-rpm=60,-30,0,120", cfg, error)) << error;
  ASSERT_TRUE(qd3250::sim::parse_option("--sim-cpr=100", cfg, error)) << error;
  ASSERT_TRUE(qd3250::sim::parse_option("--sim-address=0x2A8", cfg, error)) << error;
  EXPECT_EQ(cfg.rpm, (std::array<double, 4>{60, -30, 0, 120}));
  EXPECT_EQ(cfg.cpr, 100);
  EXPECT_EQ(cfg.address, 0x2A8);
}

TEST(SimOptions, values_land_in_the_config_and_bad_ones_leave_it_alone) {
  qd3250::sim::Config cfg;
  std::string error;
  ASSERT_TRUE(qd3250::sim::parse_option("--sim-address=2a8", cfg, error));
  ASSERT_TRUE(qd3250::sim::parse_option("--sim-cpr=360", cfg, error));
  ASSERT_TRUE(qd3250::sim::parse_option("--sim-rpm=10,-5,20,2.5", cfg, error));
  ASSERT_TRUE(qd3250::sim::parse_option("--sim-bad-byte=3:1", cfg, error));
  ASSERT_TRUE(qd3250::sim::parse_option("--sim-motion=2:stop-go:-30:1.5:0.25", cfg, error));
  // This and the next two are refused after good values are in place. Bad input must not reset or
  // partly overwrite them: the rpm list fails on its fourth item, yet the earlier speeds must
  // survive.
  EXPECT_FALSE(qd3250::sim::parse_option("--sim-motion=3:ramp:1:2:0", cfg, error));
  EXPECT_FALSE(qd3250::sim::parse_option("--sim-rpm=1,2,3,x", cfg, error));
  EXPECT_FALSE(qd3250::sim::parse_option("--sim-cpr=0", cfg, error));
  EXPECT_EQ(cfg.address, 0x2A8);
  EXPECT_EQ(cfg.cpr, 360);
  EXPECT_EQ(cfg.rpm, (std::array<double, 4>{10, -5, 20, 2.5}));
  // Config arrays are indexed from 0, so counter 3 is index 2; the byte number is used as given.
  EXPECT_TRUE(cfg.bad_byte[2][1]);
  EXPECT_FALSE(cfg.bad_byte[2][0]);
  EXPECT_EQ(cfg.motion[1].kind, qd3250::sim::Motion::Kind::StopGo);
  EXPECT_EQ(cfg.motion[1].a, -30);
  EXPECT_EQ(cfg.motion[1].b, 1.5);
  EXPECT_EQ(cfg.motion[1].c, 0.25);
  // Still the default kind, since counter 3's ramp over 0 s was refused.
  EXPECT_EQ(cfg.motion[2].kind, qd3250::sim::Motion::Kind::Constant);
}

TEST(SimOptions, rpm_error_names_the_form_expected) {
  qd3250::sim::Config cfg;
  std::string error;
  EXPECT_FALSE(qd3250::sim::parse_option("--sim-rpm=1,2", cfg, error));
  // Pins the message word for word, so rewording it in the parser means updating this test.
  EXPECT_EQ(error, "--sim-rpm needs four comma-separated speeds, e.g. --sim-rpm=10,-5,20,2.5");
}

TEST(SimCardConfig, a_setting_the_options_would_refuse_is_refused_by_the_card_too) {
  using Kind = qd3250::sim::Motion::Kind;
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*set)(qd3250::sim::Config&);
  };
  // A Config can be filled in without parse_option, so the constructor has to check it as well.
  // NaN needs care there: it compares false with everything, so a test for "below the minimum or
  // above the maximum" lets it through.
  const Case cases[] = {
      {"cpr 0", [](qd3250::sim::Config& c) { c.cpr = 0; }},
      {"rpm NaN", [](qd3250::sim::Config& c) { c.rpm[1] = std::nan(""); }},
      {"rpm 1e300", [](qd3250::sim::Config& c) { c.rpm[3] = 1e300; }},
      {"ramp over 0 s",
       [](qd3250::sim::Config& c) {
         c.motion[0] = {Kind::Ramp, 0, 60, 0};
       }},
      {"sine of NaN period",
       [](qd3250::sim::Config& c) {
         c.motion[2] = {Kind::Sine, 1, 1, std::nan("")};
       }},
      {"address 0xFFF8", [](qd3250::sim::Config& c) { c.address = 0xFFF8; }},
  };
  qd3250::VirtualClock clock;
  for (const Case& c : cases) {
    qd3250::sim::Config cfg;
    c.set(cfg);
    EXPECT_THROW(qd3250::sim::SimCard(cfg, clock), std::invalid_argument) << c.what;
  }
  // Counters are numbered 1 to 4, so 5 is refused.
  EXPECT_THROW(qd3250::sim::SimCard(qd3250::sim::Config{}, clock).count(5), std::out_of_range);
}

// Near the clock's last instant a shaft has passed 2^63 edges; a second still moves the count
// by a second's worth.
TEST(SimCardTime, a_second_at_the_end_of_time_counts_as_any_other) {
  using Kind = qd3250::sim::Motion::Kind;
  qd3250::sim::Config cfg;
  cfg.cpr = 1'000'000;
  cfg.rpm = {100'000, -100'000, 60, 0};
  // A step at 0 s to the same speed as shaft 1, so the same motion is computed through the profile
  // code and can be compared with the constant-speed result.
  cfg.motion[3] = {Kind::Step, 0, 100'000, 0};
  qd3250::VirtualClock clock;
  qd3250::sim::SimCard sim(cfg, clock);
  qd3250::Card card(sim);
  card.write_command_all(qd3250::MASTER_RESET);
  card.write_command_all(qd3250::INPUT_MODE);
  card.write_command_all(qd3250::QUAD_X4);
  // Leaves two seconds of range, so the one-second advance below still fits. By now the fast
  // shafts have passed about 6.1e19 edges, against 9.2e18 for 2^63.
  clock.advance_ns(INT64_MAX - 2 * NS_PER_S);
  card.hard_latch();
  const std::uint32_t before[] = {sim.latch(1), sim.latch(2), sim.latch(3), sim.latch(4)};
  clock.advance_ns(NS_PER_S);
  card.hard_latch();
  // Counts moved, as a signed 24-bit step.
  const auto moved = [&](int k) { return qd3250::sign_extend_24(sim.latch(k) - before[k - 1]); };
  // 100000 rpm x 1000000 cycles x 4 / 60 s: 6666666666.7 edges a second, 6111914.7 mod 2^24.
  EXPECT_NEAR(moved(1), 6111914.7, 1.0);
  // The tolerance of 1 is needed because the speed isn't a whole number of edges a second, so a
  // given second may hold one more or one fewer.
  EXPECT_NEAR(moved(2), -6111914.7, 1.0);
  EXPECT_EQ(moved(3), 4'000'000);
  // A profile's position is a long double there: a few edges either way.
  EXPECT_NEAR(moved(4), 6111914.7, 16.0);
}

TEST(VirtualClockSteps, a_step_back_or_past_the_last_instant_is_refused_and_changes_nothing) {
  qd3250::VirtualClock clock(-5);
  clock.advance_ns(INT64_MAX);  // from below zero, the whole range still fits
  EXPECT_EQ(clock.now_ns(), INT64_MAX - 5);
  // Five nanoseconds remain, so 6 must throw without moving the clock; the later advance of
  // exactly 5 is accepted and reaches INT64_MAX.
  EXPECT_THROW(clock.advance_ns(6), std::out_of_range);
  EXPECT_THROW(clock.advance_ns(-1), std::out_of_range);
  EXPECT_EQ(clock.now_ns(), INT64_MAX - 5);
  clock.advance_ns(5);
  clock.sleep_until_ns(0);  // a deadline already past leaves it
  EXPECT_EQ(clock.now_ns(), INT64_MAX);
}

}  // namespace
