// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>

#include <qd3250/sim.h>

namespace qd3250::sim {

namespace {

constexpr std::uint32_t MASK_24 = 0xFFFFFF;
constexpr Byte EMPTY_BUS = 0xFF;  // nothing drives the lines
constexpr std::uint16_t LATCH_OFFSET = 0x08;

// The card's own command table, written from the device's side rather than shared with the
// card layer, so a wrong byte on either side shows up in the tests.
constexpr Byte MASTER_RESET = 0x20;
constexpr Byte INPUT_MODE = 0x68;
constexpr Byte QUAD_X1 = 0xC1;
constexpr Byte QUAD_X2 = 0xC2;
constexpr Byte QUAD_X4 = 0xC3;
constexpr Byte RESET_COUNTER = 0x04;
constexpr Byte RESET_POINTER = 0x01;
constexpr Byte LOAD_COUNTER = 0x08;
constexpr Byte LATCH_COUNTER = 0x02;

constexpr int EDGES_PER_CYCLE = 4;
constexpr std::int64_t MICRO_PER_RPM = 1'000'000;
constexpr std::int64_t NS_PER_MINUTE = 60'000'000'000;

// One past byte 2 is byte 0 again, so a fourth access reaches bits 0-7.
int next_pointer(int pointer) { return pointer == BYTES - 1 ? 0 : pointer + 1; }

template <typename Int>
Int floor_div(Int x, Int d) {  // d > 0
  const Int q = x / d;
  return (x % d != 0 && x < 0) ? q - 1 : q;
}

constexpr long double NS_PER_S = 1e9L;
constexpr long double SECONDS_PER_MINUTE = 60.0L;

// Revolutions the shaft has turned `t_s` seconds after the start: the integral of the
// profile's speed in closed form, so it does not drift however often it is asked.
long double revolutions(const Motion& m, double rpm, long double t_s) {
  const long double a = m.a;
  const long double b = m.b;
  const long double c = m.c;
  long double rev_minutes = 0;  // rpm x seconds
  switch (m.kind) {
    case Motion::Kind::Constant:
      rev_minutes = rpm * t_s;
      break;
    case Motion::Kind::Ramp:  // a to b over c seconds, then b
      rev_minutes = t_s < c ? a * t_s + (b - a) * t_s * t_s / (2 * c) : (a + b) * c / 2 + b * (t_s - c);
      break;
    case Motion::Kind::Step:  // a, then b from c seconds on
      rev_minutes = t_s < c ? a * t_s : a * c + b * (t_s - c);
      break;
    case Motion::Kind::Sine: {  // a + b sin(2 pi t / c); the phase taken within one period
      const long double phase = 2 * std::numbers::pi_v<long double> * std::fmod(t_s, c) / c;
      rev_minutes = a * t_s + b * c / (2 * std::numbers::pi_v<long double>)*(1 - std::cos(phase));
      break;
    }
    case Motion::Kind::StopGo: {  // a for b seconds, still for c seconds, again and again
      const long double cycles = std::floor(t_s / (b + c));
      const long double into = t_s - cycles * (b + c);
      rev_minutes = a * (cycles * b + std::min(into, b));
      break;
    }
  }
  return rev_minutes / SECONDS_PER_MINUTE;
}

// The largest |speed| the profile reaches, rpm.
double peak_rpm(const Motion& m, double rpm) {
  switch (m.kind) {
    case Motion::Kind::Constant:
      return std::fabs(rpm);
    case Motion::Kind::Ramp:
    case Motion::Kind::Step:
      return std::max(std::fabs(m.a), std::fabs(m.b));
    case Motion::Kind::Sine:
      return std::fabs(m.a) + std::fabs(m.b);
    case Motion::Kind::StopGo:
      return std::fabs(m.a);
  }
  return 0;
}

// The edge a position has reached, modulo 2^64: past 2^63 edges (a fast shaft after
// centuries) the count, which keeps 24 bits, still moves on rightly.
std::int64_t whole_edges(long double position) {
  constexpr long double TWO_64 = 18446744073709551616.0L;
  long double edges = std::fmod(std::floor(position), TWO_64);
  if (!std::isfinite(edges)) return 0;
  if (edges < 0) edges += TWO_64;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(edges));
}

}  // namespace

