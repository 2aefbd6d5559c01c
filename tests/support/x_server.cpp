// SPDX-License-Identifier: MIT
#include "support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace test {

// Forks Xvfb and reads the display number it chose from a pipe; a non-empty display_ is the sign
// of success. Each early return leaves display_ empty, and stop() undoes whatever was set up by
// then, so it serves a failed start and the destructor alike.
XServer::XServer(const char* screen) {
  if (::access(PROGRAM, X_OK) != 0) return;
  char dir[] = "/tmp/qd_xserver_XXXXXX";
  if (::mkdtemp(dir) == nullptr) return;
  fb_dir_ = dir;
  int fds[2];
  if (::pipe(fds) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    const std::string fd_text = std::to_string(fds[1]);
    ::execl(PROGRAM, "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen, "-fbdir", fb_dir_.c_str(),
            "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  // The write end is closed above, so a child that dies gives end of file at once instead of a
  // 10-second wait.
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    stop();
    return;
  }
  display_ = ":" + number;
}

XServer::~XServer() { stop(); }

void XServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  display_.clear();
  if (fb_dir_.empty()) return;
  // rmdir takes only an empty directory, so the screen file goes first.
  std::remove(screen_file().c_str());
  ::rmdir(fb_dir_.c_str());
  fb_dir_.clear();
}

}  // namespace test
