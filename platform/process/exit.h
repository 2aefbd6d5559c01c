// SPDX-License-Identifier: MIT
// Exit statuses of the suite, and the way any layer ends the program with one of them.
#pragma once

#include <string>
#include <utility>

namespace platform {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_NO_CARD = 1;
inline constexpr int EXIT_USAGE = 2;  // also: a card backend or a display that is unavailable
// A replayed program did on the bus what its trace says it did not.
inline constexpr int EXIT_REPLAY_MISMATCH = 3;

// Ends the program from anywhere with one line on standard error and a status, after the
// usual clean-up (terminal, trace, graphics). Thrown, caught by the start-up module.
class ProgramExit {
 public:
  ProgramExit(int exit_status, std::string text) : status(exit_status), message(std::move(text)) {}
  int status;
  std::string message;  // empty: nothing printed
};

}  // namespace platform
