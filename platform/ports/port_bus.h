// Byte-wide access to the x86 I/O port space, behind one narrow interface so that the
// simulated card, the real backends and the trace are interchangeable.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

using Port = std::uint16_t;
using Byte = std::uint8_t;

// The card answers at nine consecutive ports, base + 0 .. base + 8; its factory base is 0x300.
inline constexpr unsigned CARD_PORTS = 9;
inline constexpr Port DEFAULT_CARD_BASE = 0x300;
// The highest base whose nine ports all lie below 0x10000; past it a port number would wrap.
inline constexpr unsigned LAST_CARD_BASE = 0xFFFF - (CARD_PORTS - 1);

// A backend that cannot do what was asked (no privilege, no device, a range it can't grant).
// The program ends with its message on one line and exit status 2.
class BackendError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PortBus {
 public:
  virtual ~PortBus() = default;
  virtual Byte in(Port port) = 0;
  virtual void out(Port port, Byte value) = 0;
  // The card's CARD_PORTS ports start at `base`. Called before every card operation; backends that
  // grant access per range (ioperm) re-grant when the base changes. Throws BackendError, for
  // every backend when the nine ports would pass 0xFFFF (an override checks first too).
  virtual void claim(Port base) { check_card_base(base); }

 protected:
  static void check_card_base(Port base);
};

// The bus every card operation goes through. Set once at start-up, or by a test.
PortBus& port_bus();
void set_port_bus(PortBus* bus);

}  // namespace platform
