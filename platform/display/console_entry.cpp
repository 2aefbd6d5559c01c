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

void add_console_options(std::vector<OptionRow>& rows, DisplayOptions& o) {
  rows.push_back(file_option("fb", "PATH", "the framebuffer of --display=console", o.framebuffer_path));
  rows.back().default_value = "/dev/fb0";
}

}  // namespace

extern const DisplayEntry display_entry_console{
    .name = "console",
    .help = "on the Linux framebuffer of the virtual console it runs on",
    .auto_order = 2,
    .available =
        [](const DisplayOptions& options, std::string& why_not) {
          if (virtual_console_fd() < 0) return false;
          const std::string problem = framebuffer_device_problem(options.framebuffer_path);
          if (problem.empty()) return true;
          why_not = "no framebuffer for the graphics screen at " + shown(options.framebuffer_path) +
                    " (" + problem + ")";
          return false;
        },
    .instead = "showing it on the console",
    .check = [](const DisplayOptions& options) { ensure_console(options.framebuffer_path); },
    // Its text console is standard output's terminal only when the program was started there.
    .in_terminal = [] { return isatty(STDOUT_FILENO) == 1; },
    .make = [](const DisplayOptions& options) -> std::unique_ptr<Display> {
      return std::make_unique<ConsoleDisplay>(options.framebuffer_path, virtual_console_fd());
    },
    .add_options = add_console_options,
};

}  // namespace platform
