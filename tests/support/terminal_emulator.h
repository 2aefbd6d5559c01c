// SPDX-License-Identifier: MIT
// A real terminal emulator's screen (libvterm) fed with the bytes a program wrote: rows as
// text, cell colours, the cursor, the alternate screen. Rows and columns count from 1, as the
// programs count them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace test {

class TerminalEmulator {
 public:
  TerminalEmulator(int rows, int columns);
  ~TerminalEmulator();
  TerminalEmulator(const TerminalEmulator&) = delete;
  TerminalEmulator& operator=(const TerminalEmulator&) = delete;

  // Bytes as the terminal received them.
  void write(std::string_view bytes);
  // Where the terminal's answers to a program's queries (cursor position, device attributes)
  // go; unset, they are dropped.
  void on_answer(std::function<void(std::string_view)> answer) { answer_ = std::move(answer); }
  void resize(int rows, int columns);

  // The row's text as UTF-8, trailing blanks removed. Empty for a row outside the screen.
  std::string row(int row) const;
  // All rows, each followed by '\n'.
  std::string screen() const;
  // The cell's first character; ' ' for an empty cell.
  std::uint32_t character(int row, int column) const;
  // Colours of a cell as palette indices (0..255); -1 for the terminal's default colour,
  // -2 for a direct RGB colour.
  int foreground(int row, int column) const;
  int background(int row, int column) const;
  bool bold(int row, int column) const;
  int cursor_row() const;
  int cursor_column() const;

  bool alternate_screen() const { return alternate_screen_; }
  bool cursor_visible() const { return cursor_visible_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

 private:
  friend struct EmulatorCallbacks;  // libvterm's callbacks, in the source

  int rows_;
  int columns_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool alternate_screen_ = false;
  bool cursor_visible_ = true;
  std::function<void(std::string_view)> answer_;
};

}  // namespace test
