// SPDX-License-Identifier: MIT
#include "platform/runtime/parse_options.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include <qd3250/detail/message.h>
#include "platform/runtime/backend_entry.h"

namespace platform {

using qd3250::detail::message;
using qd3250::detail::shown;

namespace {

// Turns the command line into an Options by way of a table of rows, each value row carrying a
// closure that checks its text and stores the result. options_table assembles the groups that suit
// the program; parse_options wraps the closures to note what was given, runs the parser and then
// lets the backends refuse the whole. usage_text builds the same table over a throwaway Options,
// so help and parser share one description. The closures refer to the Options they fill, which
// must therefore outlive the table.
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// [+|-]digits; not both signs.
bool parse_whole(std::string_view text, long& out) {
  // std::from_chars reads a minus but no plus, so the plus is taken off here and remembered: "+5"
  // gives 5, while "+-5" fails because a minus is accepted only when no plus came before it.
  const bool plus = !text.empty() && text[0] == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || !(is_digit(text[0]) || (!plus && text[0] == '-' && text.size() > 1))) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The end check refuses trailing text: "12x" stops at the x. A number too large for long comes
  // back as an error code and is refused as well.
  return ec == std::errc{} && end == text.data() + text.size();
}

// Builds the rows for choosing a backend, the backends' own options and the trace. All of them
// write into `o`, captured by reference. The backend table is walked twice, so that --card comes
// first and the backends' options follow it.
OptionGroup card_group(Options& o) {
  OptionGroup group{"Card", "", {}};
  OptionRow card;
  card.name = "card";
  // This is the text of the default; the value in force without --card is the initial value of
  // Options::card. The two must stay the same.
  card.default_value = "sim";
  card.complete = Complete::Words;
  std::vector<std::string> forms;
  for (const BackendEntry* entry : backend_entries()) {
    std::string form = entry->name;
    if (entry->argument != nullptr) form += std::string(":") + entry->argument;
    card.choices.push_back({form, entry->help, entry->man != nullptr ? entry->man : ""});
    // The completion word ends in a colon where an argument must follow, whereas the form for help
    // and error messages spells the argument out: "NAME:" here, "NAME:FILE" there.
    card.words += (card.words.empty() ? "" : " ") + std::string(entry->name) + (entry->argument ? ":" : "");
    forms.push_back(form);
  }
  const std::string wanted = "use " + or_list(forms);
  // `wanted` is copied into the closure because it is a local that is gone by the time the parser
  // calls it.
  card.take = [&o, wanted](std::string_view v) {
    const std::size_t colon = v.find(':');
    const BackendEntry* entry = find_backend(v.substr(0, colon));
    // A colon with nothing after it does not count as an argument, so a backend that needs one
    // refuses "NAME:" just as it refuses "NAME".
    const bool argument_given = colon != std::string_view::npos && colon + 1 < v.size();
    // The argument must be present exactly when the entry declares one. "ioport:x" fails the
    // second test; "ioport:" passes it, since no argument is seen and none is wanted, and is
    // caught by the third.
    if (entry == nullptr || (entry->argument != nullptr) != argument_given ||
        (entry->argument == nullptr && colon != std::string_view::npos))
      return bad_value("--card", v, wanted);
    o.card = entry->name;
    // Cleared when there is no argument, so that a --card without one cannot keep the argument of
    // a --card taken before it.
    o.card_argument = argument_given ? std::string(v.substr(colon + 1)) : std::string();
    return std::string();
  };
  card.recorded = false;
  group.rows.push_back(card);
  for (const BackendEntry* entry : backend_entries()) {
    if (entry->add_options == nullptr) continue;
    // The position before the backend adds its rows marks where they start. An index stays good
    // when the vector grows, which an iterator or reference need not.
    const std::size_t first = group.rows.size();
    entry->add_options(group.rows, o.own);
    // How the card is reached: the trace's backend line says so for the replay.
    for (std::size_t i = first; i < group.rows.size(); ++i) group.rows[i].recorded = false;
  }
  group.rows.push_back(file_option("trace", "FILE",
                                   "write the session to FILE, one line each, in order: a\n"
                                   "header, then every port access and every other input\n"
                                   "the program took, where it took it:\n"
                                   "W 0301 20  0x20 written to port 0x301\n"
                                   "R 0300 44  a read of port 0x300 that gave 0x44\n"
                                   "K 6D       the key m taken (an extended key: K 00, then\n"
                                   "           a line of its code)\n"
                                   "T 37       a tick count read; C, U: the clocks read\n"
                                   "A 1000\\n   a line read at a prompt",
                                   o.trace_path));
  group.rows.back().recorded = false;
  group.rows.back().man =
      ".IP\nA key is traced where the program took it; one a program only looks for (the samplers'\n"
      "end on any key) is not taken and not traced.\n"
      "The header names the program, its version and bus traffic, the backend, the base, the\n"
      "options given that shape the session (not the files it writes) and the start in UTC; the\n"
      "trace ends with an\n.B E\nline and the exit status.\n"
      ".IP\nThe trace is complete at every exit but SIGKILL;\n.BR qdtrace (1)\n"
      "decodes it and sets its lines out, and\n.B \\-\\-card=replay\nplays it back.";

  return group;
}

// Makes one row per option the simulated card declares. Values are not interpreted here: the
// card's own parse hook gets them and keeps the result, so nothing is written to Options.
OptionGroup sim_group(const SimulatedCardHooks& sim) {
  OptionGroup group{"Simulated card",
                    "Four counters, each driven by a shaft that turns from the program's start; a "
                    "counter\ncounts its shaft from its set\\-up (INPUT_MODE) on, and holds still before it.",
                    {}};
  for (const SimulatedCardOption& option : sim.options) {
    OptionRow row;
    row.name = option.name;
    row.arg = option.arg;
    row.help = option.help;
    row.default_value = option.default_value;
    row.words = option.words;
    row.complete = row.words.empty() ? Complete::Nothing : Complete::Words;
    // The hook and the name are copied into the closure, which outlives this loop's row.
    auto parse = sim.parse_option;
    row.take = [parse, name = row.name](std::string_view v) {
      std::string error;
      // The hook expects the option as one text, so name and value are joined again as
      // "--name=value".
      if (parse != nullptr && parse("--" + name + "=" + std::string(v), error)) return std::string();
      // A refusal without a text of its own, or a missing hook, is reported as an unknown option.
      // Returning the empty string would mean success to the parser.
      return error.empty() ? "unknown option '--" + name + "' (see --help)" : error;
    };
    group.rows.push_back(row);
  }
  return group;
}

// --base as each program uses it: in place of the fixed address, as the answer to the address
// prompt, or as the address tried first with the answer for another after it.
OptionRow base_option(ProgramInfo::BaseUse use, Options& o) {
  using BaseUse = ProgramInfo::BaseUse;
  OptionRow base;
  base.name = "base";
  base.example = "310";
  const std::string last = qd3250::last_card_base_text();
  switch (use) {
    case BaseUse::Fixed:
      base.arg = "HEX";
      base.help = "use the card at HEX in place of the fixed address 300";
      base.man = ".IP\n.I HEX\nis from 0 to " + last +
                 "; without this option the program always uses 0x300 and asks nothing.";
      break;
    case BaseUse::Prompt:
      base.arg = "HEX";
      base.help = "answer the address prompt with HEX";
      base.man = ".IP\n.I HEX\nis from 0 to " + last +
                 "; nothing is asked.\n"
                 "In a terminal the prompt and the address are shown as if typed; into a pipe or a\n"
                 "file the answered prompt prints nothing, so\n"
                 ".B \"quadpeek \\-\\-base=300 \\-\\-count=5 | cat\"\n"
                 "prints the five snapshot lines alone, each after its line break.";
      break;
    case BaseUse::FirstTry:
      base.arg = "HEX[,HEX]";
      base.help =
          "try the card at HEX first, in place of 300; a second address, after a comma\n"
          "or in a second --base, answers the prompt for another should no card answer\n"
          "at the first";
      base.man = ".IP\n.I HEX\nis from 0 to " + last +
                 ". Without a second address the program still asks for another when no card\n"
                 "answers at the first.";
      break;
    case BaseUse::Own:  // the program's own row, never made here
      break;
  }
  const std::size_t most = use == BaseUse::FirstTry ? 2 : 1;
  // `wanted` is put together while `last` still exists; the closure keeps the finished text.
  base.take = [&o, most,
               wanted = "use hexadecimal port numbers of 1 to 4 digits up to " + last +
                        ", e.g. --base=310"](std::string_view v) {
    // Addresses are gathered here first, so a bad one anywhere in the list leaves o.bases as it
    // was: "310,zz" adds nothing.
    std::vector<qd3250::Port> bases;
    // For "300,310" the first pass parses "300" and drops four characters, comma included; the
    // second finds no comma, parses "310" and ends. After a trailing comma the empty rest still
    // goes through parse_card_base.
    for (std::string_view rest = v;;) {
      const std::size_t comma = rest.find(',');
      qd3250::Port b = 0;
      if (!qd3250::parse_card_base(rest.substr(0, comma), b)) return bad_value("--base", v, wanted);
      bases.push_back(b);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    // Appending makes repeated options add up, and the limit is tested on the total: "--base=300
    // --base=310" comes to the same as "--base=300,310", and a third address is an error.
    o.bases.insert(o.bases.end(), bases.begin(), bases.end());
    if (o.bases.size() > most) {
      return std::string(most == 2 ? "--base takes two addresses at most: the first tried, then another"
                                   : "--base takes one address");
    }
    return std::string();
  };
  return base;
}

// Collects the options that answer prompts and those that end a run. Which rows appear depends on
// the program's flags, and the group can come back empty, which options_table checks for.
OptionGroup running_group(const ProgramInfo& info, Options& o) {
  using BaseUse = ProgramInfo::BaseUse;
  const bool asks_resolution = info.graphics || info.resolution_prompt;
  const bool prompts =
      asks_resolution || info.base_use == BaseUse::Prompt || info.base_use == BaseUse::FirstTry;
  OptionGroup group{"Answers and ending",
                    prompts ? "In a terminal an answered prompt shows with its answer as if typed; into a\n"
                              "pipe or a file it prints nothing."
                            : "",
                    {}};
  if (asks_resolution) {
    OptionRow resolution;
    resolution.name = "resolution";
    resolution.arg = "N";
    resolution.help = "answer the resolution prompt: N cycles per revolution";
    resolution.example = "1000";
    resolution.man =
        ".IP\nBy the prompt's own rules: a whole number other than 0, from \\-536870912 to\n"
        "536870911; a value the prompt would ask again for is a usage error (status 2).";
    resolution.take = [&o](std::string_view v) {
      long n = 0;
      // The range is tested after the parse succeeds. 536870911 passes, as four times it is
      // 2147483644; 536870912 would give 2147483648, one more than 32 signed bits hold.
      if (!parse_whole(v, n) || !usable_resolution(n)) return bad_value("--resolution", v, RESOLUTION_WANTED);
      o.resolution = n;
      return std::string();
    };
    group.rows.push_back(resolution);
  }

  // BaseUse::Own has to be kept out here, since base_option would return a row for it with neither
  // argument form nor help.
  if (info.base_use != BaseUse::Own) group.rows.push_back(base_option(info.base_use, o));
  // A program that ends by itself gets neither --count nor --duration.
  if (!info.runs_until_ended) return group;

  OptionRow count;
  count.name = "count";
  count.arg = "N";
  count.help = info.graphics ? "end after N passes of the loop (readings), as after a quit key"
                             : "end after N samples, as after a key";
  count.man = info.graphics
                  ? ".IP\nStatus 0, the trace, log and screenshot complete, standard input left as it is."
                  : ".IP\nStatus 0, the trace complete, standard input left as it is.";
  count.example = "5";
  count.take = [&o](std::string_view v) {
    long n = 0;
    // Zero and negative numbers are refused, so a stored count is at least 1; an empty optional
    // means no limit was given.
    if (!parse_whole(v, n) || n < 1) return bad_value("--count", v, "use a whole number from 1 up");
    o.count = n;
    return std::string();
  };
  group.rows.push_back(count);

  // seconds_option checks the range before it calls the closure, which can therefore store the
  // number as it is.
  group.rows.push_back(seconds_option("duration",
                                      info.graphics ? "end after SECONDS seconds, as after a quit key"
                                                    : "end after SECONDS seconds, as after a key",
                                      "2.5", [&o](double s) { o.duration = s; }));
  group.rows.back().man =
      info.graphics ? ".IP\nA decimal number, such as 2 or 0.5; the run also ends so at a prompt that\n"
                      "waits for a key."
                    : ".IP\nA decimal number, such as 2 or 0.5.";
  return group;
}

OptionGroup output_group(Options& o) {
  OptionGroup group{"Output", "", {}};
  group.rows.push_back(seconds_option("interval",
                                      "take a sample every SECONDS seconds; by default as\nfast as it can",
                                      "0.01", [&o](double s) { o.interval = s; }));
  group.rows.back().man =
      ".IP\nOn the monotonic clock, from the first sample on, without drift: a sample that comes\n"
      "late is taken at once and the next ones keep to the first sample's schedule.\n"
      "A key still ends the program within a tenth of a second.";

  OptionRow format;
  format.name = "format";
  // Text for the help; the format in force without the option is the initial value of
  // Options::format, and the two must agree.
  format.default_value = "hex";
  format.complete = Complete::Words;
  format.choices = {{"hex", "one line of hexadecimal counts per sample"},
                    {"csv",
                     "a header, then per sample its number, the seconds since the\n"
                     "start and each count as signed decimal and as hex; any prompt\n"
                     "text then goes to standard error"}};
  format.man = ".IP\nThe CSV columns are set out under\n.BR \"CSV OUTPUT\" .";
  format.take = [&o](std::string_view v) {
    if (v == "hex")
      o.format = SampleFormat::Hex;
    else if (v == "csv")
      o.format = SampleFormat::Csv;
    else
      return bad_value("--format", v, "use hex or csv");
    return std::string();
  };
  group.rows.push_back(format);
  return group;
}

// The dial program's log and screen, for a program that writes them without showing the dial.
OptionGroup dial_outputs_group(Options& o) {
  OptionGroup group{"Output", "", {}};
  // Fills the same Options::log_path as the --log row that options_table gives graphics programs.
  group.rows.push_back(
      file_option("log", "FILE", "write every reading to FILE as a CSV line, as qd3250's --log", o.log_path));
  group.rows.back().recorded = false;
  group.rows.push_back(file_option("screenshot", "FILE",
                                   "draw qd3250's screen of every reading in memory and write it\n"
                                   "to FILE as a 640 x 480 PNG at the end",
                                   o.display.screenshot_path));
  group.rows.back().recorded = false;
  return group;
}

}  // namespace

// Reads a plain decimal number. The characters are checked before the conversion, because
// std::from_chars alone would also take a minus sign, "inf" and "nan". Digits and at most one
// point pass, so "1e3" is refused at the e. Zero is accepted here; seconds_option turns it down.
bool parse_seconds(std::string_view text, double& out) {
  bool digits = false;
  bool point = false;
  for (char ch : text) {
    if (is_digit(ch))
      digits = true;
    else if (ch == '.' && !point)
      point = true;
    else
      return false;
  }
  // A lone "." or an empty text gets through the loop without a digit and is stopped here.
  if (!digits) return false;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), out, std::chars_format::fixed);
  return ec == std::errc{} && end == text.data() + text.size() && std::isfinite(out);
}

