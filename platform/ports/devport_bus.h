// The real card through /dev/port: one 1-byte pread/pwrite at offset = port per access, so
// that no transfer ever reaches a neighbouring port.
#pragma once

#include <string>

#include "platform/ports/port_bus.h"

namespace platform {

class DevPortBus final : public PortBus {
 public:
  // Opens `path` read-write. Throws BackendError naming the path and the card's ports
  // base .. base + 8 when it cannot.
  explicit DevPortBus(std::string path, Port base = DEFAULT_CARD_BASE);
  ~DevPortBus() override;
  DevPortBus(const DevPortBus&) = delete;
  DevPortBus& operator=(const DevPortBus&) = delete;

  Byte in(Port port) override;    // throws BackendError when the read fails
  void out(Port port, Byte value) override;

 private:
  [[noreturn]] void fail(const char* what, Port port, int err) const;

  std::string path_;
  int fd_ = -1;
};

}  // namespace platform
