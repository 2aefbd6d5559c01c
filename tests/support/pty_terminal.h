// SPDX-License-Identifier: MIT
// Running built programs for end-to-end tests.
//
// PtyTerminal runs a program in a pseudo-terminal and feeds everything it writes into a real
// terminal emulator (libvterm), so a test sees the screen as a user would: rows as text, cell
// colours, the cursor, the alternate screen. The test types keys, waits for a condition (the
// output is read while waiting; nothing sleeps in a loop), resizes the window, sends signals
// and collects the exit status. The harness keeps its own descriptor on the terminal's slave
// side, so after the program has ended a test can still see the terminal's settings and the
// input the program left unread.
//
// PipedProcess runs a program with standard input from a text or a file and standard output
// and error captured through pipes, for the cases where no terminal is involved. It makes the
// test process ignore SIGPIPE, so that writing to a program that stopped reading is harmless.
//
// Rows and columns are counted from 1, as the programs count them. Every wait takes a
// timeout; a child still running when its object goes away is killed and reaped.
//
//   test::PtyTerminal t({test::bin("quadpeek"), "--sim-address=310"});
//   ASSERT_TRUE(t.wait_for_text(3, "Enter address"));
//   t.type("310\r");
//   ASSERT_TRUE(t.wait_until([&] { return t.row(5).size() == 77; }));
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/terminal_emulator.h"