// Seconds that end a run or pace the samplers count in 64-bit nanoseconds: at most a hundred
// years.
constexpr double MOST_SECONDS = 100.0 * 365.25 * 86400.0;

// Builds a row for a length of time and wraps `store` so that it is called only with a checked
// value.
OptionRow seconds_option(std::string name, std::string help, std::string example,
                         std::function<void(double)> store) {
  OptionRow row;
  row.name = std::move(name);
  row.arg = "SECONDS";
  row.help = std::move(help);
  // Copied, not moved, because the error text below still needs `example`.
  row.example = example;
  // The option's name comes from row.name, as the parameter `name` has been moved from by now.
  row.take = [store = std::move(store), option = "--" + row.name,
              wanted = "use seconds above 0, up to a hundred years, e.g. " + example](std::string_view v) {
    double s = 0;
    // A hundred years is 3155760000 seconds, about 3.16e18 nanoseconds, which fits below the
    // signed 64-bit limit of about 9.22e18.
    if (!parse_seconds(v, s) || s <= 0 || s > MOST_SECONDS) return bad_value(option, v, wanted);
    store(s);
    return std::string();
  };
  return row;
}

// Compares whole names, so "io" does not find "ioport". Gives nullptr for an unknown name, which
// the --card row reports as a bad value.
const BackendEntry* find_backend(std::string_view name) {
  for (const BackendEntry* entry : backend_entries()) {
    if (name == entry->name) return entry;
  }
  return nullptr;
}

