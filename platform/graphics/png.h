// SPDX-License-Identifier: MIT
// Screenshots: the 640 x 480 screen as an 8-bit palette PNG with the 16 standard colours.
#pragma once

#include <string>

#include "platform/graphics/graphics.h"

namespace platform {

// Throws std::runtime_error with a message that names the path and the reason.
void write_png(const Screen& screen, const std::string& path);

}  // namespace platform
