#include "qdtrace/decoder.h"

#include <cinttypes>
#include <cstdio>

namespace qdtrace {

namespace {

struct CommandName {
  Byte byte;
  std::string_view name;
};

// The card's command table with the names the card layer gives its bytes.
constexpr CommandName COMMAND_NAMES[] = {
    {qd3250::MASTER_RESET, "MASTER_RESET"},   {qd3250::INPUT_MODE, "INPUT_MODE"},
    {qd3250::QUAD_X1, "QUAD_X1"},             {qd3250::QUAD_X2, "QUAD_X2"},
    {qd3250::QUAD_X4, "QUAD_X4"},             {qd3250::RESET_COUNTER, "RESET_COUNTER"},
    {qd3250::RESET_POINTER, "RESET_POINTER"}, {qd3250::LOAD_COUNTER, "LOAD_COUNTER"},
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

// Hex digit values, -1 for anything else.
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

// "W 0301 20" or "R 0300 44"; a CR before the newline is allowed.
bool parse(std::string_view t, bool& read, Port& port, Byte& value) {
  if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
  if (t.size() != 9 || (t[0] != 'W' && t[0] != 'R') || t[1] != ' ' || t[6] != ' ') return false;
  const int p0 = hex_at(t, 2), p1 = hex_at(t, 3), p2 = hex_at(t, 4), p3 = hex_at(t, 5);
  const int v0 = hex_at(t, 7), v1 = hex_at(t, 8);
  if ((p0 | p1 | p2 | p3 | v0 | v1) < 0) return false;
  read = t[0] == 'R';
  port = static_cast<Port>((p0 << 12) | (p1 << 8) | (p2 << 4) | p3);
  value = static_cast<Byte>((v0 << 4) | v1);
  return true;
}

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

}  // namespace

std::uint64_t Summary::fault_count() const {
  std::uint64_t n = 0;
  for (std::uint64_t f : faults) n += f;
  return n;
}

Decoder::Decoder(std::optional<Port> base) : base_(base) {
  summary_.base = base;
}

void Decoder::line(std::string_view text, std::string& out) {
  Access a{++summary_.lines, false, false, 0, 0};
  a.malformed = !parse(text, a.read, a.port, a.value);
  if (base_ && !refinding_) {
    access(a, out);
    return;
  }
  window_[static_cast<std::size_t>(window_size_++)] = a;
  if (window_size_ == BASE_WINDOW) find_base(out);
}

void Decoder::finish(std::string& out) {
  if (!base_ || refinding_) find_base(out);
  if (refinding_) find_base(out);  // begun while the first window was replayed
  end_transfers(out);
}

void Decoder::end_transfers(std::string& out) {
  if (unshown_ != 0) show_pointer(unshown_, out);
  for (int k = 1; k <= qd3250::COUNTERS; ++k) close_transfer(k, out);
}

// How many faults the window's accesses make with the card at base `b`.
std::uint64_t Decoder::faults_at(Port b) const {
  Decoder trial(b);
  std::string ignored;
  for (int j = 0; j < window_size_; ++j) {
    const Access& a = window_[static_cast<std::size_t>(j)];
    if (!a.malformed) trial.access(a, ignored);
    ignored.clear();
  }
  return trial.summary_.fault_count();
}

// The base under which the window's accesses break the protocol least. At the start, among
// equals the highest, so that a trace of counter 1 alone is not read as counter 2 of a card
// further down. Later the base moves only to one that does strictly better than the current:
// a program that tried the card at one address and then at another.
void Decoder::find_base(std::string& out) {
  std::optional<Port> best;
  std::uint64_t best_faults = 0;
  for (int i = 0; i < window_size_; ++i) {
    const Access& candidate = window_[static_cast<std::size_t>(i)];
    if (candidate.malformed) continue;
    for (Port offset = 0; offset < qd3250::PORTS; ++offset) {
      const auto b = static_cast<Port>(candidate.port - offset);
      if ((b & 1u) != 0 || b > 0xFFFF - (qd3250::PORTS - 1)) continue;
      const std::uint64_t faults = faults_at(b);
      if (!best || faults < best_faults || (faults == best_faults && b > *best)) {
        best = b;
        best_faults = faults;
      }
    }
  }
  if (!base_) {
    if (best) {
      base_ = best;
      summary_.base_found = true;
    }
  } else {
    // This window is judged: what in it stays outside is reported, not looked at again.
    settled_until_ = window_[static_cast<std::size_t>(window_size_ - 1)].line;
    if (best && *best != *base_ && best_faults < faults_at(*base_)) {
      end_transfers(out);
      counters_ = {};
      base_ = best;
      ++summary_.base_moves;
      out += "base ";
      put_hex(out, *base_, 4);
      out += " (the traffic moved)\n";
    }
  }
  summary_.base = base_;
  refinding_ = false;
  // Replayed; an access outside the base may start the next window, which takes the rest.
  // Malformed lines alone say nothing of the base: they are reported, and the search goes on.
  const std::array<Access, BASE_WINDOW> held = window_;
  const int n = window_size_;
  window_size_ = 0;
  for (int i = 0; i < n; ++i) {
    const Access& a = held[static_cast<std::size_t>(i)];
    if (refinding_) {
      window_[static_cast<std::size_t>(window_size_++)] = a;
    } else {
      access(a, out);
    }
  }
}

void Decoder::access(const Access& a, std::string& out) {
  if (a.malformed) {
    fault(Fault::Malformed, a.line, 0, "malformed line (a trace line reads \"W 0301 20\" or \"R 0300 44\")",
          out);
    return;
  }
  const auto offset = static_cast<Port>(a.port - *base_);
  const bool data = offset < qd3250::LATCH_OFFSET && (offset & 1u) == 0;
  if (unshown_ != 0 && !(data && offset / 2 + 1 == unshown_)) show_pointer(unshown_, out);
  if (offset >= qd3250::PORTS) {
    if (summary_.base_found && a.line > settled_until_) {
      refinding_ = true;
      window_[static_cast<std::size_t>(window_size_++)] = a;
      return;
    }
    std::string what;
    put_access(what, a.read, a.port, a.value);
    what += ": port outside the card's nine, ";
    put_hex(what, *base_, 4);
    what += " to ";
    put_hex(what, static_cast<Port>(*base_ + qd3250::PORTS - 1), 4);
    fault(Fault::Outside, a.line, 0, what, out);
    return;
  }
  if (offset == qd3250::LATCH_OFFSET) {
    if (a.read) {
      fault(Fault::ReadLatch, a.line, 0, "all  read of the latch port, which is write-only", out);
      return;
    }
    ++summary_.latch_all;
    out += "all  latch\n";
    return;
  }
  const int k = offset / 2 + 1;
  if (data) {
    data_access(k, a, out);
  } else if (a.read) {
    fault(Fault::ReadControl, a.line, k, "read of the control port, which is write-only", out);
  } else {
    command(k, a.value, a, out);
  }
}

void Decoder::command(int k, Byte cmd, const Access& a, std::string& out) {
  const int index = command_index(cmd);
  if (index < 0) {
    std::string what = "unknown command byte ";
    put_hex(what, cmd, 2);
    fault(Fault::UnknownCommand, a.line, k, what, out);
    return;
  }
  Counter& c = counters_[static_cast<std::size_t>(k - 1)];
  close_transfer(k, out);
  ++summary_.commands[static_cast<std::size_t>(index)];
  if (index == RESET_POINTER_INDEX) {
    // Shown on its own only if no transfer follows at once; the card layer always has one.
    c.armed = true;
    c.pointer_unshown = true;
    unshown_ = k;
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
  put_counter(out, k);
  out += COMMAND_NAMES[index].name;
  out += '\n';
}

void Decoder::data_access(int k, const Access& a, std::string& out) {
  Counter& c = counters_[static_cast<std::size_t>(k - 1)];
  if (c.bytes > 0 && c.reading != a.read) close_transfer(k, out);
  if (c.bytes == 0) {
    if (!c.armed) {
      fault(Fault::NoResetPointer, a.line, k,
            a.read ? "data port read with no RESET_POINTER before it"
                   : "data port written with no RESET_POINTER before it",
            out);
    }
    c.armed = false;
    c.pointer_unshown = false;
    if (unshown_ == k) unshown_ = 0;
    c.reading = a.read;
    c.first_line = a.line;
  }
  c.data[c.bytes++] = a.value;
  if (c.bytes == 3) complete_transfer(k, out);
}

void Decoder::close_transfer(int k, std::string& out) {
  Counter& c = counters_[static_cast<std::size_t>(k - 1)];
  if (c.bytes == 0) return;
  std::string what = c.reading ? "read of " : "write of ";
  what += static_cast<char>('0' + c.bytes);
  what += c.bytes == 1 ? " byte, where the card moves three" : " bytes, where the card moves three";
  c.bytes = 0;
  c.check_stage = 0;
  fault(Fault::ShortTransfer, c.first_line, k, what, out);
}

void Decoder::show_pointer(int k, std::string& out) {
  counters_[static_cast<std::size_t>(k - 1)].pointer_unshown = false;
  unshown_ = 0;
  put_counter(out, k);
  out += "RESET_POINTER\n";
}

void Decoder::complete_transfer(int k, std::string& out) {
  Counter& c = counters_[static_cast<std::size_t>(k - 1)];
  c.bytes = 0;
  const std::uint32_t value = c.data[0] | (std::uint32_t{c.data[1]} << 8) | (std::uint32_t{c.data[2]} << 16);
  const std::array<Byte, 3> pattern = qd3250::check_pattern(k);
  put_counter(out, k);
  if (!c.reading) {
    ++summary_.presets;
    c.check_stage = c.data[0] == pattern[0] && c.data[1] == pattern[1] && c.data[2] == pattern[2] ? 1 : 0;
    out += "preset <- ";
    put_hex(out, value, 6);
    out += '\n';
    return;
  }
  if (c.check_stage != 3) {
    c.check_stage = 0;
    ++summary_.latched_reads;
    out += "latched -> ";
    put_hex(out, value, 6);
    out += '\n';
    return;
  }
  c.check_stage = 0;
  int wrong = 0;
  for (int b = 0; b < 3; ++b) wrong += c.data[b] != pattern[static_cast<std::size_t>(b)];
  if (wrong == 0) {
    ++summary_.checks_ok;
    out += "check: ok\n";
    return;
  }
  ++summary_.checks_failed;
  out += "check: ";
  out += static_cast<char>('0' + wrong);
  out += wrong == 1 ? " byte wrong (" : " bytes wrong (";
  bool first = true;
  for (int b = 0; b < 3; ++b) {
    if (c.data[b] == pattern[static_cast<std::size_t>(b)]) continue;
    if (!first) out += ", ";
    first = false;
    put_hex(out, pattern[static_cast<std::size_t>(b)], 2);
    out += " read as ";
    put_hex(out, c.data[b], 2);
  }
  out += ")\n";
}

void Decoder::fault(Fault kind, std::uint64_t line, int k, std::string_view what, std::string& out) {
  ++summary_.faults[static_cast<std::size_t>(kind)];
  out += "line ";
  put_decimal(out, line);
  out += ": ";
  if (k != 0) put_counter(out, k);
  out += what;
  out += '\n';
}

std::string summary_text(const Summary& s) {
  std::string text;
  char buf[96];
  auto row = [&](std::string_view name, std::uint64_t n) {
    std::snprintf(buf, sizeof buf, "%-42.*s %10" PRIu64 "\n", static_cast<int>(name.size()),
                  name.data(), n);
    text += buf;
  };
  row("lines", s.lines);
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
