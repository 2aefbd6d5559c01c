// SPDX-License-Identifier: MIT
// The inputs a program takes besides the card's bytes and its keys, each where it takes it:
// the tick counts it reads, the clock it paces itself by, the wall clock, the lines its
// prompts read and the answers the command line gives them. A recording writes them down (a
// trace); a replay gives back what was recorded, so that a session runs again as it went.
// Nothing set: the program takes them live, as it always did.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

class SessionInputs {
 public:
  virtual ~SessionInputs() = default;
  // Each is given what the program read live and returns what it takes.
  virtual std::int32_t ticks(std::int32_t live) = 0;
  // The monotonic clock, in nanoseconds since the tick clock's start.
  virtual std::int64_t time_ns(std::int64_t live) = 0;
  // The wall clock, in nanoseconds since 1970.
  virtual std::int64_t wall_ns(std::int64_t live) = 0;
  // A prompt's line, its line break included (empty: the end of input). `read` reads it from
  // standard input; a replay gives the recorded line without reading.
  virtual std::string line(const std::function<std::string()>& read) = 0;
  // The command line's answer `text`, given as `option` ("--resolution=1000"), is taken for a
  // prompt that reads with `format` ("%ld" or "%x"). A replay may refuse it (ProgramExit).
  virtual void answer(const char* format, const std::string& text, const std::string& option) = 0;
};

// nullptr: none. Not owned.
void set_session_inputs(SessionInputs* inputs);
SessionInputs* session_inputs();

// The wall clock as the program reads it: what the readings log's utc counts from.
std::int64_t utc_now_ns();

}  // namespace platform
