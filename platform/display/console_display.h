// SPDX-License-Identifier: MIT
// The graphics screen on the Linux framebuffer, while the program runs on a virtual console.
//
// The device part only: the framebuffer is opened, asked for its geometry and mapped, and the
// virtual console is put in graphics mode so that neither its cursor nor kernel messages draw
// over the picture. Console switching is the program's to allow: asked to let go, it stops
// drawing and lets go; given the screen back, it draws all of it again. Every exit, and a stop
// from the terminal, puts the console back in text mode, which shows its text screen again.
// The drawing itself is FramebufferDisplay's.
#pragma once

#include <memory>
#include <string>

#include "platform/display/framebuffer.h"
#include "platform/graphics/display.h"

namespace platform {

inline constexpr const char* DEFAULT_FRAMEBUFFER = "/dev/fb0";

// The console display's own options, as its entry keeps them in DisplayOptions::own.
struct ConsoleOptions {
  std::string framebuffer_path = DEFAULT_FRAMEBUFFER;  // --fb
};

// The virtual console standard output is on, else standard input's, when it is the controlling
// terminal: its file descriptor, or -1 when neither is one.
int virtual_console_fd();

// Why the framebuffer at `path` cannot show the screen (cannot be opened, an unsupported
// format, too small); empty when it can.
std::string framebuffer_device_problem(const std::string& path);

// Like framebuffer_device_problem, and that the program runs on a virtual console, but a
// console that cannot be had ends the program (ProgramExit, status 2, one line saying why).
void ensure_console(const std::string& framebuffer_path);

// What a framebuffer device says of itself: its geometry, where the visible part starts (it
// may be panned), and how much memory it has.
struct FbLayout {
  FbGeometry geometry;
  std::size_t visible_offset = 0;
  std::size_t memory_bytes = 0;
  bool operator==(const FbLayout&) const = default;
};

class ConsoleDisplay final : public Display {
 public:
  ConsoleDisplay(std::string framebuffer_path, int console_fd);
  ~ConsoleDisplay() override;

  // Throws ProgramExit (status 2) when the framebuffer or the console cannot be had.
  void open() override;
  void present(const Screen& screen) override;
  void close() override;
  // Draws everything again once the console is back from another one.
  void poll_events() override;

 private:
  void follow_layout();
  void redraw(const Screen& screen);
  void release_framebuffer();

  std::string path_;
  int console_fd_;
  bool open_ = false;
  int fb_fd_ = -1;
  void* map_ = nullptr;
  std::size_t map_bytes_ = 0;
  FbLayout layout_;
  std::unique_ptr<FramebufferDisplay> picture_;  // none while the framebuffer's mode cannot take it
  const Screen* last_screen_ = nullptr;
};

}  // namespace platform
