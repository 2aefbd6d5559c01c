// SPDX-License-Identifier: MIT
#include <qd3250/trace.h>

#include <array>
#include <cstdint>
#include <cstring>

#include <qd3250/detail/buffered_file.h>
#include <qd3250/detail/message.h>

namespace qd3250 {

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

// Hex digit values, -1 for anything else: a trace is read at tens of millions of lines a second.
constexpr std::array<std::int8_t, 256> HEX_VALUE = [] {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 10; ++i) t[static_cast<std::size_t>('0' + i)] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    t[static_cast<std::size_t>('A' + i)] = static_cast<std::int8_t>(10 + i);
    t[static_cast<std::size_t>('a' + i)] = static_cast<std::int8_t>(10 + i);
  }
  return t;
}();

int hex_at(std::string_view t, std::size_t i) { return HEX_VALUE[static_cast<unsigned char>(t[i])]; }

}  // namespace

std::optional<TraceLine> parse_trace_line(std::string_view t) {
  if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
  if (t.size() == 4 && t[0] == 'K' && t[1] == ' ') {
    const int v0 = hex_at(t, 2), v1 = hex_at(t, 3);
    if ((v0 | v1) < 0) return std::nullopt;
    return TraceLine{'K', 0, static_cast<Byte>((v0 << 4) | v1)};
  }
  if (t.size() != 9 || (t[0] != 'W' && t[0] != 'R') || t[1] != ' ' || t[6] != ' ') return std::nullopt;
  const int p0 = hex_at(t, 2), p1 = hex_at(t, 3), p2 = hex_at(t, 4), p3 = hex_at(t, 5);
  const int v0 = hex_at(t, 7), v1 = hex_at(t, 8);
  if ((p0 | p1 | p2 | p3 | v0 | v1) < 0) return std::nullopt;
  return TraceLine{t[0], static_cast<Port>((p0 << 12) | (p1 << 8) | (p2 << 4) | p3),
                   static_cast<Byte>((v0 << 4) | v1)};
}

class TraceBus::File : public detail::BufferedFile {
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
  throw BackendError("cannot write the trace file " + detail::shown(file_->path()) + " (" +
                     std::strerror(file_->error()) + ")");
}

}  // namespace qd3250