// Puts the groups together in a fixed order, the card first and the general options last. Rows
// keep references into `into`, so it must stay in place for as long as the table is used.
OptionTable options_table(const ProgramInfo& info, Options& into) {
  OptionTable table{card_group(into)};
  if (!info.sim.options.empty()) table.push_back(sim_group(info.sim));
  if (info.graphics) {
    table.push_back(display_option_group(into.display));
    // Added to the display group just pushed, so --log is listed with the screen options;
    // table.back() must still be that group.
    table.back().rows.push_back(file_option("log", "FILE",
                                            "write every reading to FILE as a CSV line; - is standard\n"
                                            "output (the program's own text then goes to standard\n"
                                            "error), not with the screen in the terminal",
                                            into.log_path));
    table.back().rows.back().recorded = false;
    table.back().rows.back().man =
        ".IP\nEach line holds the time since the first reading and in UTC, the multiplier, and the\n"
        "count, angle and speed of each encoder as shown (see\n.BR \"READINGS LOG\" ).";
  }
  OptionGroup running = running_group(info, into);
  // Empty for a program that asks for no resolution, brings its own --base row and ends by itself;
  // a heading without rows is then left out.
  if (!running.rows.empty()) table.push_back(std::move(running));
  if (info.sampler) table.push_back(output_group(into));
  if (info.add_options != nullptr) info.add_options(table);
  if (info.dial_outputs) table.push_back(dial_outputs_group(into));
  table.push_back(general_options());
  return table;
}

