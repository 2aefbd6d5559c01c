// SPDX-License-Identifier: MIT
#include <qd3250/port_bus.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <qd3250/detail/capabilities.h>
#include <qd3250/detail/message.h>

namespace qd3250 {

// Reaches I/O ports through a device file in which the port number is the byte offset, one byte
// for each access. The descriptor, opened here or handed in, belongs to the object and is closed
// with it. Calls interrupted by a signal are repeated, and any other result than one byte
// transferred ends in fail, which throws BackendError.
DevPortBus::DevPortBus(std::string path, Port base) : path_(std::move(path)) {
  do {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ >= 0) return;
  // Kept at once, since the calls that build the message may change errno.
  const int err = errno;
  // Only a refusal to a process without the capability is cured by privileges; anything else
  // (no device, a read-only or immutable file, a refusal to root) is not.
  const char* advice = (err == EACCES || err == EPERM) && !detail::has_raw_io_capability()
                           ? "run as root or with CAP_SYS_RAWIO, or use --card=sim"
                           : "use --card=ioport or --card=sim";
  char ports[32];
  // The base serves the message only: 0x300 is shown as 0x300-0x308.
  std::snprintf(ports, sizeof ports, "0x%X-0x%X", unsigned{base}, unsigned{base} + CARD_PORTS - 1);
  throw BackendError("cannot open " + detail::shown(path_) + " for I/O ports " + ports + " (" +
                     std::strerror(err) + "); " + advice);
}

DevPortBus::DevPortBus(int fd, std::string path) : path_(std::move(path)), fd_(fd) {}

DevPortBus::~DevPortBus() { ::close(fd_); }

void DevPortBus::fail(const char* what, Port port, int err) const {
  char head[64];
  std::snprintf(head, sizeof head, "%s of I/O port 0x%X through ", what, unsigned{port});
  throw BackendError(head + detail::shown(path_) + " failed (" +
                     (err != 0 ? std::strerror(err) : "nothing transferred") + ")");
}

Byte DevPortBus::in(Port port) {
  Byte value = 0;
  ssize_t n;
  do {
    n = ::pread(fd_, &value, 1, static_cast<off_t>(port));
  } while (n < 0 && errno == EINTR);
  // errno counts only after -1; a read that returned 0 leaves an older value there, so 0 is passed
  // on instead.
  if (n != 1) fail("read", port, n < 0 ? errno : 0);
  return value;
}

void DevPortBus::out(Port port, Byte value) {
  ssize_t n;
  do {
    n = ::pwrite(fd_, &value, 1, static_cast<off_t>(port));
  } while (n < 0 && errno == EINTR);
  if (n != 1) fail("write", port, n < 0 ? errno : 0);
}

}  // namespace qd3250
