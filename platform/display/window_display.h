// SPDX-License-Identifier: MIT
// The graphics screen in a desktop window, with the standard 16-colour palette; keys typed
// into the window are the program's keys.
//
// Nothing links the SDL library: it and the desktop libraries behind it are loaded only when
// a window is asked for, or when `auto` looks for a desktop the environment names.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/graphics/display.h"

struct SDL_Window;
struct SDL_Surface;

namespace platform {

// The library loaded for the window; its package is named in the message when it is missing.
inline constexpr const char* SDL_LIBRARY = "libSDL2-2.0.so.0";

// Which library the window display loads (SDL_LIBRARY unless changed); tests name a missing
// one. Takes effect at the next open or probe; `soname` must outlive its use.
void set_window_library(const char* soname);

// Whether a window could open now on the desktop the environment names (DISPLAY,
// WAYLAND_DISPLAY): the variables alone may name a server that is gone. Loads nothing when
// neither is set.
bool desktop_reachable();
// Like desktop_reachable, but a desktop that cannot be had ends the program (ProgramExit with
// one line saying why); the video started here is kept for the window.
void ensure_desktop();

class WindowDisplay final : public Display {
 public:
  explicit WindowDisplay(int scale);
  ~WindowDisplay() override;

  // Throws ProgramExit (status 2) when no window can be opened.
  void open() override;
  void present(const Screen& screen) override;
  void close() override;
  void poll_events() override;

  // The colour (0xRRGGBB) the window's surface holds for screen pixel (x, y); for tests.
  std::uint32_t shown_pixel(int x, int y);

 private:
  // Takes the window's surface again (it is replaced when the window changes size) and draws
  // the whole screen into it.
  void fetch_surface();
  // Converts screen pixels [x0, x1) x [y0, y1) from shown_ into the surface, scaled.
  void draw(int x0, int y0, int x1, int y1);

  int scale_;
  bool started_ = false;  // this display started SDL's video
  SDL_Window* window_ = nullptr;
  SDL_Surface* surface_ = nullptr;          // the window's own; SDL frees it
  std::array<std::uint32_t, 16> mapped_{};  // the palette in the surface's pixel format
  std::vector<std::uint8_t> shown_;         // the screen's palette indices as last presented
};

}  // namespace platform
