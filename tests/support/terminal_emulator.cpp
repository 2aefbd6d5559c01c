// SPDX-License-Identifier: MIT
#include "support/terminal_emulator.h"

#include <vterm.h>

#include <algorithm>

namespace test {

// Joins libvterm's C callbacks to the emulator: `user` is the `this` given at registration, and
// being a friend lets these functions set the private state directly.
struct EmulatorCallbacks {
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    auto* t = static_cast<TerminalEmulator*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) t->alternate_screen_ = value->boolean != 0;
    if (prop == VTERM_PROP_CURSORVISIBLE) t->cursor_visible_ = value->boolean != 0;
    return 1;
  }
  static void output(const char* bytes, std::size_t size, void* user) {
    auto* t = static_cast<TerminalEmulator*>(user);
    if (t->answer_) t->answer_(std::string_view(bytes, size));
  }
  // libvterm keeps the pointer to this table rather than a copy, so it has static storage and
  // outlives each emulator.
  static constexpr VTermScreenCallbacks screen{
      .damage = nullptr,
      .moverect = nullptr,
      .movecursor = nullptr,
      .settermprop = settermprop,
      .bell = nullptr,
      .resize = nullptr,
      .sb_pushline = nullptr,
      .sb_popline = nullptr,
  };
};

namespace {

// Encodes one code point in one to four bytes, the lead byte telling the length. U+00B0 takes two:
// 0xC0 | 0x02 = 0xC2, then 0x80 | 0x30 = 0xB0.
void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

int colour_index(const VTermColor& colour, bool is_default) {
  // The default is asked about first because a default colour also carries an index or an RGB
  // value, which would otherwise be reported.
  if (is_default) return -1;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return -2;
}

VTermScreenCell cell_at(VTermScreen* screen, int row, int column) {
  VTermScreenCell cell{};
  // Callers count from 1 and libvterm from 0; the conversion for cells is made here alone.
  vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
  return cell;
}

}  // namespace

TerminalEmulator::TerminalEmulator(int rows, int columns) : rows_(rows), columns_(columns) {
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, EmulatorCallbacks::output, this);
  screen_ = vterm_obtain_screen(vt_);
  // Without this libvterm does not switch to the alternate screen when a program asks for it.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_set_callbacks(screen_, &EmulatorCallbacks::screen, this);
  // The reset comes after the callbacks are set, so the properties it sets reach settermprop().
  vterm_screen_reset(screen_, 1);
}

// The screen belongs to the VTerm and is freed with it.
TerminalEmulator::~TerminalEmulator() { vterm_free(vt_); }

void TerminalEmulator::write(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

void TerminalEmulator::resize(int rows, int columns) {
  // row() and screen() take their limits from these copies, so they must change together with
  // libvterm's size.
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vt_, rows, columns);
}

std::string TerminalEmulator::row(int row_number) const {
  std::string text;
  if (row_number < 1 || row_number > rows_) return text;
  for (int c = 1; c <= columns_;) {
    const VTermScreenCell cell = cell_at(screen_, row_number, c);
    // An empty cell still takes its column, which keeps later text in place.
    if (cell.chars[0] == 0) text += ' ';
    // One cell may hold a base character and the combining marks on it.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
      append_utf8(text, cell.chars[i]);
    }
    // A wide character fills two cells, so its second half is stepped over; at least 1 is added so
    // that the loop moves on whatever the width.
    c += std::max(1, static_cast<int>(cell.width));
  }
  // For a row of blanks the search gives npos, and npos + 1 wraps to 0, which erases the whole
  // text.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string TerminalEmulator::screen() const {
  std::string text;
  for (int r = 1; r <= rows_; ++r) {
    text += row(r);
    text += '\n';
  }
  return text;
}

std::uint32_t TerminalEmulator::character(int row, int column) const {
  const std::uint32_t ch = cell_at(screen_, row, column).chars[0];
  return ch == 0 ? ' ' : ch;
}

int TerminalEmulator::foreground(int row, int column) const {
  const VTermScreenCell cell = cell_at(screen_, row, column);
  return colour_index(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
}

int TerminalEmulator::background(int row, int column) const {
  const VTermScreenCell cell = cell_at(screen_, row, column);
  return colour_index(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
}

bool TerminalEmulator::bold(int row, int column) const {
  return cell_at(screen_, row, column).attrs.bold != 0;
}

int TerminalEmulator::cursor_row() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int TerminalEmulator::cursor_column() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

}  // namespace test
