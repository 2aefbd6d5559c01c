// Internals of the console shared by its sources and its tests: the number rules of scanf as
// pure functions, the terminal mode of standard input, and the tracked cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// What one conversion did with a text: `status` as scanf returns it (1 match, 0 no number,
// -1 nothing but white space before the end) and how many characters it took.
struct ScanResult {
  int status;
  std::size_t consumed;
};

// "%x": white space, optional sign, optional 0x/0X, hex digits; low 16 bits kept.
ScanResult parse_hex16(std::string_view text, std::int16_t& target);
// "%ld": white space, optional sign, decimal digits; saturates at the 32-bit limits.
ScanResult parse_long32(std::string_view text, std::int32_t& target);

// Standard input as a keyboard (non-canonical, no echo) or as a line editor for a prompt
// (the settings the program found). Both do nothing when standard input is no terminal.
void enter_key_mode();
void leave_key_mode();

struct CursorPosition {
  int column;  // COLUMNS + 1: the last column was written, the next character wraps
  int row;
};
CursorPosition console_cursor();

// Forgets what the console learnt about file descriptors 0 and 1 (terminal or not, buffered
// input, queued keys) and homes the cursor; for tests that redirect them.
void reset_console();
void reset_keyboard();

}  // namespace platform