// Parses in two stages: each row checks its own value as it is read, then the backends judge the
// options together. The closures refer to the local `result`, so the table must not be used after
// the return.
ParsedOptions parse_options(int argc, char** argv, const ProgramInfo& info) {
  ParsedOptions result;
  OptionTable table = options_table(info, result.options);
  // Which options were given, as given: for the backends' refusals once the whole line is
  // read, and for a trace's header.
  for (OptionGroup& group : table) {
    for (OptionRow& row : group.rows) {
      if (!row.take) continue;  // -h and -V decide at once
      // The original closure is moved into the new one before the row is overwritten, so the
      // wrapper can still call it. A row takes a value if it has an argument form or a list of
      // choices; --card has only the latter.
      row.take = [&result, name = row.name, valued = !row.arg.empty() || !row.choices.empty(),
                  recorded = row.recorded, take = std::move(row.take)](std::string_view v) {
        // Noted before the value is checked, in command-line order. A row with a value is written
        // "--name=value", one without just "--name".
        result.given.push_back(
            {name, "--" + name + (valued ? "=" + std::string(v) : std::string()), recorded});
        return take(v);
      };
    }
  }
  CommandLine line = parse_command_line(argc, argv, table, false);
  // Refusals are asked for only when the program is going to run, so --help, --version or an
  // earlier error is not replaced by one.
  if (line.action == CommandLine::Action::Run) {
    // Every backend is asked, not just the chosen one, so that an option belonging to a backend
    // not in use can be refused. The first to object decides the message.
    for (const BackendEntry* entry : backend_entries()) {
      const std::string refused = entry->refuse != nullptr ? entry->refuse(result.options, result.given) : "";
      if (refused.empty()) continue;
      line.action = CommandLine::Action::Error;
      line.error = message(refused);
      break;
    }
  }
  switch (line.action) {
    case CommandLine::Action::Run:
      break;
    case CommandLine::Action::Help:
      result.action = ParsedOptions::Action::Help;
      break;
    case CommandLine::Action::Version:
      result.action = ParsedOptions::Action::Version;
      break;
    case CommandLine::Action::Error:
      result.action = ParsedOptions::Action::Error;
      result.error = line.error;
      break;
  }
  return result;
}

std::string usage_text(const ProgramInfo& info) {
  // The table needs an Options to refer to; no value is parsed into this one. It has to live until
  // options_help has returned.
  Options scratch;
  std::string s = "Usage: ";
  s += info.name;
  s += " [OPTION]...\n";
  s += info.summary;
  s += "\n\n";
  s += options_help(options_table(info, scratch));
  s += "\nExit status:\n"
       "  0      ";
  s += info.status0_help != nullptr ? info.status0_help : "normal end";
  s += "\n";
  // The line for status 1 appears only when the program says what it means by it.
  if (info.status1_help != nullptr) {
    s += "  1      ";
    s += info.status1_help;
    s += "\n";
  }
  s += "  2      a usage error, or the card backend is unavailable\n"
       "  3      the program did not do what the replayed trace recorded\n"
       "  128+N  ended by signal N\n";
  return s;
}

std::string version_text(const ProgramInfo& info) { return version_text(std::string_view(info.name)); }

}  // namespace platform
