// SPDX-License-Identifier: MIT
// For the console's own files: where printed text goes now.
#pragma once

namespace platform {

// To the terminal, with its cursor sequences: no text sink is set, and standard output is a
// terminal that takes them.
bool text_to_terminal();

}  // namespace platform
