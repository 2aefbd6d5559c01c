// SPDX-License-Identifier: MIT
// What the graphics screen needs of whatever shows it (a terminal, a window, nothing). The
// displays themselves live above this layer; the start-up module tells initgraph how to make
// one.
#pragma once

#include <memory>
#include <string>

#include "platform/graphics/graphics.h"

namespace platform {

class Display {
 public:
  virtual ~Display() = default;
  virtual void open() = 0;
  // Shows what changed (screen.dirty says which cells); the caller clears `dirty` afterwards.
  virtual void present(const Screen& screen) = 0;
  virtual void close() = 0;
  // Moves keys typed into the display (and a close request, as a quit key) into the keyboard
  // queue (push_key).
  virtual void poll_events() {}
};

// Called by initgraph for the display to open; nullptr (the default) or a null result: the
// screen is kept in memory only.
using DisplayFactory = std::unique_ptr<Display> (*)();
void set_display_factory(DisplayFactory factory);

// A PNG of the screen is written there at closegraph; empty: none.
void set_screenshot_path(const std::string& path);
const std::string& screenshot_path();

}  // namespace platform
