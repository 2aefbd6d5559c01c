// SPDX-License-Identifier: MIT
// For the console's own files: while an answer from the command line waits (script.h) and
// standard output is no terminal, the line being printed is held back. It is the prompt that
// a scanf taking the answer drops, so an answered prompt prints nothing. A line break, a
// cursor move, or a prompt that reads standard input after all writes it out.
#pragma once

#include <cstddef>

namespace platform {

// Whether a text printed to standard output now is to be held.
bool holding_prompt();
// Holds `text`; what ends in a line break goes on, as no prompt.
void hold_prompt(const char* text, std::size_t size);
// Writes out what is held.
void write_held_prompt();
// Forgets what is held: the answer took the prompt's place.
void drop_held_prompt();

}  // namespace platform
