// SPDX-License-Identifier: MIT
// The terminal display on the Linux console (TERM=linux), whose fonts have no braille: the
// pixels of a cell show as the half or full block nearest to its lit quarters, and colours are
// sent so that the console's bold, which its bright colours turn on, does not stay.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/display/terminal_display.h"
#include "platform/graphics/graphics.h"

namespace {

using platform::Screen;
using platform::TerminalDisplay;

TEST(TerminalTraits, only_the_linux_console_lacks_braille) {
  struct Case {
    const char* term;
    bool braille;
  };
  const Case cases[] = {
      {"linux", false}, {"linux-16color", false}, {"xterm-256color", true}, {"screen", true},
      {"", true},       {nullptr, true}};
  for (const Case& c : cases) {
    using platform::Glyphs;
    const platform::TerminalTraits t = platform::terminal_traits(c.term);
    EXPECT_EQ(t.glyphs, c.braille ? Glyphs::Braille : Glyphs::Blocks)
        << (c.term != nullptr ? c.term : "(unset)");
    EXPECT_EQ(t.bright_sets_bold, !c.braille);
    // --glyphs decides over TERM; the console's bold rule stays the console's.
    EXPECT_EQ(platform::terminal_traits(c.term, platform::GlyphChoice::Blocks).glyphs, Glyphs::Blocks);
    EXPECT_EQ(platform::terminal_traits(c.term, platform::GlyphChoice::Braille).glyphs, Glyphs::Braille);
    EXPECT_EQ(platform::terminal_traits(c.term, platform::GlyphChoice::Ascii).glyphs, Glyphs::Ascii);
    EXPECT_EQ(platform::terminal_traits(c.term, platform::GlyphChoice::Braille).bright_sets_bold, !c.braille);
  }
}

TEST(TerminalDisplay, without_braille_lit_quarters_show_as_the_nearest_block) {
  constexpr std::uint16_t BLANK = ' ', UPPER = 0x2580, LOWER = 0x2584, FULL = 0x2588, LEFT = 0x258C,
                          RIGHT = 0x2590;
  struct Case {
    const char* lit;  // quarters: u(pper left), U(pper right), l(ower left), L(ower right)
    std::uint16_t glyph;
  };
  const Case cases[] = {
      {"", BLANK},  {"u", UPPER},  {"U", UPPER}, {"uU", UPPER}, {"l", LOWER},  {"L", LOWER},   {"lL", LOWER},
      {"ul", LEFT}, {"UL", RIGHT}, {"uL", FULL}, {"Ul", FULL},  {"uUl", FULL}, {"uUlL", FULL},
  };
  auto s = std::make_unique<Screen>();
  int cell = 0;
  for (const Case& c : cases) {
    const int x0 = (cell % 80) * 8, y0 = (cell / 80) * 16;
    for (const char* q = c.lit; *q != '\0'; ++q) {
      const int dx = (*q == 'U' || *q == 'L') ? 5 : 2;
      const int dy = (*q == 'l' || *q == 'L') ? 12 : 3;
      s->at(x0 + dx, y0 + dy) = 14;
    }
    const TerminalDisplay::Shown shown = TerminalDisplay::cell_shown(*s, cell, platform::Glyphs::Blocks);
    EXPECT_EQ(shown.glyph, c.glyph) << "lit quarters '" << c.lit << "'";
    if (c.glyph != BLANK) {
      EXPECT_EQ(shown.colour, 14);
    }
    ++cell;
  }
}

TEST(TerminalDisplay, on_the_linux_console_normal_colours_turn_bold_off) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto s = std::make_unique<Screen>();
  s->at(0, 0) = 12;  // bright red, upper half of cell 0
  s->at(9, 15) = 4;  // red, lower half of cell 1
  s->dirty.set();
  TerminalDisplay display(fds[1], {}, platform::terminal_traits("linux"));
  display.open();
  display.present(*s);
  display.close();
  ::close(fds[1]);
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_NE(out.find("\x1b[91;40m\xe2\x96\x80\x1b[22;31m\xe2\x96\x84"), std::string::npos);
  EXPECT_EQ(out.find("\xe2\xa0"), std::string::npos) << "a braille character was sent";
}

}  // namespace
