// SPDX-License-Identifier: MIT
// The graphics screen in a character terminal: one character cell per 8 x 16 pixel cell (2 x 2
// or 4 x 4 of them in a terminal at least twice or four times 80 x 30), centred; text as text,
// everything else as braille dots (blocks where the font has no braille, line characters of
// ASCII where it has neither), every cell on the screen's own black, and only changed cells
// sent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/display/terminal_colour.h"
#include "platform/display/terminal_screen.h"
#include "platform/graphics/display.h"

namespace platform {

// What the pixels of a cell show as: braille dots, the half and full blocks, or the ASCII
// character nearest to the line they draw, which every font has.
enum class Glyphs { Braille, Blocks, Ascii };

// The terminal display's own options, as its entry keeps them in DisplayOptions::own.
struct TerminalOptions {
  ColourChoice colours = ColourChoice::Guess;  // --colors
  GlyphChoice glyphs = GlyphChoice::Guess;     // --glyphs
};

// What the terminal can do, decided once from TERM.
struct TerminalTraits {
  Glyphs glyphs = Glyphs::Braille;
  bool bright_sets_bold = false;  // SGR 90-97 also turn bold on, which stays for 30-37
};
// The Linux console (TERM=linux...): its fonts have no braille; --glyphs may say otherwise.
TerminalTraits terminal_traits(const char* term, GlyphChoice glyphs = GlyphChoice::Guess);

class TerminalDisplay final : public Display {
 public:
  explicit TerminalDisplay(int fd, TerminalColours colours = {}, TerminalTraits traits = {});
  ~TerminalDisplay() override;

  void open() override;
  void present(const Screen& screen) override;
  void close() override;

  // Bytes written to the terminal so far; lets tests know how much to read.
  std::size_t bytes_written() const { return out_.bytes_written(); }

  // What one cell shows: a Unicode code point (' ' for blank) in a palette colour.
  struct Shown {
    std::uint16_t glyph = 0;
    std::uint8_t colour = 0;
    bool operator==(const Shown&) const = default;
  };
  static Shown cell_shown(const Screen& screen, int cell, Glyphs glyphs = Glyphs::Braille);
  // What the character cell (sub_x, sub_y) of the `zoom` x `zoom` drawing a picture cell
  // shows (zoom 1, 2 or 4; 1 is cell_shown).
  static Shown sub_cell_shown(const Screen& screen, int cell, int zoom, int sub_x, int sub_y, Glyphs glyphs);
  // Character cells per picture cell, each way, in a terminal of `cols` x `rows`.
  static int zoom_for(int cols, int rows);

 private:
  // Worst cell: a cursor move, both colours and a three-byte character.
  static constexpr std::size_t MAX_CELL_BYTES = 16 + 2 * MAX_COLOUR_PARAMS + 8 + 3;  // 3: "22;"
  static constexpr std::size_t BUFFER_BYTES = 16 * 1024;

  void put_cell(int cell, const Shown& shown);
  // False while the terminal is too small for the picture (the notice is then shown).
  bool size_fits();

  // Forgets what the terminal shows: every cell is sent again, blanks included, so that none
  // is left on the terminal's own background.
  void forget_shown();

  TerminalOutput out_;
  TerminalColours colours_;
  TerminalTraits traits_;
  bool open_ = false;
  bool repaint_all_ = false;
  int rows_ = 0, cols_ = 0;    // last size seen, 0: not yet asked
  int zoom_ = 1;               // character cells per picture cell, each way
  int left_ = 0, top_ = 0;     // the picture's first column and row, from 0
  int cursor_cell_ = -1;       // where the next character lands (a shadow index), -1: unknown
  int sgr_colour_ = -1;        // foreground the terminal draws in, -1: unknown (background too)
  std::vector<Shown> shadow_;  // what the terminal shows now, CELLS x zoom x zoom
};

}  // namespace platform
