// Where the graphics screen is shown: the terminal, a desktop window, or nowhere.
#pragma once

#include <memory>
#include <string>

#include "graphics.h"

namespace platform {

enum class DisplayKind { Auto, Terminal, Window, None };

struct DisplayOptions {
  DisplayKind kind = DisplayKind::Auto;
  int scale = 1;                 // window only
  std::string screenshot_path;   // PNG written at closegraph when not empty
};

class Display {
 public:
  virtual ~Display() = default;
  virtual void open() = 0;
  // Shows what changed (screen.dirty says which cells); the caller clears `dirty` afterwards.
  virtual void present(const Screen& screen) = 0;
  virtual void close() = 0;
  // Moves keys typed into the display (and a close request, as a quit key) into the keyboard
  // queue; see push_key().
  virtual void poll_events() {}
};

void set_display_options(const DisplayOptions& options);
const DisplayOptions& display_options();

// Settles `auto` and makes sure a requested window can be had, so that a missing desktop is
// reported at start, before the program's first output. Throws ProgramExit.
void prepare_display();

// Resolves Auto and builds the display; used by initgraph.
std::unique_ptr<Display> make_display(const DisplayOptions& options);
// Display kind `auto` resolves to, given the environment.
DisplayKind resolve_display_kind(DisplayKind requested);

// Keys that come from a display rather than standard input; getch/kbhit see these first.
void push_key(int code);

// Writes the 640 x 480 screen with the 16-colour palette as a PNG. Throws std::runtime_error.
void write_png(const Screen& screen, const std::string& path);

// The standard 16-colour palette as 0xRRGGBB.
extern const std::array<std::uint32_t, 16> VGA_PALETTE;

}  // namespace platform
