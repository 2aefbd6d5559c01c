// SPDX-License-Identifier: MIT
// The screen in the terminal as sixel images; only a terminal's answer says it has them.
#include <unistd.h>

#include "platform/display/display_entry.h"
#include "platform/display/sixel_display.h"
#include "platform/display/terminal_query.h"
#include "platform/process/exit.h"

namespace platform {

namespace {

// For `auto`: the terminal itself answered that it has sixel graphics (not a multiplexer in its
// place), and the encoder loads.
bool sixel_available(const DisplayOptions&, std::string& why_not) {
  const TerminalGraphics& told = terminal_graphics();
  if (!told.sixel || !told.multiplexer.empty()) return false;
  try {
    ensure_sixel_terminal();
    return true;
  } catch (const ProgramExit&) {
    why_not = std::string("the terminal has sixel graphics, but ") + SIXEL_LIBRARY +
              " cannot be loaded (install the libsixel1 package)";
    return false;
  }
}

}  // namespace

extern const DisplayEntry display_entry_sixel{
    .name = "sixel",
    .help = "in the terminal as sixel images, when the terminal answers\n"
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
      return std::make_unique<SixelDisplay>(STDOUT_FILENO, options.scale);
    },
    .add_options = nullptr,
};

}  // namespace platform
