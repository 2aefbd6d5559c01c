// SPDX-License-Identifier: MIT
// A port trace ("W 0301 20", "R 0300 44", one access a line; "K 6D", a key the program took;
// a session's header, times, answers and end) turned back into the card operations it holds,
// one a line with the card's own names, and checked against the card's protocol: every fault
// is reported with the trace's line number. Where the trace has times, each operation shows
// the last one before it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <qd3250/card.h>

namespace qdtrace {

using qd3250::Byte;
using qd3250::Port;

// What breaks the protocol, one kind per rule.
enum class Fault {
  Malformed,       // no trace line
  NoResetPointer,  // a data access that starts a transfer without RESET_POINTER before it
  ShortTransfer,   // fewer than three data accesses before the counter was told something else
  ReadControl,     // a read of a write-only control port
  ReadLatch,       // a read of the write-only latch port
  UnknownCommand,  // a byte the card has no command for, written to a control port
  Outside,         // a port outside the nine of the card's base
};
inline constexpr int FAULT_KINDS = 7;

// How many of each operation and fault a trace holds.
struct Summary {
  std::uint64_t lines = 0;
  std::uint64_t keys = 0;                   // an extended key (K 00, then its code) counts once
  std::array<std::uint64_t, 9> commands{};  // by COMMAND_NAMES order
  std::uint64_t presets = 0;
  std::uint64_t latched_reads = 0;
  std::uint64_t latch_all = 0;
  std::uint64_t checks_ok = 0;
  std::uint64_t checks_failed = 0;
  std::array<std::uint64_t, FAULT_KINDS> faults{};
  std::optional<Port> base;  // as given or found (the last, if it moved); none with no access
  bool base_found = false;   // found from the traffic rather than given
  std::uint64_t base_moves = 0;

  std::uint64_t fault_count() const;
};

// qdtrace's exit status for one trace: 0 clean, 1 faults found.
inline int exit_status(const Summary& s) { return s.fault_count() == 0 ? 0 : 1; }

// One decoded operation, as the text shows it on a line of its own.
struct Operation {
  enum class Kind : std::uint8_t {
    Session,    // a header line: `name`, `text` its value as the trace writes it
    Command,    // `value` the byte, `name` its name
    Preset,     // `value` the 24 bits written
    Latched,    // `value` the 24 bits read
    Check,      // a presence check: `wrong` bytes of `read` differ from `pattern`
    LatchAll,   // the card's latch port
    Key,        // `value` the key; 0x100 + code for an extended key, 0x100 alone for a cut one
    Answer,     // a prompt's line: `text` as the trace writes it (empty with nothing read)
    BaseMoved,  // `value` the new base
    End,        // the program's end, `value` its exit status
    Fault,      // `name` the kind's name, `text` the report (what follows "line N: ")
  };
  Kind kind{};
  std::uint64_t line = 0;  // the trace line that completes it
  int counter = 0;         // 1 to 4; 0 for none
  std::uint32_t value = 0;
  int wrong = 0;
  std::array<Byte, 3> read{};
  std::array<Byte, 3> pattern{};
  std::string_view name = {};
  std::string_view text = {};
};

// What --format=csv and --format=vcd make of the decoding: called in the trace's order.
class Listener {
 public:
  virtual ~Listener() = default;
  // `time_ns`: the trace's last time before it, in nanoseconds since the program's start.
  virtual void operation(const Operation& op, std::optional<std::int64_t> time_ns) = 0;
  // A port access ('R', 'W') or key ('K') line.
  virtual void access(std::uint64_t line, char kind, Port port, Byte value,
                      std::optional<std::int64_t> time_ns) = 0;
};

// "fault: malformed line", ... by Fault; as --summary names them.
std::string_view fault_name(Fault kind);

// The operation as qdtrace's text shows it on its line, without the time column, the report's
// "line N: " and the line break.
void append_operation(std::string& out, const Operation& op);

class Decoder {
 public:
  // `base`: the card's base port. Without it the base is found from the trace's first
  // accesses, and found again where the traffic leaves it for another card address.
  // `reports`: put before each "line N: " report (the trace's name, when there are several).
  // `listener`: takes the operations in place of the text; nullptr: the text.
  explicit Decoder(std::optional<Port> base = std::nullopt, std::string reports = {},
                   Listener* listener = nullptr);

