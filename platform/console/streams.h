// Whether standard input and output are terminals, asked once: a terminal does not turn into
// a pipe while the program runs.
#pragma once

namespace platform {

bool stdin_is_terminal();
bool stdout_is_terminal();
// A pipe or a socket: a write to it can block for as long as its reader pleases.
bool stdout_is_pipe();
// Asks again next time; for tests that redirect the descriptors.
void forget_streams();

}  // namespace platform
