// SPDX-License-Identifier: MIT
// A bus that plays a trace back in place of a card: each read gives the byte the trace
// recorded at that point, each write must be the one it recorded, and its K lines are the
// keys the program takes between them. The program's first step off the trace ends it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/ports/port_bus.h"

namespace platform {

// The trace ran out in the middle of the program's accesses: it was cut short where it was
// recorded (Ctrl-C at the rig). The program ends there as after a quit key.
class ReplayEnded {
 public:
  explicit ReplayEnded(std::string text) : message(std::move(text)) {}
  std::string message;  // one line, program name first
};

class ReplayBus final : public PortBus {
 public:
  // The key a program gets once the trace holds nothing more: Esc, which ends every program.
  static constexpr int QUIT_KEY = 27;

  // Reads and checks the whole trace. Throws ProgramExit (EXIT_USAGE, one line) for a file
  // that cannot be read, is empty, or holds a line that is no trace line.
  explicit ReplayBus(std::string path);

  // Throw ProgramExit (EXIT_REPLAY_MISMATCH, one line naming the trace's line) for an access
  // the trace does not hold there, and ReplayEnded for one past the end of a cut trace.
  Byte in(Port port) override;
  void out(Port port, Byte value) override;

  // The next line is a key, or the trace holds nothing more (then the key is QUIT_KEY).
  bool key_waiting() const;
  // The key of the next line; throws as `in` does when the trace holds an access there.
  int take_key();

 private:
  struct Line {
    char kind;  // 'R', 'W' or 'K'
    Byte value;
    Port port;
  };
  // The next line, checked to be of `kind` and on `port`; `did` says what the program did.
  const Line& expect(char kind, Port port, const std::string& did);
  [[noreturn]] void mismatch(const std::string& did) const;

  std::string path_;
  std::vector<Line> lines_;
  std::size_t next_ = 0;
};

}  // namespace platform
