// SPDX-License-Identifier: MIT
#include "support/streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/console/console.h"

namespace test {

Pipe make_pipe(bool nonblocking_read) {
  int fds[2] = {-1, -1};
  if (pipe(fds) != 0) ADD_FAILURE() << "pipe";
  // The flag is set on the read end alone; writers still block when the pipe is full.
  if (nonblocking_read) fcntl(fds[0], F_SETFL, O_NONBLOCK);
  return {fds[0], fds[1]};
}

StdinText::StdinText(const std::string& text, bool more)
    : pipe_(make_pipe()), redirect_(STDIN_FILENO, pipe_.read_end) {
  // pipe_ is declared before redirect_ and so is built first; this spare descriptor is no longer
  // needed once the redirection is made.
  close(pipe_.read_end);
  feed(text);
  if (!more) end();
  platform::reset_console();
}

StdinText::~StdinText() {
  end();
  platform::reset_console();
}

void StdinText::feed(const std::string& bytes) {
  // This blocks once the pipe is full, so bytes beyond its capacity need someone reading at the
  // same time.
  if (write(pipe_.write_end, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    ADD_FAILURE() << "writing standard input";
}

void StdinText::end() {
  if (pipe_.write_end >= 0) close(pipe_.write_end);
  // The -1 lets end() be called again, as the destructor does after a text that has already ended.
  pipe_.write_end = -1;
}

StdoutCapture::StdoutCapture() : pipe_(make_pipe(true)), redirect_(STDOUT_FILENO, pipe_.write_end) {
  close(pipe_.write_end);
  platform::reset_console();
}

StdoutCapture::~StdoutCapture() {
  std::fflush(nullptr);  // while the pipe still has a reader
  platform::flush_console();
  close(pipe_.read_end);
  platform::reset_console();
}

std::string StdoutCapture::take() {
  std::fflush(nullptr);
  platform::flush_console();
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(pipe_.read_end, buf, sizeof buf);
    // The read end does not block, so an empty pipe gives -1 and ends the loop although standard
    // output is still open.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::size_t StdoutCapture::waiting() const {
  // Bytes still in the buffers are not in the pipe yet, and FIONREAD would miss them. It counts
  // without taking, so take() still gets them.
  std::fflush(nullptr);
  platform::flush_console();
  int n = 0;
  if (ioctl(pipe_.read_end, FIONREAD, &n) != 0) ADD_FAILURE() << "FIONREAD";
  return static_cast<std::size_t>(n);
}

}  // namespace test
