#include "platform/runtime/options.h"

#include <charconv>
#include <climits>
#include <string_view>

#include <qd3250/port_bus.h>

#include "lib/src/process/message.h"
#include "platform/process/version.h"

namespace platform {

namespace {

constexpr int MAX_SCALE = 8;

// "--name=value" -> name "--name", value "value", has_value; "--name" -> no value.
struct Arg {
  std::string_view name;
  std::string_view value;
  bool has_value = false;
};

Arg split(std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) return {text, {}, false};
  return {text.substr(0, eq), text.substr(eq + 1), true};
}

std::string quoted(std::string_view text) {
  std::string s = "'";
  s += shown(text);
  s += "'";
  return s;
}

bool parse_scale(std::string_view v, int& scale) {
  if (v.size() != 1 || v[0] < '1' || v[0] > '0' + MAX_SCALE) return false;
  scale = v[0] - '0';
  return true;
}

bool parse_display(std::string_view v, DisplayKind& kind) {
  if (v == "auto") kind = DisplayKind::Auto;
  else if (v == "terminal") kind = DisplayKind::Terminal;
  else if (v == "window") kind = DisplayKind::Window;
  else if (v == "console") kind = DisplayKind::Console;
  else if (v == "none") kind = DisplayKind::None;
  else if (v == "sixel") kind = DisplayKind::Sixel;
  else return false;
  return true;
}

bool parse_colours(std::string_view v, ColourChoice& colours) {
  if (v == "16") colours = ColourChoice::Ansi16;
  else if (v == "256") colours = ColourChoice::Palette256;
  else if (v == "truecolor") colours = ColourChoice::Direct;
  else return false;
  return true;
}

bool parse_card(std::string_view v, CardKind& card) {
  if (v == "sim") card = CardKind::Sim;
  else if (v == "ioport") card = CardKind::IoPort;
  else if (v == "devport") card = CardKind::DevPort;
  else return false;
  return true;
}

bool all_digits(std::string_view v) {
  if (v.empty()) return false;
  for (const char c : v) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// What the resolution prompt reads ("%ld"), whole and within 32 bits; the prompt's own
// rules then decide.
bool parse_resolution(std::string_view v, std::optional<long>& out) {
  const bool negative = !v.empty() && v[0] == '-';
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.remove_prefix(1);
  if (!all_digits(v)) return false;
  long magnitude = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), magnitude);
  if (ec != std::errc{} || magnitude > static_cast<long>(INT32_MAX) + (negative ? 1 : 0)) return false;
  out = negative ? -magnitude : magnitude;
  return true;
}

// HEX[,HEX...]: each a card base as the library reads one.
bool parse_bases(std::string_view v, std::vector<std::uint16_t>& out) {
  for (;;) {
    const std::size_t comma = v.find(',');
    qd3250::Port base = 0;
    if (!qd3250::parse_card_base(v.substr(0, comma), base)) return false;
    out.push_back(base);
    if (comma == std::string_view::npos) return true;
    v.remove_prefix(comma + 1);
  }
}

bool parse_count(std::string_view v, std::optional<long>& out) {
  long n = 0;
  if (!all_digits(v)) return false;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc{} || n < 1) return false;
  out = n;
  return true;
}

// A positive decimal number of seconds, digits[.digits] or .digits, from a nanosecond to a
// hundred years (so that it counts in 64-bit nanoseconds).
bool parse_seconds(std::string_view v, std::optional<double>& out) {
  const std::size_t point = v.find('.');
  const std::string_view whole = v.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? "" : v.substr(point + 1);
  if (!(whole.empty() || all_digits(whole)) || !(fraction.empty() || all_digits(fraction)) ||
      (whole.empty() && fraction.empty())) {
    return false;
  }
  double seconds = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
  if (ec != std::errc{} || end != v.data() + v.size()) return false;
  constexpr double MAX_SECONDS = 100.0 * 365.25 * 86400.0;
  if (seconds < 1e-9 || seconds > MAX_SECONDS) return false;
  out = seconds;
  return true;
}

bool parse_format(std::string_view v, OutputFormat& format) {
  if (v == "hex") format = OutputFormat::Hex;
  else if (v == "csv") format = OutputFormat::Csv;
  else return false;
  return true;
}

}  // namespace

