// SPDX-License-Identifier: MIT
// qdtrace --format=csv: one row per decoded operation, with the trace's line that completed
// it, its time, its counter and what it did; LF line endings, RFC 4180 quoting.
#pragma once

#include <string>

#include "qdtrace/decoder.h"

namespace qdtrace {

class CsvWriter final : public Listener {
 public:
  // The rows go to the end of `out`; `file`, when not empty, is the first column of each (for
  // several traces).
  CsvWriter(std::string& out, std::string file);
  // The header row, with the file column or without.
  static std::string header(bool with_file);

  void operation(const Operation& op, std::optional<std::int64_t> time_ns) override;
  void access(std::uint64_t, char, Port, Byte, std::optional<std::int64_t>) override {}

 private:
  std::string& out_;
  const std::string file_;
  std::string text_;  // the operation's text, reused
};

}  // namespace qdtrace
