// SPDX-License-Identifier: MIT
#include "platform/options/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <utility>

#include <qd3250/detail/message.h>
#include "platform/process/version.h"

namespace platform {

using qd3250::detail::message;
using qd3250::detail::shown;

namespace {

// Zero-based column where help text starts. A line of text may have 79 - 25 = 54 characters, so a
// filled line ends at column 79 and leaves the last of 80 columns free.
constexpr std::size_t HELP_COLUMN = 25;
constexpr std::size_t HELP_WIDTH = 79 - HELP_COLUMN;
constexpr int FIRST_ROW_CODE = 256;  // getopt_long's value for row i: above every short option

std::string quoted(std::string_view text) { return "'" + shown(text) + "'"; }

// The pointers lead into `table`, which must stay alive and unchanged while they are used. The
// order here also numbers the long options in parse_command_line: row i is reported as
// FIRST_ROW_CODE + i.
std::vector<const OptionRow*> all_rows(const OptionTable& table) {
  std::vector<const OptionRow*> rows;
  for (const OptionGroup& group : table) {
    for (const OptionRow& row : group.rows) rows.push_back(&row);
  }
  return rows;
}

// The row's own example wins, then its first choice, then `arg` up to the first bar:
// "16|256|truecolor" gives "16". Without a bar, find gives npos and substr takes the whole of
// `arg`.
std::string example_of(const OptionRow& row) {
  if (!row.example.empty()) return row.example;
  if (!row.choices.empty()) return row.choices.front().value;
  return row.arg.substr(0, row.arg.find('|'));
}

// The edits that make `a` into `b`: a character put in, left out or changed, or two
// neighbours swapped ("dispaly" is one from "display").
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows of the table: the one before last, the last and this one.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  // From an empty `a`, the first j characters of `b` take j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Column 0 stands for an empty `b`: all i characters of `a` are left out.
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      // The three terms leave out a[i - 1], put in b[j - 1], or match or change one into the
      // other.
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + change});
      // A swap goes back two characters in both words, so it costs one more than the row before
      // last. For "dispaly" and "display" at i = j = 6, before[4] is 0 and the result is 1. The
      // test i > 1 also keeps `before` from being read until it holds a finished row.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    // The order matters: `before` takes the last row, then `last` takes the new one. `row` is left
    // with the oldest, which the next turn overwrites.
    std::swap(before, last);
    std::swap(last, row);
  }
  // The swaps have moved the finished row into `last`. For an empty `a` it is still the first row,
  // so the answer is b.size().
  return last[b.size()];
}

// The options nearest a mistyped name, within a third of its length (one edit at least).
std::vector<std::string> nearest(std::string_view typed, const std::vector<const OptionRow*>& rows) {
  // The limit starts at a third of the length and shrinks to the smallest distance found. For
  // seven letters it is 2: a name at 2 is kept, a later one at 1 clears it, and names at 2 after
  // that are passed over. Equal distances are kept together, in table order.
  std::size_t best = std::max<std::size_t>(1, typed.size() / 3);
  std::vector<std::string> names;
  for (const OptionRow* row : rows) {
    const std::size_t d = edit_distance(typed, row->name);
    if (d > best) continue;
    if (d < best) names.clear();
    best = d;
    names.push_back(quoted("--" + row->name));
  }
  return names;
}

// "unknown option '--foo'", with the nearest names where there are some, or, for a prefix of
// several, which ones it could be.
std::string unknown_long(std::string_view arg, const std::vector<const OptionRow*>& rows) {
  // The value is no part of the name: "--foo=3" is looked up, and shown, as "--foo".
  const std::string_view name = arg.substr(0, arg.find('='));
  std::vector<std::string> matches;
  // With nothing after the dashes, as in "--=x", the empty prefix would match every row.
  if (name.size() > 2) {
    for (const OptionRow* row : rows) {
      if (row->name.starts_with(name.substr(2))) matches.push_back("--" + row->name);
    }
  }
  if (matches.size() >= 2) return "ambiguous option " + quoted(name) + " (could be " + or_list(matches) + ")";
  const std::vector<std::string> near =
      name.size() > 2 ? nearest(name.substr(2), rows) : std::vector<std::string>{};
  if (near.empty()) return "unknown option " + quoted(name) + " (see --help)";
  return "unknown option " + quoted(name) + "; did you mean " + or_list(near) + "?";
}

