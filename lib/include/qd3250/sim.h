// SPDX-License-Identifier: MIT
// The simulated counter card: four 24-bit quadrature counters behind nine ports, each driven
// by a shaft turning at a constant speed or following a speed profile. It is an ordinary port bus, so the programs and
// the card layer cannot tell it from the real card.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <qd3250/clock.h>
#include <qd3250/port_bus.h>

namespace qd3250::sim {

inline constexpr int COUNTERS = 4;
inline constexpr int BYTES = 3;  // bytes per 24-bit register

inline constexpr Port DEFAULT_ADDRESS = DEFAULT_CARD_BASE;
inline constexpr std::int32_t DEFAULT_CPR = 1000;
inline constexpr std::int32_t MAX_CPR = 1'000'000;
inline constexpr double MAX_RPM = 100'000.0;
inline constexpr double MAX_PROFILE_SECONDS = 1'000'000.0;

// A shaft whose speed changes with the time since the card started (rpm, seconds).
struct Motion {
  enum class Kind { Constant, Ramp, Step, Sine, StopGo };
  Kind kind = Kind::Constant;  // Constant: the shaft turns at Config::rpm
  // Ramp and Step: r0, r1, seconds. Sine: mean, amplitude, period. StopGo: rpm, on, off.
  double a = 0;
  double b = 0;
  double c = 0;
};

// Arrays are indexed by counter - 1 (rpm[0] drives counter 1).
struct Config {
  Port address = DEFAULT_ADDRESS;
  std::int32_t cpr = DEFAULT_CPR;  // encoder cycles per revolution, every shaft
  // Four distinct speeds of both signs, so every needle of the dial visibly turns at 1000 cpr.
  // Resolved to 1e-6 rpm.
  std::array<double, COUNTERS> rpm = {12.0, -7.5, 30.0, 3.0};
  std::array<Motion, COUNTERS> motion{};  // a profile, in place of rpm, for some shafts
  // bad_byte[k - 1][b]: byte b of counter k's output latch reads with every bit inverted.
  std::array<std::array<bool, BYTES>, COUNTERS> bad_byte{};
};

class SimCard final : public PortBus {
 public:
  // The shafts start turning now: their positions are measured from this call's now_ns().
  SimCard(const Config& config, Clock& time);

  Byte in(Port port) override;
  void out(Port port, Byte value) override;

  // The device's own view, for tests; k = 1..4. count() is the live count at now_ns().
  std::uint32_t count(int k) const;
  std::uint32_t latch(int k) const { return counters_[index(k)].latch; }
  std::uint32_t preset(int k) const { return counters_[index(k)].preset; }
  int pointer(int k) const { return counters_[index(k)].pointer; }
  int mode(int k) const { return 1 << (2 - counters_[index(k)].edge_shift); }

 private:
  struct Counter {
    std::uint32_t count = 0;   // bits 0-23
    std::uint32_t preset = 0;  // bits 0-23
    std::uint32_t latch = 0;   // bits 0-23
    int pointer = 0;           // byte 0, 1 or 2 of the next data-port access
    int edge_shift = 2;        // one count per 2^edge_shift quadrature edges: x1 = 2, x4 = 0
    Byte invert[BYTES] = {};   // 0xFF for a faulty latch byte
    // Shaft position in edges: floor((t_ns * rate_num + rate_half) / rate_den), exact.
    std::int64_t rate_num = 0;
    std::int64_t rate_den = 2;
    std::int64_t rate_half = 1;
    std::int64_t seen_ns = 0;     // when the counter last looked at its shaft
    std::int64_t seen_edges = 0;  // where the shaft was then
    std::int64_t still_until_ns = 0;  // the shaft reaches its next edge then, not before
    // A speed profile: positions from its integral, in place of the rate above.
    Motion motion;
    long double edges_per_rev = 0;
    long double peak_edges_per_ns = 0;
  };

  static std::size_t index(int k) { return static_cast<std::size_t>(k - 1); }
  static std::int64_t edges_at(const Counter& c, std::int64_t t_ns);
  static std::uint32_t count_at(const Counter& c, std::int64_t edges);
  static std::int64_t next_edge_ns(const Counter& c, std::int64_t edges);
  static long double profile_edges(const Counter& c, std::int64_t t_ns);
  static std::int64_t profile_still_until_ns(const Counter& c, std::int64_t t_ns, long double position);
  void catch_up(Counter& c, std::int64_t t_ns);
  void command(Counter& c, Byte cmd);
  std::int64_t elapsed_ns() const { return time_.now_ns() - start_ns_; }

  Clock& time_;
  Port address_;
  std::int64_t start_ns_;
  std::array<Counter, COUNTERS> counters_;
};

// The process-wide settings that the --sim- options fill, for a card built from the options.
Config& config();

// Takes one option as its whole "--name=value" text into `config`. True when it was a valid
// --sim- option. False with a one-line `error` for a --sim- option that is unknown or has a
// bad value (the config is then unchanged), false with `error` empty for any other option.
bool parse_option(std::string_view option, Config& config, std::string& error);

}  // namespace qd3250::sim
