// SPDX-License-Identifier: MIT
#include "platform/process/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int open_output_file(const std::string& path) {
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (::geteuid() == 0) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace platform