// A line set out as a table ("ramp:R0:R1:S     R0 to R1") keeps a line of its own; the help's
// other lines run on as one paragraph.
bool table_line(std::string_view line) { return line.find("  ") != std::string_view::npos; }

// The help's text beside `left`, filled to 80 columns.
void add_help_line(std::string& out, std::string left, std::string_view help) {
  // The indent counts towards the column. At 24 characters `left` still gets one space before the
  // help; at 25 it takes a line of its own.
  left.insert(0, "  ");
  // A long option has its help start on the line below, as GNU's programs do.
  bool first = left.size() < HELP_COLUMN;
  if (first)
    left += std::string(HELP_COLUMN - left.size(), ' ');
  else
    out += left + "\n";
  // The first line of help continues `left`; later ones, and all of them when `left` is already
  // out, start with 25 blanks.
  auto put_line = [&](std::string_view line) {
    out += first ? left : std::string(HELP_COLUMN, ' ');
    out += line;
    out += '\n';
    first = false;
  };
  auto put_filled = [&](std::string_view text) {
    while (text.size() > HELP_WIDTH) {
      // The search may find a space at index 54 itself, since the 54 characters before it just
      // fit. A word too long for the width is not split: the line runs on to the next space, and
      // if there is none the rest goes out whole below.
      std::size_t space = text.rfind(' ', HELP_WIDTH);
      if (space == std::string_view::npos || space == 0) space = text.find(' ');
      if (space == std::string_view::npos) break;
      put_line(text.substr(0, space));
      text.remove_prefix(space + 1);
    }
    if (!text.empty()) put_line(text);
  };
  std::string paragraph;
  while (true) {
    const std::size_t nl = help.find('\n');
    const std::string_view line = help.substr(0, nl);
    if (table_line(line)) {
      // The paragraph gathered so far must go out first, or the table line would overtake it.
      // Table lines are put as they stand, without filling.
      put_filled(paragraph);
      paragraph.clear();
      put_line(line);
    } else {
      paragraph += paragraph.empty() ? "" : " ";
      paragraph += line;
    }
    if (nl == std::string_view::npos) break;
    help.remove_prefix(nl + 1);
  }
  put_filled(paragraph);
}

// A choice has its default marked on the line of that value by the callers, so nothing is added to
// the row's help here.
std::string with_default(const OptionRow& row) {
  if (row.default_value.empty() || !row.choices.empty()) return row.help;
  return row.help + " (default " + row.default_value + ")";
}

// Plain text as roff: dashes as \-, backslashes kept, no control line by accident; lines run on
// but for those of a table.
std::string roff_text(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '\n') {
      // The line after the break decides: a table line gets a break request, any other is joined
      // with a space. On the last line find gives npos, and substr cuts the oversized count to
      // what is left.
      out += table_line(text.substr(i + 1, text.find('\n', i + 1) - (i + 1))) ? "\n.br\n" : " ";
    } else if (ch == '-')
      out += "\\-";
    else if (ch == '\\')
      out += "\\e";
    else
      out += ch;
  }
  // \& prints nothing, but it keeps the dot or quote from standing first on the line, where roff
  // would read a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// A help text as the page's sentence: capitalised, ending in a full stop.
std::string sentence(std::string text) {
  // Capital and full stop are set before the escaping, so these tests see the plain characters and
  // not a roff escape.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  if (!text.empty() && text.back() != '.') text += '.';
  return roff_text(text);
}

std::string roff_tag(const OptionRow& row, std::string_view value) {
  std::string dashed = "\\-\\-" + roff_text(row.name);
  if (row.short_name != 0) {
    // .BR alternates bold and roman, which sets both names in bold and the comma between them in
    // roman.
    return std::string(".BR \\-") + row.short_name + " \", \" " + dashed + "\n";
  }
  if (!value.empty()) return ".B " + dashed + "=" + roff_text(value) + "\n";
  if (row.arg.empty()) return ".B " + dashed + "\n";
  if (row.arg.find('|') != std::string::npos) {
    // Words as they are typed in bold, placeholders (upper case) in italics.
    std::string words;
    // "16|FILE" becomes \fB16\fR|\fIFILE\fR: the first character of each word picks its font, and
    // each bar is set back in roman.
    std::string_view rest = row.arg;
    while (true) {
      const std::size_t bar = rest.find('|');
      const std::string_view word = rest.substr(0, bar);
      const bool placeholder = !word.empty() && word[0] >= 'A' && word[0] <= 'Z';
      words += (placeholder ? "\\fI" : "\\fB") + roff_text(word);
      if (bar == std::string_view::npos) break;
      words += "\\fR|";
      rest.remove_prefix(bar + 1);
    }
    return ".B " + dashed + "=" + words + "\\fR\n";
  }
  // .BI alternates bold and italic. The space after the equals sign parts the macro's arguments
  // and is not printed.
  return ".BI " + dashed + "= " + roff_text(row.arg) + "\n";
}

}  // namespace

