// SPDX-License-Identifier: MIT
// What colours a character terminal can show, decided once, and the palette colour as the
// nearest the terminal has.
#pragma once

#include <cstddef>

namespace platform {

// --colors: what the user says the terminal has; Guess asks the environment.
enum class ColourChoice { Guess, Ansi16, Palette256, Direct };
// --glyphs: what the pixels of a cell show as; Guess: braille, but blocks on the Linux console.
enum class GlyphChoice { Guess, Braille, Blocks, Ascii };

struct TerminalColours {
  bool direct = false;       // 24-bit colour: 38;2;r;g;b
  bool palette_256 = false;  // the 256-colour palette: 38;5;n
};

// What the environment says of the terminal; null where a variable is unset.
struct TerminalEnvironment {
  const char* term = nullptr;
  const char* colorterm = nullptr;
  const char* xterm_version = nullptr;  // "XTerm(379)"
  const char* mlterm = nullptr;         // its version
  const char* vte_version = nullptr;    // "7200" for 0.72
  const char* konsole_version = nullptr;
  const char* term_program = nullptr;  // "iTerm.app", "WezTerm", ...
};
TerminalEnvironment terminal_environment();

// 24-bit colour when COLORTERM says so, else when the terminal names itself in the
// environment as one that has it, else when TERM's name says so.
TerminalColours decide_terminal_colours(ColourChoice choice, const TerminalEnvironment& env);
// From the process's own environment.
TerminalColours terminal_colours_from_environment(ColourChoice choice);

inline constexpr std::size_t MAX_COLOUR_PARAMS = 20;  // "48;2;255;255;255" and room

// Writes the SGR parameters (no CSI, no final 'm') that give palette colour `index` (0..15) as
// foreground or background; returns the end. At most MAX_COLOUR_PARAMS characters.
char* put_colour_params(char* out, const TerminalColours& colours, int index, bool background);

}  // namespace platform
