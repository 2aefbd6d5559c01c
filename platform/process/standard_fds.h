// SPDX-License-Identifier: MIT
// Descriptors 0, 1 and 2, closed at start, would be taken by the next file a program opens
// (the port device, the trace), and its console text would go into that file.
#pragma once

namespace platform {

// Opens each closed one of 0, 1 and 2 to /dev/null; first thing in a program, before any
// other file is opened. Ends the process with status 2 where /dev/null cannot be opened.
void open_standard_descriptors();

}  // namespace platform