// `option` is put in as given, so the caller includes the dashes; `value` is quoted.
std::string bad_value(std::string_view option, std::string_view value, std::string_view wanted) {
  return "bad value " + quoted(value) + " for " + std::string(option) + " (" + std::string(wanted) + ")";
}

OptionRow file_option(std::string name, std::string arg, std::string help, std::string& into) {
  OptionRow row;
  row.name = std::move(name);
  row.arg = std::move(arg);
  row.help = std::move(help);
  row.complete = Complete::Files;
  // The row keeps a reference, so `into` must outlive the row and every copy of it. No name is
  // refused here; parse_command_line has already turned away an empty one.
  row.take = [&into](std::string_view v) {
    into = v;
    return std::string();
  };
  return row;
}

std::string or_list(const std::vector<std::string>& words) {
  std::string list;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) list += i + 1 == words.size() ? " or " : ", ";
    list += words[i];
  }
  return list;
}

// These rows have no `take`: parse_command_line knows them by the names "help" and "version",
// which must stay the same in both places.
OptionGroup general_options() {
  OptionGroup group{"General", "", {}};
  OptionRow help;
  help.name = "help";
  help.short_name = 'h';
  help.help = "show this help and exit";
  group.rows.push_back(help);
  OptionRow version;
  version.name = "version";
  version.short_name = 'V';
  version.help = "show the version, copyright and licence, and exit";
  group.rows.push_back(version);
  return group;
}

CommandLine parse_command_line(int argc, char** argv, const OptionTable& table, bool operands) {
  CommandLine result;
  auto fail = [&](const std::string& line) {
    result.action = CommandLine::Action::Error;
    result.error = message(line);
    return result;
  };
  const std::vector<const OptionRow*> rows = all_rows(table);
  std::vector<option> longs;
  // Leading '+': stop at the first operand rather than permute; ':': a missing value is
  // told apart from an unknown option.
  std::string shorts = operands ? ":" : "+:";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Either `arg` or choices make an option take a value, and then the value is required. The
    // same test is made again when the option is read.
    const int has_arg = rows[i]->arg.empty() && rows[i]->choices.empty() ? no_argument : required_argument;
    // The name's pointer belongs to the table's row, which has to last until the scan is over.
    longs.push_back({rows[i]->name.c_str(), has_arg, nullptr, FIRST_ROW_CODE + static_cast<int>(i)});
    if (rows[i]->short_name != 0) {
      shorts += rows[i]->short_name;
      if (has_arg == required_argument) shorts += ':';
    }
  }
  // getopt_long finds the end of the array by this all-zero entry.
  longs.push_back({nullptr, 0, nullptr, 0});

  auto row_of = [&](int code) -> const OptionRow* {
    if (code >= FIRST_ROW_CODE && code - FIRST_ROW_CODE < static_cast<int>(rows.size()))
      return rows[static_cast<std::size_t>(code - FIRST_ROW_CODE)];
    for (const OptionRow* row : rows) {
      if (row->short_name != 0 && row->short_name == code) return row;
    }
    return nullptr;
  };

  // getopt prints nothing itself; each mistake becomes one line through `fail`.
  opterr = 0;
  optind = 0;  // glibc: start afresh, forgetting any earlier scan
  for (;;) {
    const int code = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
    if (code == -1) break;
    if (code == '?' || code == ':') {
      // For a known option used wrongly, optopt holds its code. It is 0 for a long name that is
      // unknown or ambiguous, and the letter itself for an unknown short option.
      const OptionRow* row = optopt != 0 ? row_of(optopt) : nullptr;
      if (row == nullptr) {
        if (optopt != 0)
          return fail("unknown option " + quoted(std::string("-") + static_cast<char>(optopt)) +
                      " (see --help)");
        // getopt has already stepped past the bad argument, so it is the one before optind.
        return fail(unknown_long(argv[optind - 1], rows));
      }
      // A known option reported with '?' is a flag that was given a value, as in "--help=x"; ':'
      // means that the value is missing.
      if (code == '?') return fail("--" + row->name + " takes no value");
      return fail("--" + row->name + " needs a value, e.g. --" + row->name + "=" + example_of(*row));
    }
    const OptionRow* row = row_of(code);
    if (row == nullptr) continue;
    const bool takes_value = !row->arg.empty() || !row->choices.empty();
    const std::string_view value = takes_value && optarg != nullptr ? optarg : "";
    // getopt accepts "--name=" with an empty value; it is treated here like a missing one, so
    // `take` sees "" for flags alone.
    if (takes_value && value.empty())
      return fail("--" + row->name + " needs a value, e.g. --" + row->name + "=" + example_of(*row));
    // Options before this one have already been taken, and a mistake among them has already ended
    // the scan; whatever follows is not looked at.
    if (row->name == "help") {
      result.action = CommandLine::Action::Help;
      return result;
    }
    if (row->name == "version") {
      result.action = CommandLine::Action::Version;
      return result;
    }
    if (row->take) {
      const std::string error = row->take(value);
      if (!error.empty()) return fail(error);
    }
  }
  // What is left from optind on are operands, including anything after "--". When they are wanted,
  // getopt has moved them behind the options.
  for (int i = optind; i < argc; ++i) {
    if (!operands) return fail("unexpected argument " + quoted(argv[i]) + " (see --help)");
    result.operands.emplace_back(argv[i]);
  }
  return result;
}

