// SPDX-License-Identifier: MIT
// Byte-wide access to the x86 I/O port space, behind one narrow interface so that the
// simulated card, the real backends and the trace are interchangeable.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qd3250 {

using Port = std::uint16_t;
using Byte = std::uint8_t;

// The card answers at nine consecutive ports, base + 0 .. base + 8; its factory base is 0x300.
inline constexpr unsigned CARD_PORTS = 9;
inline constexpr Port DEFAULT_CARD_BASE = 0x300;
// The highest base whose nine ports all lie below 0x10000; past it a port number would wrap.
inline constexpr unsigned LAST_CARD_BASE = 0xFFFF - (CARD_PORTS - 1);

// A base as an option gives it: 1-4 hexadecimal digits after an optional 0x, at most
// LAST_CARD_BASE. False, with `out` unchanged, for anything else.
bool parse_card_base(std::string_view text, Port& out);
// LAST_CARD_BASE as such options write it ("FFF7"), for their messages.
std::string last_card_base_text();
// Why a card cannot sit at `base` (past LAST_CARD_BASE), naming its nine ports, in the words
// every backend and Card refuse it with.
std::string card_base_error(Port base);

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
  virtual void claim(Port card_base) { check_card_base(card_base); }

 protected:
  static void check_card_base(Port base);
};

// The real card through x86 `in`/`out` instructions. Access is granted with ioperm for exactly
// the nine ports of the current base, and granted again whenever the base changes.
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

// The real card through /dev/port: one 1-byte pread/pwrite at offset = port per access, so
// that no transfer ever reaches a neighbouring port.
class DevPortBus final : public PortBus {
 public:
  // Opens `path` read-write. Throws BackendError naming the path and the card's ports
  // base .. base + 8 when it cannot.
  explicit DevPortBus(std::string path, Port base = DEFAULT_CARD_BASE);
  // Takes ownership of `fd`, open read-write on the port device; `path` names it in messages.
  DevPortBus(int fd, std::string path);
  ~DevPortBus() override;
  DevPortBus(const DevPortBus&) = delete;
  DevPortBus& operator=(const DevPortBus&) = delete;

  Byte in(Port port) override;  // throws BackendError when the read fails
  void out(Port port, Byte value) override;

 private:
  [[noreturn]] void fail(const char* what, Port port, int err) const;

  std::string path_;
  int fd_ = -1;
};

}  // namespace qd3250
