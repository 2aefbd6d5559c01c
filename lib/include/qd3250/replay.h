// SPDX-License-Identifier: MIT
// A bus that plays a trace back in place of a card: each read gives the byte the trace
// recorded at that point, each write must be the one it recorded, and its K lines are the
// keys the program takes between them. The program's first step off the trace ends it.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include <qd3250/port_bus.h>
#include <qd3250/trace.h>

namespace qd3250 {

// The program did on the bus what the trace does not hold there; the message names the
// trace's line, what it holds and what the program did. The suite's programs end with exit
// status 3.
class ReplayMismatch : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The trace ran out in the middle of the program's accesses: it was cut short where it was
// recorded (Ctrl-C at the rig). No fault: the program ends there as after a quit key.
class ReplayEnded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ReplayBus final : public PortBus {
 public:
  // The key a program gets once the trace holds nothing more: Esc, which ends every program.
  static constexpr int QUIT_KEY = 27;

  // Reads and checks the whole trace. Throws BackendError (one line) for a file that cannot
  // be read, is empty, or holds a line that is no trace line.
  explicit ReplayBus(std::string path);

  // Throw ReplayMismatch for an access the trace does not hold there, and ReplayEnded for one
  // past the end of a cut trace.
  Byte in(Port port) override;
  void out(Port port, Byte value) override;

  // The next line is a key, or the trace holds nothing more (then the key is QUIT_KEY).
  bool key_waiting() const;
  // The key of the next line; throws as `in` does when the trace holds an access there.
  int take_key();

 private:
  using Line = TraceLine;
  // The next line, checked to be of `kind` and on `port`; `did` says what the program did.
  const Line& expect(char kind, Port port, const std::string& did);
  [[noreturn]] void mismatch(const std::string& did) const;

  std::string path_;
  std::vector<Line> lines_;
  std::size_t next_ = 0;
};

}  // namespace qd3250
