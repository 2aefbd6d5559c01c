// SPDX-License-Identifier: MIT
// Standard streams pointed elsewhere for a scope: a file descriptor onto another, standard
// input from a text, standard output into a pipe. Each change flushes stdio first; the text
// and the pipe also make the console ask again what its streams are.
#pragma once

#include <cstddef>
#include <string>

#include "support/redirect.h"

namespace test {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};
// A new pipe; with `nonblocking_read` reads of an empty pipe return at once.
Pipe make_pipe(bool nonblocking_read = false);

// Standard input that holds `text` and then ends; with `more` it stays open for feed() until
// end().
class StdinText {
 public:
  explicit StdinText(const std::string& text, bool more = false);
  ~StdinText();
  StdinText(const StdinText&) = delete;
  StdinText& operator=(const StdinText&) = delete;

  void feed(const std::string& bytes);
  void end();

 private:
  Pipe pipe_;
  Redirect redirect_;
};

// Standard output into a pipe (plain text: no escape sequences for a pipe); take() reads what
// has been written so far.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string take();
  // Bytes written and not yet taken.
  std::size_t waiting() const;

 private:
  Pipe pipe_;
  Redirect redirect_;
};

}  // namespace test
