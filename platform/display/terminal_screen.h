// SPDX-License-Identifier: MIT
// The terminal's alternate screen, held by a display that draws in the terminal: taken at
// open, handed back (cursor shown, the terminal's own colours) at close, at every exit, and
// around a stop from the terminal (Ctrl-Z), after which the picture is drawn again whole.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// Why the terminal cannot take the screen's cursor and colour sequences: "TERM is dumb",
// "TERM is not set"; empty when it can.
std::string no_screen_control();
// For a display asked for by name that draws with those sequences: refused in one line when
// the terminal cannot take them. Throws ProgramExit.
void require_screen_control(const char* display_name);

// Switches `fd` to the alternate screen, cursor hidden, colours reset, screen cleared, and
// registers the restore with the exit cleanups and the stop handlers. Counts what it wrote.
// `leave_first`, when not null, is written before every leave, still on the alternate screen:
// what clears the display's own leavings there (kitty's images); it must outlive the program.
void take_terminal_screen(int fd, std::size_t* counted, const char* leave_first = nullptr);
// Back to the text-mode screen, once: false (and nothing written) when a cleanup already did.
bool leave_terminal_screen(int fd, std::size_t* counted);
// True once after the program was continued from a stop: the terminal's picture is gone.
bool terminal_repaint_due();

// Held while a display writes one pass: a stop (Ctrl-Z) or a continue hands the terminal over
// and back between passes, never inside an escape sequence or a sixel image; a signal that
// ends the program cancels the sequence cut short before the screen is left.
class FrameWrite {
 public:
  FrameWrite();
  ~FrameWrite();
  FrameWrite(const FrameWrite&) = delete;
  FrameWrite& operator=(const FrameWrite&) = delete;

 private:
  sigset_t old_mask_;
};

// Writes all of `data`, adding what went to `counted` when not null. A failure on standard
// output is noted with the console (standard_output_failed), which ends the program at its
// next wait. Async-signal-safe.
void write_counted(int fd, const char* data, std::size_t n, std::size_t* counted);

// Bytes for the terminal, gathered in one buffer and written with as few write(2) calls as
// they need; counts what went.
class TerminalOutput {
 public:
  TerminalOutput(int fd, std::size_t capacity) : fd_(fd), buffer_(capacity) {}

  int fd() const { return fd_; }
  std::size_t bytes_written() const { return bytes_written_; }
  std::size_t* counter() { return &bytes_written_; }

  void put(const char* text, std::size_t n);
  void put_char(char c) {
    if (used_ == buffer_.size()) flush();
    buffer_[used_++] = c;
  }
  // Room for at most n (<= capacity) bytes, to be written at the pointer and handed back
  // with commit.
  char* reserve(std::size_t n) {
    if (used_ + n > buffer_.size()) flush();
    return buffer_.data() + used_;
  }
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }
  void flush();

 private:
  int fd_;
  std::size_t used_ = 0;
  std::size_t bytes_written_ = 0;
  std::vector<char> buffer_;
};

// Writes v >= 0 in decimal at p; returns the end.
char* put_decimal(char* p, int v);

// Back to the text-mode screen: the terminal's own colours, the cursor shown. Where the
// alternate screen does nothing (GNU screen by default) no dial may be left and the cursor
// must go back where the text left it: the picture is cleared first (where the alternate
// screen works, that is never seen) and the cursor saved on entering is restored.
inline constexpr char LEAVE_SCREEN[] =
    "\x1b[0m\x1b[H\x1b[2J\x1b[?25h\x1b[?1049l\x1b"
    "8";

// The sequence that clears the screen in the terminal's own colours, for a notice that must
// be readable in a light and a dark theme alike.
inline constexpr char CLEAR_IN_OWN_COLOURS[] = "\x1b[0m\x1b[H\x1b[2J";

}  // namespace platform
