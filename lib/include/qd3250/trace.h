// SPDX-License-Identifier: MIT
// A decorator that forwards to another bus and writes every access to a file, one line each,
// in order: "W 0301 20" (0x20 written to port 0x301), "R 0300 44" (a read of 0x300 gave 0x44),
// and, between them, the keys the program took: "K 6D" (m; an extended key is "K 00", then
// a line of its code).
//
// A program's whole session adds lines of its own, each where the program took what it holds:
//   H program qd3250      the header, before everything else: one name and value a line
//   T 37                  a tick count the program read
//   C 2.054945054         the monotonic clock it paced itself by: seconds since its start
//   U 2026-12-24T10:41:07.123456789Z   the wall clock it read, in UTC
//   A 1000\n              a line read at a prompt, byte for byte ("A" alone: the end of input)
//   E 0                   the program's end, with its exit status
// A trace of ports and keys alone (as older versions wrote) is a trace all the same.
//
// Buffered: the file is complete after finish() or the destructor. The suite's programs also
// have it written out at every other exit but SIGKILL, and a signal still ends them while the
// file is being written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <qd3250/port_bus.h>

namespace qd3250 {

// One line of a trace, as TraceBus writes it.
struct TraceLine {
  char kind;   // 'R', 'W', 'K', or the session's 'H', 'T', 'C', 'U', 'A', 'E'
  Port port;   // of a read or write; 0 otherwise
  Byte value;  // the byte read or written, or the key
  // T: the tick count; C: nanoseconds since the start; U: nanoseconds since 1970; E: the exit
  // status; A: 1 for a line, 0 for the end of input.
  std::int64_t number = 0;
  // A: the line as the trace writes it (escaped, see trace_text); H: the name, a space and the
  // value (escaped). Points into the text parsed.
  std::string_view text = {};
};

// The line `text` (without its newline; a CR before it is allowed) as a trace line: "W 0301 20",
// "R 0300 44" or "K 6D", hex digits in either case, or one of the session's lines above.
// nullopt for anything else.
std::optional<TraceLine> parse_trace_line(std::string_view text);

// Bytes as an A or H line holds them: printable ASCII as it is, a backslash as \\, a line
// break as \n, any other byte (and a space that ends the text) as \xHH.
std::string trace_text(std::string_view bytes);
// Back to the bytes; nullopt for a text that trace_text cannot have written.
std::optional<std::string> trace_bytes(std::string_view text);
// "2.054945054" (C) and "2026-12-24T10:41:07.123456789Z" (U), as the lines write them.
std::string trace_seconds(std::int64_t ns);
std::string trace_utc(std::int64_t unix_ns);
// The line as TraceBus writes it, without its newline.
std::string trace_line_text(const TraceLine& line);

class TraceBus final : public PortBus {
 public:
  static constexpr std::size_t LINE_SIZE = 10;  // "W 0301 20\n"
  static constexpr std::size_t BUFFER_LINES = 6553;

  // Takes ownership of `fd`; `path` only names the file in messages.
  TraceBus(PortBus& inner, int fd, std::string path);
  ~TraceBus() override;
  TraceBus(const TraceBus&) = delete;
  TraceBus& operator=(const TraceBus&) = delete;

  Byte in(Port port) override;
  void out(Port port, Byte value) override;
  void claim(Port card_base) override { inner_.claim(card_base); }  // not a port access: not traced
  // A key the program took (0-255), where it took it.
  void key(int code);

  // The session's lines, where the program took what they hold. `name` is lower-case letters
  // and digits; `value` any bytes (written escaped), not empty.
  void header(std::string_view name, std::string_view value);
  void ticks(std::int32_t ticks);
  void time(std::int64_t ns_since_start);
  void wall_time(std::int64_t unix_ns);
  // The bytes a prompt read, its line break included; nullopt: the end of input.
  void line_read(std::optional<std::string_view> bytes);
  void end(int status);

  // Writes what is buffered. Throws BackendError when the file cannot be written.
  void flush();
  // Writes what is buffered and closes the file. Throws BackendError when the writing or the
  // close fails (once: a failed trace stays failed).
  void finish();

 private:
  void append(char dir, Port port, Byte value);
  void append_line(std::string_view line);  // with its newline
  [[noreturn]] void fail();

  class File;  // the buffered file, kept out of the interface

  PortBus& inner_;
  std::unique_ptr<File> file_;
};

}  // namespace qd3250
