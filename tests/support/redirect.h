// SPDX-License-Identifier: MIT
// Points a file descriptor somewhere else for a scope, and back again; stdio is flushed first
// so nothing written before lands in the new place. Header only, for the benchmarks too.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace test {

class Redirect {
 public:
  Redirect(int fd, int replacement) : fd_(fd) {
    std::fflush(nullptr);
    saved_ = dup(fd);
    if (saved_ < 0 || dup2(replacement, fd) < 0) {
      std::perror("redirecting a standard stream");
      std::abort();  // every later result would be wrong
    }
  }
  ~Redirect() {
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int fd_;
  int saved_ = -1;
};

}  // namespace test
