// The graphics screen in a character terminal: one character cell per 8 x 16 pixel cell,
// The graphics screen in a character terminal: one character cell per 8 x 16 pixel cell,
// text as text, everything else as braille dots (half blocks where the font has no braille),
// every cell on the screen's own black, and only changed cells sent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/display/terminal_colour.h"
#include "platform/display/terminal_screen.h"
#include "platform/graphics/display.h"

namespace platform {

// What the terminal can do, decided once from TERM.
struct TerminalTraits {
  bool braille = true;            // else the pixels of a cell show as half blocks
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
  static Shown cell_shown(const Screen& screen, int cell, bool braille = true);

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
  int rows_ = 0, cols_ = 0;  // last size seen, 0: not yet asked
  int cursor_cell_ = -1;     // where the next character lands, -1: unknown
  int sgr_colour_ = -1;      // foreground the terminal draws in, -1: unknown (background too)
  std::array<Shown, CELLS> shadow_{};  // what the terminal shows now
};

}  // namespace platform
