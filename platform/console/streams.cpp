/*
 * Each terminal question goes through one helper that keeps isatty's answer in a file-wide
 * variable until forget_streams clears it, while the TERM check reads the environment again on
 * each call.
 */
#include "platform/console/streams.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// -1: not asked yet.
int stdin_terminal = -1;
int stdout_terminal = -1;

// `cached` is a reference, so each descriptor keeps its own answer; an isatty error counts as no
// terminal.
bool is_terminal(int& cached, int fd) {
  if (cached < 0) cached = isatty(fd) ? 1 : 0;
  return cached == 1;
}

}  // namespace

bool stdin_is_terminal() { return is_terminal(stdin_terminal, STDIN_FILENO); }
bool stdout_is_terminal() { return is_terminal(stdout_terminal, STDOUT_FILENO); }

bool terminal_takes_escapes() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

void forget_streams() {
  stdin_terminal = -1;
  stdout_terminal = -1;
}

}  // namespace platform