ParsedOptions parse_options(int argc, char** argv, const ProgramInfo& info) {
  ParsedOptions result;
  Options& o = result.options;
  auto fail = [&](std::string line) {
    result.action = ParsedOptions::Action::Error;
    result.error = message(line);
    return result;
  };
  auto bad_value = [&](const Arg& a, const std::string& expected) {
    return fail("bad value " + quoted(a.value) + " for " + std::string(a.name) + " (" + expected +
                ")");
  };

  for (int i = 1; i < argc; ++i) {
    const std::string_view text = argv[i];
    if (text.size() < 3 || text.substr(0, 2) != "--") {
      if (!text.empty() && text[0] == '-' && text != "-")
        return fail("unknown option " + quoted(text) + " (see --help)");
      return fail("unexpected argument " + quoted(text) + " (see --help)");
    }
    const Arg a = split(text);
    const bool flag = a.name == "--help" || a.name == "--version";
    const bool sampler = !info.graphics;
    const bool takes_value =
        a.name == "--card" || a.name == "--devport-path" || a.name == "--trace" ||
        a.name == "--base" || a.name == "--count" || a.name == "--duration" ||
        (info.resolution_rule != nullptr && a.name == "--resolution") ||
        (sampler && (a.name == "--interval" || a.name == "--format")) ||
        (info.graphics && (a.name == "--display" || a.name == "--scale" || a.name == "--screenshot" ||
                           a.name == "--log" || a.name == "--colors" || a.name == "--fb"));
    if (flag && a.has_value) return fail(shown(a.name) + " takes no value");
    if (takes_value && a.value.empty())
      return fail(std::string(a.name) + " needs a value, e.g. " + std::string(a.name) +
                  (a.name == "--card"      ? "=sim"
                   : a.name == "--display" ? "=terminal"
                   : a.name == "--scale"   ? "=2"
                   : a.name == "--colors"  ? "=256"
                   : a.name == "--base"    ? "=300"
                   : a.name == "--count" || a.name == "--resolution" ? "=1000"
                   : a.name == "--duration" || a.name == "--interval" ? "=0.5"
                   : a.name == "--format"  ? "=csv"
                                           : "=FILE"));

    if (a.name == "--help") {
      result.action = ParsedOptions::Action::Help;
      return result;
    }
    if (a.name == "--version") {
      result.action = ParsedOptions::Action::Version;
      return result;
    }
    if (a.name == "--card") {
      if (!parse_card(a.value, o.card)) return bad_value(a, "use sim, ioport or devport");
    } else if (a.name == "--devport-path") {
      o.devport_path = a.value;
    } else if (a.name == "--trace") {
      o.trace_path = a.value;
    } else if (takes_value && a.name == "--display") {
      if (!parse_display(a.value, o.display.kind))
        return bad_value(a, "use auto, terminal, window, console, none or sixel");
    } else if (takes_value && a.name == "--scale") {
      if (!parse_scale(a.value, o.display.scale)) return bad_value(a, "use a whole number 1 to 8");
    } else if (takes_value && a.name == "--colors") {
      if (!parse_colours(a.value, o.display.colours)) return bad_value(a, "use 16, 256 or truecolor");
    } else if (takes_value && a.name == "--screenshot") {
      o.display.screenshot_path = a.value;
    } else if (takes_value && a.name == "--log") {
      o.log_path = a.value;
    } else if (takes_value && a.name == "--fb") {
      o.display.framebuffer_path = a.value;
    } else if (takes_value && a.name == "--resolution") {
      if (!parse_resolution(a.value, o.resolution))
        return bad_value(a, "use a whole number, e.g. 1000");
    } else if (a.name == "--base") {
      const std::size_t most = info.base_use == ProgramInfo::BaseUse::FirstTry ? 2 : 1;
      if (!parse_bases(a.value, o.bases))
        return bad_value(a, "use a hexadecimal address from 0 to " + qd3250::last_card_base_text() +
                                ", e.g. 300");
      if (o.bases.size() > most) {
        return fail(most == 2 ? "--base takes two addresses at most: the first tried, then another"
                              : "--base takes one address");
      }
    } else if (a.name == "--count") {
      if (!parse_count(a.value, o.count)) return bad_value(a, "use a whole number from 1 up");
    } else if (a.name == "--duration") {
      if (!parse_seconds(a.value, o.duration))
        return bad_value(a, "use a positive number of seconds, e.g. 2 or 0.5");
    } else if (takes_value && a.name == "--interval") {
      if (!parse_seconds(a.value, o.interval))
        return bad_value(a, "use a positive number of seconds, e.g. 0.01");
    } else if (takes_value && a.name == "--format") {
      if (!parse_format(a.value, o.format)) return bad_value(a, "use hex or csv");
    } else {
      std::string error;
      if (info.sim.parse_option != nullptr && info.sim.parse_option(text, error)) continue;
      if (!error.empty()) return fail(error);
      return fail("unknown option " + quoted(a.name) + " (see --help)");
    }
  }
  return result;
}

