// The real card through x86 `in`/`out` instructions. Access is granted with ioperm for exactly
// the nine ports of the current base, and granted again whenever the base changes.
#pragma once

#include "platform/ports/port_bus.h"

namespace platform {

#if defined(__i386__) || defined(__x86_64__)
inline constexpr bool PORT_INSTRUCTIONS_AVAILABLE = true;
#else
inline constexpr bool PORT_INSTRUCTIONS_AVAILABLE = false;
#endif

class IoPortBus final : public PortBus {
 public:
  // Same shape as ioperm(2); tests pass a fake so that no port is ever touched.
  using IopermFn = int (*)(unsigned long from, unsigned long num, int turn_on);

  // nullptr: the system's ioperm. Throws BackendError where there are no port instructions.
  explicit IoPortBus(IopermFn ioperm_fn = nullptr);
  ~IoPortBus() override;

  Byte in(Port port) override;
  void out(Port port, Byte value) override;
  // Grants base .. base + 8 (releasing the old range first) unless already granted.
  void claim(Port base) override;

 private:
  void check_granted(Port port) const;

  IopermFn ioperm_;
  bool granted_ = false;
  Port base_ = 0;
};

}  // namespace platform