std::string options_help(const OptionTable& table) {
  std::string out;
  for (const OptionGroup& group : table) {
    if (!out.empty()) out += '\n';
    if (!group.title.empty()) out += group.title + ":\n";
    for (const OptionRow& row : group.rows) {
      const std::string dashed = "--" + row.name;
      if (!row.choices.empty()) {
        // Each value gets a line of its own, such as "--card=sim", and the row's own help and
        // `arg` are not shown.
        for (const OptionChoice& choice : row.choices) {
          const bool is_default = choice.value == row.default_value;
          add_help_line(out, dashed + "=" + choice.value, choice.help + (is_default ? " (default)" : ""));
        }
        continue;
      }
      std::string left = row.short_name != 0 ? std::string("-") + row.short_name + ", " + dashed : dashed;
      if (!row.arg.empty()) left += "=" + row.arg;
      add_help_line(out, left, with_default(row));
    }
  }
  return out;
}

std::string options_man(const OptionTable& table) {
  std::string out;
  for (const OptionGroup& group : table) {
    if (!group.title.empty()) out += ".SS " + roff_text(group.title) + "\n";
    // The intro, like the `man` texts below, is already roff and goes out unescaped, while titles
    // and help texts pass through roff_text.
    if (!group.man_intro.empty()) out += group.man_intro + "\n";
    for (const OptionRow& row : group.rows) {
      if (!row.choices.empty()) {
        for (const OptionChoice& choice : row.choices) {
          const bool is_default = choice.value == row.default_value;
          out += ".TP\n" + roff_tag(row, choice.value);
          out += sentence(choice.help + (is_default ? " (the default)" : "")) + "\n";
          if (!choice.man.empty()) out += choice.man + (choice.man.back() == '\n' ? "" : "\n");
        }
      } else {
        out += ".TP\n" + roff_tag(row, "");
        out += sentence(with_default(row)) + "\n";
      }
      // For a choice this follows the paragraph of its last value. The newline is added if the
      // text lacks one, so that the next request starts a line.
      if (!row.man.empty()) out += row.man + (row.man.back() == '\n' ? "" : "\n");
    }
  }
  return out;
}

std::string version_text(std::string_view program) {
  std::string s(program);
  // The version has to be a string literal, since it is joined with its neighbours at compile
  // time.
  s += " " QD3250_VERSION
       "\n"
       "Copyright (C) 2026 QD3250 tools developers.\n"
       "License: MIT <https://opensource.org/licenses/MIT>.\n"
       "This is free software: you are free to change and redistribute it.\n"
       "There is NO WARRANTY, to the extent permitted by law.\n";
  return s;
}

}  // namespace platform
