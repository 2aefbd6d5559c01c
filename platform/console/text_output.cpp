// SPDX-License-Identifier: MIT
// Text output at the console's cursor: clrscr, gotoxy, clreol and printf, to the terminal, a
// pipe or a file, or a text sink.
#include "platform/console/text_output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/console/console.h"
#include "platform/console/cursor.h"
#include "platform/console/gathered_output.h"
#include "platform/console/held_prompt.h"
#include "platform/console/keyboard.h"
#include "platform/console/text_screen.h"

namespace platform {

namespace {

TextSink text_sink = nullptr;

}  // namespace

bool text_to_terminal() { return text_sink == nullptr && stdout_is_terminal() && terminal_takes_escapes(); }

void set_text_sink(TextSink sink) { text_sink = sink; }

void clrscr() {
  write_held_prompt();
  place_cursor(1, 1);
  if (text_to_terminal()) {
    clear_text_screen();
    write_console_now("\x1b[H\x1b[2J", 7);
  }
}

void gotoxy(int column, int row) {
  if (column < 1 || column > TEXT_COLUMNS || row < 1 || row > TEXT_ROWS) return;
  write_held_prompt();
  place_cursor(column, row);
  if (text_to_terminal()) {
    char seq[16];
    const int n = std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row, column);
    write_console_now(seq, static_cast<std::size_t>(n));
  }
}

void clreol() {
  const CursorPosition at = console_cursor();
  if (text_to_terminal()) {
    blank_text_row_from(at.column, at.row);
    write_console_now("\x1b[K", 3);
    return;
  }
  if (at.column <= TEXT_COLUMNS) printf("%*s", TEXT_COLUMNS + 1 - at.column, "");
  place_cursor(at.column, at.row);
}

int wherex() { return std::min(console_cursor().column, TEXT_COLUMNS); }
int wherey() { return console_cursor().row; }

int printf(const char* format, ...) {
  // Formatted straight into the gathering block; to a terminal or a text sink it goes on at
  // once and the block is not kept.
  const BlockRoom block = console_block_room();
  char* text = block.at;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int result = std::vsnprintf(text, block.room, format, args);
  va_end(args);
  // More than the block has room for: made apart, and gathered piece by piece.
  std::string longer;
  if (result >= 0 && static_cast<std::size_t>(result) >= block.room) {
    longer.resize(static_cast<std::size_t>(result) + 1);
    std::vsnprintf(longer.data(), longer.size(), format, again);
    longer.pop_back();
    text = longer.data();
  }
  va_end(again);
  if (result < 0) return result;
  const auto size = static_cast<std::size_t>(result);

  if (text_sink != nullptr) {
    move_cursor_into(text_sink, text, size);
  } else if (stdout_is_terminal()) {
    move_cursor_on_terminal(text, size);
    write_console_now(text, size);
  } else {
    move_cursor_over(text, size);
    if (holding_prompt()) {
      // Kept apart until the answer decides whether the prompt shows.
      hold_prompt(text, size);
    } else if (!longer.empty()) {
      gather_console_text(text, size);
    } else {
      commit_console_text(size);
    }
  }
  return result;
}

}  // namespace platform
