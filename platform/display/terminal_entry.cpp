// SPDX-License-Identifier: MIT
// The screen in the terminal as characters.
#include <unistd.h>

#include <cstdlib>

#include "platform/display/display_entry.h"
#include "platform/display/terminal_display.h"

namespace platform {

extern const DisplayEntry display_entry_terminal{
    .name = "terminal",
    .help = "in the terminal, 80 x 30 character cells",
    .auto_order = 3,
    .available = [](const DisplayOptions&, std::string&) { return isatty(STDOUT_FILENO) == 1; },
    .instead = "drawing it in the terminal",
    .check = nullptr,
    .in_terminal = [] { return true; },
    .make = [](const DisplayOptions& options) -> std::unique_ptr<Display> {
      return std::make_unique<TerminalDisplay>(STDOUT_FILENO,
                                               terminal_colours_from_environment(options.colours),
                                               terminal_traits(std::getenv("TERM")));
    },
};

}  // namespace platform
