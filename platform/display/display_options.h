// SPDX-License-Identifier: MIT
// What the command line says of the graphics screen: which display, the screenshot, and each
// display's own settings, held in `own` in a type of that display's own files. The table's
// entries take it; choosing keeps it.
#pragma once

#include <string>

#include "platform/options/own_options.h"

namespace platform {

struct DisplayOptions {
  std::string kind = "auto";    // a display's name, or "auto"
  std::string screenshot_path;  // PNG written at closegraph when not empty
  OwnOptions own;               // the displays' own (display_entry.h)
};

}  // namespace platform
