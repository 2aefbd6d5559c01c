// SPDX-License-Identifier: MIT
// The command line as the programs' tables declare it: GNU's forms accepted, mistakes refused
// in one line; the display and backend tables that --display, --card, auto and the log ask.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qd3250/sim.h>

#include <qd3250/detail/message.h>
#include "platform/display/console_display.h"
#include "platform/display/display_entry.h"
#include "platform/display/pixel_scale.h"
#include "platform/display/terminal_display.h"
#include "platform/runtime/backend_entry.h"
#include "platform/runtime/parse_options.h"
#include "platform/runtime/replay_backend.h"
#include "platform/runtime/simulated_card.h"
#include "qd3250/info.h"
#include "qdtrace/options.h"
#include "samplers/quadpeek_info.h"
#include "support/entry_tables.h"
#include "support/pty_terminal.h"

namespace {

using Action = platform::ParsedOptions::Action;

// argv as a program gets it; getopt may permute the pointers, so each call gets its own.
struct Argv {
  // The program name goes in as argv[0], since option scanning starts at argv[1]. The pointers are
  // taken only once words is complete: an insertion moves the strings, and pointers taken before
  // it would dangle.
  explicit Argv(const char* program, const std::vector<std::string>& args) : words(args) {
    words.insert(words.begin(), program);
    for (std::string& w : words) pointers.push_back(w.data());
    // An argv ends with a null pointer at argv[argc]; argc() counts words, so it leaves this entry
    // out.
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }
  // Owns the characters that pointers refers to. A copied Argv would still point into the strings
  // of the first one, so keep the object in place while a parser uses it.
  std::vector<std::string> words;
  std::vector<char*> pointers;
};

// Parses as the program described by info. The program name and the simulated card's settings are
// process-wide, so both are set before each parse; otherwise a --sim-cpr from one call would still
// hold in the next. The settings are reset before parsing, not after, so that a caller can read
// what the options stored.
platform::ParsedOptions parse(const platform::ProgramInfo& info, const std::vector<std::string>& args) {
  qd3250::detail::set_program_name(info.name);
  platform::simulated_card_config() = qd3250::sim::Config{};
  Argv argv(info.name, args);
  return platform::parse_options(argv.argc(), argv.pointers.data(), info);
}

TEST(OptionTable, gnu_forms_reach_the_options) {
  const platform::ProgramInfo qd = qd3250_demo::program_info();
  struct Case {
    std::vector<std::string> args;
    // A plain function pointer: the lambdas in the rows convert to it only because they capture
    // nothing, so a row can't use locals such as qd.
    bool (*holds)(const platform::Options&);
  };
  // A repeated --card replaces the earlier one, so ioport then sim gives sim. Shortened names need
  // enough letters to be unique: --res can't be --replay-speed, which shares only --re. A negative
  // number is taken as a value, not as another option.
  const Case cases[] = {
      {{"--card", "devport"}, [](const platform::Options& o) { return o.card == "devport"; }},
      {{"--card=ioport", "--card=sim"}, [](const platform::Options& o) { return o.card == "sim"; }},
      {{"--disp=none"}, [](const platform::Options& o) { return o.display.kind == "none"; }},
      {{"--trace", "-"}, [](const platform::Options& o) { return o.trace_path == "-"; }},
      {{"--resolution=-500"}, [](const platform::Options& o) { return o.resolution == -500; }},
      {{"--res", "1000"}, [](const platform::Options& o) { return o.resolution == 1000; }},
      {{"--base=310", "--base", "0x2A0"},
       [](const platform::Options& o) {
         // Ports are read as hexadecimal with or without 0x. Unlike --card, a second --base adds
         // to the list, and the order is kept because the first address is tried first.
         return o.bases == std::vector<std::uint16_t>{0x310, 0x2A0};
       }},
      {{"--base=3e0,310"},
       [](const platform::Options& o) {
         return o.bases == std::vector<std::uint16_t>{0x3E0, 0x310};
       }},
      {{"--count=5", "--duration=0.5"},
       [](const platform::Options& o) { return o.count == 5 && o.duration == 0.5; }},
      {{"--scale", "3", "--colors=256", "--glyphs=blocks", "--fb=/dev/fb1"},
       [](const platform::Options& o) {
         // Options that belong to one display sit in own, looked up by their struct's type. They
         // are stored even though this row names no --display.
         const platform::OwnOptions& own = o.display.own;
         return own.of<platform::PixelScale>().factor == 3 &&
                own.of<platform::TerminalOptions>().colours == platform::ColourChoice::Palette256 &&
                own.of<platform::TerminalOptions>().glyphs == platform::GlyphChoice::Blocks &&
                own.of<platform::ConsoleOptions>().framebuffer_path == "/dev/fb1";
       }},
      {{"--card=replay:t.trace", "--replay-speed=max"},
       [](const platform::Options& o) { return std::isinf(*o.own.of<platform::ReplayOptions>().speed); }},
      {{"--replay-speed=2.5", "--card=replay:t.trace"},
       [](const platform::Options& o) {
         // The text after the first part of replay:t.trace becomes card_argument. The speed may
         // come before the card it applies to, so it can't be checked against the card while
         // scanning; max, in the row above, is stored as infinity.
         return o.card_argument == "t.trace" && o.own.of<platform::ReplayOptions>().speed == 2.5;
       }},
      {{"--log=-", "--"}, [](const platform::Options& o) { return o.log_path == "-"; }},
      {{},
       [](const platform::Options& o) {
         // Resolution, count and duration test false when not given, which keeps "not given" apart
         // from a value the user chose.
         return o.card == "sim" && o.display.kind == "auto" && !o.resolution && o.bases.empty() && !o.count &&
                !o.duration;
       }},
  };
  for (const Case& c : cases) {
    const platform::ParsedOptions p = parse(qd, c.args);
    // front() on an empty vector is undefined, so the row with no arguments gets a label of its
    // own.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    // Stops here on a refusal, because holds may dereference an option that only a successful
    // parse has set, as the replay speed row does.
    ASSERT_EQ(p.action, Action::Run) << p.error;
    EXPECT_TRUE(c.holds(p.options));
  }
  // The simulated card's options go to its own settings.
  ASSERT_EQ(parse(qd, {"--sim-cpr", "500"}).action, Action::Run);
  // Must be read before the next parse(), which puts the settings back to their defaults.
  EXPECT_EQ(platform::simulated_card_config().cpr, 500);

  // --format and --interval come from quadpeek's own table; qd3250 refuses --format as unknown.
  const platform::ParsedOptions sampler =
      parse(quadpeek::program_info(), {"--format", "csv", "--interval=0.01"});
  ASSERT_EQ(sampler.action, Action::Run) << sampler.error;
  EXPECT_EQ(sampler.options.format, platform::SampleFormat::Csv);
  EXPECT_EQ(sampler.options.interval, 0.01);
}

// The whole line is compared, so a change to an option's wording, its example or the order of the
// table has to be made here too.
TEST(OptionTable, mistakes_give_one_line_naming_the_option_and_what_was_wanted) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The limits are tested at their edges. Resolution 536870911 times 4 is 2147483644, which fits a
  // signed 32-bit count, while 536870912 times 4 does not. Base FFF7 plus 8 is FFFF, the last
  // port; FFF8 would pass it. A number must use up its whole text, so 1e3 is not read as 1.
  // Addresses are counted over all --base options: one and then two make three, one too many.
  const Case cases[] = {
      {{"--foo=1"}, "qd3250: unknown option '--foo' (see --help)"},
      {{"-x"}, "qd3250: unknown option '-x' (see --help)"},
      {{"--s"},
       "qd3250: ambiguous option '--s' (could be --sim-address, --sim-cpr, --sim-rpm, "
       "--sim-bad-byte, --sim-motion, --scale or --screenshot)"},
      {{"--card"}, "qd3250: --card needs a value, e.g. --card=sim"},
      {{"--trace="}, "qd3250: --trace needs a value, e.g. --trace=FILE"},
      {{"--version=2"}, "qd3250: --version takes no value"},
      {{"300"}, "qd3250: unexpected argument '300' (see --help)"},
      {{"--", "--help"}, "qd3250: unexpected argument '--help' (see --help)"},
      {{"--resolution=0"},
       "qd3250: bad value '0' for --resolution (use a whole number of cycles per "
       "revolution, not 0, from -536870912 to 536870911)"},
      {{"--resolution=536870912"},
       "qd3250: bad value '536870912' for --resolution (use a whole number "
       "of cycles per revolution, not 0, from -536870912 to 536870911)"},
      {{"--base=FFF8"},
       "qd3250: bad value 'FFF8' for --base (use hexadecimal port numbers of 1 to 4 "
       "digits up to FFF7, e.g. --base=310)"},
      {{"--base=300,"},
       "qd3250: bad value '300,' for --base (use hexadecimal port numbers of 1 to 4 "
       "digits up to FFF7, e.g. --base=310)"},
      {{"--count=0"}, "qd3250: bad value '0' for --count (use a whole number from 1 up)"},
      {{"--count=1e3"}, "qd3250: bad value '1e3' for --count (use a whole number from 1 up)"},
      {{"--base=300", "--base=310,320"},
       "qd3250: --base takes two addresses at most: the first tried, then another"},
      {{"--duration=-1"},
       "qd3250: bad value '-1' for --duration (use seconds above 0, up to a hundred years, e.g. 2.5)"},
      {{"--duration=inf"},
       "qd3250: bad value 'inf' for --duration (use seconds above 0, up to a hundred years, e.g. 2.5)"},
      {{"--replay-speed=0"},
       "qd3250: bad value '0' for --replay-speed (use max or a factor from 0.001 to 1000, e.g. 2)"},
      {{"--glyphs=dots"}, "qd3250: bad value 'dots' for --glyphs (use braille, blocks or ascii)"},
      {{"--card=sim:x"},
       "qd3250: bad value 'sim:x' for --card (" + test::use_one_of(test::card_values()) + ")"},
      {{"--sim-rpm=1,2"}, "qd3250: --sim-rpm needs four comma-separated speeds, e.g. --sim-rpm=10,-5,20,2.5"},
      {{"--format=csv"}, "qd3250: unknown option '--format' (see --help)"},
  };
  for (const Case& c : cases) {
    const platform::ParsedOptions p = parse(qd3250_demo::program_info(), c.args);
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(p.action, Action::Error);
    EXPECT_EQ(p.error, c.error);
  }
  // The same parser with another table: the prefix, the accepted values and the known options all
  // follow the ProgramInfo passed in.
  const platform::ParsedOptions sampler = parse(quadpeek::program_info(), {"--format=xml"});
  EXPECT_EQ(sampler.error, "quadpeek: bad value 'xml' for --format (use hex or csv)");
  EXPECT_EQ(parse(quadpeek::program_info(), {"--display=none"}).error,
            "quadpeek: unknown option '--display' (see --help)");
}

