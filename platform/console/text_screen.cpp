// SPDX-License-Identifier: MIT
#include "platform/console/text_screen.h"

#include <cstddef>
#include <cstring>

#include "platform/console/console.h"

namespace platform {

namespace {

// Mirrors the terminal's text window in one static array and turns it back into cursor sequences
// and characters on request. Callers count columns and rows from 1, the array from 0.
char text_cells[TEXT_ROWS][TEXT_COLUMNS];  // 0 is blank

bool in_window(int column, int row) {
  return row >= 1 && row <= TEXT_ROWS && column >= 1 && column <= TEXT_COLUMNS;
}

}  // namespace

void put_text_cell(int column, int row, unsigned char ch) {
  if (in_window(column, row)) text_cells[row - 1][column - 1] = ch < 0x80 ? static_cast<char>(ch) : '?';
}

void scroll_text_screen() {
  // Source and destination overlap by all but one row, which memcpy does not allow.
  std::memmove(text_cells[0], text_cells[1], sizeof text_cells - sizeof text_cells[0]);
  std::memset(text_cells[TEXT_ROWS - 1], 0, sizeof text_cells[0]);
}

void blank_text_row_from(int column, int row) {
  if (!in_window(column, row)) return;
  std::memset(&text_cells[row - 1][column - 1], 0, static_cast<std::size_t>(TEXT_COLUMNS + 1 - column));
}

void clear_text_screen() { std::memset(text_cells, 0, sizeof text_cells); }

std::size_t text_screen_redraw(char* out, std::size_t room) {
  std::size_t n = 0;
  auto put = [&](char c) {
    if (n < room) out[n] = c;
    // Counts on past `room` without writing, so that the end can tell the text did not fit.
    ++n;
  };
  for (int r = 0; r < TEXT_ROWS; ++r) {
    int last = TEXT_COLUMNS - 1;
    while (last >= 0 && text_cells[r][last] == 0) --last;
    // Blank rows send nothing, so the redraw does not erase what they show.
    if (last < 0) continue;
    // ESC [ row ; 1 H, the row in decimal without the C library (a signal handler asks).
    put('\x1b');
    put('[');
    // Row 25 gives '2' then '5'; row 7 gives '7' alone.
    if (r + 1 >= 10) put(static_cast<char>('0' + (r + 1) / 10));
    put(static_cast<char>('0' + (r + 1) % 10));
    put(';');
    put('1');
    put('H');
    for (int c = 0; c <= last; ++c) put(text_cells[r][c] != 0 ? text_cells[r][c] : ' ');
  }
  return n <= room ? n : 0;
}

}  // namespace platform
