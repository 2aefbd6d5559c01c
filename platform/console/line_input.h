// SPDX-License-Identifier: MIT
// For the console's own files.
#pragma once

namespace platform {

// Forgets the input line and what was left of it.
void reset_line_input();

}  // namespace platform
