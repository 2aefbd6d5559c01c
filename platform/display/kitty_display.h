// SPDX-License-Identifier: MIT
// The graphics screen as images through kitty's graphics protocol: the whole picture once (at
// the start, at a resize, after a stop), then only the tiles that changed, each a small image
// placed over the picture at its pixel, and replaced in place when it changes again. Through
// shared memory where the terminal is local and reads it, else in the escape sequences,
// zlib-compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/terminal_query.h"
#include "platform/display/terminal_screen.h"
#include "platform/graphics/display.h"

namespace platform {

// Asks the terminal whether it has kitty's graphics protocol; ends the program (ProgramExit,
// status 2, one line) when it does not say so, or a multiplexer stands between.
void ensure_kitty_terminal();

class KittyDisplay final : public Display {
 public:
  // A tile: 4 x 2 of the picture's 8 x 16 cells.
  static constexpr int TILE_W = 32, TILE_H = 32;
  static constexpr int TILE_COLS = SCREEN_W / TILE_W, TILE_ROWS = SCREEN_H / TILE_H;
  // Image ids: the whole picture, then one per tile.
  static constexpr int PICTURE_ID = 1, FIRST_TILE_ID = 2;

  KittyDisplay(int fd, int scale, const TerminalGraphics& terminal = terminal_graphics());
  ~KittyDisplay() override;

  void open() override;
  void present(const Screen& screen) override;
  void close() override;

  // Bytes written to the terminal so far, and those handed over in shared memory.
  std::size_t bytes_written() const { return out_.bytes_written(); }
  std::size_t bytes_shared() const { return bytes_shared_; }

 private:
  static constexpr std::size_t BUFFER_BYTES = 64 * 1024;

  bool size_fits();
  void forget_shown();
  // The picture's pixels in [x0, x0 + w) x [y0, y0 + h), enlarged, as RGB, into rgb_.
  void take_pixels(const Screen& screen, int x0, int y0, int w, int h);
  // One image of rgb_ (w x h screen pixels, enlarged), at screen pixel (x, y), under `id`.
  void send_image(int id, int x, int y, int w, int h);
  // rgb_ deflated into packed_; its size, 0 when it could not be.
  std::size_t compress();

  TerminalOutput out_;
  int scale_;
  TerminalGraphics terminal_;
  bool open_ = false;
  bool repaint_all_ = false;
  int rows_ = 0, cols_ = 0, width_px_ = 0, height_px_ = 0;  // last size seen
  int cell_w_ = 0, cell_h_ = 0;  // 0: unknown, every change sends the whole picture
  std::size_t bytes_shared_ = 0;
  std::vector<std::uint8_t> shown_;   // palette index of each screen pixel the terminal shows
  std::vector<std::uint8_t> rgb_;     // the image being sent
  std::vector<std::uint8_t> packed_;  // ... compressed
  std::string command_;
  std::unique_ptr<void, void (*)(void*)> deflater_{nullptr, [](void*) {}};  // a z_stream
};

}  // namespace platform
