// SPDX-License-Identifier: MIT
// The screen in the terminal as images through kitty's graphics protocol, where the terminal
// itself answered that it has it.
#include <unistd.h>

#include "platform/display/display_entry.h"
#include "platform/display/kitty_display.h"
#include "platform/display/pixel_scale.h"
#include "platform/display/terminal_query.h"

namespace platform {

extern const DisplayEntry display_entry_kitty{
    .name = "kitty",
    .help =
        "in the terminal as images through kitty's graphics protocol,\n"
        "when the terminal answers that it has it",
    .auto_order = 3,
    .available =
        [](const DisplayOptions&, std::string&) {
          const TerminalGraphics& told = terminal_graphics();
          return told.kitty && told.multiplexer.empty();
        },
    .instead = "showing it as images in the terminal",
    .check =
        [](const DisplayOptions&) {
          require_screen_control("kitty");
          ensure_kitty_terminal();
        },
    .in_terminal = [] { return true; },
    .make = [](const DisplayOptions& options) -> std::unique_ptr<Display> {
      return std::make_unique<KittyDisplay>(STDOUT_FILENO, options.own.of<PixelScale>().factor);
    },
    .add_options = add_scale_option,
};

}  // namespace platform
