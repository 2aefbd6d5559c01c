// SPDX-License-Identifier: MIT
// The screen on the Linux framebuffer of the virtual console the program runs on.
#include <unistd.h>

#include <qd3250/detail/message.h>
#include "platform/display/console_display.h"
#include "platform/display/display_entry.h"

namespace platform {

using qd3250::detail::message;
using qd3250::detail::shown;

namespace {

// The path is kept under the type ConsoleOptions in `own`; framebuffer_path() has to ask for that
// same type to find what --fb set.
void add_console_options(std::vector<OptionRow>& rows, OwnOptions& own) {
  rows.push_back(file_option("fb", "PATH", "the framebuffer of --display=console",
                             own.of<ConsoleOptions>().framebuffer_path));
  // back() is the row just pushed, so nothing may be pushed in between.
  rows.back().default_value = DEFAULT_FRAMEBUFFER;
}

const std::string& framebuffer_path(const DisplayOptions& options) {
  return options.own.of<ConsoleOptions>().framebuffer_path;
}

}  // namespace

// A const at namespace scope is local to its file unless declared extern, and the generated table
// must link to this one.
extern const DisplayEntry display_entry_console{
    .name = "console",
    .help = "on the Linux framebuffer of the virtual console it runs on",
    .auto_order = 2,
    .available =
        [](const DisplayOptions& options, std::string& why_not) {
          // Off a virtual console `why_not` stays untouched, so `auto` passes over this display
          // without a word.
          if (virtual_console_fd() < 0) return false;
          const std::string problem = framebuffer_device_problem(framebuffer_path(options));
          if (problem.empty()) return true;
          // Here the program is on a virtual console, where the user could expect the framebuffer
          // to work, so the reason is passed on.
          why_not = "no framebuffer for the graphics screen at " + shown(framebuffer_path(options)) + " (" +
                    problem + ")";
          return false;
        },
    .instead = "showing it on the console",
    .check = [](const DisplayOptions& options) { ensure_console(framebuffer_path(options)); },
    // Its text console is standard output's terminal only when the program was started there.
    .in_terminal = [] { return isatty(STDOUT_FILENO) == 1; },
    .make = [](const DisplayOptions& options) -> std::unique_ptr<Display> {
      // The descriptor would be -1 off a virtual console; `check` has to come first, as it ends
      // the program in that case.
      return std::make_unique<ConsoleDisplay>(framebuffer_path(options), virtual_console_fd());
    },
    .add_options = add_console_options,
};

}  // namespace platform
