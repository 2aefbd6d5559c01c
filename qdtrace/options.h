// SPDX-License-Identifier: MIT
// qdtrace's command line, declared as a table (also read by the build's option-page tool).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <qd3250/port_bus.h>

#include "platform/options/command_line.h"

namespace qdtrace {

// What qdtrace writes of the operations.
enum class Format { Text, Csv, Vcd };

struct Options {
  std::optional<qd3250::Port> base;  // not given: found from the traffic
  bool summary = false;
  Format format = Format::Text;
  std::vector<std::string> files;  // in order; "-" is standard input; none: standard input
};

platform::OptionTable options_table(Options& into);

struct ParsedOptions {
  platform::CommandLine::Action action = platform::CommandLine::Action::Run;
  Options options;
  std::string error;  // Action::Error: the line for standard error, program name first
};

// GNU's rules; the files may stand before, between and after the options.
ParsedOptions parse_options(int argc, char** argv);

std::string usage_text();

}  // namespace qdtrace
