// SPDX-License-Identifier: MIT
// What the command line says of the graphics screen: which display, and each display's own
// settings. The table's entries take it; choosing keeps it.
#pragma once

#include <string>

#include "platform/display/terminal_colour.h"

namespace platform {

struct DisplayOptions {
  std::string kind = "auto";     // a display's name, or "auto"
  int scale = 1;                 // window and sixel
  std::string screenshot_path;   // PNG written at closegraph when not empty
  ColourChoice colours = ColourChoice::Guess;  // terminal only
  std::string framebuffer_path = "/dev/fb0";   // console only
  GlyphChoice glyphs = GlyphChoice::Guess;     // terminal only
};

}  // namespace platform
