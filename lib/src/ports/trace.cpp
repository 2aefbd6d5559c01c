// SPDX-License-Identifier: MIT
#include <qd3250/trace.h>

#include <cstring>

#include "lib/src/process/buffered_file.h"
#include "lib/src/process/message.h"

namespace qd3250 {

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

}  // namespace

class TraceBus::File : public platform::BufferedFile {
  using BufferedFile::BufferedFile;
};

TraceBus::TraceBus(PortBus& inner, int fd, std::string path)
    : inner_(inner),
      file_(std::make_unique<File>(fd, std::move(path), BUFFER_LINES * LINE_SIZE, "trace file")) {}

TraceBus::~TraceBus() = default;

Byte TraceBus::in(Port port) {
  const Byte value = inner_.in(port);
  append('R', port, value);
  return value;
}

void TraceBus::out(Port port, Byte value) {
  inner_.out(port, value);
  append('W', port, value);
}

void TraceBus::key(int code) {
  const auto k = static_cast<unsigned>(code) & 0xFFu;
  const char line[] = {'K', ' ', HEX[k >> 4], HEX[k & 0xF], '\n'};
  if (!file_->append(line, sizeof line)) fail();
}

void TraceBus::append(char dir, Port port, Byte value) {
  const char line[LINE_SIZE] = {dir,
                                ' ',
                                HEX[(port >> 12) & 0xF],
                                HEX[(port >> 8) & 0xF],
                                HEX[(port >> 4) & 0xF],
                                HEX[port & 0xF],
                                ' ',
                                HEX[value >> 4],
                                HEX[value & 0xF],
                                '\n'};
  if (!file_->append(line, LINE_SIZE)) fail();
}

void TraceBus::flush() {
  if (!file_->flush()) fail();
}

void TraceBus::finish() {
  if (!file_->finish()) fail();
}

// Tracing stops there; a trace with a hole in it would mislead.
void TraceBus::fail() {
  throw BackendError("cannot write the trace file " + platform::shown(file_->path()) + " (" +
                     std::strerror(file_->error()) + ")");
}

}  // namespace qd3250
