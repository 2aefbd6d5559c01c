// Whether standard input and output are terminals, asked once: a terminal does not turn into
// a pipe while the program runs.
#pragma once

namespace platform {

bool stdin_is_terminal();
bool stdout_is_terminal();
// TERM names a terminal that takes cursor and colour sequences: set, and not "dumb".
bool terminal_takes_escapes();
// Asks again next time; for tests that redirect the descriptors.
void forget_streams();

}  // namespace platform
