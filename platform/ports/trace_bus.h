// A decorator that forwards to another bus and writes every access to a file, one line each,
// in order: "W 0301 20" (0x20 written to port 0x301), "R 0300 44" (a read of 0x300 gave 0x44).
// Lines are kept in memory and written when the buffer fills, at flush(), at destruction and
// from a cleanup (add_cleanup), so the file is complete at every exit but SIGKILL.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <string>

#include "platform/ports/port_bus.h"

namespace platform {

class TraceBus final : public PortBus {
 public:
  static constexpr std::size_t LINE_SIZE = 10;  // "W 0301 20\n"
  static constexpr std::size_t BUFFER_LINES = 6553;

  // Takes ownership of `fd`; `path` only names the file in messages. The newest TraceBus is
  // the one the cleanup flushes.
  TraceBus(PortBus& inner, int fd, std::string path);
  ~TraceBus() override;
  TraceBus(const TraceBus&) = delete;
  TraceBus& operator=(const TraceBus&) = delete;

  Byte in(Port port) override;
  void out(Port port, Byte value) override;
  void claim(Port base) override { inner_.claim(base); }  // not a port access: not traced

  // Writes what is buffered. Throws BackendError when the file cannot be written.
  void flush();

 private:
  void append(char dir, Port port, Byte value);
  bool write_buffered() noexcept;  // async-signal-safe
  static void flush_from_cleanup();

  PortBus& inner_;
  int fd_;
  std::string path_;
  bool failed_ = false;
  // Only whole lines below `length_`: a line is written out in full before length_ moves
  // past it, so a flush from a signal handler that interrupted an append is still clean.
  std::atomic<std::size_t> length_{0};
  std::array<char, BUFFER_LINES * LINE_SIZE> buffer_;

  static std::atomic<TraceBus*> active_;
};

}  // namespace platform
