/*
 * Builds the table of command-line options that suits one program, and both parses argv and prints
 * the help from it, so the two cannot list different options. Each row's take function checks one
 * value, stores it in the Options object it refers to, and returns an empty string, or the line to
 * show when the value is refused. That object must therefore outlive the table. The card rows come
 * from the backend entries, while ProgramInfo decides which other groups and rows appear.
 */
#include "platform/runtime/options.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "lib/src/process/message.h"
#include "platform/runtime/backend_entry.h"

namespace platform {

namespace {

// Answers the resolution prompt by its own rules: a revolution's counts at x4 fit 32 bits.
constexpr long MAX_RESOLUTION = std::numeric_limits<std::int32_t>::max() / 4;
// Divides exactly to -536870912, while the upper limit rounds down to 536870911; times 4 they give
// -2147483648 and 2147483644, both within 32 bits.
constexpr long MIN_RESOLUTION = std::numeric_limits<std::int32_t>::min() / 4;

// Works for a char of any value, where std::isdigit needs a cast first for negative ones.
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

bool parse_whole(std::string_view text, long& out) {
  // from_chars accepts a minus but no plus, so a leading plus is taken off here: "+5" is read as
  // "5".
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || !(is_digit(text[0]) || (text[0] == '-' && text.size() > 1))) return false;
  // A number too large for long sets ec, and trailing text such as the x in "12x" leaves end short
  // of the text; both are refused.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

// digits[.digits] or .digits: no sign, exponent, inf or nan.
bool parse_seconds(std::string_view text, double& out) {
  // The scan settles the form before from_chars sees the text: "1.5.2" stops at the second point,
  // "1e3" and "-1" at the letter and the sign.
  bool digits = false;
  bool point = false;
  for (char ch : text) {
    if (is_digit(ch)) digits = true;
    else if (ch == '.' && !point) point = true;
    else return false;
  }
  // Refuses "" and ".", which pass the loop without a digit.
  if (!digits) return false;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), out, std::chars_format::fixed);
  return ec == std::errc{} && end == text.data() + text.size() && std::isfinite(out);
}

// Makes the --card row from the backend table, then lets each backend add its own rows before the
// trace and replay rows follow. Every take function here writes through o.
OptionGroup card_group(Options& o) {
  OptionGroup group{"Card", "", {}};
  OptionRow card;
  card.name = "card";
  card.default_value = "sim";
  card.complete = Complete::Words;
  std::vector<std::string> forms;
  for (const BackendEntry* entry : backend_entries()) {
    std::string form = entry->name;
    if (entry->argument != nullptr) form += std::string(":") + entry->argument;
    card.choices.push_back({form, entry->help});
    // A backend that needs an argument is completed as its name and a colon, ready for the
    // argument to be typed; its help form shows the argument's name after the colon instead.
    card.words += (card.words.empty() ? "" : " ") + std::string(entry->name) + (entry->argument ? ":" : "");
    forms.push_back(form);
  }
  const std::string wanted = "use " + or_list(forms);
  // The list of forms is captured by value because it is local to this function, while the take
  // function runs later, during parsing.
  card.take = [&o, wanted](std::string_view v) {
    // Only the first colon separates name and argument, so the argument may hold colons itself.
    // Without a colon, find gives npos and substr takes the whole text as the name.
    const std::size_t colon = v.find(':');
    const BackendEntry* entry = find_backend(v.substr(0, colon));
    // A colon with nothing after it is no argument. For "devport:" the colon is at 7 and the size
    // is 8, so this is false, and the last test below still refuses the stray colon.
    const bool argument_given = colon != std::string_view::npos && colon + 1 < v.size();
    if (entry == nullptr || (entry->argument != nullptr) != argument_given ||
        (entry->argument == nullptr && colon != std::string_view::npos))
      return bad_value("--card", v, wanted);
    // Both fields are set together, so a card without an argument also clears one stored before.
    o.card = entry->name;
    o.card_argument = argument_given ? std::string(v.substr(colon + 1)) : std::string();
    return std::string();
  };
  group.rows.push_back(card);
  for (const BackendEntry* entry : backend_entries()) {
    if (entry->add_options != nullptr) entry->add_options(group.rows, o);
  }
  group.rows.push_back(file_option("trace", "FILE",
                                   "write every port access to FILE, one line each, in order:\n"
                                   "W 0301 20  0x20 written to port 0x301\n"
                                   "R 0300 44  a read of port 0x300 that gave 0x44",
                                   o.trace_path));
  // back() is the trace row just added, so this has to stay ahead of the next push_back.
  group.rows.back().man =
      ".IP\nThe trace is complete at every exit but SIGKILL;\n.BR qdtrace (1)\ndecodes it.";

  OptionRow speed;
  speed.name = "replay-speed";
  speed.arg = "max|FACTOR";
  speed.help = "replay a recorded trace FACTOR times as fast as it\n"
               "was recorded, or as fast as it can (max)";
  speed.default_value = "1";
  speed.example = "max";
  speed.complete = Complete::Words;
  speed.words = "max";
  speed.take = [&o](std::string_view v) {
    double factor = 0;
    // Infinity stands for max. parse_seconds yields finite numbers only, so no typed factor can be
    // mistaken for it; "0" does parse and is refused by the test after it.
    if (v == "max") factor = std::numeric_limits<double>::infinity();
    else if (!parse_seconds(v, factor) || factor <= 0)
      return bad_value("--replay-speed", v, "use max or a factor above 0, e.g. 2");
    o.replay_speed = factor;
    return std::string();
  };
  group.rows.push_back(speed);
  return group;
}

