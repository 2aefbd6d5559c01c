// SPDX-License-Identifier: MIT
// The screen in the terminal as sixel images; only a terminal's answer says it has them.
#include <unistd.h>

#include "platform/display/display_entry.h"
#include "platform/display/pixel_scale.h"
#include "platform/display/sixel_display.h"
#include "platform/display/terminal_query.h"

namespace platform {

namespace {

// For `auto`: the terminal itself answered that it has sixel graphics (not a multiplexer in its
// place).
bool sixel_available(const DisplayOptions&, std::string&) {
  const TerminalGraphics& told = terminal_graphics();
  if (!told.sixel || !told.multiplexer.empty()) return false;
  ensure_sixel_terminal();
  return true;
}

}  // namespace

extern const DisplayEntry display_entry_sixel{
    .name = "sixel",
    .help =
        "in the terminal as sixel images, when the terminal answers\n"
        "that it has them",
    .auto_order = 4,
    .available = sixel_available,
    .instead = "showing it as sixel images",
    .check =
        [](const DisplayOptions&) {
          require_screen_control("sixel");
          ensure_sixel_terminal();
        },
    .in_terminal = [] { return true; },
    .make = [](const DisplayOptions& options) -> std::unique_ptr<Display> {
      return std::make_unique<SixelDisplay>(STDOUT_FILENO, options.own.of<PixelScale>().factor);
    },
    .add_options = add_scale_option,
};

}  // namespace platform