struct SimCard::Device {
  struct Counter {
    std::uint32_t count = 0;   // bits 0-23
    std::uint32_t preset = 0;  // bits 0-23
    std::uint32_t latch = 0;   // bits 0-23
    int pointer = 0;           // byte 0, 1 or 2 of the next data-port access
    int edge_shift = 2;        // one count per 2^edge_shift quadrature edges: x1 = 2, x4 = 0
    // The encoder's inputs are taken from INPUT_MODE on, until a master reset: before its
    // set-up the counter holds still, so the presence check reads back what it wrote however
    // fast the shaft turns and however long the program is held up between its accesses.
    bool inputs = false;
    Byte invert[BYTES] = {};  // 0xFF for a faulty latch byte
    // Shaft position in edges: floor((t_ns * rate_num + rate_half) / rate_den), exact.
    std::int64_t rate_num = 0;
    std::int64_t rate_den = 2;
    std::int64_t rate_half = 1;
    std::int64_t seen_ns = 0;         // when the counter last looked at its shaft
    std::int64_t seen_edges = 0;      // where the shaft was then
    std::int64_t still_until_ns = 0;  // the shaft reaches its next edge then, not before
    // A speed profile: positions from its integral, in place of the rate above.
    Motion motion;
    long double edges_per_rev = 0;
    long double peak_edges_per_ns = 0;
  };

  Device(const Config& config, Clock& time);

  static std::int64_t edges_at(const Counter& c, std::int64_t t_ns);
  static std::uint32_t count_at(const Counter& c, std::int64_t edges);
  static std::int64_t next_edge_ns(const Counter& c, std::int64_t edges);
  static long double profile_edges(const Counter& c, std::int64_t t_ns);
  static std::int64_t profile_still_until_ns(const Counter& c, std::int64_t t_ns, long double position);
  void catch_up(Counter& c, std::int64_t t_ns);
  void command(Counter& c, Byte cmd);
  // Wrapping: a clock set far from where the card started still gives a time, not a fault.
  std::int64_t elapsed_ns() const {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.now_ns()) -
                                     static_cast<std::uint64_t>(start_ns));
  }
  const Counter& at(int k) const {
    if (k < 1 || k > COUNTERS)
      throw std::out_of_range("counter " + std::to_string(k) +
                              " is not on the card: its counters are 1 to 4");
    return counters[static_cast<std::size_t>(k - 1)];
  }

  Clock& time;
  Port address;
  std::int64_t start_ns;
  std::array<Counter, COUNTERS> counters;
};

SimCard::SimCard(const Config& config, Clock& time) {
  const std::string error = config_error(config);
  if (!error.empty()) throw std::invalid_argument(error);
  device_ = std::make_unique<Device>(config, time);
}

SimCard::~SimCard() = default;

SimCard::Device::Device(const Config& config, Clock& clock)
    : time(clock), address(config.address), start_ns(clock.now_ns()) {
  for (std::size_t i = 0; i < counters.size(); ++i) {
    Counter& c = counters[i];
    // edges per ns = micro_rpm * cpr * 4 / (1e6 * 60e9), kept exact as a reduced fraction.
    const std::int64_t micro_rpm = std::llround(config.rpm[i] * MICRO_PER_RPM);
    const std::int64_t num = micro_rpm * config.cpr * EDGES_PER_CYCLE;
    const std::int64_t den = MICRO_PER_RPM * NS_PER_MINUTE;
    const std::int64_t g = num == 0 ? den : std::gcd(num, den);
    c.rate_num = 2 * (num / g);
    c.rate_den = 2 * (den / g);
    c.rate_half = den / g;
    for (std::size_t b = 0; b < BYTES; ++b) c.invert[b] = config.bad_byte[i][b] ? 0xFF : 0x00;
    c.motion = config.motion[i];
    c.edges_per_rev = static_cast<long double>(config.cpr) * EDGES_PER_CYCLE;
    c.peak_edges_per_ns = peak_rpm(c.motion, config.rpm[i]) / SECONDS_PER_MINUTE * c.edges_per_rev / NS_PER_S;
  }
}

