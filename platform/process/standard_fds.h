// SPDX-License-Identifier: MIT
// Descriptors 0, 1 and 2, closed at start, would be taken by the next file a program opens
// (the port device, the trace), and its console text would go into that file.
#pragma once

namespace platform {

// Opens each closed one of 0, 1 and 2 to /dev/null; first thing in a program, before any
// other file is opened. Ends the process with status 2 where /dev/null cannot be opened.
void open_standard_descriptors();

// Standard output taken for data of its own (the readings log, the CSV samples): returns a new
// descriptor for it, and descriptor 1 becomes a copy of standard error, so that the program's
// text goes there. -1 with errno when that cannot be done; nothing is changed then.
int take_standard_output();
// Where standard output's data goes now: the descriptor take_standard_output returned, else 1.
// Async-signal-safe.
int standard_output_now();

// Standard error shows on the same terminal, pipe or file as standard output, so that a
// message after unfinished output needs a line break first. Async-signal-safe.
bool stderr_follows_stdout();

}  // namespace platform
