// Where the graphics screen is shown: the terminal (as characters or as sixel images), a
// desktop window, the Linux framebuffer of a virtual console, or nowhere; `auto` settled from
// the environment.
#pragma once

#include <memory>
#include <string>

#include "platform/display/terminal_colour.h"
#include "platform/graphics/display.h"

namespace platform {

// `auto` never picks Sixel: only a terminal's answer says it has sixel graphics.
enum class DisplayKind { Auto, Terminal, Window, None, Sixel, Console };

struct DisplayOptions {
  DisplayKind kind = DisplayKind::Auto;
  int scale = 1;                 // window and sixel
  std::string screenshot_path;   // PNG written at closegraph when not empty
  ColourChoice colours = ColourChoice::Guess;  // terminal only
  GlyphChoice glyphs = GlyphChoice::Guess;     // terminal only
  std::string framebuffer_path = "/dev/fb0";  // console only
};

void set_display_options(const DisplayOptions& options);
const DisplayOptions& display_options();

// Settles `auto` and makes sure a requested window or sixel terminal can be had, and that the
// screenshot path can take a file, so that each is reported at start, before the program's
// first output.
// Throws ProgramExit.
void prepare_display();

// Resolves Auto and builds the display of display_options(); what initgraph is handed.
std::unique_ptr<Display> make_display();
// Display kind `auto` resolves to, given the environment: a window when a desktop is
// reachable, else the framebuffer on a virtual console where it can show the screen, else the
// terminal when standard output is one, else none.
DisplayKind resolve_display_kind(DisplayKind requested);

}  // namespace platform
