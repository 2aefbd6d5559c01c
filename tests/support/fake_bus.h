// SPDX-License-Identifier: MIT
// A port bus that records every access and serves read bytes from a script, and a fixture
// that installs it as the process's bus for one test.
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <qd3250/port_bus.h>

#include "platform/card/card.h"

namespace test {

struct Access {
  char dir;  // 'W' or 'R'
  qd3250::Port port;
  qd3250::Byte value;
  bool operator==(const Access&) const = default;
};

inline Access W(qd3250::Port port, qd3250::Byte value) { return {'W', port, value}; }
inline Access R(qd3250::Port port, qd3250::Byte value) { return {'R', port, value}; }

// Prints like a trace line, so a mismatch reads as the trace would.
inline std::string to_string(const Access& a) {
  char line[16];
  std::snprintf(line, sizeof line, "%c %04X %02X", a.dir, a.port, a.value);
  return line;
}
inline void PrintTo(const Access& a, std::ostream* os) { *os << to_string(a); }

class FakeBus : public qd3250::PortBus {
 public:
  // Reads of `port` return these bytes in order, then `fallback`.
  void serve(qd3250::Port port, std::vector<qd3250::Byte> bytes) {
    for (auto b : bytes) script_[port].push_back(b);
  }
  qd3250::Byte fallback = 0xFF;

  qd3250::Byte in(qd3250::Port port) override {
    qd3250::Byte v = fallback;
    auto it = script_.find(port);
    if (it != script_.end() && !it->second.empty()) {
      v = it->second.front();
      it->second.pop_front();
    }
    log.push_back({'R', port, v});
    return v;
  }
  void out(qd3250::Port port, qd3250::Byte value) override { log.push_back({'W', port, value}); }
  void claim(qd3250::Port base) override { claims.push_back(base); }

  std::vector<Access> log;
  std::vector<qd3250::Port> claims;

 private:
  std::map<qd3250::Port, std::deque<qd3250::Byte>> script_;
};

// Installs a FakeBus for the test and removes it afterwards.
class ScopedFakeBus {
 public:
  ScopedFakeBus() { platform::set_port_bus(&bus); }
  ~ScopedFakeBus() { platform::set_port_bus(nullptr); }
  FakeBus bus;
};

}  // namespace test
