// Where the graphics screen is shown: the terminal, a desktop window, the Linux framebuffer of
// a virtual console, or nowhere; `auto` settled from the environment.
#pragma once

#include <memory>
#include <string>

#include "platform/graphics/display.h"

namespace platform {

enum class DisplayKind { Auto, Terminal, Window, Console, None };

struct DisplayOptions {
  DisplayKind kind = DisplayKind::Auto;
  int scale = 1;                 // window only
  std::string screenshot_path;   // PNG written at closegraph when not empty
  std::string framebuffer_path = "/dev/fb0";  // console only
};

void set_display_options(const DisplayOptions& options);
const DisplayOptions& display_options();

// Settles `auto` and makes sure a requested window can be had, and that the screenshot path
// can take a file, so that either is reported at start, before the program's first output.
// Throws ProgramExit.
void prepare_display();

// Resolves Auto and builds the display of display_options(); what initgraph is handed.
std::unique_ptr<Display> make_display();
// Display kind `auto` resolves to, given the environment: a window when a desktop is
// reachable, else the framebuffer on a virtual console where it can show the screen, else the
// terminal when standard output is one, else none.
DisplayKind resolve_display_kind(DisplayKind requested);

}  // namespace platform
