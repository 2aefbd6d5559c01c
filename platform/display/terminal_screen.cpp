// SPDX-License-Identifier: MIT
// The alternate screen of a display in the terminal, and its restore.

#include "platform/display/terminal_screen.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <qd3250/detail/cleanup.h>
#include <qd3250/detail/message.h>
#include <qd3250/detail/signal_mask.h>
#include <qd3250/detail/write_all.h>
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/process/exit.h"

namespace platform {

using qd3250::detail::add_cleanup;
using qd3250::detail::add_stop_handlers;
using qd3250::detail::change_signal_mask;
using qd3250::detail::message;
using qd3250::detail::terminal_handed_back;
using qd3250::detail::write_all;

namespace {

constexpr char ENTER_SCREEN[] =
    "\x1b"
    "7\x1b[?1049h\x1b[?25l\x1b[0m\x1b[H\x1b[2J";

// For the cleanup and the stop handlers, which may run in a signal handler: only these, no
// object.
volatile sig_atomic_t g_terminal_fd = -1;
volatile sig_atomic_t g_alternate_screen = 0;
volatile sig_atomic_t g_repaint = 0;     // the terminal was handed to the shell meanwhile
volatile sig_atomic_t g_frame_open = 0;  // a pass is being written
const char* volatile g_leave_first = nullptr;

// CAN ends an escape sequence or a sixel image cut short, and ST a string that CAN does not end
// everywhere (Konsole keeps kitty's command open through it); outside one, both do nothing.
constexpr char CANCEL_SEQUENCE[] = "\x18\x1b\\";

// After LEAVE_SCREEN: the program's text drawn again where it stood, and the cursor back where
// the text left it. Where the alternate screen works, the terminal shows that text already and
// nothing changes; where it does nothing (GNU screen by default, the Linux console), the text
// comes back over the cleared picture. Async-signal-safe.
void bring_back_text(int fd, std::size_t* counted) {
  static char redraw[4096];
  redraw[0] = '\x1b';
  redraw[1] = '7';
  const std::size_t n = text_screen_redraw(redraw + 2, sizeof redraw - 4);
  if (n == 0) return;
  redraw[n + 2] = '\x1b';
  redraw[n + 3] = '8';
  write_counted(fd, redraw, n + 4, counted);
}

void leave_screen(int fd, std::size_t* counted) {
  if (const char* first = g_leave_first) write_counted(fd, first, std::strlen(first), counted);
  write_counted(fd, LEAVE_SCREEN, sizeof LEAVE_SCREEN - 1, counted);
  bring_back_text(fd, counted);
}

// Async-signal-safe: a signal must never leave the terminal on the alternate screen.
void restore_terminal() {
  if (g_alternate_screen == 0) return;
  g_alternate_screen = 0;
  // Left already at the stop; leaving again would move the shell's cursor.
  if (terminal_handed_back()) return;
  if (g_frame_open != 0) write_all(g_terminal_fd, CANCEL_SEQUENCE, sizeof CANCEL_SEQUENCE - 1);
  leave_screen(g_terminal_fd, nullptr);
}

// Ctrl-Z: the shell gets its own screen, cursor and colours back while we are stopped.
void suspend_screen() {
  if (g_alternate_screen != 0) leave_screen(g_terminal_fd, nullptr);
}

// Continued: the picture on the terminal is gone; the next present draws all of it.
void resume_screen() {
  if (g_alternate_screen == 0) return;
  write_all(g_terminal_fd, ENTER_SCREEN, sizeof ENTER_SCREEN - 1);
  g_repaint = 1;
}

}  // namespace

FrameWrite::FrameWrite() {
  // Not the ending signals: a terminal that takes nothing must not keep Ctrl-C from working.
  sigset_t hold;
  sigemptyset(&hold);
  sigaddset(&hold, SIGTSTP);
  sigaddset(&hold, SIGCONT);
  change_signal_mask(SIG_BLOCK, &hold, &old_mask_);
  g_frame_open = 1;
}

FrameWrite::~FrameWrite() {
  g_frame_open = 0;
  change_signal_mask(SIG_SETMASK, &old_mask_, nullptr);
}

void write_counted(int fd, const char* data, std::size_t n, std::size_t* counted) {
  std::size_t done = 0;
  if (!write_all(fd, data, n, &done) && fd == STDOUT_FILENO) standard_output_failed(errno);
  if (counted != nullptr) *counted += done;
}

void TerminalOutput::put(const char* text, std::size_t n) {
  if (used_ + n > buffer_.size()) flush();
  if (n > buffer_.size()) {
    write_counted(fd_, text, n, &bytes_written_);
    return;
  }
  std::memcpy(buffer_.data() + used_, text, n);
  used_ += n;
}

void TerminalOutput::flush() {
  if (used_ == 0) return;
  write_counted(fd_, buffer_.data(), used_, &bytes_written_);
  used_ = 0;
}

char* put_decimal(char* p, int v) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

std::string no_screen_control() {
  if (terminal_takes_escapes()) return std::string();
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' ? "TERM is " + std::string(term) : "TERM is not set";
}

void require_screen_control(const char* display_name) {
  const std::string why = no_screen_control();
  if (why.empty()) return;
  throw ProgramExit(EXIT_USAGE, message(std::string("--display=") + display_name +
                                        " needs a terminal with screen control (" + why + ")"));
}

void take_terminal_screen(int fd, std::size_t* counted, const char* leave_first) {
  g_terminal_fd = fd;
  g_leave_first = leave_first;
  add_cleanup(restore_terminal);
  add_stop_handlers(suspend_screen, resume_screen);
  g_alternate_screen = 1;
  g_repaint = 0;
  write_counted(fd, ENTER_SCREEN, sizeof ENTER_SCREEN - 1, counted);
}

bool leave_terminal_screen(int fd, std::size_t* counted) {
  // Once only: leaving a screen that was already left would move the text-mode cursor.
  if (g_alternate_screen == 0) return false;
  g_alternate_screen = 0;
  leave_screen(fd, counted);
  return true;
}

bool terminal_repaint_due() {
  if (g_repaint == 0) return false;
  g_repaint = 0;
  return true;
}

}  // namespace platform
