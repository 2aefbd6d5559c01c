// SPDX-License-Identifier: MIT
// Signals around a run: every signal whose default action ends the process runs the cleanups
// first and then ends it by that signal; Ctrl-Z hands the terminal back, stops, and takes it
// over again when continued in the foreground; any continue puts the program's terminal mode
// and picture back.
#pragma once

#include <signal.h>

namespace platform {

// Installs the handlers for the run and puts the previous dispositions back afterwards, so a
// test that calls run_program leaves its process as it found it.
class SignalHandlers {
 public:
  SignalHandlers();
  ~SignalHandlers();
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

 private:
  struct sigaction old_[NSIG] {};
  bool saved_[NSIG]{};
  struct sigaction old_stop_ {};
  struct sigaction old_continue_ {};
  bool libc_signals_taken_ = false;
};

}  // namespace platform
