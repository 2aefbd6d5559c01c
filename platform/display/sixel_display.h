// SPDX-License-Identifier: MIT
// The graphics screen as sixel images in a terminal that has sixel graphics: the exact pixels
// and palette colours, enlarged by the scale, with only the character cells that changed sent
// again, as opaque images placed at their cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/display/terminal_query.h"
#include "platform/display/terminal_screen.h"
#include "platform/graphics/display.h"

namespace platform {

// Asks the terminal whether it has sixel graphics (terminal_query.h); ends the program
// (ProgramExit, status 2, one line) when it does not say so.
void ensure_sixel_terminal();

class SixelDisplay final : public Display {
 public:
  // `terminal`: what it told of its cells.
  SixelDisplay(int fd, int scale, const TerminalGraphics& terminal = terminal_graphics());
  ~SixelDisplay() override;

  void open() override;
  void present(const Screen& screen) override;
  void close() override;

  // Bytes written to the terminal so far.
  std::size_t bytes_written() const { return out_.bytes_written(); }

 private:
  static constexpr std::size_t BUFFER_BYTES = 64 * 1024;

  bool size_fits();
  // The character cell grid the images are placed on; where no cell size is known, the whole
  // picture is one cell.
  void place(CellSize cell);
  void forget_shown();
  // One image of the cells in rows [row0, row1], columns [col0, col1], at their place.
  void send_image(const Screen& screen, int row0, int row1, int col0, int col1);
  // Whether the rest of the last sixel band of images_[i], below it, falls on pixels that are
  // not black and that no later image of the pass draws.
  bool band_rest_harms(const Screen& screen, std::size_t i) const;
  // The sixels of the image in strip_, band by band.
  void put_sixels(int width, int height);
  // n alike sixels.
  void put_run(std::size_t n, char sixel);

  TerminalOutput out_;
  int scale_;
  TerminalGraphics terminal_;
  bool open_ = false;
  bool repaint_all_ = false;
  int rows_ = 0, cols_ = 0, width_px_ = 0, height_px_ = 0;  // last size seen
  int cell_w_ = 0, cell_h_ = 0, grid_cols_ = 0, grid_rows_ = 0, image_cost_ = 0;
  std::vector<std::uint8_t> shown_;   // palette index of each screen pixel shown, 0xFF unknown
  std::vector<std::uint8_t> strip_;   // the image being encoded, in terminal pixels
  std::vector<int> row_lo_, row_hi_;  // changed columns of each source row, lo > hi: none
  int register_[16] = {};             // the colour register of each palette colour in the image
  struct Cells {
    int row0, row1, col0, col1;
  };
  std::vector<Cells> images_;  // the images of a pass, in the order they are sent
};

}  // namespace platform
