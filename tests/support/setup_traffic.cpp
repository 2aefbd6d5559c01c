// SPDX-License-Identifier: MIT
#include "support/setup_traffic.h"

#include <cstdlib>
#include <initializer_list>
#include <string>

namespace test {
namespace {

// Master reset, input mode, quadrature x4, reset the byte pointer.
constexpr std::initializer_list<qd3250::Byte> SETUP_COMMANDS = {0x20, 0x68, 0xC3, 0x04};

// Counters count from 1 and take two ports each, the control port being the odd one: with base
// 0x300, k = 1 gives 0x301 and k = 4 gives 0x307.
qd3250::Port control_port(qd3250::Port base, int k) {
  return static_cast<qd3250::Port>(base + 2 * (k - 1) + 1);
}

}  // namespace

std::vector<Access> qd3250_setup(qd3250::Port base) {
  std::vector<Access> v;
  for (qd3250::Byte cmd : SETUP_COMMANDS) {
    // The inner loop runs over the counters, so 0x20 goes to 0x301, 0x303, 0x305 and 0x307 before
    // 0x68 goes to any of them.
    for (int k = 1; k <= 4; ++k) v.push_back(W(control_port(base, k), cmd));
  }
  return v;
}

std::vector<Access> quadpeek_setup(qd3250::Port base) {
  std::vector<Access> v;
  for (int k = 1; k <= 4; ++k) {
    // The same sixteen writes as qd3250_setup() with the loops swapped: 0x301 gets all four
    // commands before 0x303 gets its first. The order is part of what a test compares.
    for (qd3250::Byte cmd : SETUP_COMMANDS) v.push_back(W(control_port(base, k), cmd));
  }
  return v;
}

std::vector<Access> sampler3250_setup() {
  // The preset goes out low byte first, 0x44 then two zeros, the same order in which
  // sampler3250_traced_counts() puts the read bytes together.
  return {W(0x301, 0x20), W(0x301, 0x68), W(0x301, 0xC3), W(0x301, 0x04), W(0x301, 0x01),
          W(0x300, 0x44), W(0x300, 0x00), W(0x300, 0x00), W(0x301, 0x08)};
}

std::string port_lines(const std::string& trace_text) {
  std::string kept;
  for (std::size_t at = 0; at < trace_text.size();) {
    std::size_t end = trace_text.find('\n', at);
    // The line break belongs to the line; a last line without one ends at the end of the text.
    end = end == std::string::npos ? trace_text.size() : end + 1;
    const char kind = trace_text[at];
    if (kind == 'R' || kind == 'W' || kind == 'K') kept.append(trace_text, at, end - at);
    at = end;
  }
  return kept;
}

std::vector<unsigned long> sampler3250_traced_counts(const std::string& whole_trace) {
  const std::string trace_text = port_lines(whole_trace);
  std::vector<std::string> lines;
  // A kept line must be nine characters and its break, as in "W 0301 02"; another length would
  // shift every later cut. A last line without its break is left out.
  for (std::size_t at = 0; at + 10 <= trace_text.size(); at += 10) lines.push_back(trace_text.substr(at, 9));
  std::vector<unsigned long> counts;
  const std::vector<Access> setup = sampler3250_setup();
  for (std::size_t i = 0; i < setup.size(); ++i) {
    if (i >= lines.size() || lines[i] != to_string(setup[i])) return counts;
  }
  // A sample is five lines, two writes and three reads; an incomplete group at the end is not
  // counted.
  for (std::size_t i = setup.size(); i + 5 <= lines.size(); i += 5) {
    if (lines[i] != "W 0301 02" || lines[i + 1] != "W 0301 01") break;
    unsigned long count = 0;
    for (std::size_t b = 0; b < 3; ++b) {
      const std::string& read = lines[i + 2 + b];
      if (read.rfind("R 0300 ", 0) != 0) return counts;
      // The low byte comes first: reads of 44, 01 and 00 give 0x44 | 0x01 << 8 = 0x144.
      count |= std::stoul(read.substr(7), nullptr, 16) << (8 * b);
    }
    counts.push_back(count);
  }
  return counts;
}

std::vector<unsigned long> sampler3250_printed_counts(const std::string& output) {
  const std::string head = "\n position =";
  // Twelve characters of head and eight of number.
  constexpr std::size_t TEXT = 20;
  std::vector<unsigned long> counts;
  for (std::size_t at = 0; at < output.size(); at += TEXT) {
    if (output.compare(at, head.size(), head) != 0 || at + TEXT > output.size()) {
      counts.push_back(~0ul);
      break;
    }
    const std::string field = output.substr(at + head.size(), TEXT - head.size());
    char* end = nullptr;
    const unsigned long count = std::strtoul(field.c_str(), &end, 16);
    // strtoul skips the padding blanks, so "     144" gives 0x144; it must also use up the whole
    // field, which a field of blanks or a stray character fails.
    if (end != field.c_str() + field.size()) {
      counts.push_back(~0ul);
      break;
    }
    counts.push_back(count);
  }
  return counts;
}

}  // namespace test
