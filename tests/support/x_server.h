// SPDX-License-Identifier: MIT
// A headless X server of our own, on a display number it picks itself (-displayfd), so that
// runs side by side never share one. -noreset: clients connect again and again, and a server
// resetting after its last client left would refuse them for a moment. The server keeps its
// screen in a file (-fbdir), so a test can see what it really shows.
#pragma once

#include <sys/types.h>

#include <string>

namespace test {

class XServer {
 public:
  static constexpr const char* PROGRAM = "/usr/bin/Xvfb";

  // Starts the server with one screen of `screen` ("WxHxDEPTH"); running() says whether it
  // answered.
  explicit XServer(const char* screen = "800x600x24");
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool running() const { return !display_.empty(); }
  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }
  // A directory of the server's own, removed with it; its screen file lives there.
  const std::string& dir() const { return fb_dir_; }
  // The server's screen as an XWD image file.
  std::string screen_file() const { return fb_dir_ + "/Xvfb_screen0"; }

 private:
  void stop();

  pid_t pid_ = -1;
  std::string fb_dir_;
  std::string display_;
};

}  // namespace test
