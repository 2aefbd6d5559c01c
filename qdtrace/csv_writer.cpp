// SPDX-License-Identifier: MIT
#include "qdtrace/csv_writer.h"

#include <cstdio>

#include <qd3250/trace.h>

namespace qdtrace {

namespace {

// A field as RFC 4180 has it: quoted, its quotes doubled, where it holds a comma, a quote or a
// line break.
void put_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    // A quote is written twice, so `a"b` comes out as `"a""b"`; commas and line breaks stay as
    // they are inside the quotes.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// `digits` is a minimum that leaves out the "0x": a wider value prints in full, at most ten
// characters for 32 bits, which `text` holds with its terminator.
std::string hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

// The operation's word, and its value where it has a number.
std::string_view kind_word(const Operation& op) {
  using Kind = Operation::Kind;
  switch (op.kind) {
    case Kind::Session:
      return "session";
    case Kind::Command:
      return op.name;
    case Kind::Preset:
      return "preset";
    case Kind::Latched:
      return "latched";
    case Kind::Check:
      return "check";
    case Kind::LatchAll:
      return "latch";
    case Kind::Key:
      return "key";
    case Kind::Answer:
      return "answer";
    case Kind::BaseMoved:
      return "base";
    case Kind::End:
      return "end";
    case Kind::Fault:
      return "fault";
  }
  return "";
}

std::string value_of(const Operation& op) {
  using Kind = Operation::Kind;
  switch (op.kind) {
    case Kind::Command:
      return hex(op.value, 2);
    case Kind::Preset:
    case Kind::Latched:
      return hex(op.value, 6);
    case Kind::Key:
      // The decoder marks an extended key by adding 0x100 to its code and a cut one by 0x200: 0x6D
      // gives 0x6D, 0x13B gives 0x003B, 0x200 gives 0x00.
      return op.value == 0x200 ? hex(0, 2) : hex(op.value & 0xFFu, op.value >= 0x100 ? 4 : 2);
    case Kind::BaseMoved:
      return hex(op.value, 4);
    case Kind::End:
      return std::to_string(op.value);
    case Kind::Session:
      return std::string(op.name);
    default:
      return "";
  }
}

}  // namespace

// `out` is kept by reference, so the string must outlive the writer.
CsvWriter::CsvWriter(std::string& out, std::string file) : out_(out), file_(std::move(file)) {}

// The column order here must match what operation() writes, and `with_file` must be true exactly
// when the writers have a non-empty `file`.
std::string CsvWriter::header(bool with_file) {
  return std::string(with_file ? "file," : "") + "line,seconds,counter,operation,value,text\n";
}

void CsvWriter::operation(const Operation& op, std::optional<std::int64_t> time_ns) {
  if (!file_.empty()) {
    put_field(out_, file_);
    out_ += ',';
  }
  out_ += std::to_string(op.line);
  out_ += ',';
  // Before the trace's first time the field stays empty, but its comma is still written so that
  // the columns line up.
  if (time_ns) out_ += qd3250::trace_seconds(*time_ns);
  out_ += ',';
  if (op.counter != 0) {
    out_ += static_cast<char>('0' + op.counter);
  } else if (op.kind == Operation::Kind::LatchAll) {
    out_ += "all";
  }
  out_ += ',';
  put_field(out_, kind_word(op));
  out_ += ',';
  out_ += value_of(op);
  out_ += ',';
  // append_operation only appends, so the last row's text has to go first.
  text_.clear();
  Operation plain = op;
  plain.counter = 0;  // the counter has its column
  append_operation(text_, plain);
  put_field(out_, text_);
  out_ += '\n';
}

}  // namespace qdtrace
