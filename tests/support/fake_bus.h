// A port bus that records every access and serves read bytes from a script, and a fixture
// that installs it as the process's bus for one test.
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/ports/port_bus.h"

namespace test {

struct Access {
  char dir;  // 'W' or 'R'
  platform::Port port;
  platform::Byte value;
  bool operator==(const Access&) const = default;
};

inline Access W(platform::Port port, platform::Byte value) { return {'W', port, value}; }
inline Access R(platform::Port port, platform::Byte value) { return {'R', port, value}; }

// Prints like a trace line, so a mismatch reads as the trace would.
inline std::string to_string(const Access& a) {
  char line[16];
  std::snprintf(line, sizeof line, "%c %04X %02X", a.dir, a.port, a.value);
  return line;
}
inline void PrintTo(const Access& a, std::ostream* os) { *os << to_string(a); }

class FakeBus : public platform::PortBus {
 public:
  // Reads of `port` return these bytes in order, then `fallback`.
  void serve(platform::Port port, std::vector<platform::Byte> bytes) {
    for (auto b : bytes) script_[port].push_back(b);
  }
  platform::Byte fallback = 0xFF;

  platform::Byte in(platform::Port port) override {
    platform::Byte v = fallback;
    auto it = script_.find(port);
    if (it != script_.end() && !it->second.empty()) {
      v = it->second.front();
      it->second.pop_front();
    }
    log.push_back({'R', port, v});
    return v;
  }
  void out(platform::Port port, platform::Byte value) override { log.push_back({'W', port, value}); }
  void claim(platform::Port base) override { claims.push_back(base); }

  std::vector<Access> log;
  std::vector<platform::Port> claims;

 private:
  std::map<platform::Port, std::deque<platform::Byte>> script_;
};

// Installs a FakeBus for the test and removes it afterwards.
class ScopedFakeBus {
 public:
  ScopedFakeBus() { platform::set_port_bus(&bus); }
  ~ScopedFakeBus() { platform::set_port_bus(nullptr); }
  FakeBus bus;
};

}  // namespace test
