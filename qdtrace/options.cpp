// SPDX-License-Identifier: MIT
#include "qdtrace/options.h"

#include <charconv>
#include <string_view>

#include "platform/process/message.h"

namespace qdtrace {

namespace {

// 1-4 hex digits after an optional 0x, with the nine ports below 0x10000.
bool parse_base(std::string_view text, platform::Port& out) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 4) return false;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc{} || end != text.data() + text.size()) return false;
  if (value > platform::LAST_CARD_BASE) return false;
  out = static_cast<platform::Port>(value);
  return true;
}

}  // namespace

platform::OptionTable options_table(Options& o) {
  platform::OptionGroup group{"", "", {}};
  platform::OptionRow base;
  base.name = "base";
  base.arg = "HEX";
  base.help = "the card's base port (default: found from the traffic)";
  base.example = "300";
  base.take = [&o](std::string_view v) {
    platform::Port b = 0;
    if (!parse_base(v, b))
      return platform::bad_value("--base", v,
                                 "a hexadecimal port of 1 to 4 digits, at most FFF7, e.g. --base=300");
    o.base = b;
    return std::string();
  };
  group.rows.push_back(base);
  platform::OptionRow summary;
  summary.name = "summary";
  summary.help = "print how many of each operation and fault the traces hold,\n"
                 "instead of the operations";
  summary.take = [&o](std::string_view) {
    o.summary = true;
    return std::string();
  };
  group.rows.push_back(summary);
  platform::OptionGroup general = platform::general_options();
  group.rows.insert(group.rows.end(), general.rows.begin(), general.rows.end());
  return {group};
}

ParsedOptions parse_options(int argc, char** argv) {
  ParsedOptions result;
  const platform::OptionTable table = options_table(result.options);
  const platform::CommandLine line = platform::parse_command_line(argc, argv, table, true);
  result.action = line.action;
  result.error = line.error;
  result.options.files = line.operands;
  return result;
}

std::string usage_text() {
  Options scratch;
  return "Usage: qdtrace [OPTION]... [FILE]...\n"
         "prints the QD3250 card operations a port trace (--trace of qd3250, quadpeek, 3250) holds,\n"
         "one a line, and flags what breaks the card's protocol, with the trace's line number;\n"
         "reads standard input when FILE is - or not given\n"
         "\n" +
         platform::options_help(options_table(scratch)) +
         "\n"
         "Exit status:\n"
         "  0      the trace keeps to the card's protocol\n"
         "  1      protocol faults or malformed lines found\n"
         "  2      a usage error, or the input cannot be read\n";
}

}  // namespace qdtrace
