// The command line shared by the three programs, parsed before anything is started.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/console/script.h"
#include "platform/display/choose.h"
#include "platform/runtime/runtime.h"

namespace platform {

enum class CardKind { Sim, IoPort, DevPort };

struct Options {
  CardKind card = CardKind::Sim;
  std::string devport_path = "/dev/port";
  std::string trace_path;  // empty: no trace
  DisplayOptions display;  // graphics programs only
  std::string log_path;    // graphics programs only; empty: no log, "-": standard output
  // Answers and limits a user would otherwise type or decide at the keyboard (script.h).
  std::optional<long> resolution;     // answers the resolution prompt
  std::vector<std::uint16_t> bases;   // the address tried first, then the answer for another
  std::optional<long> count;          // samples, snapshots or passes, then the end
  std::optional<double> duration;     // seconds, then the end
  std::optional<double> interval;     // samplers: seconds between samples
  OutputFormat format = OutputFormat::Hex;  // samplers
};

struct ParsedOptions {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Run;
  Options options;
  std::string error;  // Action::Error: the line for stderr, program name first, no newline
};

// Reads argv[1..argc-1] left to right; the first error, --help or --version decides.
// `--sim-...` and any other unrecognised `--name[=value]` are offered to info.sim.parse_option.
ParsedOptions parse_options(int argc, char** argv, const ProgramInfo& info);

std::string usage_text(const ProgramInfo& info);    // --help
std::string version_text(const ProgramInfo& info);  // --version, e.g. "quadpeek 1.03\n"

}  // namespace platform
