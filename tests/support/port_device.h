// SPDX-License-Identifier: MIT
// A character device of the test's own to give --devport-path, which takes nothing else: a
// pseudo-terminal. Every byte written to it shows on its other side, and a port access through
// it fails (a terminal has no offsets), so a test sees that nothing was sent where nothing may
// go, and that no port was touched before a refusal.
#pragma once

#include <string>

namespace test {

class PortDevice {
 public:
  // Throws std::runtime_error when no pseudo-terminal can be had.
  PortDevice();
  ~PortDevice();
  PortDevice(const PortDevice&) = delete;
  PortDevice& operator=(const PortDevice&) = delete;

  const std::string& path() const { return path_; }
  // What has been written to the device so far, taken out.
  std::string written();

 private:
  int master_ = -1;
  int slave_ = -1;  // kept open, so that the other side reads on after the program closed it
  std::string path_;
};

}  // namespace test
