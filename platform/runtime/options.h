// The command line shared by the three programs, parsed before anything is started.
#pragma once

#include <string>

#include "platform/display/choose.h"
#include "platform/runtime/runtime.h"

namespace platform {

enum class CardKind { Sim, IoPort, DevPort, Replay };

// How fast a replay goes: at the program's own pace, or with its waits skipped.
enum class ReplaySpeed { Normal, Max };

struct Options {
  CardKind card = CardKind::Sim;
  std::string devport_path = "/dev/port";
  std::string trace_path;  // empty: no trace
  std::string replay_path;  // CardKind::Replay: the trace played back
  ReplaySpeed replay_speed = ReplaySpeed::Normal;
  DisplayOptions display;  // graphics programs only
  std::string log_path;    // graphics programs only; empty: no log, "-": standard output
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