OptionGroup sim_group(const SimulatedCardHooks& sim) {
  OptionGroup group{"Simulated card", "Four counters, each driven by a shaft that turns from the program's start.", {}};
  for (const SimulatedCardOption& option : sim.options) {
    OptionRow row;
    row.name = option.name;
    row.arg = option.arg;
    row.help = option.help;
    row.default_value = option.default_value;
    row.words = option.words;
    row.complete = row.words.empty() ? Complete::Nothing : Complete::Words;
    auto parse = sim.parse_option;
    // The function pointer and the name are copied into the closure, as row ends with each turn of
    // the loop.
    row.take = [parse, name = row.name](std::string_view v) {
      std::string error;
      // The hook expects the whole option, so name and value are joined again into the form
      // --NAME=VALUE.
      if (parse != nullptr && parse("--" + name + "=" + std::string(v), error)) return std::string();
      // A refusal without a text means that the hook does not know the option, and a missing hook
      // is reported the same way.
      return error.empty() ? "unknown option '--" + name + "' (see --help)" : error;
    };
    group.rows.push_back(row);
  }
  return group;
}

OptionGroup running_group(const ProgramInfo& info, Options& o) {
  OptionGroup group{"Answers and ending", "", {}};
  if (info.graphics) {
    OptionRow resolution;
    resolution.name = "resolution";
    resolution.arg = "N";
    resolution.help = "answer the resolution prompt: N cycles per revolution";
    resolution.example = "1000";
    resolution.take = [&o](std::string_view v) {
      long n = 0;
      // Zero needs its own test because it lies between the two limits; negative counts are
      // allowed.
      if (!parse_whole(v, n) || n == 0 || n < MIN_RESOLUTION || n > MAX_RESOLUTION)
        return bad_value("--resolution", v,
                         "use a whole number of cycles per revolution, not 0, from -536870912 to "
                         "536870911");
      o.resolution = n;
      return std::string();
    };
    group.rows.push_back(resolution);
  }

  OptionRow base;
  base.name = "base";
  base.arg = "HEX";
  base.help = info.graphics ? "the card's address tried first, answering the address prompt;\n"
                              "twice or as a list (300,310): the second one as well"
                            : "the card's address, answering the address prompt where\n"
                              "there is one";
  base.example = "310";
  base.take = [&o, wanted = "use hexadecimal port numbers of 1 to 4 digits up to " +
                            qd3250::last_card_base_text() + ", e.g. --base=310"](std::string_view v) {
    std::vector<qd3250::Port> bases;
    // Takes one address per turn: "300,310" gives "300" up to the comma at 3, then "310", where no
    // comma is left and the loop ends.
    for (std::string_view rest = v;;) {
      const std::size_t comma = rest.find(',');
      qd3250::Port b = 0;
      // A bad address anywhere returns before o.bases is touched, so a list is taken whole or not
      // at all.
      if (!qd3250::parse_card_base(rest.substr(0, comma), b)) return bad_value("--base", v, wanted);
      bases.push_back(b);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    // Appended, not assigned, so that --base given twice adds up to the same list as one with a
    // comma, in the order given.
    o.bases.insert(o.bases.end(), bases.begin(), bases.end());
    return std::string();
  };
  group.rows.push_back(base);

  OptionRow count;
  count.name = "count";
  count.arg = "N";
  count.help = info.graphics ? "end after N passes of the loop, as after a quit key"
                             : "end after N samples, as after a key";
  count.example = "5";
  count.take = [&o](std::string_view v) {
    long n = 0;
    if (!parse_whole(v, n) || n < 1) return bad_value("--count", v, "use a whole number from 1 up");
    o.count = n;
    return std::string();
  };
  group.rows.push_back(count);

  OptionRow duration;
  duration.name = "duration";
  duration.arg = "SECONDS";
  duration.help = info.graphics ? "end after SECONDS seconds, as after a quit key"
                                : "end after SECONDS seconds, as after a key";
  duration.example = "2";
  duration.take = [&o](std::string_view v) {
    double s = 0;
    // Zero is refused here, while --interval accepts it.
    if (!parse_seconds(v, s) || s <= 0) return bad_value("--duration", v, "use seconds above 0, e.g. 2.5");
    o.duration = s;
    return std::string();
  };
  group.rows.push_back(duration);
  return group;
}

OptionGroup output_group(Options& o) {
  OptionGroup group{"Output", "", {}};
  OptionRow interval;
  interval.name = "interval";
  interval.arg = "SECONDS";
  interval.help = "take a sample every SECONDS seconds; by default as\nfast as it can";
  interval.example = "0.01";
  interval.take = [&o](std::string_view v) {
    double s = 0;
    // No test against zero: "0" is a valid interval, and parse_seconds has already refused a sign.
    if (!parse_seconds(v, s)) return bad_value("--interval", v, "use seconds, e.g. 0.01");
    o.interval = s;
    return std::string();
  };
  group.rows.push_back(interval);

  OptionRow format;
  format.name = "format";
  format.default_value = "hex";
  format.complete = Complete::Words;
  format.choices = {{"hex", "one line of hexadecimal counts per sample"},
                    {"csv", "a header, then per sample its number, the seconds since the\n"
                            "start and each count as signed decimal and as hex"}};
  format.take = [&o](std::string_view v) {
    if (v == "hex") o.format = SampleFormat::Hex;
    else if (v == "csv") o.format = SampleFormat::Csv;
    else return bad_value("--format", v, "use hex or csv");
    return std::string();
  };
  group.rows.push_back(format);
  return group;
}

}  // namespace

