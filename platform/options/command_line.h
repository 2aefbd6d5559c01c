// SPDX-License-Identifier: MIT
// A program's options declared once, as data: the parser (GNU rules through getopt_long), the
// --help text, the manual page's option list and the shell completion are all made from the
// same table.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What the shell offers for an option's value.
enum class Complete { Nothing, Words, Files };

// One value of a choice that has a help line of its own ("--card=sim  the simulated card").
struct OptionChoice {
  std::string value;
  std::string help;
  std::string man = {};  // more for the manual page only, in roff, after its paragraph
};

struct OptionRow {
  std::string name;           // long name without the dashes: "card"
  char short_name = 0;        // 'h' for -h; 0: none
  std::string arg;            // the value's form in the help ("FILE", "16|256|truecolor"); empty: a flag
  std::string help;           // for --help and the page; '\n' starts another line in --help
  std::string default_value;  // "(default X)" after the help; a choice's default is marked
  std::vector<OptionChoice> choices;  // listed one line each, in place of `arg`
  Complete complete = Complete::Nothing;
  std::string words;    // completion words; empty: the choices, or `arg` split at '|'
  std::string example;  // for "needs a value, e.g. --name=EXAMPLE"; empty: the first choice or `arg`
  std::string man;      // more for the manual page only, in roff, after the help
  // Given, it goes into the record of the run (a trace's header) as what shaped it; false for
  // what only names a file or says how the card is reached.
  bool recorded = true;
  // Takes the value ("" for a flag). Returns "" when it is good, else the whole line to show
  // (without the program's name), usually made by bad_value.
  std::function<std::string(std::string_view value)> take;
};

struct OptionGroup {
  std::string title;      // "Card"
  std::string man_intro;  // roff paragraph under the page's subsection; may be empty
  std::vector<OptionRow> rows;
};

using OptionTable = std::vector<OptionGroup>;

// "bad value 'pci' for --card (use sim, ioport or devport)".
std::string bad_value(std::string_view option, std::string_view value, std::string_view wanted);

// An option whose value is a file name, kept in `into`; completed with file names.
OptionRow file_option(std::string name, std::string arg, std::string help, std::string& into);

// "a, b or c".
std::string or_list(const std::vector<std::string>& words);

// The -h/--help and -V/--version rows, in a group of their own.
OptionGroup general_options();

struct CommandLine {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Run;
  std::string error;  // Action::Error: the line for standard error, program name first
  std::vector<std::string> operands;
};

// Reads argv[1..argc-1] with getopt_long: "--name=VALUE" and "--name VALUE", unique prefixes,
// "--" ends the options, short names. The first mistake, --help or --version decides. Operands
// are collected when `operands` is true (in any place, as GNU permutes them); otherwise the
// first one is a mistake. getopt's state is started afresh on every call; argv may be permuted.
CommandLine parse_command_line(int argc, char** argv, const OptionTable& table, bool operands);

// The option lines of --help, one group after another under its title.
std::string options_help(const OptionTable& table);

// The OPTIONS section's body for a manual page: a subsection per group, a tagged paragraph per
// option (or per value of a choice).
std::string options_man(const OptionTable& table);

// The GNU --version text: name and version, the copyright line and the licence.
std::string version_text(std::string_view program);

}  // namespace platform
