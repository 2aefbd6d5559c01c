// SPDX-License-Identifier: MIT
#include <qd3250/detail/message.h>

#include <cerrno>

namespace qd3250::detail {

namespace {
// Puts the program's name before message texts and turns control characters into visible escapes.
// The name is kept as a bare pointer, so its text must outlive its use here.
const char* current_name = nullptr;
}

void set_program_name(const char* name) { current_name = name; }

const char* program_name() { return current_name != nullptr ? current_name : program_invocation_short_name; }

std::string message(std::string_view text) {
  std::string s = program_name();
  s += ": ";
  s += text;
  return s;
}

std::string shown(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole; 0x1B becomes \x1B.
    if (c >= 0x20 && c != 0x7F) {
      s += ch;
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\t') {
      s += "\\t";
    } else if (c == '\r') {
      s += "\\r";
    } else {
      s += "\\x";
      s += HEX[c >> 4];
      s += HEX[c & 0xF];
    }
  }
  return s;
}

}  // namespace qd3250::detail
