// SPDX-License-Identifier: MIT
#include "qdtrace/options.h"

#include <string_view>

#include <qd3250/port_bus.h>

#include <qd3250/detail/message.h>

namespace qdtrace {

// Builds the option table that serves both command-line parsing and the help text. Each row's take
// callback captures the Options by reference and writes into it directly, returning an empty
// string when it accepts the value and the result of bad_value when it refuses it. The Options
// passed in must therefore outlive the table.
platform::OptionTable options_table(Options& o) {
  platform::OptionGroup group{"", "", {}};
  platform::OptionRow base;
  base.name = "base";
  base.arg = "HEX";
  base.help = "the card's base port (default: found from the traffic)";
  base.example = "300";
  base.take = [&o](std::string_view v) {
    qd3250::Port b = 0;
    // The value is parsed into a local first, so a refused one leaves o.base as it was. --base=300
    // is read as hexadecimal and stores 0x300, which is 768.
    if (!qd3250::parse_card_base(v, b))
      return platform::bad_value("--base", v,
                                 "a hexadecimal port of 1 to 4 digits, at most " +
                                     qd3250::last_card_base_text() + ", e.g. --base=300");
    o.base = b;
    return std::string();
  };
  group.rows.push_back(base);
  platform::OptionRow summary;
  summary.name = "summary";
  summary.help =
      "print how many of each operation and fault the traces hold,\n"
      "instead of the operations";
  // This row sets no arg, so the text handed to the callback is ignored.
  summary.take = [&o](std::string_view) {
    o.summary = true;
    return std::string();
  };
  group.rows.push_back(summary);
  platform::OptionRow format;
  format.name = "format";
  // This only tells the table what the default is; the value in force comes from the initializer
  // of Options::format, and the two must agree.
  format.default_value = "text";
  format.complete = platform::Complete::Words;
  format.choices = {{"text", "the operations one a line, the faults reported among them"},
                    {"csv", "one row per operation, with its line, time and counter"},
                    {"vcd",
                     "a Value Change Dump of the counts and the bus over time,\n"
                     "for waveform viewers; one trace at a time"}};
  format.man = ".IP\nThe columns and the variables are set out under\n.BR \"OTHER FORMATS\" .";
  format.take = [&o](std::string_view v) {
    // The match is exact, so "CSV" is refused and o.format stays unchanged. A new word needs an
    // entry in choices as well as a branch here.
    if (v == "text")
      o.format = Format::Text;
    else if (v == "csv")
      o.format = Format::Csv;
    else if (v == "vcd")
      o.format = Format::Vcd;
    else
      return platform::bad_value("--format", v, "use text, csv or vcd");
    return std::string();
  };
  group.rows.push_back(format);
  platform::OptionGroup general = platform::general_options();
  group.rows.insert(group.rows.end(), general.rows.begin(), general.rows.end());
  return {group};
}

ParsedOptions parse_options(int argc, char** argv) {
  ParsedOptions result;
  // The callbacks write into result.options while the line is parsed, so result is declared before
  // the table and stays in place until parsing returns.
  const platform::OptionTable table = options_table(result.options);
  const platform::CommandLine line = platform::parse_command_line(argc, argv, table, true);
  result.action = line.action;
  result.error = line.error;
  // Operands and error are copied whatever the action, so callers look at action before using the
  // options.
  result.options.files = line.operands;
  return result;
}

std::string usage_text() {
  // The callbacks need an Options to refer to; this one outlives the temporary table and is then
  // dropped.
  Options scratch;
  return "Usage: qdtrace [OPTION]... [FILE]...\n"
         "prints the QD3250 card operations a port trace (--trace of qd3250, quadpeek, 3250) holds,\n"
         "one a line, and flags what breaks the card's protocol, with the trace's line number;\n"
         "several files are decoded in order, each as a trace of its own;\n"
         "reads standard input when FILE is - or not given\n"
         "\n" +
         platform::options_help(options_table(scratch)) +
         "\n"
         "Exit status:\n"
         "  0      the trace keeps to the card's protocol\n"
         "  1      protocol faults or malformed lines found\n"
         "  2      a usage error, or an input cannot be read\n";
}

}  // namespace qdtrace
