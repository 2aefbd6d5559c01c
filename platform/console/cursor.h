// SPDX-License-Identifier: MIT
// For the console's own files: the cursor, column and row from 1, moved over each text as a
// terminal moves it (console_cursor in console.h reads it). Line breaks and wraps stay on the
// last row, as the terminal scrolls; a tab goes to the next multiple of 8, at most column 80;
// a UTF-8 character takes one cell.
#pragma once

#include <cstddef>

#include "platform/console/console.h"

namespace platform {

void place_cursor(int column, int row);

// Over a text that goes to a pipe or a file: the cursor alone.
void move_cursor_over(const char* text, std::size_t size);
// Over a text that shows on the terminal: its text screen (text_screen.h) keeps it too.
void move_cursor_on_terminal(const char* text, std::size_t size);
// Over a text that goes to `sink` instead: each byte that shows, with its cell.
void move_cursor_into(TextSink sink, const char* text, std::size_t size);

}  // namespace platform
