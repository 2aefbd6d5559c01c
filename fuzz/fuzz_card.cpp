// SPDX-License-Identifier: MIT
// What the Python module hands its arguments to, under any values: the module's own checks
// (python/arguments.h), then a Card's members with any counter and byte, bus reads and writes
// at any port, the virtual clock's step in any seconds, key lines and trace lines of any
// text; a Card at any base. Held to: a value the checks pass is taken without a fault and one
// they refuse is refused by name; counts stay 24-bit; a port off the card reads 0xFF; and the
// trace written meanwhile reads back line by line and plays back through a ReplayBus whole.
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <qd3250/card.h>
#include <qd3250/clock.h>
#include <qd3250/replay.h>
#include <qd3250/sim.h>
#include <qd3250/trace.h>

#include "python/arguments.h"

namespace {

void check(bool ok, int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_card: the check at line %d failed\n", line);
  std::abort();
}

// The input, read from the front; zeros once it runs out.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::uint64_t word() {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = w << 8 | byte();
    return w;
  }
  long long number() { return static_cast<long long>(word()); }
};

// The module's check: the value, or nullopt where it refuses (and then it names the argument).
std::optional<long long> passed(const char* name, long long value, const qd3250_python::Range& range) {
  try {
    return qd3250_python::checked(name, value, range);
  } catch (const std::invalid_argument& e) {
    check(std::string_view(e.what()).starts_with(std::string(name) + " is "));
    check(value < range.lo || value > range.hi);
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  qd3250::VirtualClock clock(static_cast<std::int64_t>(in.word() >> 1));
  qd3250::sim::Config config;
  config.address =
      static_cast<qd3250::Port>(in.byte() < 0x80 ? 0x300 : in.word() % (qd3250::LAST_CARD_BASE + 1));
  config.cpr = 1 + static_cast<std::int32_t>(in.word() % qd3250::sim::MAX_CPR);
  for (double& rpm : config.rpm)
    rpm = static_cast<double>(static_cast<std::int64_t>(in.word() % 200'001) - 100'000);
  qd3250::sim::SimCard sim(config, clock);

  const int fd = memfd_create("trace", MFD_CLOEXEC);
  check(fd >= 0);
  std::optional<qd3250::TraceBus> trace(std::in_place, sim, dup(fd), "fuzz.trace");
  const auto base = static_cast<qd3250::Port>(in.byte() < 0x80 ? config.address : in.word());
  std::optional<qd3250::Card> card;
  try {
    card.emplace(*trace, base);
    check(base <= qd3250::LAST_CARD_BASE);
  } catch (const std::out_of_range&) {
    check(base > qd3250::LAST_CARD_BASE);
    card.emplace(*trace, config.address);
  }

  while (in.size > 0) {
    const std::uint8_t op = in.byte() % 12;
    const long long a = in.number();
    const long long b = in.number();
    const auto k = passed("k", a, qd3250_python::COUNTER);
    const auto value = passed("value", b, qd3250_python::BYTE);
    switch (op) {
      case 0:
        if (k && value) card->write_command(static_cast<int>(*k), static_cast<qd3250::Byte>(*value));
        break;
      case 1:
        if (value) card->write_command_all(static_cast<qd3250::Byte>(*value));
        break;
      case 2:
        if (const auto preset = passed("value", b, qd3250_python::PRESET); k && preset) {
          card->write_preset(static_cast<int>(*k), static_cast<std::uint32_t>(*preset));
        }
        break;
      case 3:
        if (k) check(static_cast<std::uint32_t>(card->read_latched(static_cast<int>(*k))) <= 0xFFFFFF);
        break;
      case 4:
        card->hard_latch();
        if (card->base() == config.address) {
          for (int n = 1; n <= qd3250::COUNTERS; ++n) check(sim.latch(n) == sim.count(n));
        }
        break;
      case 5:
        if (k) card->soft_latch(static_cast<int>(*k));
        break;
      case 6:
        if (k) {
          const int wrong = card->check_counter(static_cast<int>(*k));
          check(wrong >= 0 && wrong <= 3);
        }
        break;
      case 7:
        if (const auto port = passed("port", a, qd3250_python::PORT)) {
          const auto p = static_cast<qd3250::Port>(*port);
          const qd3250::Byte got = trace->in(p);
          if (static_cast<qd3250::Port>(p - config.address) >= qd3250::CARD_PORTS) check(got == 0xFF);
        }
        break;
      case 8:
        if (const auto port = passed("port", a, qd3250_python::PORT); port && value) {
          trace->out(static_cast<qd3250::Port>(*port), static_cast<qd3250::Byte>(*value));
        }
        break;
      case 9: {
        const double seconds = std::bit_cast<double>(a);
        try {
          const std::int64_t step = qd3250_python::clock_step_ns("seconds", seconds, clock.now_ns());
          clock.advance_ns(step);  // a step the check passed always fits
        } catch (const std::invalid_argument& e) {
          check(std::string_view(e.what()).starts_with("seconds is "));
        }
        break;
      }
      case 10:
        if (const auto key = passed("code", a, qd3250_python::KEY)) trace->key(static_cast<int>(*key));
        break;
      case 11: {
        // Any text as a trace line; one that parses reads the same written out again, the
        // session's lines among them.
        const std::size_t n = static_cast<std::size_t>(b & 0x0F);
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += static_cast<char>(in.byte());
        if (const auto parsed = qd3250::parse_trace_line(text)) {
          const std::string written = qd3250::trace_line_text(*parsed);
          const auto again = qd3250::parse_trace_line(written);
          check(again && again->kind == parsed->kind && again->port == parsed->port &&
                again->value == parsed->value && again->number == parsed->number &&
                again->text == parsed->text);
        }
        // The library's own refusal, past the module's checks.
        const auto any_k = static_cast<int>(a);
        try {
          card->soft_latch(any_k);
          check(any_k >= 1 && any_k <= 4);
        } catch (const std::out_of_range&) {
          check(any_k < 1 || any_k > 4);
        }
        break;
      }
      default:
        break;
    }
    check(qd3250::sign_extend_24(static_cast<std::uint32_t>(b)) ==
          static_cast<std::int32_t>(static_cast<std::uint32_t>(b) << 8) >> 8);
  }

  card.reset();
  trace->finish();
  trace.reset();
  // What the trace holds reads back, and plays back whole.
  std::string text(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
  check(pread(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size(); ++lines) {
    const std::size_t end = text.find('\n', at);
    check(end != std::string::npos && qd3250::parse_trace_line(std::string_view(text).substr(at, end - at)));
    at = end + 1;
  }
  if (lines > 0) {
    qd3250::ReplayBus replay("/proc/self/fd/" + std::to_string(fd));
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      const qd3250::TraceLine l = *qd3250::parse_trace_line(std::string_view(text).substr(at, end - at));
      at = end + 1;
      if (l.kind == 'W') replay.out(l.port, l.value);
      if (l.kind == 'R') check(replay.in(l.port) == l.value);
      if (l.kind == 'K') check(replay.take_key() == l.value);
    }
    check(replay.key_waiting() && replay.take_key() == qd3250::ReplayBus::QUIT_KEY);
  }
  close(fd);
  return 0;
}
