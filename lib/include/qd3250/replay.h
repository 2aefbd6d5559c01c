// SPDX-License-Identifier: MIT
// A bus that plays a trace back in place of a card: each read gives the byte the trace
// recorded at that point, each write must be the one it recorded, and its K lines are the
// keys the program takes between them. A trace of a whole session (trace.h) also gives back
// the tick counts, the times and the prompts' lines the program took, each where it took it.
// The program's first step off the trace ends it.
//
// The trace is read as the replay goes, a block at a time: memory stays the same whatever its
// size, and a file that is no trace is judged by its first lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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
  // A longer line is no trace line.
  static constexpr std::size_t LONGEST_LINE = 1 << 16;

  // One line of the header, its value unescaped.
  struct HeaderLine {
    std::string name;
    std::string value;
  };

  // Opens the trace and reads its header and the lines of its first block. Throws
  // BackendError (one line) for a file that cannot be read, is empty, or holds a line there
  // that is no trace line.
  explicit ReplayBus(std::string path);
  // The same over `fd`, which it takes over; `name` names it in messages.
  ReplayBus(int fd, std::string name);
  ~ReplayBus() override;
  ReplayBus(const ReplayBus&) = delete;
  ReplayBus& operator=(const ReplayBus&) = delete;

  // Throw ReplayMismatch for an access the trace does not hold there, and ReplayEnded for one
  // past the end of a cut trace. Every taker below throws the same way, and BackendError for
  // a line further on that is no trace line or cannot be read.
  Byte in(Port port) override;
  void out(Port port, Byte value) override;

  // The next line is a key, or the trace holds nothing more (then the key is QUIT_KEY).
  bool key_waiting();
  // The key of the next line; throws as `in` does when the trace holds something else there.
  int take_key();

  // The header the trace begins with, in order; empty for a trace of ports and keys alone.
  const std::vector<HeaderLine>& header() const { return header_; }
  // The value of the header's first line of that name; nullptr when there is none.
  const std::string* header_value(std::string_view name) const;
  // The trace holds the session: its ticks, times and prompts' lines are to be taken too.
  bool holds_session() const { return !header_.empty(); }

  std::int32_t take_ticks();
  std::int64_t take_time();  // nanoseconds since the start
  // Nanoseconds since 1970; nullopt where the trace holds none. The wall clock only feeds what
  // the program writes (a log's times): where it reads none, the trace's are passed over.
  std::optional<std::int64_t> take_wall_time();
  // The bytes a prompt read there; nullopt where it met the end of input.
  std::optional<std::string> take_line();

  // The program has ended. Throws ReplayMismatch naming the first line left in the trace,
  // unless nothing is left but the session's end.
  void end();

  // The number of the line the next take looks at (1 for the first).
  std::uint64_t next_line_number();
  const std::string& name() const { return name_; }

 private:
  enum class Did : std::uint8_t { Read, Write, Key, Ticks, Time, Line, End };

  const TraceLine& peek() {
    if (!peeked_) fetch();
    return next_;
  }
  // The next line but the wall clock's, which the program may not have read here.
  const TraceLine& peek_taken() {
    while (peek().kind == 'U') peeked_ = false;
    return next_;
  }
  void fetch();
  bool fill();  // reads more of the file; false at its end
  void check_block();
  [[noreturn]] void off_trace(Did did, Port port = 0, Byte value = 0);
  [[noreturn]] void not_a_trace(std::uint64_t number, std::string_view line) const;

  std::string name_;
  int fd_ = -1;
  std::unique_ptr<char[]> block_;
  std::size_t begin_ = 0;  // of what is not parsed yet
  std::size_t end_ = 0;    // of what was read
  bool eof_ = false;
  std::uint64_t number_ = 0;    // lines parsed so far: the number of next_
  TraceLine next_{'\0', 0, 0};  // kind '\0': the trace holds nothing more
  bool peeked_ = false;
  char last_kind_ = '\0';  // of the trace's last line once it is reached
  std::vector<HeaderLine> header_;
};

}  // namespace qd3250
