// SPDX-License-Identifier: MIT
// The palette colour as the nearest the terminal has.
//
// 24-bit colour is exact; whether the terminal has it is read from the environment as
// terminal libraries do (COLORTERM, then the variables terminals set of themselves). The 256-colour palette's
// first 16 entries are the terminal theme's, which may be anything, so the nearest entry is looked for among
// the colour cube and the grey ramp only, whose values every terminal that has them agrees on. With 16
// colours the ANSI colour of the same name is the best there is.

#include "platform/display/terminal_colour.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/display/terminal_screen.h"
#include "platform/graphics/graphics.h"

namespace platform {

namespace {

// SGR foreground code of each palette index; the background code is 10 more.
constexpr std::array<int, 16> ANSI_FG = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};

constexpr int CUBE_LEVEL[6] = {0, 95, 135, 175, 215, 255};

constexpr std::uint32_t palette_256_rgb(int n) {
  if (n >= 232) {
    const auto grey = static_cast<std::uint32_t>(8 + 10 * (n - 232));
    return grey << 16 | grey << 8 | grey;
  }
  const int c = n - 16;
  return static_cast<std::uint32_t>(CUBE_LEVEL[c / 36]) << 16 |
         static_cast<std::uint32_t>(CUBE_LEVEL[c / 6 % 6]) << 8 |
         static_cast<std::uint32_t>(CUBE_LEVEL[c % 6]);
}

constexpr int channel(std::uint32_t rgb, int shift) { return static_cast<int>(rgb >> shift & 0xFF); }

constexpr int distance(std::uint32_t a, std::uint32_t b) {
  int sum = 0;
  for (int shift : {16, 8, 0}) {
    const int d = channel(a, shift) - channel(b, shift);
    sum += d * d;
  }
  return sum;
}

constexpr int nearest_256(std::uint32_t rgb) {
  int best = 16;
  for (int n = 17; n < 256; ++n)
    if (distance(rgb, palette_256_rgb(n)) < distance(rgb, palette_256_rgb(best))) best = n;
  return best;
}

const std::array<int, 16>& palette_256_index() {
  static const std::array<int, 16> table = [] {
    std::array<int, 16> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = nearest_256(VGA_PALETTE[i]);
    return t;
  }();
  return table;
}

bool names_256_colours(const char* term) { return term != nullptr && std::strstr(term, "256col") != nullptr; }

bool says_direct_colour(const char* colorterm) {
  return colorterm != nullptr &&
         (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0);
}

bool set(const char* value) { return value != nullptr && *value != '\0'; }

// A version number, or -1 where the text is none.
long number_in(const char* text) {
  if (!set(text)) return -1;
  while (*text != '\0' && (*text < '0' || *text > '9')) ++text;
  if (*text == '\0') return -1;
  return std::strtol(text, nullptr, 10);
}

// xterm shows 38;2 in the exact colour since patch 331 (before, as the nearest of its 256).
constexpr long XTERM_DIRECT_PATCH = 331;
constexpr long VTE_DIRECT_VERSION = 3600;  // 0.36

bool terminal_names_direct_colour(const TerminalEnvironment& env) {
  const std::string_view term = env.term != nullptr ? env.term : "";
  // Inside screen or tmux the outer terminal's variables say nothing of what passes through.
  if (term.rfind("screen", 0) == 0 || term.rfind("tmux", 0) == 0) return false;
  if (number_in(env.xterm_version) >= XTERM_DIRECT_PATCH) return true;
  if (set(env.mlterm) || set(env.konsole_version)) return true;
  if (number_in(env.vte_version) >= VTE_DIRECT_VERSION) return true;
  if (set(env.term_program)) {
    for (const char* p : {"iTerm.app", "WezTerm", "vscode"})
      if (std::strcmp(env.term_program, p) == 0) return true;
  }
  return term.find("direct") != std::string_view::npos || term.find("truecolor") != std::string_view::npos ||
         term.find("24bit") != std::string_view::npos;
}

}  // namespace

TerminalEnvironment terminal_environment() {
  return {std::getenv("TERM"),        std::getenv("COLORTERM"),   std::getenv("XTERM_VERSION"),
          std::getenv("MLTERM"),      std::getenv("VTE_VERSION"), std::getenv("KONSOLE_VERSION"),
          std::getenv("TERM_PROGRAM")};
}

TerminalColours decide_terminal_colours(ColourChoice choice, const TerminalEnvironment& env) {
  switch (choice) {
    case ColourChoice::Direct:
      return {true, true};
    case ColourChoice::Palette256:
      return {false, true};
    case ColourChoice::Ansi16:
      return {false, false};
    case ColourChoice::Guess:
      break;
  }
  const bool direct = says_direct_colour(env.colorterm) || terminal_names_direct_colour(env);
  return {direct, direct || names_256_colours(env.term)};
}

TerminalColours terminal_colours_from_environment(ColourChoice choice) {
  return decide_terminal_colours(choice, terminal_environment());
}

char* put_colour_params(char* out, const TerminalColours& colours, int index, bool background) {
  const auto i = static_cast<std::size_t>(index & 0x0F);
  char* p = out;
  if (colours.direct || colours.palette_256) {
    *p++ = background ? '4' : '3';
    *p++ = '8';
    *p++ = ';';
    if (colours.direct) {
      *p++ = '2';
      for (int shift : {16, 8, 0}) {
        *p++ = ';';
        p = put_decimal(p, channel(VGA_PALETTE[i], shift));
      }
    } else {
      *p++ = '5';
      *p++ = ';';
      p = put_decimal(p, palette_256_index()[i]);
    }
    return p;
  }
  return put_decimal(p, ANSI_FG[i] + (background ? 10 : 0));
}

}  // namespace platform
