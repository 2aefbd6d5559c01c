// SPDX-License-Identifier: MIT
// qdtrace --format=vcd: a Value Change Dump of one trace for waveform viewers. Each counter's
// latched count is a 24-bit variable; the bus is the port, the data and the direction of each
// access, with its trace line, and the keys the program took.
//
// Times are nanoseconds since the program's start, the trace's last time before each access;
// accesses between two of its times follow the earlier a nanosecond apart, so that every
// access is a change of its own. A trace without times has the samples stand in for them:
// sample N (after the Nth latch) starts at N microseconds. The file's comment says which.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qdtrace/decoder.h"

namespace qdtrace {

class VcdWriter final : public Listener {
 public:
  // Writes to the end of `out`; `producer` ("qdtrace 1.03") is the file's $version.
  VcdWriter(std::string& out, std::string producer);

  void operation(const Operation& op, std::optional<std::int64_t> time_ns) override;
  void access(std::uint64_t line, char kind, Port port, Byte value,
              std::optional<std::int64_t> time_ns) override;
  // The end of the trace: what is still held is written.
  void finish();

 private:
  // What changes at one moment: an access, a count latched, a latch that starts a sample.
  struct Event {
    enum class Kind : std::uint8_t { Access, Count, Sample };
    Kind kind;
    char access = 0;  // 'R', 'W' or 'K'
    Port port = 0;
    Byte value = 0;
    int counter = 0;
    std::uint32_t count = 0;
    std::uint64_t line = 0;
    std::optional<std::int64_t> time_ns;
  };

  void take(const Event& e);
  void decide(bool timed);
  void write(const Event& e);
  void change(int variable, std::uint64_t value);  // at its width in the variables' table

  std::string& out_;
  const std::string producer_;
  std::optional<bool> timed_;  // decided at the first time, or at the first count without one
  std::vector<Event> held_;    // until then
  std::vector<std::pair<std::string, std::string>> session_;  // the header's lines
  std::int64_t last_ = 0;                                     // the time of the last change written
  std::int64_t written_ = -1;                                 // the last "#time" written
  std::uint64_t samples_ = 0;
  std::vector<std::optional<std::uint64_t>> values_;  // each variable's last value written
};

}  // namespace qdtrace