  // One line of the trace, without its newline. What it completes is appended to `out`.
  void line(std::string_view text, std::string& out);
  // The end of the trace: lines still held are judged, transfers left open are reported.
  void finish(std::string& out);

  const Summary& summary() const { return summary_; }

  // Lines held back at most while the base is looked for.
  static constexpr std::size_t BASE_WINDOW = 64;

 private:
  struct Line {
    enum class Kind : std::uint8_t {
      Malformed,
      Read,
      Write,
      Key,
      Header,
      Ticks,
      Time,
      WallTime,
      Answer,
      End
    };
    std::uint64_t number;
    Kind kind;
    Port port;              // of a read or write
    Byte value;             // the byte read or written, or the key
    std::int64_t n = 0;     // ticks, nanoseconds, status; an answer: 0 when nothing was read
    std::string text = {};  // a header line's "name value", an answer as written
    bool is_access() const { return kind == Kind::Read || kind == Kind::Write; }
  };

  struct Counter {
    bool armed = false;  // RESET_POINTER seen, no transfer since
    int bytes = 0;       // data accesses of the open transfer, 0 = none open
    bool reading = false;
    std::uint64_t first_line = 0;
    std::array<Byte, 3> data{};
    int check_stage = 0;  // steps of a presence check seen so far
  };

  // The first run of traffic in a window from `from` on: its accesses from the first, as long
  // as one base holds them all, and the bases that do.
  struct Run {
    std::size_t first = 0;
    std::size_t end = 0;
    std::uint64_t accesses = 0;
    std::array<Port, 5> bases{};
    std::size_t base_count = 0;
  };

  static Line parse_line(std::uint64_t number, std::string_view text);
  void take(const Line& a, Port base, std::string& out);
  void judge(std::string& out);
  static Run first_run(const std::vector<Line>& window, std::size_t from);
  // A base for a run, and the faults its accesses make there.
  struct Judged {
    Port base;
    std::uint64_t faults;
  };

  static Judged best_base(const std::vector<Line>& window, const Run& run);
  static std::uint64_t faults_at(std::span<const Line> lines, Port b);
  void move_base(Port to, std::string& out);

  void decode(const Line& a, std::string& out);
  void session_line(const Line& a, std::string& out);
  void key(const Line& a, std::string& out);
  void port_access(const Line& a, Port base, std::string& out);
  void data_access(int k, const Line& a, std::string& out);
  void command(int k, Byte cmd, const Line& a, std::string& out);
  void close_transfer(int k, std::string& out);
  void show_pointer(int k, std::uint64_t line, std::string& out);
  void complete_transfer(int k, std::uint64_t line, std::string& out);
  template <class Text>
  void fault(Fault kind, std::uint64_t line, int k, std::string& out, Text text);
  void emit(const Operation& op, std::string& out);
  void note_access(const Line& a);
  void end_transfers(std::string& out);
  Counter& counter(int k) { return counters_[static_cast<std::size_t>(k - 1)]; }

  std::optional<Port> base_;
  const bool given_;
  const std::string reports_;
  Listener* const listener_;
  bool trial_ = false;  // a decoding that only counts faults, to judge a base
  Summary summary_;
  std::array<Counter, qd3250::COUNTERS> counters_{};
  int unshown_ = 0;                      // counter whose RESET_POINTER waits to be folded, 0 = none
  std::uint64_t unshown_line_ = 0;       // its line
  bool extended_pending_ = false;        // a K 00 waits for its code
  std::optional<std::int64_t> time_ns_;  // the trace's last time
  std::string report_;                   // a fault's report, for the listener
  // Lines held back until the base is judged: at the start, and from an access outside a
  // found base. Never more than BASE_WINDOW: the line that fills it has it judged at once.
  std::vector<Line> held_;
};

// --summary's text: one "name  count" line per operation and fault kind, then the base.
std::string summary_text(const Summary& summary);

}  // namespace qdtrace
