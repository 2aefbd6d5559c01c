// SPDX-License-Identifier: MIT
// A decorator that forwards to another bus and writes every access to a file, one line each,
// in order: "W 0301 20" (0x20 written to port 0x301), "R 0300 44" (a read of 0x300 gave 0x44),
// and, between them, the keys the program took: "K 6D" (m; an extended key is "K 00", then
// a line of its code).
// Buffered: the file is complete after finish() or the destructor. The suite's programs also
// have it written out at every other exit but SIGKILL, and a signal still ends them while the
// file is being written.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <qd3250/port_bus.h>

namespace qd3250 {

// One line of a trace, as TraceBus writes it.
struct TraceLine {
  char kind;   // 'R', 'W' or 'K'
  Port port;   // of a read or write; 0 for a key
  Byte value;  // the byte read or written, or the key
};

// The line `text` (without its newline; a CR before it is allowed) as a trace line: "W 0301 20",
// "R 0300 44" or "K 6D", hex digits in either case. nullopt for anything else.
std::optional<TraceLine> parse_trace_line(std::string_view text);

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

  // Writes what is buffered. Throws BackendError when the file cannot be written.
  void flush();
  // Writes what is buffered and closes the file. Throws BackendError when the writing or the
  // close fails (once: a failed trace stays failed).
  void finish();

 private:
  void append(char dir, Port port, Byte value);
  [[noreturn]] void fail();

  class File;  // the buffered file, kept out of the interface

  PortBus& inner_;
  std::unique_ptr<File> file_;
};

}  // namespace qd3250
