#include "platform/runtime/options.h"

#include <string_view>

#include "platform/process/message.h"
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

bool parse_glyphs(std::string_view v, GlyphChoice& glyphs) {
  if (v == "braille") glyphs = GlyphChoice::Braille;
  else if (v == "blocks") glyphs = GlyphChoice::Blocks;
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

}  // namespace

ParsedOptions parse_options(int argc, char** argv, const ProgramInfo& info) {
  ParsedOptions result;
  Options& o = result.options;
  auto fail = [&](std::string line) {
    result.action = ParsedOptions::Action::Error;
    result.error = message(line);
    return result;
  };
  auto bad_value = [&](const Arg& a, const char* expected) {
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
    const bool takes_value =
        a.name == "--card" || a.name == "--devport-path" || a.name == "--trace" ||
        (info.graphics && (a.name == "--display" || a.name == "--scale" || a.name == "--screenshot" ||
                           a.name == "--log" || a.name == "--colors" || a.name == "--glyphs" ||
                           a.name == "--fb"));
    if (flag && a.has_value) return fail(shown(a.name) + " takes no value");
    if (takes_value && a.value.empty())
      return fail(std::string(a.name) + " needs a value, e.g. " + std::string(a.name) +
                  (a.name == "--card"      ? "=sim"
                   : a.name == "--display" ? "=terminal"
                   : a.name == "--scale"   ? "=2"
                   : a.name == "--colors"  ? "=256"
                   : a.name == "--glyphs"  ? "=blocks"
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
    } else if (takes_value && a.name == "--glyphs") {
      if (!parse_glyphs(a.value, o.display.glyphs)) return bad_value(a, "use braille or blocks");
    } else if (takes_value && a.name == "--screenshot") {
      o.display.screenshot_path = a.value;
    } else if (takes_value && a.name == "--log") {
      o.log_path = a.value;
    } else if (takes_value && a.name == "--fb") {
      o.display.framebuffer_path = a.value;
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
         "  --glyphs=braille|blocks  the terminal's picture as braille dots or as block\n"
         "                         elements (default: braille, blocks on the Linux console)\n"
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
