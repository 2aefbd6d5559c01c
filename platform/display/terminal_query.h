// SPDX-License-Identifier: MIT
// Which pixels the terminal of standard output has, asked of the terminal once at start and
// never guessed from its name. The environment comes first: it says whether to ask at all and
// whether an answer can be the terminal's own (not where a multiplexer answers in its place).
// Then kitty's graphics query (once with the data in the sequence, once through a shared
// memory object, which only a terminal on this machine can read), the sixel attribute query,
// the cell size, and last a primary device-attributes request: every terminal answers that,
// in order, so once it has come nothing more will, and a terminal that says nothing at all
// costs a short bounded wait.
#pragma once

#include <sys/ioctl.h>

#include <string>
#include <string_view>

namespace platform {

struct TerminalGraphics {
  bool asked = false;                // the queries went out
  bool answered = false;             // the device attributes came back within the bound
  bool kitty = false;                // kitty's graphics protocol, the data in the escape sequence
  bool kitty_shared_memory = false;  // ... and through shared memory: the terminal is local
  bool sixel = false;                // the device attributes hold 4, or the sixel attribute query succeeded
  int colour_registers = 0;          // sixel colour registers the terminal told, 0: not told
  int cell_w = 0, cell_h = 0;        // pixels of a character cell, 0: not told
  // Set where a multiplexer stands between the program and the terminal: "tmux", "GNU screen".
  // It answers in the terminal's place, so no answer says what the terminal shows.
  std::string multiplexer;
  std::string not_asked;  // why nothing was asked ("the Linux console"); empty when asked
};

// The pixels of a character cell: from the kernel's window size where it has them, else what
// the terminal told; both 0 unless both are known. Either is taken only up to 1024, so that a
// broken answer cannot overflow the arithmetic of a picture's size.
struct CellSize {
  int w = 0, h = 0;
};
CellSize cell_size(const winsize& size, const TerminalGraphics& told);

// What the environment says before anything is asked: TERM, TMUX and STY as
// std::getenv gives them (null: unset), and whether standard output is a terminal that takes
// escape sequences. Fills multiplexer and not_asked.
struct QueryEnvironment {
  bool terminal = true;
  const char* term = nullptr;
  const char* tmux = nullptr;
  const char* sty = nullptr;
};
TerminalGraphics graphics_before_asking(const QueryEnvironment& env);

// The queries sent, in order; kitty's only when `kitty`, its shared-memory one only with a
// name.
std::string graphics_queries(bool kitty, std::string_view shared_memory_name);

// Reads the answers the terminal sent so far into `told`; true once the device attributes are
// complete. `typed` (when not null) gets the bytes that belong to no answer: keys typed
// meanwhile.
bool read_graphics_answers(std::string_view answers, TerminalGraphics& told, std::string* typed = nullptr);

// The terminal of standard output, asked once (later calls return the same). Keys typed while
// the answers were awaited go back into the terminal's input where the kernel allows it.
const TerminalGraphics& terminal_graphics();

// How long an answer counts, and how much longer a late one is still read so that it does not
// land in the program's or the shell's input.
inline constexpr int GRAPHICS_ANSWER_MS = 1000;
inline constexpr int GRAPHICS_LATE_ANSWER_MS = 1000;

}  // namespace platform
