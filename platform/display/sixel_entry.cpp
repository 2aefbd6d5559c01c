// SPDX-License-Identifier: MIT
// The screen in the terminal as sixel images; only a terminal's answer says it has them, so
// `auto` never takes it.
#include <unistd.h>

#include "platform/display/display_entry.h"
#include "platform/display/sixel_display.h"

namespace platform {

extern const DisplayEntry display_entry_sixel{
    .name = "sixel",
    .help = "in the terminal as sixel images, when the terminal answers\n"
            "that it has them; never chosen by auto",
    .auto_order = 0,
    .available = nullptr,
    .instead = "",
    .check =
        [](const DisplayOptions&) {
          require_screen_control("sixel");
          ensure_sixel_terminal();
        },
    .in_terminal = [] { return true; },
    .make = [](const DisplayOptions& options) -> std::unique_ptr<Display> {
      return std::make_unique<SixelDisplay>(STDOUT_FILENO, options.scale);
    },
    .add_options = nullptr,
};

}  // namespace platform
