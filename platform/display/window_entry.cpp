// SPDX-License-Identifier: MIT
// The screen in a desktop window; a build without SDL2 has the entry, and says so.
#include <qd3250/detail/message.h>
#include "platform/display/display_entry.h"
#include "platform/display/pixel_scale.h"
#include "platform/process/exit.h"
#if QD_WITH_WINDOW
#include "platform/display/window_display.h"
#endif

namespace platform {

using qd3250::detail::message;

#if !QD_WITH_WINDOW
namespace {

// Throws instead of returning, and [[noreturn]] tells the compiler so, which lets the make lambda
// below promise a unique_ptr yet have no return statement.
[[noreturn]] void no_window() {
  throw ProgramExit(EXIT_USAGE, message("this build has no window display; use --display=terminal"));
}

}  // namespace
#endif

// A const at namespace scope is local to its file by default; extern gives the entry external
// linkage. In either build, available answers with a bool, while check ends the program with a
// message when no window can be had. Both builds take the same scale option.
extern const DisplayEntry display_entry_window {
  .name = "window", .help = "in a desktop window; closing it acts as a quit key", .auto_order = 1,
#if QD_WITH_WINDOW
  .available = [](const DisplayOptions&, std::string&) { return desktop_reachable(); },
  .instead = "showing it in a window", .check = [](const DisplayOptions&) { ensure_desktop(); },
  .in_terminal = nullptr,
  .make = [](const DisplayOptions& options) -> std::unique_ptr<Display> {
    // Only constructs the display with its scale factor; the window itself waits for open().
    return std::make_unique<WindowDisplay>(options.own.of<PixelScale>().factor);
  },
  .add_options = add_scale_option,
#else
  .available = [](const DisplayOptions&, std::string&) { return false; }, .instead = "showing it in a window",
  .check = [](const DisplayOptions&) { no_window(); }, .in_terminal = nullptr,
  .make = [](const DisplayOptions&) -> std::unique_ptr<Display> { no_window(); },
  .add_options = add_scale_option,
#endif
};

}  // namespace platform
