// SPDX-License-Identifier: MIT
#include "platform/display/terminal_notice.h"

#include <vector>

namespace platform {

namespace {

// The pieces a line may break between: words, and a bracket with all it holds.
std::vector<std::string_view> pieces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  int depth = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    if (!end && text[i] == '(') ++depth;
    if (!end && text[i] == ')' && depth > 0) --depth;
    if (!end && (text[i] != ' ' || depth > 0)) continue;
    if (i > start) out.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

}  // namespace

std::string laid_out_notice(std::string_view text, int columns, int rows) {
  if (columns <= 0 || rows <= 0) return std::string(text);
  const auto width = static_cast<std::size_t>(columns);
  std::string out;
  std::size_t line = 0;  // characters on the current line
  int row = 1;
  for (std::string_view piece : pieces(text)) {
    if (line > 0 && line + 1 + piece.size() > width) {
      if (++row > rows) break;
      out += "\r\n";
      line = 0;
    }
    if (line > 0) {
      out += ' ';
      ++line;
    }
    out += piece;
    line += piece.size();
  }
  return out;
}

}  // namespace platform
