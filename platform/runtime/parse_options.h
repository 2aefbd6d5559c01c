// SPDX-License-Identifier: MIT
// The command line shared by the three programs, declared once as a table (options_table)
// and parsed before anything is started. --card and the backends' own options come from
// their table (backend_entry.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/options/command_line.h"
#include "platform/runtime/options.h"
#include "platform/runtime/program_info.h"

namespace platform {

// An option the command line gave, as it gave it.
struct GivenOption {
  std::string name;      // its long name: "resolution"
  std::string text;      // "--resolution=1000", or "--name" for one that takes no value
  bool recorded = true;  // its row's: it goes into a trace's header
};

struct ParsedOptions {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Run;
  Options options;
  std::string error;               // Action::Error: the line for stderr, program name first, no newline
  std::vector<GivenOption> given;  // in the order given
};

// The program's options as data, taken into `into`: the card and its backends, the simulated
// card's options (info.sim), the graphics screen (info.graphics), answers and ending, the
// samplers' output (info.sampler), the program's own, the dial's log and screen without it
// (info.dial_outputs), -h and -V.
OptionTable options_table(const ProgramInfo& info, Options& into);

// Reads argv[1..argc-1] with GNU's rules; the first error, --help or --version decides. May be
// called any number of times (getopt's state is started afresh).
ParsedOptions parse_options(int argc, char** argv, const ProgramInfo& info);

// A number of seconds or a factor as the options take them: digits[.digits] or .digits, no
// sign, exponent, inf or nan.
bool parse_seconds(std::string_view text, double& out);
// An option that takes SECONDS as parse_seconds reads them, above 0 and at most a hundred
// years, and hands them to `store`; `example` shows in its messages.
OptionRow seconds_option(std::string name, std::string help, std::string example,
                         std::function<void(double)> store);

std::string usage_text(const ProgramInfo& info);    // --help
std::string version_text(const ProgramInfo& info);  // --version

}  // namespace platform
