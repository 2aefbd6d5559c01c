// SPDX-License-Identifier: MIT
// What a program tells the start-up module of itself: its name, which options it accepts and
// its simulated card. Apart from runtime.h, so that the options and the backends read it
// without depending on the start-up above them.
#pragma once

#include <string>
#include <vector>

#include <qd3250/port_bus.h>

#include "platform/options/command_line.h"
#include "platform/runtime/simulated_card.h"

namespace platform {

// A file one of the program's own options names for it to write.
struct OwnOutput {
  std::string option;  // "--textfile"
  std::string path;    // as given; empty: not asked for
};

struct ProgramInfo {
  const char* name;     // "qd3250", "quadpeek", "3250", "qdscan"
  const char* summary;  // one line for --help
  // The dial program: accepts the graphics screen's options, --log and --resolution.
  bool graphics = false;
  // A sampler: accepts --interval and --format; asks for a key before each sample (the dial
  // program after each pass).
  bool sampler = false;
  // Asks for the encoders' resolution as the dial program does (the exporter): accepts
  // --resolution without the graphics screen's options.
  bool resolution_prompt = false;
  // Writes the dial program's readings log and its screen, drawn in memory, without showing
  // it (the exporter): accepts --log and --screenshot without the graphics screen's options.
  bool dial_outputs = false;
  SimulatedCardHooks sim;
  // Claimed once before program_main, so that a refused real backend ends the program
  // before its first output.
  qd3250::Port initial_base = qd3250::DEFAULT_CARD_BASE;
  // What exit statuses 0 and 1 mean, for --help; nullptr: 0 is a normal end, 1 never happens.
  const char* status0_help = nullptr;
  const char* status1_help = nullptr;
  // Where --base goes: the fixed base it replaces (3250), the address prompt it answers
  // (quadpeek), or the address tried first, a second value answering the prompt for another
  // address should no card answer there (qd3250). Own: the program declares --base among its
  // own options (qdscan's bases to test).
  enum class BaseUse { Fixed, Prompt, FirstTry, Own };
  BaseUse base_use = BaseUse::Fixed;
  // Runs until a key or --count or --duration ends it. False for a program that does its work
  // once and ends (qdscan), which takes neither option.
  bool runs_until_ended = true;
  // The program's own options, as groups appended before -h and -V; what they take stays
  // with the program. nullptr: none.
  void (*add_options)(OptionTable& table) = nullptr;
  // The files its own options name that it writes in place by a rename (the exporter's
  // textfile), held against the trace, the log and the others at the start, so that two
  // naming one file end the run before either is written. nullptr: none.
  std::vector<OwnOutput> (*own_outputs)() = nullptr;
  // The revision of what the program does on the bus, written into its traces' headers:
  // raised with every change to it, so that a trace of another revision is refused by name
  // before it runs, rather than replayed to its first difference.
  int bus_traffic = 1;
};

}  // namespace platform
