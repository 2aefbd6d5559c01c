// SPDX-License-Identifier: MIT
// The replay under any file, held to what it promises: a file is refused at the start exactly
// when one of its lines is no trace line (or it is empty), every message is one line, a
// program that does what the trace holds gets back every recorded byte, key, tick, time and
// prompt's line and ends cleanly, and one that steps off it at a line is stopped there. The
// input's last byte picks the line to step off at and whether the wall clock's lines are
// read; the trace lines' own texts must read back the same once written again.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qd3250/port_bus.h>
#include <qd3250/replay.h>
#include <qd3250/trace.h>

namespace {

using qd3250::ReplayBus;
using qd3250::TraceLine;

void check(bool ok) {
  if (!ok) std::abort();
}

void one_line(const char* message) { check(std::string_view(message).find('\n') == std::string_view::npos); }

// The lines as the replay splits them: at each line break, and a last one without it.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return lines;
}

// Does what line `l` holds, as a program that keeps to the trace would.
void keep_to(ReplayBus& bus, const TraceLine& l, bool read_wall_clock) {
  switch (l.kind) {
    case 'R':
      check(bus.in(l.port) == l.value);
      break;
    case 'W':
      bus.out(l.port, l.value);
      break;
    case 'K':
      check(bus.key_waiting());
      check(bus.take_key() == l.value);
      break;
    case 'T':
      check(bus.take_ticks() == l.number);
      break;
    case 'C':
      check(bus.take_time() == l.number);
      break;
    case 'U':
      if (read_wall_clock) check(bus.take_wall_time() == l.number);
      break;
    case 'A': {
      const std::optional<std::string> got = bus.take_line();
      check(got.has_value() == (l.number != 0));
      if (got) check(*got == *qd3250::trace_bytes(l.text));
      break;
    }
    default:
      std::abort();
  }
}

// Does something else than line `l` holds.
void step_off(ReplayBus& bus, const TraceLine& l) {
  switch (l.kind) {
    case 'R':
      bus.in(static_cast<qd3250::Port>(l.port + 1));
      break;
    case 'W':
      bus.out(l.port, static_cast<qd3250::Byte>(l.value ^ 1));
      break;
    case 'T':
      bus.take_time();
      break;
    default:
      bus.take_ticks();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::uint8_t steer = size > 0 ? data[size - 1] : 0;

  // The escaping of A and H lines takes any bytes and gives them back.
  const std::string escaped = qd3250::trace_text(text);
  check(qd3250::trace_bytes(escaped) == std::string(text));

  const std::vector<std::string_view> lines = lines_of(text);
  std::vector<TraceLine> parsed;
  bool all_good = !lines.empty();
  for (std::string_view line : lines) {
    const std::optional<TraceLine> l = qd3250::parse_trace_line(line);
    if (!l || line.size() > ReplayBus::LONGEST_LINE) {
      all_good = false;
      break;
    }
    // Written again, a line reads back as the same line.
    const std::string again = qd3250::trace_line_text(*l);
    const std::optional<TraceLine> back = qd3250::parse_trace_line(again);
    check(back && back->kind == l->kind && back->port == l->port && back->value == l->value &&
          back->number == l->number && back->text == l->text);
    parsed.push_back(*l);
  }

  const int fd = memfd_create("trace", MFD_CLOEXEC);
  check(fd >= 0);
  check(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
  check(lseek(fd, 0, SEEK_SET) == 0);
  std::optional<ReplayBus> bus;
  try {
    bus.emplace(fd, "fuzz.trace");
  } catch (const qd3250::BackendError& e) {
    one_line(e.what());
    check(!all_good);  // every line of a file this short is judged at the start
    return 0;
  }
  check(all_good);

  std::size_t first = 0;  // the header is read at the start
  while (first < parsed.size() && parsed[first].kind == 'H') ++first;
  check(bus->header().size() == first);
  const bool read_wall_clock = (steer & 0x40) != 0;
  const std::size_t off_at = (steer & 0x80) != 0 ? first + (steer & 0x3F) : parsed.size();
  try {
    for (std::size_t i = first; i < parsed.size(); ++i) {
      const TraceLine& l = parsed[i];
      if (l.kind == 'E') {
        // The end: nothing may follow it.
        const bool after = i + 1 < parsed.size();
        try {
          bus->end();
          check(!after);
        } catch (const qd3250::ReplayMismatch& e) {
          one_line(e.what());
          check(after);
        }
        return 0;
      }
      if (i == off_at && l.kind != 'U') {
        try {
          step_off(*bus, l);
          std::abort();  // stepped off without a word
        } catch (const qd3250::ReplayMismatch& e) {
          one_line(e.what());
          check(std::string_view(e.what()).find(" line " + std::to_string(i + 1) + " holds ") !=
                std::string_view::npos);
        }
        return 0;
      }
      if (l.kind == 'H') {
        // A header line after the header: nothing takes it.
        try {
          bus->take_ticks();
          std::abort();
        } catch (const qd3250::ReplayMismatch& e) {
          one_line(e.what());
        }
        return 0;
      }
      keep_to(*bus, l, read_wall_clock);
    }
    bus->end();
    check(bus->key_waiting());
    check(bus->take_key() == ReplayBus::QUIT_KEY);
  } catch (const qd3250::ReplayMismatch&) {
    std::abort();  // a program that kept to the trace
  } catch (const qd3250::ReplayEnded&) {
    std::abort();
  }
  return 0;
}
