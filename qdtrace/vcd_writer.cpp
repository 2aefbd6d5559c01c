// SPDX-License-Identifier: MIT
#include "qdtrace/vcd_writer.h"

#include <algorithm>

namespace qdtrace {

namespace {

// Events held at most before the times are judged absent.
constexpr std::size_t MOST_HELD = 1 << 16;
// Turns a trace's operations and bus accesses into Value Change Dump text. Both callbacks feed
// take, which holds events until it is known whether the trace carries times; decide then writes
// the header and replays what was held. From there write advances the clock and change emits a
// value only when it differs from the last one written. finish has to be called at the end, since
// a trace still undecided by then has produced no output.
constexpr std::int64_t NS_PER_SAMPLE = 1000;

struct Variable {
  const char* name;
  int width;
};
// In the order of their identifiers.
constexpr Variable VARIABLES[] = {{"count1", 24}, {"count2", 24}, {"count3", 24},
                                  {"count4", 24}, {"port", 16},   {"data", 8},
                                  {"write", 1},   {"line", 32},   {"key", 8}};
// Positions in VARIABLES, to be kept in step with its order; counters 1 to 4 take positions 0 to
// 3.
constexpr int PORT = 4, DATA = 5, WRITE = 6, LINE = 7, KEY = 8;

// One printable character each; '$' would read as the start of a keyword to some readers.
constexpr char IDS[] = "!\"#%&'()*";
// The 1 taken off is the string's terminating NUL.
static_assert(std::size(IDS) - 1 == std::size(VARIABLES));

char id(int variable) { return IDS[variable]; }

}  // namespace

VcdWriter::VcdWriter(std::string& out, std::string producer)
    : out_(out), producer_(std::move(producer)), values_(std::size(VARIABLES)) {}

void VcdWriter::operation(const Operation& op, std::optional<std::int64_t> time_ns) {
  using Kind = Operation::Kind;
  // Session lines are only stored here; decide reads them once for the header, so one that arrives
  // later has no effect on the output.
  if (op.kind == Kind::Session) {
    // Into the file's $date and $comment, where a "$end" of its own would end them.
    std::string value(op.text);
    std::replace(value.begin(), value.end(), '$', '?');
    session_.emplace_back(std::string(op.name), std::move(value));
  } else if (op.kind == Kind::Latched) {
    take({Event::Kind::Count, 0, 0, 0, op.counter, op.value, op.line, time_ns});
  } else if (op.kind == Kind::LatchAll || (op.kind == Kind::Command && op.value == qd3250::LATCH_COUNTER)) {
    take({Event::Kind::Sample, 0, 0, 0, 0, 0, op.line, time_ns});
  }
}

void VcdWriter::access(std::uint64_t line, char kind, Port port, Byte value,
                       std::optional<std::int64_t> time_ns) {
  take({Event::Kind::Access, kind, port, value, 0, 0, line, time_ns});
}

void VcdWriter::take(const Event& e) {
  if (!timed_) {
    if (e.time_ns) {
      decide(true);
    } else if (e.kind == Event::Kind::Count || held_.size() >= MOST_HELD) {
      // An access or a latch without a time is no proof that none will follow, so it is held. A
      // count without one settles the matter, as does a full buffer.
      decide(false);
    } else {
      held_.push_back(e);
      return;
    }
  }
  write(e);
}

void VcdWriter::finish() {
  if (!timed_) decide(false);
}

void VcdWriter::decide(bool timed) {
  // Set before the replay below, because write reads it to choose the clock.
  timed_ = timed;
  auto value_of = [&](const char* name) -> std::string {
    for (const auto& [n, v] : session_) {
      if (n == name) return v;
    }
    return "";
  };
  const std::string start = value_of("start");
  out_ += "$date\n\t" + (start.empty() ? std::string("unknown") : start) + "\n$end\n";
  out_ += "$version\n\t" + producer_ + "\n$end\n$comment\n";
  if (!value_of("program").empty()) {
    out_ += "\t" + value_of("program") + " " + value_of("version") + ", bus traffic " + value_of("traffic") +
            ", card " + value_of("backend") + " at " + value_of("base") + "\n";
  }
  out_ +=
      timed ? "\ttimes: nanoseconds since the program's start, the trace's own; accesses between two of its\n"
              "\ttimes follow the earlier a nanosecond apart\n"
            : "\tthis trace holds no times: the samples stand in for them, sample N (after the Nth latch)\n"
              "\tstarting at N microseconds, its accesses a nanosecond apart\n";
  out_ += "$end\n$timescale 1ns $end\n$scope module card $end\n";
  for (std::size_t v = 0; v < std::size(VARIABLES); ++v) {
    out_ += "$var wire " + std::to_string(VARIABLES[v].width) + " " + id(static_cast<int>(v)) + " " +
            VARIABLES[v].name + " $end\n";
  }
  out_ += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  // Every variable starts as unknown. values_ is still empty at this point, so the first real
  // value is written even when it is zero.
  for (std::size_t v = 0; v < std::size(VARIABLES); ++v) {
    out_ += VARIABLES[v].width == 1 ? "x" : "bx ";
    out_ += id(static_cast<int>(v));
    out_ += '\n';
  }
  out_ += "$end\n";
  // The header has already written "#0", so a change at time 0 needs no second marker.
  written_ = 0;
  std::vector<Event> held;
  held.swap(held_);
  for (const Event& e : held) write(e);
}

void VcdWriter::write(const Event& e) {
  // Only the sample number moves here; the clock follows at the next access.
  if (e.kind == Event::Kind::Sample) {
    ++samples_;
    return;
  }
  if (e.kind == Event::Kind::Count) {
    change(e.counter - 1, e.count);  // at the access that completed it
    return;
  }
  const std::int64_t base =
      *timed_ ? e.time_ns.value_or(0) : static_cast<std::int64_t>(samples_) * NS_PER_SAMPLE;
  // Keeps time strictly rising even if the trace's time repeats or steps back: with last_ at 5000
  // and a base of 5000, the access lands at 5001. Without times, sample 2 starts at 2000 unless
  // earlier accesses have already run past that.
  last_ = std::max(base, last_ + 1);
  if (e.access == 'K') {
    change(KEY, e.value);
  } else {
    change(PORT, e.port);
    change(DATA, e.value);
    change(WRITE, e.access == 'W' ? 1 : 0);
  }
  // Two identical accesses on different trace lines still show as a change through this variable.
  change(LINE, e.line);
}

void VcdWriter::change(int variable, std::uint64_t value) {
  const auto v = static_cast<std::size_t>(variable);
  std::optional<std::uint64_t>& held = values_[v];
  if (held == value) return;
  held = value;
  // A time marker is written once per moment, and only when some value changes at it.
  if (written_ != last_) {
    out_ += '#';
    out_ += std::to_string(last_);
    out_ += '\n';
    written_ = last_;
  }
  if (VARIABLES[v].width == 1) {
    out_ += value != 0 ? '1' : '0';
  } else {
    out_ += 'b';
    // Leading zeros are left out, as readers extend the value with zeros: 0x44 becomes b1000100.
    // Stopping at bit 0 keeps one digit for zero, and bits above the variable's width are dropped.
    int top = VARIABLES[v].width - 1;
    while (top > 0 && ((value >> top) & 1u) == 0) --top;
    for (int bit = top; bit >= 0; --bit) out_ += ((value >> bit) & 1u) != 0 ? '1' : '0';
    out_ += ' ';
  }
  out_ += id(variable);
  out_ += '\n';
}

}  // namespace qdtrace
