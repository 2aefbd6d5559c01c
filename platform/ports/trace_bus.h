// A decorator that forwards to another bus and writes every access to a file, one line each,
// in order: "W 0301 20" (0x20 written to port 0x301), "R 0300 44" (a read of 0x300 gave 0x44),
// and, between them, the keys the program took: "K 6D" (m; an extended key is "K 00", then
// a line of its code).
// Written through a BufferedFile, so the file is complete at every exit but SIGKILL, and a
// signal still ends the program while the file is being written.
#pragma once

#include <cstddef>
#include <string>

#include "platform/ports/port_bus.h"
#include "platform/process/buffered_file.h"

namespace platform {

class TraceBus final : public PortBus {
 public:
  static constexpr std::size_t LINE_SIZE = 10;  // "W 0301 20\n"
  static constexpr std::size_t BUFFER_LINES = 6553;

  // Takes ownership of `fd`; `path` only names the file in messages.
  TraceBus(PortBus& inner, int fd, std::string path);
  TraceBus(const TraceBus&) = delete;
  TraceBus& operator=(const TraceBus&) = delete;

  Byte in(Port port) override;
  void out(Port port, Byte value) override;
  void claim(Port base) override { inner_.claim(base); }  // not a port access: not traced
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

  PortBus& inner_;
  BufferedFile file_;
};

}  // namespace platform
