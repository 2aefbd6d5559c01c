// SPDX-License-Identifier: MIT
// --scale, the option of every display that shows the screen as its pixels (the window, sixel
// and kitty images). Each of them adds it and reads it, so it is declared and held once, here,
// beside them; a display that shows pixels too takes it by adding it, with no shared header
// changed.
#pragma once

#include <vector>

#include "platform/options/command_line.h"
#include "platform/options/own_options.h"

namespace platform {

struct PixelScale {
  int factor = 1;  // each screen pixel as factor x factor pixels, 1 to 8
};

// Adds --scale to `rows`, taken into `into`, unless a display before this one in the table did.
void add_scale_option(std::vector<OptionRow>& rows, OwnOptions& into);

}  // namespace platform
