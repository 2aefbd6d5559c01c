// SPDX-License-Identifier: MIT
#include "platform/process/standard_fds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/process/exit.h"

namespace platform {

// open() takes the lowest free number, so each closed one in turn gets /dev/null.
void open_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // Without /dev/null nothing sensible can stand in; end before touching any file.
    if (opened < 0) _exit(EXIT_USAGE);
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

namespace {
std::atomic<int> taken_output{STDOUT_FILENO};
}  // namespace

int take_standard_output() {
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return -1;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int reason = errno;
    ::close(fd);
    errno = reason;
    return -1;
  }
  taken_output.store(fd);
  return fd;
}

int standard_output_now() { return taken_output.load(); }

bool stderr_follows_stdout() {
  struct stat out {};
  struct stat err {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev &&
         out.st_ino == err.st_ino;
}

}  // namespace platform
