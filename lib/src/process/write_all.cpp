// SPDX-License-Identifier: MIT
#include <qd3250/detail/write_all.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace qd3250::detail {

// Writes until size bytes are out, going on after short writes and EINTR. When a non-blocking
// descriptor is full it polls for up to stall_ms at a time, failing with ETIMEDOUT; written, if
// given, gets the bytes done even on failure.
bool write_all(int fd, const char* data, std::size_t size, std::size_t* written, int stall_ms) {
  std::size_t done = 0;
  bool ok = true;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, stall_ms) == 0) {
        errno = ETIMEDOUT;
        ok = false;
        break;
      }
    } else {
      ok = false;
      break;
    }
  }
  if (written != nullptr) *written = done;
  return ok;
}

}  // namespace qd3250::detail
