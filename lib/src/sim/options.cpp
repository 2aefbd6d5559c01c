// SPDX-License-Identifier: MIT
// The --sim- options, filled into a Config one option at a time, and the ranges a Config keeps.
#include <qd3250/sim.h>
#include <charconv>
#include <cmath>

#include <qd3250/detail/message.h>

namespace qd3250::sim {

namespace {

// Turns one --sim- option at a time into Config fields and checks the ranges of a whole Config.
// parse_option splits the option at its first equals sign and picks a parser by name; the parsers
// here fill local values or write their result only once the text has passed. config_error applies
// the same limits to a finished Config, so one filled in without options is checked too when a
// SimCard is built from it.
constexpr std::string_view PREFIX = "--sim-";

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

bool parse_cpr(std::string_view text, std::int32_t& out) {
  if (text.empty() || !is_digit(text[0])) return false;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text, so 500x fails; a value too large for 32 bits comes back
  // as an error in ec.
  if (ec != std::errc{} || end != text.data() + text.size()) return false;
  if (value < 1 || value > MAX_CPR) return false;
  out = value;
  return true;
}

// [+-]digits[.digits] or [+-].digits: no exponent, no inf or nan.
bool parse_speed(std::string_view text, double& out) {
  bool minus = false;
  // The sign is taken off by hand because from_chars does not accept a plus; a second sign then
  // fails in the loop below.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    minus = text[0] == '-';
    text.remove_prefix(1);
  }
  bool digits = false;
  bool point = false;
  for (char ch : text) {
    if (is_digit(ch)) {
      digits = true;
    } else if (ch == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // Refuses an empty text, a lone sign and a lone point.
  if (!digits) return false;
  double value = 0.0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc{} || end != text.data() + text.size()) return false;
  out = minus ? -value : value;
  return true;
}

bool parse_rpm(std::string_view text, std::array<double, COUNTERS>& out) {
  std::array<double, COUNTERS> speeds{};
  for (std::size_t i = 0; i < speeds.size(); ++i) {
    const std::size_t comma = text.find(',');
    const bool last = i + 1 == speeds.size();
    // The last speed must have no comma after it and the others must have one: 1,2,3 fails at the
    // third speed and 1,2,3,4,5 at the fourth.
    if (last != (comma == std::string_view::npos)) return false;  // too few or too many
    if (!parse_speed(text.substr(0, comma), speeds[i])) return false;
    if (!last) text.remove_prefix(comma + 1);
  }
  out = speeds;
  return true;
}

bool rpm_in_range(const std::array<double, COUNTERS>& speeds) {
  for (double r : speeds) {
    if (!(r >= -MAX_RPM && r <= MAX_RPM)) return false;  // NaN too
  }
  return true;
}

// K:B, one digit each.
bool parse_bad_byte(std::string_view text, int& k, int& b) {
  if (text.size() != 3 || text[1] != ':' || !is_digit(text[0]) || !is_digit(text[2])) return false;
  // k and b are set even when the range check then returns false, so they count only on true.
  k = text[0] - '0';
  b = text[2] - '0';
  return k >= 1 && k <= COUNTERS && b >= 0 && b < BYTES;
}

struct ProfileForm {
  std::string_view name;
  Motion::Kind kind;
};

// Constant has no name here: it is the motion of a shaft that is given no profile, and its speed
// comes from --sim-rpm.
constexpr ProfileForm PROFILES[] = {
    {"ramp", Motion::Kind::Ramp},
    {"step", Motion::Kind::Step},
    {"sine", Motion::Kind::Sine},
    {"stop-go", Motion::Kind::StopGo},
};

// A sine's period and the sum of a stop-go's ON and OFF times are divisors when the position is
// computed, so the period and the ON time must be above 0. A step's time and an OFF time may be 0.
bool seconds_in_range(double s, bool zero_ok) {
  return (zero_ok ? s >= 0 : s > 0) && s <= MAX_PROFILE_SECONDS;
}

bool speed_in_range(double r) { return r >= -MAX_RPM && r <= MAX_RPM; }

constexpr const char* MOTION_RANGE =
    "--sim-motion speeds must stay within -100000 to 100000 rpm and times within 0 to "
    "1000000 s (a ramp's time, a period and an ON time above 0)";

// NaN fails every comparison here, so it is never in range.
bool motion_in_range(const Motion& m) {
  switch (m.kind) {
    case Motion::Kind::Ramp:
    case Motion::Kind::Step:
      return speed_in_range(m.a) && speed_in_range(m.b) &&
             seconds_in_range(m.c, m.kind == Motion::Kind::Step);
    case Motion::Kind::Sine:
      // The speed peaks at the two magnitudes added together: a mean of 60000 and an amplitude of
      // 50000 are each in range, but their peak of 110000 is not.
      return std::fabs(m.a) + std::fabs(m.b) <= MAX_RPM && seconds_in_range(m.c, false);
    case Motion::Kind::StopGo:
      return speed_in_range(m.a) && seconds_in_range(m.b, false) && seconds_in_range(m.c, true);
    case Motion::Kind::Constant:
      return true;  // turns at its Config::rpm
  }
  return false;
}

// K:NAME:X:Y:Z. False with `error` naming what is wrong.
bool parse_motion(std::string_view text, int& k, Motion& out, std::string& error) {
  // Set in advance for the early returns below; a range failure replaces it and success clears it.
  error =
      "--sim-motion needs shaft 1-4 and a profile, e.g. --sim-motion=1:ramp:0:60:5 "
      "(ramp:R0:R1:S, step:R0:R1:S, sine:MEAN:AMP:PERIOD, stop-go:R:ON:OFF)";
  if (text.size() < 2 || text[1] != ':' || text[0] < '1' || text[0] > '0' + COUNTERS) return false;
  k = text[0] - '0';
  text.remove_prefix(2);
  const std::size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  const ProfileForm* form = nullptr;
  for (const ProfileForm& f : PROFILES) {
    if (f.name == name) form = &f;
  }
  // The colon is tested as well because 1:ramp names a known profile but has no values after it.
  if (form == nullptr || colon == std::string_view::npos) return false;
  text.remove_prefix(colon + 1);
  double v[3] = {};
  for (int i = 0; i < 3; ++i) {
    const std::size_t next = text.find(':');
    if ((i == 2) != (next == std::string_view::npos)) return false;
    if (!parse_speed(text.substr(0, next), v[i])) return false;
    if (i < 2) text.remove_prefix(next + 1);
  }
  // For 1:ramp:0:60:5 this holds a = 0 and b = 60 rpm and c = 5 s, with k = 1.
  const Motion m{form->kind, v[0], v[1], v[2]};
  if (!motion_in_range(m)) {
    error = MOTION_RANGE;
    return false;
  }
  out = m;
  error.clear();
  return true;
}

}  // namespace

// Returns the first problem found, or an empty string if the Config is in range; the SimCard
// constructor throws on anything else.
std::string config_error(const Config& cfg) {
  if (cfg.address > LAST_CARD_BASE) {
    return "--sim-address needs a hexadecimal port number from 0 to " + last_card_base_text();
  }
  if (cfg.cpr < 1 || cfg.cpr > MAX_CPR)
    return "--sim-cpr needs a whole number of cycles per revolution from 1 to 1000000";
  if (!rpm_in_range(cfg.rpm)) return "--sim-rpm speeds must lie between -100000 and 100000";
  for (const Motion& m : cfg.motion) {
    if (!motion_in_range(m)) return MOTION_RANGE;
  }
  return {};
}

// False with an empty error means the option lacks the --sim- prefix and is left to the caller;
// false with a text means it is a bad --sim- option.
bool parse_option(std::string_view option, Config& cfg, std::string& error) {
  error.clear();
  if (!option.starts_with(PREFIX)) return false;
  const std::size_t equals = option.find('=');
  const std::string_view name = option.substr(0, equals);
  // Without an equals sign the value is empty, which the parsers above refuse.
  const std::string_view value =
      equals == std::string_view::npos ? std::string_view{} : option.substr(equals + 1);

  if (name == "--sim-address") {
    if (parse_card_base(value, cfg.address)) return true;
    error = "--sim-address needs a hexadecimal port number from 0 to " + last_card_base_text() +
            ", e.g. --sim-address=280";
  } else if (name == "--sim-cpr") {
    if (parse_cpr(value, cfg.cpr)) return true;
    error =
        "--sim-cpr needs a whole number of cycles per revolution from 1 to 1000000, e.g. "
        "--sim-cpr=500";
  } else if (name == "--sim-rpm") {
    std::array<double, COUNTERS> speeds{};
    if (!parse_rpm(value, speeds)) {
      error = "--sim-rpm needs four comma-separated speeds, e.g. --sim-rpm=10,-5,20,2.5";
    } else if (!rpm_in_range(speeds)) {
      error = "--sim-rpm speeds must lie between -100000 and 100000";
    } else {
      cfg.rpm = speeds;
      return true;
    }
  } else if (name == "--sim-bad-byte") {
    int k = 0;
    int b = 0;
    if (parse_bad_byte(value, k, b)) {
      // Counters are numbered from 1 and bytes from 0, so 2:0 sets bad_byte[1][0]. Marks add up
      // when the option is repeated, while a repeated --sim-rpm replaces the earlier speeds.
      cfg.bad_byte[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(b)] = true;
      return true;
    }
    error = "--sim-bad-byte needs counter 1-4 and byte 0-2 as K:B, e.g. --sim-bad-byte=2:0";
  } else if (name == "--sim-motion") {
    int k = 0;
    Motion m;
    if (parse_motion(value, k, m, error)) {
      cfg.motion[static_cast<std::size_t>(k - 1)] = m;
      return true;
    }
  } else {
    error = "unknown option " + detail::shown(name) +
            " (the simulated card takes --sim-address, --sim-cpr, --sim-rpm, --sim-bad-byte, "
            "--sim-motion)";
  }
  return false;
}

}  // namespace qd3250::sim
