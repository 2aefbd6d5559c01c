/*
 * Performs each one-byte port access as a positioned read or write on a device file, with the port
 * number as the file offset. The descriptor opened by the constructor serves all later accesses,
 * and calls interrupted by a signal are repeated. A failed open or transfer ends in a
 * BackendError.
 */
#include "platform/ports/devport_bus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

DevPortBus::DevPortBus(std::string path, Port base) : path_(std::move(path)) {
  do {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ >= 0) return;
  // Saved at once, since the calls made while building the message may change errno.
  const int err = errno;
  // A missing device is not cured by privileges.
  const bool missing = err == ENOENT || err == ENODEV || err == ENXIO;
  char text[512];
  std::snprintf(text, sizeof text, "cannot open %s for I/O ports 0x%X-0x%X (%s); %s",
                path_.c_str(), unsigned{base}, unsigned{base} + CARD_PORTS - 1,
                std::strerror(err),
                missing ? "use --card=ioport or --card=sim"
                        : "run as root or with CAP_SYS_RAWIO, or use --card=sim");
  throw BackendError(text);
}

// Runs only when the constructor finished, so fd_ is an open descriptor here.
DevPortBus::~DevPortBus() { ::close(fd_); }

void DevPortBus::fail(const char* what, Port port, int err) const {
  char text[384];
  std::snprintf(text, sizeof text, "%s of I/O port 0x%X through %s failed (%s)", what,
                unsigned{port}, path_.c_str(), err != 0 ? std::strerror(err) : "nothing transferred");
  throw BackendError(text);
}

Byte DevPortBus::in(Port port) {
  Byte value = 0;
  ssize_t n;
  do {
    n = ::pread(fd_, &value, 1, static_cast<off_t>(port));
  } while (n < 0 && errno == EINTR);
  // A transfer of 0 bytes sets no errno, so 0 is passed and fail() reports "nothing transferred".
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

}  // namespace platform