namespace test {

using Millis = std::chrono::milliseconds;
inline constexpr Millis DEFAULT_TIMEOUT{10'000};

// `name` in the build's program directory (QD_BIN_DIR).
std::string bin(std::string_view name);

// How a child ended.
struct ExitStatus {
  int code = -1;   // exit code when it exited
  int signal = 0;  // the signal that ended it, else 0
  // As a shell reports it: the exit code, or 128 + the signal.
  int status() const { return signal != 0 ? 128 + signal : code; }
};

// A process's environment changes: "NAME=value" sets, "NAME" removes.
using EnvChanges = std::vector<std::string>;

class PtyTerminal {
 public:
  // Starts argv (argv[0] looked up in PATH when it has no slash) on a new terminal of
  // rows x columns. The child gets TERM=xterm, then `env` applied. Throws std::runtime_error
  // when the terminal or the process cannot be made.
  explicit PtyTerminal(std::vector<std::string> argv, int rows = 25, int columns = 80,
                       const EnvChanges& env = {});
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  pid_t pid() const { return pid_; }

  // The terminal answers as one with graphics does: `before` ahead of its device attributes
  // ("\x1b_Gi=31;OK\x1b\\" for kitty's query), and those as `attributes` where not empty
  // ("\x1b[?62;4c" for sixel). The emulator answers only the device attributes itself.
  void answer_as(std::string before, std::string attributes = {}) {
    before_attributes_ = std::move(before);
    attributes_ = std::move(attributes);
  }
  // The terminal takes every byte and answers no query at all.
  void answer_nothing() { silent_ = true; }

  // Bytes as typed on the keyboard: "\r" is Enter, "\x03" is Ctrl-C (the terminal turns it
  // into SIGINT while the program has ISIG on), "\x1b[A" the up arrow.
  void type(std::string_view keys);

  // Reads the output until `condition` holds (checked after every small piece of output, so
  // a fast stream is caught before it scrolls a row away) or the timeout passes. The output
  // that came after the piece that satisfied it is kept for the next wait.
  bool wait_until(const std::function<bool()>& condition, Millis timeout = DEFAULT_TIMEOUT);
  // Row `row` contains `text`; with row 0, any row does.
  bool wait_for_text(int row, std::string_view text, Millis timeout = DEFAULT_TIMEOUT);
  // Keeps reading the output for `duration`, so the program is not held up by a full terminal.
  void pump_for(Millis duration);

  // The row's text as UTF-8, trailing blanks removed. Empty for a row outside the screen.
  std::string row(int row) const { return emulator_.row(row); }
  // All rows, each followed by '\n'.
  std::string screen() const { return emulator_.screen(); }
  // Where the cursor stands, from 1.
  int cursor_row() const { return emulator_.cursor_row(); }
  int cursor_column() const { return emulator_.cursor_column(); }

  // Colours of a cell as palette indices (0..255); -1 for the terminal's default colour,
  // -2 for a direct RGB colour.
  int foreground(int row, int column) const { return emulator_.foreground(row, column); }
  int background(int row, int column) const { return emulator_.background(row, column); }
  bool bold(int row, int column) const { return emulator_.bold(row, column); }

  bool alternate_screen() const { return emulator_.alternate_screen(); }
  bool cursor_visible() const { return emulator_.cursor_visible(); }
  int rows() const { return emulator_.rows(); }
  int columns() const { return emulator_.columns(); }
  // Everything the emulator has been given so far, as it came.
  const std::string& output() const { return output_; }

  // The terminal window changes size: the emulator follows and the program gets SIGWINCH.
  void resize(int rows, int columns);

  // The terminal's current settings and the bytes typed that nobody has read yet (taken out
  // by this call). Both work after the program has ended.
  termios settings() const;
  std::string take_unread_input();

  void send_signal(int sig);
  // The terminal hangs up, as when its window is closed: the master side is closed, so the
  // program's writes fail (EIO) and it gets SIGHUP. Nothing more is read or typed.
  void hang_up();
  // Waits for the child to end, reading its output meanwhile; nullopt on timeout (the child
  // is left running; the destructor kills it). Once ended, returns the same status again.
  std::optional<ExitStatus> wait_exit(Millis timeout = DEFAULT_TIMEOUT);
  bool running();

 private:
  bool feed_pending(const std::function<bool()>& condition);
  // Reads what the terminal has; waits at most `timeout_ms` for it (or for the child's end).
  void read_some(int timeout_ms);
  bool reap(bool block);

  int master_ = -1;
  int slave_ = -1;
  int pidfd_ = -1;
  pid_t pid_ = -1;
  std::optional<ExitStatus> exit_;
  TerminalEmulator emulator_;
  std::string before_attributes_, attributes_;
  bool silent_ = false;
  std::string pending_;  // read from the terminal, not yet given to the emulator
  std::string output_;
};

class PipedProcess {
 public:
  // What standard input reads: a text (then its end) or a file such as /dev/null.
  struct Input {
    static Input text(std::string bytes) { return {std::move(bytes), {}}; }
    static Input file(std::string path) { return {{}, std::move(path)}; }
    std::string bytes;
    std::string path;
  };

  PipedProcess(std::vector<std::string> argv, Input input, const EnvChanges& env = {});
  ~PipedProcess();
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Reads both pipes (and writes the input text) until `condition` holds or the timeout passes.
  bool wait_until(const std::function<bool()>& condition, Millis timeout = DEFAULT_TIMEOUT);
  // Keeps reading both pipes for `duration`.
  void pump_for(Millis duration);
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Closes our end of standard output: the program's next write meets a broken pipe.
  void close_stdout();
  void send_signal(int sig);
  // Waits for the end, reading both pipes to their end; nullopt on timeout.
  std::optional<ExitStatus> wait_exit(Millis timeout = DEFAULT_TIMEOUT);

 private:
  void read_some(int timeout_ms);
  bool reap(bool block);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int in_ = -1;  // our end of the child's standard input, while there is text left
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string input_;
  std::size_t input_sent_ = 0;
  std::string out_;
  std::string err_;
  std::optional<ExitStatus> exit_;
};

// Runs argv to its end with `input` on standard input; kills it after `timeout` (the status
// then shows SIGKILL).
struct PipedResult {
  std::string out;
  std::string err;
  ExitStatus status;
};
PipedResult run_piped(std::vector<std::string> argv, PipedProcess::Input input,
                      Millis timeout = DEFAULT_TIMEOUT, const EnvChanges& env = {});

}  // namespace test
