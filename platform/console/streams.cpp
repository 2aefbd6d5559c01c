#include "platform/console/streams.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// -1: not asked yet.
int stdin_terminal = -1;
int stdout_terminal = -1;
int stdout_pipe = -1;

bool is_terminal(int& cached, int fd) {
  if (cached < 0) cached = isatty(fd) ? 1 : 0;
  return cached == 1;
}

}  // namespace

bool stdin_is_terminal() { return is_terminal(stdin_terminal, STDIN_FILENO); }
bool stdout_is_terminal() { return is_terminal(stdout_terminal, STDOUT_FILENO); }

bool stdout_is_pipe() {
  if (stdout_pipe < 0) {
    struct stat st {};
    stdout_pipe = fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
  }
  return stdout_pipe == 1;
}

void forget_streams() {
  stdin_terminal = -1;
  stdout_terminal = -1;
  stdout_pipe = -1;
}

}  // namespace platform
