// A port trace ("W 0301 20", "R 0300 44", one access a line) turned back into the card
// operations it holds, one a line with the card's own names, and checked against the card's
// protocol: every fault is reported with the trace's line number.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <qd3250/card.h>

namespace qdtrace {

using qd3250::Byte;
using qd3250::Port;

// What breaks the protocol, one kind per rule.
enum class Fault {
  Malformed,        // not "W PPPP VV" or "R PPPP VV"
  NoResetPointer,   // a data access that starts a transfer without RESET_POINTER before it
  ShortTransfer,    // fewer than three data accesses before the counter was told something else
  ReadControl,      // a read of a write-only control port
  ReadLatch,        // a read of the write-only latch port
  UnknownCommand,   // a byte the card has no command for, written to a control port
  Outside,          // a port outside the nine of the card's base
};
inline constexpr int FAULT_KINDS = 7;

// How many of each operation and fault a trace holds.
struct Summary {
  std::uint64_t lines = 0;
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

class Decoder {
 public:
  // `base`: the card's base port. Without it the base is found from the trace's first
  // accesses, and found again where the traffic leaves it for another card address.
  explicit Decoder(std::optional<Port> base = std::nullopt);

  // One line of the trace, without its newline. What it completes is appended to `out`.
  void line(std::string_view text, std::string& out);
  // The end of the trace: transfers left open are reported.
  void finish(std::string& out);

  const Summary& summary() const { return summary_; }

 private:
  static constexpr int BASE_WINDOW = 64;  // accesses looked at to find the base

  struct Access {
    std::uint64_t line;
    bool malformed;
    bool read;
    Port port;
    Byte value;
  };

  struct Counter {
    bool armed = false;           // RESET_POINTER seen, no transfer since
    bool pointer_unshown = false; // that RESET_POINTER waits to be folded into a transfer
    int bytes = 0;                // data accesses of the open transfer, 0 = none open
    bool reading = false;
    std::uint64_t first_line = 0;
    Byte data[3] = {};
    int check_stage = 0;          // steps of a presence check seen so far
  };

  void access(const Access& a, std::string& out);
  void data_access(int k, const Access& a, std::string& out);
  void command(int k, Byte cmd, const Access& a, std::string& out);
  void close_transfer(int k, std::string& out);
  void show_pointer(int k, std::string& out);
  void complete_transfer(int k, std::string& out);
  void fault(Fault kind, std::uint64_t line, int k, std::string_view what, std::string& out);
  void find_base(std::string& out);
  std::uint64_t faults_at(Port b) const;
  void end_transfers(std::string& out);

  std::optional<Port> base_;
  Summary summary_;
  std::array<Counter, qd3250::COUNTERS> counters_{};
  int unshown_ = 0;  // counter whose RESET_POINTER waits, 0 = none
  // Accesses held back until the base is known: at the start, and from an access outside it.
  std::array<Access, BASE_WINDOW> window_{};
  int window_size_ = 0;
  bool refinding_ = false;
  std::uint64_t settled_until_ = 0;  // lines up to here have been judged for the base
};

// --summary's text: one "name  count" line per operation and fault kind, then the base.
std::string summary_text(const Summary& summary);

}  // namespace qdtrace
