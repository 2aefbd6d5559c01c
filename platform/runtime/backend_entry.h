// SPDX-License-Identifier: MIT
// One entry per card backend, defined in the backend's own file as
//   extern const BackendEntry backend_entry_NAME{...};
// and listed by one line in this folder's CMakeLists.txt, from which the table is generated.
// --card's values and help, making the backend and giving up root all ask the table.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <qd3250/port_bus.h>

#include "platform/options/command_line.h"
#include "platform/runtime/options.h"
#include "platform/runtime/parse_options.h"
#include "platform/runtime/program_info.h"

namespace platform {

struct BackendEntry {
  const char* name;      // --card=NAME
  const char* argument;  // the form of ARG in --card=NAME:ARG ("FILE"); nullptr: takes none
  const char* help;      // its line in --help and the page
  const char* man;       // more for the page only, in roff, after its paragraph; nullptr: none
  // Keeps CAP_SYS_RAWIO when root is given up, so that a base typed later can still be
  // granted (ioperm); an open file or none needs nothing.
  bool keeps_port_access;
  // Throws BackendError when the backend cannot be had.
  std::unique_ptr<qd3250::PortBus> (*make)(const Options& options, const ProgramInfo& info);
  // Its own options of the command line (--devport-path), taken into a type of its own in
  // `into` (Options::own), where make, refuse and file find them; nullptr: none.
  void (*add_options)(std::vector<OptionRow>& rows, OwnOptions& into);
  // Asked for every entry once the whole command line is read, `given` holding the options
  // given: its own options without it, or others' that mean nothing with it.
  // The line to show (without the program's name), or ""; nullptr: refuses nothing.
  std::string (*refuse)(const Options& options, std::span<const GivenOption> given);
  // The file it reads or drives (the replayed trace, the port device), which no output may
  // name: "" for none; nullptr: it never uses one.
  std::string (*file)(const Options& options);
};

// Every backend, in the order of --help (generated).
std::span<const BackendEntry* const> backend_entries();
// nullptr when there is none of that name.
const BackendEntry* find_backend(std::string_view name);

}  // namespace platform
