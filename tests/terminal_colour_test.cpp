// SPDX-License-Identifier: MIT
// The terminal display's colours: what TERM, COLORTERM and --colors decide, and the sequences
// a pass then sends, read from a pipe.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/display/terminal_colour.h"
#include "platform/display/terminal_display.h"
#include "platform/graphics/graphics.h"
#include "support/pipe_sink.h"

namespace {

using platform::ColourChoice;

// Checks the colour decision at two levels: the SGR parameters for single palette colours, and the
// bytes a whole pass sends into a pipe. Each entry here drives both, so the expected parameters
// are written once. The second test looks only at whether 24-bit colour is chosen, for terminals
// known by their name or by variables of their own.
struct Case {
  const char* term;
  const char* colorterm;
  ColourChoice choice;
  const char* light_red_fg;  // palette colour 12, 0xFF5555
  const char* black_bg;
  const char* light_grey_fg;  // palette colour 7, 0xAAAAAA
};

// The 256-colour values are the nearest entries of the xterm palette. 0xFF5555 is red level 5,
// green and blue level 1 of the 6 x 6 x 6 cube: 16 + 36 * 5 + 6 + 1 = 203. 0xAAAAAA is 170 a
// channel, closer to the grey ramp's 168 (entry 248) than to the cube's 175. A null pointer stands
// for an unset variable, and the last three rows show an explicit choice overruling the
// environment.
const Case CASES[] = {
    {"xterm", nullptr, ColourChoice::Guess, "91", "40", "37"},
    {nullptr, nullptr, ColourChoice::Guess, "91", "40", "37"},
    {"xterm-256color", nullptr, ColourChoice::Guess, "38;5;203", "48;5;16", "38;5;248"},
    {"screen-256color", "", ColourChoice::Guess, "38;5;203", "48;5;16", "38;5;248"},
    {"xterm", "truecolor", ColourChoice::Guess, "38;2;255;85;85", "48;2;0;0;0", "38;2;170;170;170"},
    {"xterm-256color", "24bit", ColourChoice::Guess, "38;2;255;85;85", "48;2;0;0;0", "38;2;170;170;170"},
    {"xterm", "yes", ColourChoice::Guess, "91", "40", "37"},
    {"xterm-256color", "truecolor", ColourChoice::Ansi16, "91", "40", "37"},
    {"linux", nullptr, ColourChoice::Palette256, "38;5;203", "48;5;16", "38;5;248"},
    {"dumb", nullptr, ColourChoice::Direct, "38;2;255;85;85", "48;2;0;0;0", "38;2;170;170;170"},
};

// The returned end pointer bounds the string, so the result does not depend on a terminating zero
// in buf.
std::string params(const platform::TerminalColours& colours, int index, bool background) {
  char buf[platform::MAX_COLOUR_PARAMS + 1];
  char* end = platform::put_colour_params(buf, colours, index, background);
  return std::string(buf, end);
}

TEST(TerminalColours, environment_and_choice_give_the_nearest_colour_the_terminal_has) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string("TERM=") + (c.term ? c.term : "(unset)") +
                 " COLORTERM=" + (c.colorterm ? c.colorterm : "(unset)") + " choice " +
                 std::to_string(static_cast<int>(c.choice)));
    platform::TerminalEnvironment env;
    env.term = c.term;
    env.colorterm = c.colorterm;
    const auto colours = platform::decide_terminal_colours(c.choice, env);
    EXPECT_EQ(params(colours, 12, false), c.light_red_fg);
    EXPECT_EQ(params(colours, platform::BLACK, true), c.black_bg);
    EXPECT_EQ(params(colours, 7, false), c.light_grey_fg);

    // A pass: the first cell carries both colours, a cell in another colour only its
    // foreground, a blank none, and the background is never the terminal's own.
    test::PipeSink sink;
    auto screen = std::make_unique<platform::Screen>();
    // All cells are marked, so the pass covers the whole screen and the blanks can be counted
    // below.
    screen->dirty.set();
    screen->text[0] = {'A', 12};
    screen->text[1] = {'B', 12};
    screen->text[2] = {'C', 7};
    platform::TerminalDisplay display(sink.fd(), colours);
    display.open();
    // Drops what open() wrote, so that `sent` starts with the pass itself.
    sink.take();
    display.present(*screen);
    const std::string sent = sink.take();
    // For plain xterm this is a move to row 1, column 1, then 91;40 and both letters: B has A's
    // colours and needs no sequence of its own.
    const std::string first = "\x1b[1;1H\x1b[" + std::string(c.light_red_fg) + ";" + c.black_bg + "mAB";
    EXPECT_EQ(sent.substr(0, first.size()), first);
    const std::string third = "\x1b[" + std::string(c.light_grey_fg) + "mC";
    // C follows B directly, so no cursor move is expected, and the black background still holds,
    // so it is not repeated.
    EXPECT_EQ(sent.substr(first.size(), third.size()), third);
    // Every other cell is blank and sent, so none is left on the terminal's background.
    EXPECT_EQ(sent.find("\x1b[0m"), std::string::npos);
    EXPECT_EQ(sent.find("\x1b[2J"), std::string::npos);
    std::size_t blanks = 0;
    for (char ch : sent) blanks += ch == ' ';
    // The escape sequences contain no spaces, so each space counted is a blank cell: all but the
    // three letters.
    EXPECT_EQ(blanks, static_cast<std::size_t>(platform::CELLS - 3));

    // The terminal's own colours come back with the rest at the end.
    display.close();
    EXPECT_EQ(sink.take().substr(0, 4), "\x1b[0m");
  }
}

