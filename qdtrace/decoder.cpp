// SPDX-License-Identifier: MIT
#include "qdtrace/decoder.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include <qd3250/trace.h>

namespace qdtrace {

namespace {

struct CommandName {
  Byte byte;
  std::string_view name;
};

// The card's command table with the names the card layer gives its bytes.
constexpr CommandName COMMAND_NAMES[] = {
    {qd3250::MASTER_RESET, "MASTER_RESET"},
    {qd3250::INPUT_MODE, "INPUT_MODE"},
    {qd3250::QUAD_X1, "QUAD_X1"},
    {qd3250::QUAD_X2, "QUAD_X2"},
    {qd3250::QUAD_X4, "QUAD_X4"},
    {qd3250::RESET_COUNTER, "RESET_COUNTER"},
    {qd3250::RESET_POINTER, "RESET_POINTER"},
    {qd3250::LOAD_COUNTER, "LOAD_COUNTER"},
    {qd3250::LATCH_COUNTER, "LATCH_COUNTER"},
};
static_assert(std::size(COMMAND_NAMES) == std::tuple_size_v<decltype(Summary{}.commands)>);

constexpr std::string_view FAULT_NAMES[FAULT_KINDS] = {
    "fault: malformed line",
    "fault: no RESET_POINTER before a transfer",
    "fault: transfer of fewer than 3 bytes",
    "fault: read of a control port",
    "fault: read of the latch port",
    "fault: unknown command byte",
    "fault: outside the nine ports",
};

constexpr int command_index(Byte cmd) {
  for (std::size_t i = 0; i < std::size(COMMAND_NAMES); ++i) {
    if (COMMAND_NAMES[i].byte == cmd) return static_cast<int>(i);
  }
  return -1;
}

constexpr int RESET_POINTER_INDEX = command_index(qd3250::RESET_POINTER);

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

void put_digits(std::string& out, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += HEX_DIGITS[(value >> shift) & 0xFu];
}

void put_hex(std::string& out, std::uint32_t value, int digits) {
  out += "0x";
  put_digits(out, value, digits);
}

void put_decimal(std::string& out, std::uint64_t value) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out += buf[--n];
}

void put_counter(std::string& out, int k) {
  out += "counter ";
  out += static_cast<char>('0' + k);
  out += "  ";
}

// The trace's own spelling of an access: "R 0300 44".
void put_access(std::string& out, bool read, Port port, Byte value) {
  out += read ? "R " : "W ";
  put_digits(out, port, 4);
  out += ' ';
  put_digits(out, value, 2);
}

// A time as the operations' column shows it: seconds with six decimals, eleven wide.
void put_time(std::string& out, std::int64_t ns) {
  const bool negative = ns < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  const std::uint64_t us = magnitude / 1000;
  std::string text;
  put_decimal(text, us / 1'000'000);
  text += '.';
  const std::uint64_t fraction = us % 1'000'000;
  for (std::uint64_t scale = 100'000; scale > 0; scale /= 10)
    text += static_cast<char>('0' + fraction / scale % 10);
  if (negative) text.insert(0, 1, '-');
  if (text.size() < 11) out.append(11 - text.size(), ' ');
  out += text;
  out += "  ";
}

// The first instant of tick `n`, 18.2 ticks a second, split so that no product overflows.
std::int64_t tick_ns(std::int64_t n) {
  constexpr std::int64_t NS_PER_10S = 10'000'000'000;
  return n / 182 * NS_PER_10S + n % 182 * NS_PER_10S / 182;
}

}  // namespace

std::string_view fault_name(Fault kind) { return FAULT_NAMES[static_cast<std::size_t>(kind)]; }

std::uint64_t Summary::fault_count() const {
  std::uint64_t n = 0;
  for (std::uint64_t f : faults) n += f;
  return n;
}

// Counts the fault and, outside a trial, reports it: "line N: ", the counter if any, then what
// `text` writes.
template <class Text>
void Decoder::fault(Fault kind, std::uint64_t line, int k, std::string& out, Text text) {
  ++summary_.faults[static_cast<std::size_t>(kind)];
  if (trial_) return;
  report_.clear();
  text(report_);
  Operation op{Operation::Kind::Fault, line, k};
  op.name = fault_name(kind);
  op.text = report_;
  emit(op, out);
}

// What every operation's line is made of; a listener takes the operation instead.
void Decoder::emit(const Operation& op, std::string& out) {
  if (trial_) return;
  if (listener_ != nullptr) {
    listener_->operation(op, time_ns_);
    return;
  }
  if (op.kind == Operation::Kind::Fault) {
    out += reports_;
    out += "line ";
    put_decimal(out, op.line);
    out += ": ";
  } else if (time_ns_ && op.kind != Operation::Kind::Session) {
    put_time(out, *time_ns_);
  }
  append_operation(out, op);
  out += '\n';
}

void append_operation(std::string& out, const Operation& op) {
  using Kind = Operation::Kind;
  if (op.counter != 0) put_counter(out, op.counter);
  switch (op.kind) {
    case Kind::Session:
      out += "session  ";
      out += op.name;
      out += ' ';
      out += op.text;
      break;
    case Kind::Command:
      out += op.name;
      break;
    case Kind::Preset:
      out += "preset <- ";
      put_hex(out, op.value, 6);
      break;
    case Kind::Latched:
      out += "latched -> ";
      put_hex(out, op.value, 6);
      break;
    case Kind::Check: {
      if (op.wrong == 0) {
        out += "check: ok";
        break;
      }
      out += "check: ";
      out += static_cast<char>('0' + op.wrong);
      out += op.wrong == 1 ? " byte wrong (" : " bytes wrong (";
      bool first = true;
      for (std::size_t b = 0; b < 3; ++b) {
        if (op.read[b] == op.pattern[b]) continue;
        if (!first) out += ", ";
        first = false;
        put_hex(out, op.pattern[b], 2);
        out += " read as ";
        put_hex(out, op.read[b], 2);
      }
      out += ')';
      break;
    }
    case Kind::LatchAll:
      out += "all  latch";
      break;
    case Kind::Key:
      out += "key ";
      if (op.value == 0x200) {
        out += "0x00 (no code followed)";
      } else if (op.value >= 0x100) {
        out += "0x00 ";
        put_hex(out, op.value & 0xFFu, 2);
      } else if (op.value > 0x20 && op.value < 0x7F) {
        out += static_cast<char>(op.value);
      } else {
        put_hex(out, op.value, 2);
      }
      break;
    case Kind::Answer: {
      out += "answer ";
      std::string_view text = op.text;
      if (op.value == 0) {
        out += "(the end of input)";
      } else if (text == "\\n") {
        out += "(an empty line)";
      } else if (text.ends_with("\\n")) {
        text.remove_suffix(2);
        out += text;
      } else {
        out += text;
        out += " (then the end of input)";
      }
      break;
    }
    case Kind::BaseMoved:
      out += "base ";
      put_hex(out, op.value, 4);
      out += " (the traffic moved)";
      break;
    case Kind::End:
      out += "end  status ";
      put_decimal(out, op.value);
      break;
    case Kind::Fault:
      out += op.text;
      break;
  }
}

void Decoder::note_access(const Line& a) {
  if (trial_ || listener_ == nullptr) return;
  listener_->access(a.number,
                    a.kind == Line::Kind::Read    ? 'R'
                    : a.kind == Line::Kind::Write ? 'W'
                                                  : 'K',
                    a.port, a.value, time_ns_);
}

Decoder::Decoder(std::optional<Port> base, std::string reports, Listener* listener)
    : base_(base), given_(base.has_value()), reports_(std::move(reports)), listener_(listener) {
  summary_.base = base;
  if (!given_) held_.reserve(BASE_WINDOW);
}

// What the library reads the line as; Malformed where it is no trace line.
Decoder::Line Decoder::parse_line(std::uint64_t number, std::string_view t) {
  using Kind = Line::Kind;
  const std::optional<qd3250::TraceLine> l = qd3250::parse_trace_line(t);
  if (!l) return {number, Kind::Malformed, 0, 0};
  switch (l->kind) {
    case 'R':
      return {number, Kind::Read, l->port, l->value};
    case 'W':
      return {number, Kind::Write, l->port, l->value};
    case 'K':
      return {number, Kind::Key, 0, l->value};
    case 'H':
      return {number, Kind::Header, 0, 0, 0, std::string(l->text)};
    case 'T':
      return {number, Kind::Ticks, 0, 0, l->number};
    case 'C':
      return {number, Kind::Time, 0, 0, l->number};
    case 'U':
      return {number, Kind::WallTime, 0, 0, l->number};
    case 'A':
      return {number, Kind::Answer, 0, 0, l->number, std::string(l->text)};
    case 'E':
      return {number, Kind::End, 0, 0, l->number};
    default:
      return {number, Kind::Malformed, 0, 0};
  }
}

void Decoder::line(std::string_view text, std::string& out) {
  const Line a = parse_line(++summary_.lines, text);
  if (held_.empty() && base_) {
    take(a, *base_, out);
    return;
  }
  held_.push_back(a);
  if (held_.size() >= BASE_WINDOW) judge(out);
}

// A line while the base stands: decoded, unless it is an access that leaves a found base,
// which begins a window of its own to judge whether the traffic moved.
void Decoder::take(const Line& a, Port base, std::string& out) {
  if (!a.is_access()) {
    decode(a, out);
  } else if (!given_ && static_cast<Port>(a.port - base) >= qd3250::PORTS) {
    held_.push_back(a);
  } else {
    port_access(a, base, out);
  }
}

void Decoder::finish(std::string& out) {
  while (!held_.empty()) judge(out);  // each judgement decodes at least its first line
  if (extended_pending_) {
    extended_pending_ = false;
    ++summary_.keys;
    Operation op{Operation::Kind::Key, summary_.lines};
    op.value = 0x200;
    emit(op, out);
  }
  end_transfers(out);
}

void Decoder::end_transfers(std::string& out) {
  if (unshown_ != 0) show_pointer(unshown_, unshown_line_, out);
  for (int k = 1; k <= qd3250::COUNTERS; ++k) close_transfer(k, out);
}

// How many faults the lines' accesses make with the card at base `b`.
std::uint64_t Decoder::faults_at(std::span<const Line> lines, Port b) {
  Decoder trial(b);
  trial.trial_ = true;
  std::string ignored;
  for (const Line& a : lines) {
    if (a.is_access()) trial.port_access(a, b, ignored);
    ignored.clear();
  }
  return trial.summary_.fault_count();
}

Decoder::Run Decoder::first_run(const std::vector<Line>& window, std::size_t from) {
  Run run;
  run.first = run.end = window.size();
  std::size_t i = from;
  while (i < window.size() && !window[i].is_access()) ++i;
  if (i == window.size()) return run;
  run.first = i;
  // The even bases whose nine ports hold the first access.
  const Port port = window[i].port;
  for (Port offset = 0; offset < qd3250::PORTS && offset <= port; ++offset) {
    const auto b = static_cast<Port>(port - offset);
    if ((b & 1u) == 0 && b <= qd3250::LAST_CARD_BASE) run.bases[run.base_count++] = b;
  }
  run.accesses = 1;
  for (++i; i < window.size(); ++i) {
    if (!window[i].is_access()) continue;
    std::size_t kept = 0;
    for (std::size_t c = 0; c < run.base_count; ++c) {
      if (static_cast<Port>(window[i].port - run.bases[c]) < qd3250::PORTS) run.bases[kept++] = run.bases[c];
    }
    if (kept == 0) break;  // no card's nine ports hold the run and this access: a run ends
    run.base_count = kept;
    ++run.accesses;
  }
  run.end = i;
  return run;
}

// Of the bases that hold the run, the one under which it breaks the protocol least; among
// equals the highest, so that a trace of counter 1 alone is not read as counter 2 of a card
// further down.
Decoder::Judged Decoder::best_base(const std::vector<Line>& window, const Run& run) {
  const std::span<const Line> lines(window.data() + run.first, run.end - run.first);
  Judged best{run.bases[0], faults_at(lines, run.bases[0])};
  for (std::size_t c = 1; c < run.base_count; ++c) {
    const std::uint64_t faults = faults_at(lines, run.bases[c]);
    if (faults < best.faults || (faults == best.faults && run.bases[c] > best.base))
      best = {run.bases[c], faults};
  }
  return best;
}

void Decoder::move_base(Port to, std::string& out) {
  end_transfers(out);
  counters_ = {};
  base_ = to;
  ++summary_.base_moves;
  Operation op{Operation::Kind::BaseMoved, summary_.lines};
  op.value = to;
  emit(op, out);
}

// A run of traffic at a base of its own must be worth its move: its accesses make at least two
// faults fewer there than where the traffic stands. A lone access elsewhere is a stray.
constexpr std::uint64_t MOVE_WORTH = 2;

// The held lines judged for the base, then decoded. Each run of traffic is decoded at its own
// base, however short: at the start the first run's, unless it is a stray before the traffic
// that follows it; later, where an access leaves the base, the base of the run it begins.
// Where one of the lines leaves the base that stands after the judgement, it and the rest
// are held again as a window of their own. The first line is always decoded, so every
// judgement makes progress and the window only shrinks.
void Decoder::judge(std::string& out) {
  std::vector<Line> window;
  window.swap(held_);
  const Run run = first_run(window, 0);
  if (run.base_count > 0) {
    const Judged best = best_base(window, run);
    if (!base_) {
      Port found = best.base;
      if (best.faults + MOVE_WORTH > run.accesses) {
        const Run next = first_run(window, run.end);
        if (next.base_count > 0) found = best_base(window, next).base;
      }
      base_ = found;
      summary_.base_found = true;
    } else if (best.base != *base_) {
      const std::span<const Line> lines(window.data() + run.first, run.end - run.first);
      if (best.faults + MOVE_WORTH <= faults_at(lines, *base_)) move_base(best.base, out);
    }
  }
  summary_.base = base_;
  for (std::size_t i = 0; i < window.size(); ++i) {
    const Line& a = window[i];
    if (!held_.empty()) {
      held_.push_back(a);
    } else if (i == 0 || !base_) {
      decode(a, out);
    } else {
      take(a, *base_, out);
    }
  }
}

void Decoder::decode(const Line& a, std::string& out) {
  switch (a.kind) {
    case Line::Kind::Malformed:
      fault(Fault::Malformed, a.number, 0, out, [](std::string& text) {
        text += "malformed line (a trace line reads \"W 0301 20\", \"R 0300 44\" or \"K 6D\")";
      });
      return;
    case Line::Kind::Key:
      key(a, out);
      return;
    case Line::Kind::Read:
    case Line::Kind::Write:
      break;
    default:
      session_line(a, out);
      return;
  }
  if (base_) {
    port_access(a, *base_, out);
    return;
  }
  note_access(a);
  fault(Fault::Outside, a.number, 0, out, [&](std::string& text) {
    put_access(text, a.kind == Line::Kind::Read, a.port, a.value);
    text += ": no card's nine ports reach it (the last base is ";
    put_hex(text, qd3250::LAST_CARD_BASE, 4);
    text += ')';
  });
}

// The session's own lines: the header and the answers shown, the times kept for the
// operations after them, the end shown with its status.
void Decoder::session_line(const Line& a, std::string& out) {
  Operation op{Operation::Kind::Session, a.number};
  switch (a.kind) {
    case Line::Kind::Header: {
      const std::size_t space = a.text.find(' ');
      op.name = std::string_view(a.text).substr(0, space);
      op.text = std::string_view(a.text).substr(space + 1);
      break;
    }
    case Line::Kind::Ticks:
      time_ns_ = tick_ns(a.n);
      return;
    case Line::Kind::Time:
      time_ns_ = a.n;
      return;
    case Line::Kind::Answer:
      op.kind = Operation::Kind::Answer;
      op.value = a.n != 0 ? 1 : 0;
      op.text = a.text;
      break;
    case Line::Kind::End:
      // Everything the program did on the bus comes before its end.
      if (unshown_ != 0) show_pointer(unshown_, unshown_line_, out);
      op.kind = Operation::Kind::End;
      op.value = static_cast<std::uint32_t>(a.n);
      break;
    default:
      return;  // the wall clock: the header's start says when
  }
  emit(op, out);
}

// A key the program took: printable ASCII as itself, any other byte in hex; an extended key
// is K 00 followed by a K line with its code, shown together when the code comes.
void Decoder::key(const Line& a, std::string& out) {
  note_access(a);
  if (!extended_pending_ && a.value == 0) {
    extended_pending_ = true;
    return;
  }
  ++summary_.keys;
  Operation op{Operation::Kind::Key, a.number};
  op.value = extended_pending_ ? 0x100u + a.value : a.value;
  extended_pending_ = false;
  emit(op, out);
}

void Decoder::port_access(const Line& a, Port base, std::string& out) {
  note_access(a);
  const bool read = a.kind == Line::Kind::Read;
  const auto offset = static_cast<Port>(a.port - base);
  const bool data = offset < qd3250::LATCH_OFFSET && (offset & 1u) == 0;
  if (unshown_ != 0 && !(data && offset / 2 + 1 == unshown_)) show_pointer(unshown_, unshown_line_, out);
  if (offset >= qd3250::PORTS) {
    fault(Fault::Outside, a.number, 0, out, [&](std::string& text) {
      put_access(text, read, a.port, a.value);
      text += ": port outside the card's nine, ";
      put_hex(text, base, 4);
      text += " to ";
      put_hex(text, static_cast<Port>(base + qd3250::PORTS - 1), 4);
    });
    return;
  }
  if (offset == qd3250::LATCH_OFFSET) {
    if (read) {
      fault(Fault::ReadLatch, a.number, 0, out,
            [](std::string& text) { text += "all  read of the latch port, which is write-only"; });
      return;
    }
    ++summary_.latch_all;
    emit({Operation::Kind::LatchAll, a.number}, out);
    return;
  }
  const int k = offset / 2 + 1;
  if (data) {
    data_access(k, a, out);
  } else if (read) {
    fault(Fault::ReadControl, a.number, k, out,
          [](std::string& text) { text += "read of the control port, which is write-only"; });
  } else {
    command(k, a.value, a, out);
  }
}

void Decoder::command(int k, Byte cmd, const Line& a, std::string& out) {
  const int index = command_index(cmd);
  if (index < 0) {
    fault(Fault::UnknownCommand, a.number, k, out, [&](std::string& text) {
      text += "unknown command byte ";
      put_hex(text, cmd, 2);
    });
    return;
  }
  Counter& c = counter(k);
  close_transfer(k, out);
  ++summary_.commands[static_cast<std::size_t>(index)];
  if (index == RESET_POINTER_INDEX) {
    // Shown on its own only if no transfer follows at once; the card layer always has one.
    c.armed = true;
    unshown_ = k;
    unshown_line_ = a.number;
    return;
  }
  // A presence check: the pattern preset, loaded, latched and read back.
  if (cmd == qd3250::LOAD_COUNTER && c.check_stage == 1) {
    c.check_stage = 2;
  } else if (cmd == qd3250::LATCH_COUNTER && c.check_stage == 2) {
    c.check_stage = 3;
  } else {
    c.check_stage = 0;
  }
  Operation op{Operation::Kind::Command, a.number, k, cmd};
  op.name = COMMAND_NAMES[index].name;
  emit(op, out);
}

void Decoder::data_access(int k, const Line& a, std::string& out) {
  Counter& c = counter(k);
  const bool read = a.kind == Line::Kind::Read;
  if (c.bytes > 0 && c.reading != read) close_transfer(k, out);
  if (c.bytes == 0) {
    if (!c.armed) {
      fault(Fault::NoResetPointer, a.number, k, out, [&](std::string& text) {
        text += read ? "data port read with no RESET_POINTER before it"
                     : "data port written with no RESET_POINTER before it";
      });
    }
    c.armed = false;
    if (unshown_ == k) unshown_ = 0;
    c.reading = read;
    c.first_line = a.number;
  }
  // A transfer is complete at its third byte, so `bytes` is 0, 1 or 2 here.
  c.data[static_cast<std::size_t>(c.bytes)] = a.value;
  if (++c.bytes == 3) complete_transfer(k, a.number, out);
}

void Decoder::close_transfer(int k, std::string& out) {
  Counter& c = counter(k);
  if (c.bytes == 0) return;
  const int bytes = c.bytes;
  c.bytes = 0;
  c.check_stage = 0;
  fault(Fault::ShortTransfer, c.first_line, k, out, [&](std::string& text) {
    text += c.reading ? "read of " : "write of ";
    text += static_cast<char>('0' + bytes);
    text += bytes == 1 ? " byte, where the card moves three" : " bytes, where the card moves three";
  });
}

void Decoder::show_pointer(int k, std::uint64_t line, std::string& out) {
  unshown_ = 0;
  Operation op{Operation::Kind::Command, line, k, qd3250::RESET_POINTER};
  op.name = COMMAND_NAMES[RESET_POINTER_INDEX].name;
  emit(op, out);
}

void Decoder::complete_transfer(int k, std::uint64_t line, std::string& out) {
  Counter& c = counter(k);
  c.bytes = 0;
  const std::uint32_t value = c.data[0] | (std::uint32_t{c.data[1]} << 8) | (std::uint32_t{c.data[2]} << 16);
  const std::array<Byte, 3> pattern = qd3250::check_pattern(k);
  Operation op{Operation::Kind::Preset, line, k, value};
  if (!c.reading) {
    ++summary_.presets;
    c.check_stage = c.data[0] == pattern[0] && c.data[1] == pattern[1] && c.data[2] == pattern[2] ? 1 : 0;
    emit(op, out);
    return;
  }
  if (c.check_stage != 3) {
    c.check_stage = 0;
    ++summary_.latched_reads;
    op.kind = Operation::Kind::Latched;
    emit(op, out);
    return;
  }
  c.check_stage = 0;
  op.kind = Operation::Kind::Check;
  op.read = c.data;
  op.pattern = pattern;
  for (std::size_t b = 0; b < 3; ++b) op.wrong += c.data[b] != pattern[b];
  ++(op.wrong == 0 ? summary_.checks_ok : summary_.checks_failed);
  emit(op, out);
}

std::string summary_text(const Summary& s) {
  std::string text;
  char buf[96];
  auto row = [&](std::string_view name, std::uint64_t n) {
    std::snprintf(buf, sizeof buf, "%-42.*s %10" PRIu64 "\n", static_cast<int>(name.size()), name.data(), n);
    text += buf;
  };
  row("lines", s.lines);
  row("keys", s.keys);
  for (std::size_t i = 0; i < std::size(COMMAND_NAMES); ++i) row(COMMAND_NAMES[i].name, s.commands[i]);
  row("preset", s.presets);
  row("latched", s.latched_reads);
  row("all latch", s.latch_all);
  row("check ok", s.checks_ok);
  row("check failed", s.checks_failed);
  row("base moved", s.base_moves);
  for (int i = 0; i < FAULT_KINDS; ++i) row(FAULT_NAMES[i], s.faults[static_cast<std::size_t>(i)]);
  if (s.base) {
    std::snprintf(buf, sizeof buf, "%-42s     0x%04X%s\n", "base", static_cast<unsigned>(*s.base),
                  s.base_found ? " (found from the traffic)" : "");
  } else {
    std::snprintf(buf, sizeof buf, "%-42s %10s\n", "base", "none");
  }
  text += buf;
  return text;
}

}  // namespace qdtrace
