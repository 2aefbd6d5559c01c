// SPDX-License-Identifier: MIT
#include "platform/console/cursor.h"

#include <algorithm>

#include "platform/console/text_screen.h"

namespace platform {

namespace {

constexpr int TAB_WIDTH = 8;

int column = 1;
int row = 1;

// Control bytes other than line break, return and tab do not move; a UTF-8 continuation byte
// shares its lead byte's cell.
bool shows(unsigned char ch) { return (ch >= 0x20 && ch < 0x7F) || (ch >= 0x80 && (ch & 0xC0) != 0x80); }

// Moves the cursor over `text` on copies of it, handing each byte that shows to `shown` with
// its cell, and calling `scrolled` where the terminal scrolls.
template <typename Shown, typename Scrolled>
void walk(const char* text, std::size_t size, Shown shown, Scrolled scrolled) {
  int col = column;
  int r = row;
  for (std::size_t i = 0; i < size; ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (!shows(ch)) {
      if (ch == '\n') {
        if (r == TEXT_ROWS) scrolled();
        col = 1;
        r = std::min(TEXT_ROWS, r + 1);
      } else if (ch == '\r') {
        col = 1;
      } else if (ch == '\t') {
        col = std::min(TEXT_COLUMNS, (col - 1) / TAB_WIDTH * TAB_WIDTH + TAB_WIDTH + 1);
      }
      continue;
    }
    // The last column was written: this character wraps.
    if (col > TEXT_COLUMNS) {
      if (r == TEXT_ROWS) scrolled();
      col = 1;
      r = std::min(TEXT_ROWS, r + 1);
    }
    shown(col++, r, ch);
  }
  column = col;
  row = r;
}

}  // namespace

void place_cursor(int new_column, int new_row) {
  column = new_column;
  row = new_row;
}

CursorPosition console_cursor() { return {column, row}; }

void move_cursor_over(const char* text, std::size_t size) {
  walk(
      text, size, [](int, int, unsigned char) {}, [] {});
}

void move_cursor_on_terminal(const char* text, std::size_t size) {
  walk(text, size, put_text_cell, scroll_text_screen);
}

void move_cursor_into(TextSink sink, const char* text, std::size_t size) {
  walk(
      text, size, [sink](int col, int r, unsigned char ch) { sink(col, r, static_cast<char>(ch)); }, [] {});
}

}  // namespace platform