long double SimCard::Device::profile_edges(const Counter& c, std::int64_t t_ns) {
  return revolutions(c.motion, 0, static_cast<long double>(t_ns) / NS_PER_S) * c.edges_per_rev;
}

// A profile's position has no cheap inverse, but it cannot move faster than its peak speed:
// until it has had time to cover the distance to the nearest edge, the edge count stands.
// `position` is the shaft's at t_ns in edges, plus the half edge it starts past edge 0.
std::int64_t SimCard::Device::profile_still_until_ns(const Counter& c, std::int64_t t_ns,
                                                     long double position) {
  if (c.peak_edges_per_ns <= 0) return INT64_MAX;
  const long double into = position - std::floor(position);
  // A margin for the rounding of the position.
  const long double room = std::min(into, 1 - into) * 0.999L - 1e-9L;
  if (room <= 0) return t_ns;
  const long double wait = std::floor(room / c.peak_edges_per_ns);
  const long double until = static_cast<long double>(t_ns) + wait;
  return until >= static_cast<long double>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(until);
}

// The shaft starts half an edge past edge 0, so it needs the same time to its first edge in
// either direction: edges(t) = floor(t * num / den + 1/2), exact. The 64-bit divide is the
// usual case; the 128-bit one is there for fast shafts after long runs.
std::int64_t SimCard::Device::edges_at(const Counter& c, std::int64_t t_ns) {
  if (c.motion.kind != Motion::Kind::Constant) return whole_edges(profile_edges(c, t_ns) + 0.5L);
  const __int128 x = static_cast<__int128>(t_ns) * c.rate_num + c.rate_half;
  if (x >= INT64_MIN && x <= INT64_MAX) {
    return floor_div(static_cast<std::int64_t>(x), c.rate_den);
  }
  return static_cast<std::int64_t>(floor_div(x, static_cast<__int128>(c.rate_den)));
}

// Counts once per 1, 2 or 4 edges, at the edges whose position is a multiple of that step:
// the shift is a floor division, so it holds for shafts turning backwards too.
std::uint32_t SimCard::Device::count_at(const Counter& c, std::int64_t edges) {
  // Unsigned: only the low 24 bits of the difference count, however far apart the two are.
  const std::uint64_t moved = static_cast<std::uint64_t>(edges >> c.edge_shift) -
                              static_cast<std::uint64_t>(c.seen_edges >> c.edge_shift);
  return (c.count + static_cast<std::uint32_t>(moved & MASK_24)) & MASK_24;
}

// The first instant after which the shaft is no longer at `edges`: edges_at inverted.
std::int64_t SimCard::Device::next_edge_ns(const Counter& c, std::int64_t edges) {
  if (c.rate_num == 0) return INT64_MAX;
  const __int128 num = c.rate_num;
  const __int128 den = c.rate_den;
  const __int128 half = c.rate_half;
  __int128 t;
  if (num > 0) {
    // least t with t * num + half >= (edges + 1) * den
    t = -floor_div(-((static_cast<__int128>(edges) + 1) * den - half), num);
  } else {
    // least t with t * num + half < edges * den
    t = floor_div(half - edges * den, -num) + 1;
  }
  return t > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(t);
}

