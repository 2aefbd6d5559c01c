// SPDX-License-Identifier: MIT
// Where the graphics screen is shown: one of the displays of the table (display_entry.h), or
// `auto`, settled once from the environment at start.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/display/display_options.h"
#include "platform/graphics/display.h"
#include "platform/options/command_line.h"

namespace platform {

struct DisplayEntry;

// The "Graphics screen" options of the command line, taken into `options`.
OptionGroup display_option_group(DisplayOptions& options);

void set_display_options(const DisplayOptions& options);
const DisplayOptions& display_options();

// Keeps `options`, settles `auto` and runs the chosen display's start-up checks (a window or a
// sixel terminal that cannot be had, a screenshot path that cannot take a file), so that each
// is reported before the program's first output. Returns the display chosen; make_display
// builds it. Throws ProgramExit.
const DisplayEntry& prepare_display(const DisplayOptions& options);

// Builds the display prepare_display chose (or, without it, the one display_options() names,
// `auto` settled quietly); what initgraph is handed.
std::unique_ptr<Display> make_display();

// The display `requested` ("auto" or a name) comes to, given the environment, without a word.
const DisplayEntry& resolve_display(std::string_view requested);

}  // namespace platform
