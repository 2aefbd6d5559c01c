// SPDX-License-Identifier: MIT
// The simulated counter card: four 24-bit quadrature counters behind nine ports, each driven
// by a shaft turning at a constant speed or following a speed profile. It is an ordinary port bus, so the
// programs and the card layer cannot tell it from the real card.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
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
  // Throws std::invalid_argument for a setting outside what parse_option takes.
  SimCard(const Config& config, Clock& time);
  ~SimCard() override;
  SimCard(const SimCard&) = delete;
  SimCard& operator=(const SimCard&) = delete;

  Byte in(Port port) override;
  void out(Port port, Byte value) override;

  // The device's own view, for tests; k = 1..4 (std::out_of_range otherwise). count() is the
  // live count at now_ns(); mode() is 1, 2 or 4 counts per encoder cycle.
  std::uint32_t count(int k) const;
  std::uint32_t latch(int k) const;
  std::uint32_t preset(int k) const;
  int pointer(int k) const;  // byte 0, 1 or 2 of the next data-port access
  int mode(int k) const;

 private:
  struct Device;  // the counters and their shafts
  std::unique_ptr<Device> device_;
};

// Why `config` is no card's (a setting outside what parse_option takes), or empty.
std::string config_error(const Config& config);

// Takes one option as its whole "--name=value" text into `config`. True when it was a valid
// --sim- option. False with a one-line `error` for a --sim- option that is unknown or has a
// bad value (the config is then unchanged), false with `error` empty for any other option.
bool parse_option(std::string_view option, Config& config, std::string& error);

}  // namespace qd3250::sim