// A long option one slip away from a real one is named in the same line.
TEST(OptionTable, a_mistyped_long_option_gets_the_nearest_ones) {
  // Each row carries its program, since suggestions come only from that program's table: --display
  // is a near match for qd3250 but simply unknown to quadpeek.
  struct Case {
    platform::ProgramInfo info;
    const char* typed;
    const char* error;
  };
  // The value after = takes no part in the match or the message. Distance alone doesn't decide:
  // --colour is two edits from --colors (drop u, add s) and gets a suggestion, but --foo is also
  // two edits from --fb and gets none. A flat limit of two would break that row.
  const Case cases[] = {
      {qd3250_demo::program_info(), "--dispaly=none",
       "qd3250: unknown option '--dispaly'; did you mean '--display'?"},
      {qd3250_demo::program_info(), "--colour=16",
       "qd3250: unknown option '--colour'; did you mean '--colors'?"},
      {qd3250_demo::program_info(), "--sim-adress=310",
       "qd3250: unknown option '--sim-adress'; did you mean '--sim-address'?"},
      {qd3250_demo::program_info(), "--resolutoin",
       "qd3250: unknown option '--resolutoin'; did you mean '--resolution'?"},
      {quadpeek::program_info(), "--bsae=310", "quadpeek: unknown option '--bsae'; did you mean '--base'?"},
      {quadpeek::program_info(), "--tarce", "quadpeek: unknown option '--tarce'; did you mean '--trace'?"},
      {qd3250_demo::program_info(), "--foo", "qd3250: unknown option '--foo' (see --help)"},
      {qd3250_demo::program_info(), "--x", "qd3250: unknown option '--x' (see --help)"},
      {quadpeek::program_info(), "--display=none", "quadpeek: unknown option '--display' (see --help)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(parse(c.info, {c.typed}).error, c.error);
  }
}

TEST(OptionTable, help_and_version_decide_at_once_and_the_parser_starts_afresh_each_time) {
  const platform::ProgramInfo qd = qd3250_demo::program_info();
  // Arguments are judged from left to right, so -h ends the scan before --bogus is seen. With the
  // two swapped, as below, the error comes first.
  EXPECT_EQ(parse(qd, {"-h", "--bogus"}).action, Action::Help);
  EXPECT_EQ(parse(qd, {"--card=sim", "-V"}).action, Action::Version);
  EXPECT_EQ(parse(qd, {"--bogus", "--help"}).action, Action::Error);
  // After a scan that stopped half-way, the next one reads its own argv from the start.
  EXPECT_EQ(parse(qd, {"--card=pci", "--count=2"}).action, Action::Error);
  // getopt keeps its position in global variables. The refused --card=pci was argv[1], so a scan
  // resumed from there would start at argv[2], past --count=3, and leave count unset.
  EXPECT_EQ(parse(qd, {"--count=3"}).options.count, 3);
}

TEST(OptionTable, qdtrace_takes_its_files_in_any_place_and_dash_for_standard_input) {
  // qdtrace has a parser of its own that takes no ProgramInfo, so parse() can't serve here and the
  // name that starts its errors is set by hand.
  qd3250::detail::set_program_name("qdtrace");
  // Files stand before, between and after the options. 310 is taken as the value of --base and not
  // as a file, and -- turns --odd into a file name despite its dashes.
  Argv argv("qdtrace", {"a.trace", "--summary", "-", "--base", "310", "--", "--odd"});
  const qdtrace::ParsedOptions p = qdtrace::parse_options(argv.argc(), argv.pointers.data());
  ASSERT_EQ(p.action, platform::CommandLine::Action::Run) << p.error;
  EXPECT_TRUE(p.options.summary);
  EXPECT_EQ(p.options.base, 0x310);
  EXPECT_EQ(p.options.files, (std::vector<std::string>{"a.trace", "-", "--odd"}));
  Argv bad("qdtrace", {"x", "--base=FFF8"});
  EXPECT_EQ(qdtrace::parse_options(bad.argc(), bad.pointers.data()).error,
            "qdtrace: bad value 'FFF8' for --base (a hexadecimal port of 1 to 4 digits, at most FFF7, "
            "e.g. --base=300)");
}

TEST(BuiltPrograms, version_and_help_in_every_short_and_long_form_end_with_status_0) {
  // Runs the built programs themselves, with /dev/null as input so that none can wait for a
  // keyboard.
  for (const char* program : {"qd3250", "quadpeek", "3250", "qdtrace"}) {
    // Compared with rfind(version, 0) == 0, which tests that the output starts with this text; the
    // licence line may follow further down.
    const std::string version = std::string(program) + " 1.03\nCopyright (C) 2026 QD3250 tools developers.\n";
    for (const char* option : {"--version", "-V", "--vers"}) {
      const test::PipedResult r =
          test::run_piped({test::bin(program), option}, test::PipedProcess::Input::file("/dev/null"));
      EXPECT_EQ(r.status.status(), 0) << program << " " << option;
      EXPECT_EQ(r.out.rfind(version, 0), 0u) << r.out;
      EXPECT_NE(r.out.find("License: MIT <https://opensource.org/licenses/MIT>.\n"), std::string::npos);
    }
    const std::string usage = std::string("Usage: ") + program + " [OPTION]...";
    for (const char* option : {"--help", "-h"}) {
      const test::PipedResult r =
          test::run_piped({test::bin(program), option}, test::PipedProcess::Input::file("/dev/null"));
      EXPECT_EQ(r.status.status(), 0);
      EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
      EXPECT_EQ(r.err, "");
    }
    // The error gives the full name, --base, though --bas was typed. A usage mistake ends with
    // status 2, and the example address differs between qdtrace and the others.
    const test::PipedResult bad =
        test::run_piped({test::bin(program), "--bas"}, test::PipedProcess::Input::file("/dev/null"));
    EXPECT_EQ(bad.status.status(), 2);
    EXPECT_EQ(bad.err, std::string(program) + ": --base needs a value, e.g. --base=" +
                           (std::string(program) == "qdtrace" ? "300" : "310") + "\n");
  }
}

TEST(DisplayTable, auto_tries_window_console_the_terminals_pixels_its_text_and_none) {
  std::vector<std::pair<int, std::string>> order;
  for (const platform::DisplayEntry* e : platform::display_entries()) {
    // An auto_order of 0 or less keeps a display out of auto; it can then be had only by name.
    if (e->auto_order > 0) order.emplace_back(e->auto_order, e->name);
  }
  // Pairs sort by number first, so the result is the order of trial however the table is arranged.
  std::sort(order.begin(), order.end());
  std::vector<std::string> names;
  for (const auto& o : order) names.push_back(o.second);
  EXPECT_EQ(names, (std::vector<std::string>{"window", "console", "kitty", "sixel", "terminal", "none"}));
  std::string why_not;
  EXPECT_TRUE(platform::find_display("none")->available({}, why_not));  // auto always ends
}

TEST(DisplayTable, only_the_displays_in_the_terminal_keep_the_log_off_standard_output) {
  for (const char* name : {"terminal", "sixel"}) {
    const platform::DisplayEntry* e = platform::find_display(name);
    ASSERT_NE(e, nullptr);
    // Checked before the call below, since a display that is never in the terminal has a null
    // in_terminal, as window and none do.
    ASSERT_NE(e->in_terminal, nullptr) << name;
    EXPECT_TRUE(e->in_terminal()) << name;
  }
  for (const char* name : {"window", "none"}) EXPECT_EQ(platform::find_display(name)->in_terminal, nullptr);
  // The console's text is standard output's terminal only when started on one; here it is not.
  const platform::DisplayEntry* console = platform::find_display("console");
  ASSERT_NE(console->in_terminal, nullptr);
  // Compared with isatty rather than a fixed answer, so the test holds both from a shell and with
  // its output captured.
  EXPECT_EQ(console->in_terminal(), isatty(STDOUT_FILENO) == 1);
}

TEST(BackendTable, only_the_port_instructions_keep_port_access_after_root) {
  // The name is made a std::string so that the text is compared, not two pointers.
  for (const platform::BackendEntry* e : platform::backend_entries())
    EXPECT_EQ(e->keeps_port_access, std::string(e->name) == "ioport") << e->name;
  // Looking up each name must lead back to the same entry; a second entry with a name already used
  // would fail here.
  for (const platform::BackendEntry* e : platform::backend_entries())
    EXPECT_EQ(platform::find_backend(e->name), e);
  const platform::ProgramInfo info = qd3250_demo::program_info();
  EXPECT_NE(platform::find_backend("sim")->make(platform::Options{}, info), nullptr);
  // An unknown name gives null, so a caller must check before using the entry.
  EXPECT_EQ(platform::find_backend("pci"), nullptr);
}

}  // namespace