void SimCard::Device::catch_up(Counter& c, std::int64_t t_ns) {
  // Latches come far more often than edges: between two edges there is nothing to count.
  if (t_ns >= c.seen_ns && t_ns < c.still_until_ns) {
    c.seen_ns = t_ns;
    return;
  }
  if (t_ns == c.seen_ns) return;
  std::int64_t edges;
  std::int64_t still_until_ns;
  if (c.motion.kind == Motion::Kind::Constant) {
    edges = edges_at(c, t_ns);
    still_until_ns = next_edge_ns(c, edges);
  } else {
    const long double position = profile_edges(c, t_ns) + 0.5L;
    edges = whole_edges(position);
    still_until_ns = profile_still_until_ns(c, t_ns, position);
  }
  if (c.inputs) c.count = count_at(c, edges);
  c.seen_ns = t_ns;
  c.seen_edges = edges;
  c.still_until_ns = still_until_ns;
}

std::uint32_t SimCard::count(int k) const {
  const Device::Counter& c = device_->at(k);
  if (!c.inputs) return c.count;
  return Device::count_at(c, Device::edges_at(c, device_->elapsed_ns()));
}
std::uint32_t SimCard::latch(int k) const { return device_->at(k).latch; }
std::uint32_t SimCard::preset(int k) const { return device_->at(k).preset; }
int SimCard::pointer(int k) const { return device_->at(k).pointer; }
int SimCard::mode(int k) const { return 1 << (2 - device_->at(k).edge_shift); }

void SimCard::Device::command(Counter& c, Byte cmd) {
  switch (cmd) {
    case RESET_POINTER:
      c.pointer = 0;
      return;
    case INPUT_MODE:
    case MASTER_RESET:
    case RESET_COUNTER:
    case LOAD_COUNTER:
    case LATCH_COUNTER:
    case QUAD_X1:
    case QUAD_X2:
    case QUAD_X4:
      break;
    default:
      return;  // not a command the card is known to take
  }
  // The rest look at or change the count: bring it up to now first.
  catch_up(c, elapsed_ns());
  switch (cmd) {
    case MASTER_RESET:
      // x1 until told otherwise; every set-up selects its mode next.
      c.count = c.preset = c.latch = 0;
      c.pointer = 0;
      c.edge_shift = 2;
      c.inputs = false;
      break;
    case INPUT_MODE:
      c.inputs = true;
      break;
    case RESET_COUNTER:
      c.count = 0;
      break;
    case LOAD_COUNTER:
      c.count = c.preset;
      break;
    case LATCH_COUNTER:
      c.latch = c.count;
      break;
    case QUAD_X1:
      c.edge_shift = 2;
      break;
    case QUAD_X2:
      c.edge_shift = 1;
      break;
    case QUAD_X4:
      c.edge_shift = 0;
      break;
    default:
      break;
  }
}

Byte SimCard::in(Port port) {
  const auto offset = static_cast<std::uint16_t>(port - device_->address);
  if (offset >= LATCH_OFFSET || (offset & 1u) != 0) return EMPTY_BUS;  // unused or write-only
  Device::Counter& c = device_->counters[offset / 2u];
  const int b = c.pointer;
  c.pointer = next_pointer(b);
  return static_cast<Byte>(((c.latch >> (8 * b)) & 0xFFu) ^ c.invert[b]);
}

void SimCard::out(Port port, Byte value) {
  const auto offset = static_cast<std::uint16_t>(port - device_->address);
  if (offset > LATCH_OFFSET) return;
  if (offset == LATCH_OFFSET) {
    // One instant for all four, whatever was written.
    const std::int64_t t = device_->elapsed_ns();
    for (Device::Counter& c : device_->counters) {
      device_->catch_up(c, t);
      c.latch = c.count;
    }
    return;
  }
  Device::Counter& c = device_->counters[offset / 2u];
  if ((offset & 1u) != 0) {
    device_->command(c, value);
    return;
  }
  const int b = c.pointer;
  c.pointer = next_pointer(b);
  const std::uint32_t shift = 8u * static_cast<std::uint32_t>(b);
  c.preset = (c.preset & ~(0xFFu << shift)) | (std::uint32_t{value} << shift);
}

}  // namespace qd3250::sim
