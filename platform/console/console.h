// SPDX-License-Identifier: MIT
// The text console the programs were written for: an 80 x 25 window addressed by column and
// row from 1, formatted output and line input with scanf's rules. While a text sink is set
// (the graphics screen does so), the text lands there instead of the terminal. The keyboard
// is keyboard.h.
//
// Output to a terminal is written at once. Output to a pipe or a file is gathered into blocks
// and written when a block is full, when its oldest line has waited 50 ms (checked at each
// printf and at each wait: delay, the tick wait, kbhit, getch, scanf), when a key is seen, and
// at every exit (a cleanup, so signals too). The samples' lines, where they go to a descriptor
// of their own, are gathered the same way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Has no counterpart here; kept so the programs can set it as they always did.
extern int directvideo;

void clrscr();
// Outside 1..80 x 1..25 the call is ignored.
void gotoxy(int column, int row);
// Blanks from the cursor to the end of its line, the terminal's whole line however wide it
// is; the cursor stays. Elsewhere (a pipe, the graphics text) blanks up to column 80.
void clreol();
// Where the cursor stands, column and row from 1 (after what was printed and echoed).
int wherex();
int wherey();

// One formatted write at the cursor: C's printf formatting.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes what is gathered, waiting (poll, signals let through) while a pipe is full. Both
// flushes end the program when standard output failed (standard_output_failed).
void flush_console();
// Before waiting until `until_ns` on the current clock: writes what is gathered if its oldest line
// would otherwise wait past its bound.
void flush_console_before(std::int64_t until_ns);

// The samples' lines for `fd` (where script.h sends them), gathered as standard output's text
// is: written at once to a terminal, else in blocks within the same bound and at every exit.
void write_samples(int fd, const char* data, std::size_t size);

// A write to standard output failed with errno `error`: what could not be written is lost,
// and the program must not end as if all was well. A broken pipe is left to its signal, which
// ends the program quietly; any other error ends it at the console's next call (ProgramExit,
// EXIT_USAGE, one line naming the error): printf, clrscr, gotoxy, flush_console, or a wait
// (delay, the tick wait, kbhit, getch). The console notes its own failures; a display that
// writes standard output notes its own. Async-signal-safe.
void standard_output_failed(int error);
// Throws that ProgramExit once, if a failure was noted; the console's calls ask it.
void check_standard_output();

// Formatted input from standard input with echo, one of two conversions:
//   "%ld" into a signed 32-bit integer (saturates at the 32-bit limits),
//   "%x"  into a 16-bit int (sign and 0x prefix accepted, bits above 15 dropped).
// Leading white space, empty lines included, is skipped. Returns 1 on a match, 0 when the
// input does not begin with a number (target unchanged), -1 at end of input. An answer the
// command line gave for the format (script.h) is read before standard input.
int scanf(const char* format, std::int32_t* target);
int scanf(const char* format, std::int16_t* target);
// Drops what is left of the current input line (after a refused entry). A refused answer
// from the command line ends the run instead: ProgramExit with its refusal, status 2.
void discard_input_line();

struct CursorPosition {
  int column;  // COLUMNS + 1: the last column was written, the next character wraps
  int row;
};
CursorPosition console_cursor();

// The program's text as the terminal's text screen shows it (what printf, the echo of typed
// input and clrscr/clreol put there): the sequences that draw its rows again at their places,
// into `out`. Returns their length; 0 when there is no text, or more than `room` bytes.
// Async-signal-safe.
std::size_t text_screen_redraw(char* out, std::size_t room);

// Where printed characters go instead of the terminal: each one that shows, with the cell
// (column, row, from 1) it lands in. nullptr: the terminal again.
using TextSink = void (*)(int column, int row, char ch);
void set_text_sink(TextSink sink);

// Forgets what the console learnt about file descriptors 0 and 1 (terminal or not, buffered
// input, queued keys) and homes the cursor; for tests that redirect them.
void reset_console();

}  // namespace platform