// Each environment is decided twice: with Guess it must give the listed result, with Ansi16 never
// 24-bit colour.
TEST(TerminalColours, terminals_that_name_themselves_get_24_bit_colour_and_multiplexers_do_not) {
  using Env = platform::TerminalEnvironment;
  struct Named {
    Env env;
    bool direct;
  };
  // Pairs of rows pin the limits: XTerm 331 qualifies and 330 does not, and a version without a
  // number counts as too old. Under screen or tmux the variables of the outer terminal may be
  // inherited, so the TERM name outweighs them.
  const Named cases[] = {
      {{.term = "xterm", .xterm_version = "XTerm(379)"}, true},
      {{.term = "xterm", .xterm_version = "XTerm(331)"}, true},
      {{.term = "xterm", .xterm_version = "XTerm(330)"}, false},
      {{.term = "xterm", .xterm_version = "XTerm"}, false},
      {{.term = "xterm", .mlterm = "3.9.0"}, true},
      {{.term = "xterm-256color", .vte_version = "7200"}, true},
      {{.term = "xterm-256color", .vte_version = "3405"}, false},
      {{.term = "xterm-256color", .konsole_version = "230800"}, true},
      {{.term = "xterm-256color", .term_program = "WezTerm"}, true},
      {{.term = "xterm-256color", .term_program = "Apple_Terminal"}, false},
      {{.term = "xterm-direct"}, true},
      {{.term = "foot-truecolor"}, true},
      {{.term = "screen", .xterm_version = "XTerm(379)"}, false},
      {{.term = "tmux-256color", .mlterm = "3.9.0"}, false},
      {{.term = "screen", .colorterm = "truecolor"}, true},  // COLORTERM still counts
  };
  for (const Named& c : cases) {
    SCOPED_TRACE(std::string(c.env.term) +
                 (c.env.xterm_version ? std::string(" ") + c.env.xterm_version : ""));
    EXPECT_EQ(platform::decide_terminal_colours(ColourChoice::Guess, c.env).direct, c.direct);
    // --colors still decides.
    EXPECT_FALSE(platform::decide_terminal_colours(ColourChoice::Ansi16, c.env).direct);
  }
}

}  // namespace