std::string usage_text(const ProgramInfo& info) {
  std::string s = "Usage: ";
  s += info.name;
  s += " [OPTION]...\n";
  s += info.summary;
  s += "\n\nCard:\n";
  s += "  --card=sim             the simulated card (default)\n"
       "  --card=ioport          the real card through x86 port instructions (ioperm; needs root\n"
       "                         or CAP_SYS_RAWIO)\n"
       "  --card=devport         the real card through /dev/port (needs root or CAP_SYS_RAWIO)\n"
       "  --devport-path=FILE    use FILE instead of /dev/port\n"
       "  --trace=FILE           write every port access to FILE, one line each, in order:\n"
       "                         \"W 0301 20\" (0x20 written to port 0x301), \"R 0300 44\"\n"
       "                         (a read of port 0x300 gave 0x44)\n";
  s += "\nWithout typing:\n";
  if (info.resolution_rule != nullptr) {
    s += "  --resolution=N         answer the resolution prompt with N\n";
  }
  switch (info.base_use) {
    case ProgramInfo::BaseUse::Fixed:
      s += "  --base=HEX             the card's address instead of 300\n";
      break;
    case ProgramInfo::BaseUse::Prompt:
      s += "  --base=HEX             answer the address prompt with HEX\n";
      break;
    case ProgramInfo::BaseUse::FirstTry:
      s += "  --base=HEX[,HEX]       try the card at HEX first (default 300); a second address\n"
           "                         (or a second --base) answers the prompt for another\n";
      break;
  }
  s += info.graphics
           ? "  --count=N              end after N passes, as after a quit key\n"
           : "  --count=N              end after N samples, as after a quit key\n";
  s += "  --duration=SECONDS     end after SECONDS, as after a quit key\n";
  if (!info.graphics) {
    s += "  --interval=SECONDS     one sample every SECONDS (default: as fast as it can)\n"
         "  --format=hex|csv       hex: the usual lines (default); csv: a header, then per\n"
         "                         sample its number, seconds, and each count signed and in hex\n";
  }
  if (info.sim.help != nullptr && info.sim.help[0] != '\0') {
    s += "\nSimulated card:\n";
    s += info.sim.help;
    if (s.back() != '\n') s += '\n';
  }
  if (info.graphics) {
    s += "\nGraphics screen:\n"
         "  --display=auto         a window when a desktop is reachable, else the framebuffer on\n"
         "                         a Linux virtual console, else the terminal when standard\n"
         "                         output is one, else nothing (default)\n"
         "  --display=terminal     in the terminal, 80 x 30 character cells\n"
         "  --display=window       in a desktop window\n"
         "  --display=console      on the Linux framebuffer of the virtual console it runs on\n"
         "  --display=none         not shown; keys come from standard input\n"
         "  --display=sixel        in the terminal as sixel images (a terminal that has them)\n"
         "  --scale=N              enlarge the window or the sixel image N times (1 to 8,\n"
         "                         default 1)\n"
         "  --colors=16|256|truecolor  the terminal's colours (default: guessed from COLORTERM\n"
         "                         and TERM)\n"
         "  --fb=PATH              the framebuffer for --display=console (default /dev/fb0)\n"
         "  --screenshot=FILE      write the screen as a 640 x 480 PNG when graphics closes\n"
         "  --log=FILE             write every reading to FILE as a CSV line; - is standard\n"
         "                         output (the program's own text then goes to standard\n"
         "                         error), not with the screen in the terminal\n";
  }
  s += "\n  --help                 show this help and exit\n"
       "  --version              show the version and exit\n"
       "\nExit status:\n"
       "  0      normal end\n";
  if (info.status1_help != nullptr) {
    s += "  1      ";
    s += info.status1_help;
    s += "\n";
  }
  s += "  2      a usage error, or the card backend is unavailable\n"
       "  128+N  ended by signal N\n";
  return s;
}

std::string version_text(const ProgramInfo& info) {
  std::string s = info.name;
  s += " " QD3250_VERSION "\n";
  return s;
}

}  // namespace platform
