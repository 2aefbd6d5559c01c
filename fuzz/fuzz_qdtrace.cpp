// SPDX-License-Identifier: MIT
// qdtrace's decoder under any text, held to what its reports promise: every fault is reported
// once, on a line of its own that names a line inside the input, the reports agree with the
// summary kind by kind, the exit status says faults exactly when there are some, and every
// other output line is an operation. Run with the base found from the traffic, then given.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "qdtrace/decoder.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The fault kind a report's text tells.
int kind_of(std::string_view report) {
  using F = qdtrace::Fault;
  constexpr std::pair<std::string_view, F> MARKS[] = {
      {"malformed line", F::Malformed},
      {"with no RESET_POINTER before it", F::NoResetPointer},
      {"where the card moves three", F::ShortTransfer},
      {"read of the control port", F::ReadControl},
      {"read of the latch port", F::ReadLatch},
      {"unknown command byte", F::UnknownCommand},
      {"port outside the card's nine", F::Outside},
      {"no card's nine ports reach it", F::Outside},
  };
  int kind = -1;
  for (const auto& [mark, f] : MARKS) {
    if (report.find(mark) == std::string_view::npos) continue;
    check(kind == -1);  // one kind a report
    kind = static_cast<int>(f);
  }
  check(kind >= 0);
  return kind;
}

// Decodes `text` line by line as qdtrace does, and checks the output against the summary.
qdtrace::Summary decode_and_check(std::string_view text, std::optional<qd3250::Port> base) {
  qdtrace::Decoder decoder(base);
  std::string out;
  std::uint64_t lines = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    decoder.line(text.substr(0, nl), out);
    ++lines;
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  decoder.finish(out);
  const qdtrace::Summary& s = decoder.summary();
  check(s.lines == lines);
  if (base) check(s.base == base && !s.base_found && s.base_moves == 0);
  if (s.base) check((*s.base & 1u) == 0 && *s.base <= qd3250::LAST_CARD_BASE);

  std::array<std::uint64_t, qdtrace::FAULT_KINDS> reported{};
  std::set<std::pair<int, std::uint64_t>> seen;  // (kind, line)
  std::string_view rest = out;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    check(nl != std::string_view::npos);  // every output line is whole
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    if (line.starts_with("line ")) {
      std::uint64_t n = 0;
      std::size_t i = 5;
      for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        n = n * 10 + static_cast<unsigned>(line[i] - '0');
      check(i > 5 && line.substr(i, 2) == ": ");
      check(n >= 1 && n <= lines);
      const int kind = kind_of(line.substr(i + 2));
      check(seen.insert({kind, n}).second);
      ++reported[static_cast<std::size_t>(kind)];
    } else {
      std::string_view op = line;
      // A time column where the trace had a time before the operation.
      const std::size_t number = op.find_first_not_of(' ');
      const std::size_t gap = op.find("  ", number);
      if (number != std::string_view::npos && gap != std::string_view::npos && gap > number &&
          op.find_first_not_of("-0123456789.", number) == gap) {
        op.remove_prefix(gap + 2);
        check(!op.starts_with("session  "));
      }
      check(op.starts_with("counter ") || op.starts_with("all  ") || op.starts_with("key ") ||
            op.starts_with("base ") || op.starts_with("session  ") || op.starts_with("answer ") ||
            op.starts_with("end  status "));
    }
  }
  check(reported == s.faults);
  check(qdtrace::exit_status(s) == (seen.empty() ? 0 : 1));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qdtrace::Summary found = decode_and_check(text, std::nullopt);
  if (found.base) decode_and_check(text, found.base);
  return 0;
}
