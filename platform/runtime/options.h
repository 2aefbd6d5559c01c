// The command line shared by the three programs, declared once as a table (options_table)
// and parsed before anything is started.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/console/script.h"
#include "platform/display/choose.h"
#include "platform/options/command_line.h"
#include "platform/runtime/runtime.h"

namespace platform {

// What --resolution takes: what the resolution prompt takes, so that an answer given is never
// asked again.
inline constexpr const char* RESOLUTION_WANTED =
    "use a whole number of cycles per revolution, not 0, from -536870912 to 536870911";

struct Options {
  std::string card = "sim";      // a card backend's name (backend_entry.h)
  std::string card_argument;     // what follows "NAME:" in --card=NAME:ARG
  std::string devport_path = "/dev/port";
  std::string trace_path;        // empty: no trace
  DisplayOptions display;        // graphics programs only
  std::string log_path;          // graphics programs only; empty: no log, "-": standard output
  std::optional<long> resolution;     // qd3250: answers the resolution prompt
  std::vector<std::uint16_t> bases;   // --base, in the order given: the addresses tried first
  std::optional<long> count;          // end after this many samples, snapshots or passes
  std::optional<double> duration;     // end after this many seconds
  std::optional<double> interval;     // samplers: seconds from one sample to the next
  SampleFormat format = SampleFormat::Hex;  // samplers (script.h)
  std::optional<double> replay_speed;  // --replay-speed; infinity for max
};

struct ParsedOptions {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Run;
  Options options;
  std::string error;  // Action::Error: the line for stderr, program name first, no newline
};

// The program's options as data, taken into `into`: the card and its backends, the simulated
// card's options (info.sim), the graphics screen (info.graphics), answers and ending, the
// samplers' output (info.sampler), -h and -V.
OptionTable options_table(const ProgramInfo& info, Options& into);

// Reads argv[1..argc-1] with GNU's rules; the first error, --help or --version decides. May be
// called any number of times (getopt's state is started afresh).
ParsedOptions parse_options(int argc, char** argv, const ProgramInfo& info);

std::string usage_text(const ProgramInfo& info);    // --help
std::string version_text(const ProgramInfo& info);  // --version

}  // namespace platform
