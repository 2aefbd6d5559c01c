// The graphics screen in a desktop window, with the standard 16-colour palette; keys typed
// into the window are the program's keys.
#pragma once

#include <cstdint>
#include <vector>

#include "display.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace platform {

// Whether a window could open now on the desktop the environment names (DISPLAY,
// WAYLAND_DISPLAY): the variables alone may name a server that is gone.
bool desktop_reachable();

class WindowDisplay final : public Display {
 public:
  explicit WindowDisplay(int scale);
  ~WindowDisplay() override;

  // Throws ProgramExit (status 2) when no window can be opened.
  void open() override;
  void present(const Screen& screen) override;
  void close() override;
  void poll_events() override;

  // The colour (0xRRGGBB) the window shows for screen pixel (x, y); for tests.
  std::uint32_t shown_pixel(int x, int y);

 private:
  void render();

  int scale_;
  bool started_ = false;  // this display started SDL's video
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::vector<std::uint32_t> frame_;  // the screen as ARGB, kept between passes
};

}  // namespace platform
