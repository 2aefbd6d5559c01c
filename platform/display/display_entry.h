// SPDX-License-Identifier: MIT
// One entry per display, defined in the display's own file as
//   extern const DisplayEntry display_entry_NAME{...};
// and listed by one line in this folder's CMakeLists.txt, from which the table is generated.
// Choosing, --display's values and help, `auto` and the log's place all ask the table.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display/display_options.h"
#include "platform/graphics/display.h"
#include "platform/options/command_line.h"

namespace platform {

struct DisplayEntry {
  const char* name;  // the value of --display
  const char* help;  // its line in --help and the page
  // `auto` tries the displays from order 1 up and takes the first available; 0: never.
  int auto_order;
  // For `auto`: whether this display can show the screen here. False with `why_not` set when
  // the user should hear why it was passed over.
  bool (*available)(const DisplayOptions& options, std::string& why_not);
  // How that line ends when `auto` settles on this one instead: "drawing it in the terminal".
  const char* instead;
  // Start-up checks once it is chosen, so that what cannot be had is said before the program's
  // first output; throws ProgramExit. nullptr: none.
  void (*check)(const DisplayOptions& options);
  // It draws on the terminal of standard output, which then cannot carry the log. nullptr: never.
  bool (*in_terminal)();
  std::unique_ptr<Display> (*make)(const DisplayOptions& options);
  // Its own options of the command line (the terminal's --colors), taken into a type of its
  // own in `into` (DisplayOptions::own), where its other hooks find them; nullptr: none.
  void (*add_options)(std::vector<OptionRow>& rows, OwnOptions& into);
};

// Every display, in the order of --help (generated).
std::span<const DisplayEntry* const> display_entries();
// nullptr when there is none of that name.
const DisplayEntry* find_display(std::string_view name);

}  // namespace platform