// Compares whole names, case included, and gives the first match. The --card row relies on nullptr
// to refuse an unknown name.
const BackendEntry* find_backend(std::string_view name) {
  for (const BackendEntry* entry : backend_entries()) {
    if (name == entry->name) return entry;
  }
  return nullptr;
}

// The rows keep references into `into`, which must stay alive and in place as long as the table is
// used. The groups are added in the order the help shows them.
OptionTable options_table(const ProgramInfo& info, Options& into) {
  OptionTable table{card_group(into)};
  if (!info.sim.options.empty()) table.push_back(sim_group(info.sim));
  if (info.graphics) {
    table.push_back(display_option_group(into.display));
    // back() is the display group just added, so --log joins it instead of starting a group of its
    // own.
    table.back().rows.push_back(file_option("log", "FILE",
                                            "write every reading to FILE as a CSV line; - is standard\n"
                                            "output (the program's own text then goes to standard\n"
                                            "error), not with the screen in the terminal",
                                            into.log_path));
  }
  table.push_back(running_group(info, into));
  if (info.sampler) table.push_back(output_group(into));
  table.push_back(general_options());
  return table;
}

ParsedOptions parse_options(int argc, char** argv, const ProgramInfo& info) {
  ParsedOptions result;
  // The rows write straight into result.options, so parsing fills the result without a copying
  // step; result must not be replaced before parse_command_line is done.
  const OptionTable table = options_table(info, result.options);
  const CommandLine line = parse_command_line(argc, argv, table, false);
  switch (line.action) {
    // Run leaves the action as ParsedOptions set it initially.
    case CommandLine::Action::Run: break;
    case CommandLine::Action::Help: result.action = ParsedOptions::Action::Help; break;
    case CommandLine::Action::Version: result.action = ParsedOptions::Action::Version; break;
    case CommandLine::Action::Error:
      result.action = ParsedOptions::Action::Error;
      result.error = line.error;
      break;
  }
  return result;
}

std::string usage_text(const ProgramInfo& info) {
  // Only gives the rows an object to refer to; no argument is parsed into it here.
  Options scratch;
  std::string s = "Usage: ";
  s += info.name;
  s += " [OPTION]...\n";
  s += info.summary;
  s += "\n\n";
  s += options_help(options_table(info, scratch));
  s += "\nExit status:\n"
       "  0      normal end\n";
  // A program that never ends with status 1 gets no line for it.
  if (info.status1_help != nullptr) {
    s += "  1      ";
    s += info.status1_help;
    s += "\n";
  }
  s += "  2      a usage error, or the card backend is unavailable\n"
       "  128+N  ended by signal N\n";
  return s;
}

// The string_view argument selects the overload that takes a bare name.
std::string version_text(const ProgramInfo& info) { return version_text(std::string_view(info.name)); }

}  // namespace platform
