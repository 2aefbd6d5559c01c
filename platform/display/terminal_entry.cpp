// SPDX-License-Identifier: MIT
// The screen in the terminal as characters.
#include <unistd.h>

#include <cstdlib>

#include "platform/display/display_entry.h"
#include "platform/display/terminal_display.h"

namespace platform {

namespace {

// Adds the rows for --colors and --glyphs. Both parsers write into the one TerminalOptions held in
// `own`, the type that `make` below reads back, so a choice given on the command line reaches the
// display without passing through any other state.
void add_terminal_options(std::vector<OptionRow>& rows, OwnOptions& own) {
  TerminalOptions& o = own.of<TerminalOptions>();
  OptionRow colours;
  colours.name = "colors";
  colours.arg = "16|256|truecolor";
  colours.help =
      "the terminal display's colours; by default what the\n"
      "terminal says of itself in the environment";
  colours.man =
      ".IP\n24\\-bit where\n.B COLORTERM\nsays so or the terminal names itself in the environment as one\n"
      "that has it\n.RB ( XTERM_VERSION ,\n.BR MLTERM ,\n.BR VTE_VERSION ,\n.BR KONSOLE_VERSION ,\n"
      ".BR TERM_PROGRAM ),\nelse 256 colours where\n.B TERM\nnames them, else 16.";
  colours.example = "256";
  colours.complete = Complete::Words;
  // The closure outlives this call inside the row, so it must refer to the object in `own`, which
  // has to live as long as the rows are used. No word selects Guess: it stays in force only while
  // the option is not given. A word that is not known returns the message and leaves the earlier
  // choice as it was.
  colours.take = [&o](std::string_view v) {
    if (v == "16")
      o.colours = ColourChoice::Ansi16;
    else if (v == "256")
      o.colours = ColourChoice::Palette256;
    else if (v == "truecolor")
      o.colours = ColourChoice::Direct;
    else
      return bad_value("--colors", v, "use 16, 256 or truecolor");
    // An empty string means the value was taken. It is spelled as a std::string because all
    // returns of a lambda without a declared return type must have the same type.
    return std::string();
  };
  rows.push_back(colours);

  OptionRow glyphs;
  glyphs.name = "glyphs";
  glyphs.arg = "braille|blocks|ascii";
  glyphs.help =
      "how the terminal display draws the dial's lines: as\n"
      "braille dots, as half and full blocks, or as the ASCII\n"
      "characters - | / \\ that every font has; by default\n"
      "blocks where TERM=linux, else braille";
  glyphs.man =
      ".IP\nWhen only the text shows and the lines do not, the terminal's font has no braille\n"
      "characters: use\n.BR \\-\\-glyphs=blocks ,\nor, where the font has no block characters either,\n"
      ".BR \\-\\-glyphs=ascii ,\nor a font that has them (DejaVu Sans Mono, or in xterm the\n"
      "package\n.BR xfonts\\-base ).";
  glyphs.complete = Complete::Words;
  // Overrides only the glyphs: with TERM=linux and "ascii", terminal_traits gives Ascii but still
  // sets bright_sets_bold, as that depends on TERM alone.
  glyphs.take = [&o](std::string_view v) {
    if (v == "braille")
      o.glyphs = GlyphChoice::Braille;
    else if (v == "blocks")
      o.glyphs = GlyphChoice::Blocks;
    else if (v == "ascii")
      o.glyphs = GlyphChoice::Ascii;
    else
      return bad_value("--glyphs", v, "use braille, blocks or ascii");
    return std::string();
  };
  rows.push_back(glyphs);
}

}  // namespace

extern const DisplayEntry display_entry_terminal{
    .name = "terminal",
    .help = "in the terminal, 80 x 30 character cells",
    .auto_order = 5,
    .available =
        [](const DisplayOptions&, std::string& why_not) {
          // Output into a file or a pipe declines without a reason, leaving why_not untouched;
          // only a terminal that lacks screen control gets an explanation.
          if (isatty(STDOUT_FILENO) != 1) return false;
          const std::string no_control = no_screen_control();
          if (no_control.empty()) return true;
          why_not = "the terminal cannot show the graphics screen (" + no_control + ")";
          return false;
        },
    .instead = "drawing it in the terminal",
    .check = [](const DisplayOptions&) { require_screen_control("terminal"); },
    .in_terminal = [] { return true; },
    .make = [](const DisplayOptions& options) -> std::unique_ptr<Display> {
      const TerminalOptions& own = options.own.of<TerminalOptions>();
      // TERM may be unset: terminal_traits takes the null as an empty name, which gives braille
      // unless --glyphs chose otherwise.
      return std::make_unique<TerminalDisplay>(STDOUT_FILENO, terminal_colours_from_environment(own.colours),
                                               terminal_traits(std::getenv("TERM"), own.glyphs));
    },
    .add_options = add_terminal_options,
};

}  // namespace platform
