// SPDX-License-Identifier: MIT
#include "support/port_device.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace test {

PortDevice::PortDevice() {
  char name[64];
  termios raw{};
  cfmakeraw(&raw);  // bytes arrive as written, no line ending added
  if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) throw std::runtime_error("no pseudo-terminal");
  path_ = name;
  // Non-blocking, because written() reads until nothing is left: with slave_ held open no end of
  // file comes, and a blocking read would hang there.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PortDevice::~PortDevice() {
  close(master_);
  close(slave_);
}

std::string PortDevice::written() {
  std::string bytes;
  char buf[4096];
  // Ends at the first read that returns no bytes, normally EAGAIN once the terminal is drained.
  for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
  return bytes;
}

}  // namespace test
