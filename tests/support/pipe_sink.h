// SPDX-License-Identifier: MIT
// Everything a display writes, caught in a pipe large enough for whole pictures: the test
// hands fd() to the display and takes what came with take(). Not a terminal, so a display
// takes any picture to fit.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace test {

class PipeSink {
 public:
  PipeSink() {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
    ::fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
  }
  ~PipeSink() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  PipeSink(const PipeSink&) = delete;
  PipeSink& operator=(const PipeSink&) = delete;

  int fd() const { return fds_[1]; }
  std::string take() {
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace test
