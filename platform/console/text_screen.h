// SPDX-License-Identifier: MIT
// For the console's own files: a copy of what the program's text put on the terminal's text
// screen, a byte a cell, so that a display that took the whole terminal can draw it again
// where the terminal cannot bring it back itself (no alternate screen). The redraw is
// text_screen_redraw (console.h). Read by a signal handler: plain bytes, no locks.
#pragma once

namespace platform {

// The window the programs were written for.
inline constexpr int TEXT_COLUMNS = 80;
inline constexpr int TEXT_ROWS = 25;

// Only ASCII is kept as it is (the programs print nothing else); another byte that shows is
// kept as '?'. Outside the window: nothing.
void put_text_cell(int column, int row, unsigned char ch);
// A line break or a wrap on the last row: every row moves up one, the last one is blank.
void scroll_text_screen();
// Blanks from (column, row) to the end of that row.
void blank_text_row_from(int column, int row);
void clear_text_screen();

}  // namespace platform
