// The text console the programs were written for: an 80 x 25 window addressed by column and
// row from 1, unbuffered formatted output, line input with scanf's rules, and a keyboard that
// can be polled without taking the key. In graphics mode the text lands in the 8 x 16 cells
// of the graphics screen instead of the terminal.
#pragma once

#include <cstdint>

namespace platform {

// Has no counterpart here; kept so the programs can set it as they always did.
extern int directvideo;

void clrscr();
// Outside 1..80 x 1..25 the call is ignored.
void gotoxy(int column, int row);
// Where the cursor stands, column and row from 1 (after what was printed and echoed).
int wherex();
int wherey();

// One formatted write at the cursor, shown at once.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formatted input from standard input with echo, one of two conversions:
//   "%ld" into a signed 32-bit integer (saturates at the 32-bit limits),
//   "%x"  into a 16-bit int (sign and 0x prefix accepted, bits above 15 dropped).
// Leading white space, empty lines included, is skipped. Returns 1 on a match, 0 when the
// input does not begin with a number (target unchanged), -1 at end of input.
int scanf(const char* format, std::int32_t* target);
int scanf(const char* format, std::int16_t* target);
// Drops what is left of the current input line (after a refused entry).
void discard_input_line();

// Is a key waiting? Never takes it. At the end of standard input no key is ever waiting.
int kbhit();
// Takes one key without echo, waiting for it. Arrow and function keys give 0, then a code.
int getch();

}  // namespace platform
