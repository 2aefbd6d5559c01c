// SPDX-License-Identifier: MIT
// Start-up and shut-down: each case runs run_program in a forked child, the way a launcher
// does, and looks at what a user sees: exit status, standard output, standard error, files.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qd3250/card.h>
#include <qd3250/clock.h>
#include <qd3250/sim.h>

#include <qd3250/detail/cleanup.h>
#include "platform/card/card.h"
#include "platform/console/keyboard.h"
#include "platform/console/tick_clock.h"
#include "platform/display/choose.h"
#include "platform/display/pixel_scale.h"
#include "platform/display/terminal_display.h"
#include "platform/process/exit.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/simulated_card.h"
#include "support/entry_tables.h"
#include "support/fake_bus.h"
#include "support/setup_traffic.h"
#include "support/temp_file.h"

namespace {

using platform::ProgramInfo;

using test::read_file;

// ---- the program under test -----------------------------------------------------------------

// Set before the fork, read in the child.
char marker_path[512];
// Zero raises nothing and a positive value is raised by the program's main. A negative value is
// first set to ignored in the child, and its absolute value is then raised by main_raises. Tests
// put it back to 0 after each run, since every later fork inherits it.
int signal_to_raise = 0;

// Appends rather than truncates, so a cleanup that ran twice leaves two lines and the tests'
// comparison with a single "cleanup\n" fails. It uses only open, write and close, which POSIX
// allows inside a signal handler.
void write_marker() {
  const int fd = ::open(marker_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char text[] = "cleanup\n";
  // The size less one leaves out the terminating null: 8 of the array's 9 bytes are written.
  if (::write(fd, text, sizeof text - 1) < 0) {
  }
  ::close(fd);
}

// "ran" in the captured output shows that the program's own main was reached, and an empty output
// shows that it was not. It writes to the descriptor directly, so nothing waits in a stdio buffer.
int main_prints_ran() {
  if (::write(1, "ran\n", 4) < 0) return 99;
  return 0;
}

// There are three outcomes: true for an option taken, false with error filled for a known option
// with a bad value, and false with error untouched for an option it does not know. So
// "--sim-cpr=-5" gets the parser's own message, while "--sim-speed=3" is reported as unknown.
bool sim_parse(std::string_view option, std::string& error) {
  if (option == "--sim-cpr=500") return true;
  if (option.substr(0, 10) == "--sim-cpr=") error = "--sim-cpr needs a positive whole number";
  return false;
}

// Reads give 0x44, as the counter of the sampler program starts.
std::unique_ptr<qd3250::PortBus> make_fake(qd3250::Clock&) {
  auto bus = std::make_unique<test::FakeBus>();
  bus->fallback = 0x44;
  return bus;
}

// A bus that can be built but not claimed. It tests the path where the failure comes from claim
// and not from the factory.
class RefusingBus : public test::FakeBus {
 public:
  void claim(qd3250::Port base) override {
    char text[64];
    // The range has both ends included and covers nine ports: base 0x310 prints as 0x310-0x318.
    std::snprintf(text, sizeof text, "no access to I/O ports 0x%X-0x%X (test)", base, base + 8);
    throw qd3250::BackendError(text);
  }
};
std::unique_ptr<qd3250::PortBus> make_refusing(qd3250::Clock&) { return std::make_unique<RefusingBus>(); }

// This table only declares the option for the help text; which values are accepted is decided by
// sim_parse alone.
constexpr platform::SimulatedCardOption FAKE_SIM_OPTIONS[] = {
    {"sim-cpr", "N", "encoder cycles per revolution", "1000", ""},
};

// With graphics set, the display options exist. status1_help is the text the help prints beside
// exit status 1.
ProgramInfo graphics_info() {
  return ProgramInfo{.name = "qd3250",
                     .summary = "Shows four encoders on a dial.",
                     .graphics = true,
                     .sim = {sim_parse, make_fake, FAKE_SIM_OPTIONS},
                     .status1_help = "no card was found"};
}

// It has neither graphics nor status1_help, so the tests expect the display options to be unknown
// and the help to have no line for status 1. With sampler set, the help offers --format=csv.
ProgramInfo text_info() {
  return ProgramInfo{.name = "quadpeek",
                     .summary = "Prints four counters in hex.",
                     .sampler = true,
                     .sim = {sim_parse, make_fake, FAKE_SIM_OPTIONS}};
}

// ---- running it -----------------------------------------------------------------------------

struct Outcome {
  int status;  // as a shell reports it: 128 + N after signal N
  std::string out, err;
};

// Output goes to temporary files and not to pipes, so the child cannot block on a full pipe while
// the parent is still waiting for it to end. The forked child also keeps whatever run_program
// changes in the process away from the test runner.
Outcome run(const std::vector<std::string>& args, int (*program_main)(),
            const ProgramInfo& info = graphics_info()) {
  // Opened before the fork so that parent and child share them. They share the file offset too,
  // which is why the parent has to rewind before it reads.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Standard input is at its end from the start, so a program that reads it gets end of file and
    // never waits for the terminal of the test runner.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(::fileno(out), 1);
    ::dup2(::fileno(err), 2);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);  // the fatal signals below would leave core files
    // Hermetic: the test runner may have been started with these ignored.
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
    // This has to follow the loop above, which would set an ignored SIGHUP back to its default. An
    // ignored signal set here is what a program started by nohup finds.
    if (signal_to_raise < 0) ::signal(-signal_to_raise, SIG_IGN);
    // The pointers lead into info.name and the strings of args, which both outlive the call. The
    // cast is needed because argv has the type main gives it, with non-const characters.
    std::vector<char*> argv{const_cast<char*>(info.name)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // argv ends with a null pointer, as main's does, and the count passed below leaves it out: two
    // arguments give a count of 3 and four entries.
    argv.push_back(nullptr);
    const int status =
        platform::run_program(static_cast<int>(args.size() + 1), argv.data(), info, program_main);
    // _exit does not flush stdio, so text still buffered would be missing from the files. It is
    // used because exit would also run the exit handlers the child inherited from the test runner.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // Reads the whole file and closes it, so it can be called once for each file. Closing a tmpfile
  // also deletes it.
  auto slurp = [](std::FILE* f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
  };
  // Death by SIGTERM (15) gives 143. A program that exits normally with 143 gives the same number,
  // so this value alone does not tell the two apart.
  const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return {status, slurp(out), slurp(err)};
}

// ---- command line ---------------------------------------------------------------------------

struct BadCommandLine {
  std::vector<std::string> args;
  std::string error;
};

// Every case runs main_prints_ran, so the empty standard output checked below proves that the
// mistake ended the run before the program's main. The whole of standard error is compared, so a
// second line would fail as well.
TEST(CommandLine, mistakes_give_one_line_and_status_2_before_anything_starts) {
  // The list of values comes from the same table the option uses, so a card added there needs no
  // change here.
  const std::string cards = " for --card (" + test::use_one_of(test::card_values()) + ")";
  // Some rows fix an order or a boundary: an unknown option before --help wins over the help, and
  // after "--" even "--help" is a plain argument. For --scale, 0 and 9 lie just outside the range
  // 1 to 8, and "2x" checks that trailing characters are not dropped.
  const BadCommandLine cases[] = {
      {{"--foo"}, "qd3250: unknown option '--foo' (see --help)"},
      {{"--foo=1"}, "qd3250: unknown option '--foo' (see --help)"},
      {{"-x"}, "qd3250: unknown option '-x' (see --help)"},
      {{"300"}, "qd3250: unexpected argument '300' (see --help)"},
      {{"--card=pci"}, "qd3250: bad value 'pci'" + cards},
      {{"--card"}, "qd3250: --card needs a value, e.g. --card=sim"},
      {{"--trace="}, "qd3250: --trace needs a value, e.g. --trace=FILE"},
      {{"--scale=0"}, "qd3250: bad value '0' for --scale (use a whole number 1 to 8)"},
      {{"--scale=9"}, "qd3250: bad value '9' for --scale (use a whole number 1 to 8)"},
      {{"--scale=2x"}, "qd3250: bad value '2x' for --scale (use a whole number 1 to 8)"},
      {{"--display=tv"},
       "qd3250: bad value 'tv' for --display (" + test::use_one_of(test::display_values()) + ")"},
      {{"--colors=88"}, "qd3250: bad value '88' for --colors (use 16, 256 or truecolor)"},
      {{"--colors"}, "qd3250: --colors needs a value, e.g. --colors=256"},
      {{"--glyphs=dots"}, "qd3250: bad value 'dots' for --glyphs (use braille, blocks or ascii)"},
      {{"--help=all"}, "qd3250: --help takes no value"},
      {{"--sim-cpr=-5"}, "qd3250: --sim-cpr needs a positive whole number"},
      {{"--sim-speed=3"}, "qd3250: unknown option '--sim-speed' (see --help)"},
      {{"--", "--help"}, "qd3250: unexpected argument '--help' (see --help)"},
      {{"--card=sim", "--bogus", "--help"}, "qd3250: unknown option '--bogus' (see --help)"},
      {{"--trace=/nonexistent/t.log"},
       "qd3250: cannot open the trace file /nonexistent/t.log (No such file or directory)"},
      {{"--card=replay:"}, "qd3250: bad value 'replay:'" + cards},
      {{"--sim-cpr=500", "--card=replay:t.trace"},
       "qd3250: --sim-cpr has no meaning with --card=replay (the trace gives the card's answers)"},
      {{"--replay-speed=max"}, "qd3250: --replay-speed needs --card=replay:FILE"},
      {{"--card=replay:t.trace", "--replay-speed=fast"},
       "qd3250: bad value 'fast' for --replay-speed (use max or a factor from 0.001 to 1000, e.g. 2)"},
      // So fast that the paced clock would run out of nanoseconds and stand still.
      {{"--card=replay:t.trace", "--replay-speed=10000000000000"},
       "qd3250: bad value '10000000000000' for --replay-speed (use max or a factor from 0.001 to 1000, e.g. "
       "2)"},
      {{"--card=devport", "--devport-path=/nonexistent/port"},
       "qd3250: cannot open /nonexistent/port for I/O ports 0x300-0x308 (No such file or "
       "directory); use --card=ioport or --card=sim"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.args, main_prints_ran);
    // front() needs a first element, so each row must have at least one argument.
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, c.error + "\n");
    EXPECT_EQ(o.out, "");
  }
}

TEST(CommandLine, display_options_exist_only_for_the_graphics_program) {
  const Outcome o = run({"--display=none"}, main_prints_ran, text_info());
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "quadpeek: unknown option '--display' (see --help)\n");
}

// Runs in the child, where a failed EXPECT would not reach the parent's test result, so the
// verdict travels back as the exit status.
int main_checks_display_options() {
  const platform::DisplayOptions& d = platform::display_options();
  const platform::TerminalOptions& terminal = d.own.of<platform::TerminalOptions>();
  // For the repeated options these are the later values of the command line below: none after
  // window, 256 after truecolor, blocks after braille. A parser that kept the first value would
  // give status 1.
  const bool ok = d.kind == "none" && d.own.of<platform::PixelScale>().factor == 8 &&
                  d.screenshot_path == "shot.png" && terminal.colours == platform::ColourChoice::Palette256 &&
                  terminal.glyphs == platform::GlyphChoice::Blocks;
  return ok ? 0 : 1;
}

// --devport-path is given although the card chosen in the end is sim: the empty standard error
// shows that an option for another card is accepted without complaint.
TEST(CommandLine, good_options_reach_the_program_and_the_last_of_a_repeat_wins) {
  const Outcome o = run({"--card=ioport", "--card=sim", "--sim-cpr=500", "--devport-path=/x",
                         "--display=window", "--display=none", "--scale=8", "--screenshot=shot.png",
                         "--colors=truecolor", "--colors=256", "--glyphs=braille", "--glyphs=blocks"},
                        main_checks_display_options);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

TEST(CommandLine, help_lists_every_option_and_the_exit_statuses_then_stops) {
  // "--he" checks that an unambiguous abbreviation is accepted. The unknown option after it must
  // not matter, because the help stops the parsing.
  for (const char* help : {"--help", "-h", "--he"}) {
    const Outcome o = run({help, "--bogus"}, main_prints_ran);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    // rfind with start position 0 can match only at the beginning, so this is a prefix test: the
    // result is 0 or npos.
    EXPECT_EQ(o.out.rfind("Usage: qd3250 [OPTION]...\nShows four encoders on a dial.\n", 0), 0u) << o.out;
    // Each text is searched for as a substring, so an entry may be only the start of what the help
    // shows; more values may follow "braille|blocks".
    std::vector<std::string> texts = {"--replay-speed=max|FACTOR",
                                      "--devport-path=DEVICE",
                                      "--trace=FILE",
                                      "--sim-cpr=N",
                                      "--colors=16|256|truecolor",
                                      "--glyphs=braille|blocks",
                                      "--scale=N",
                                      "--screenshot=FILE",
                                      "--resolution=N",
                                      "--base=HEX",
                                      "--count=N",
                                      "--duration=SECONDS",
                                      "-h, --help",
                                      "-V, --version",
                                      "Exit status:",
                                      "  0 ",
                                      "  1      no card was found",
                                      "  2 ",
                                      "  3 ",
                                      "128+N"};
    // The values of the card and display options are added from their tables, so a new value that
    // the help leaves out fails here.
    for (const std::string& value : test::card_values()) texts.push_back("--card=" + value);
    for (const std::string& value : test::display_values()) texts.push_back("--display=" + value);
    for (const std::string& text : texts) EXPECT_NE(o.out.find(text), std::string::npos) << text;
    EXPECT_EQ(o.out.find("ran\n"), std::string::npos);
  }

  const Outcome text = run({"--help"}, main_prints_ran, text_info());
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out.find("--display"), std::string::npos);
  EXPECT_EQ(text.out.find("--resolution"), std::string::npos);
  EXPECT_NE(text.out.find("--format=csv"), std::string::npos);
  // text_info has no text for status 1, so the line for it must be missing and not merely empty.
  EXPECT_EQ(text.out.find("  1 "), std::string::npos);
}

TEST(CommandLine, version_prints_name_version_copyright_and_licence) {
  for (const char* version : {"--version", "-V", "--vers"}) {
    const Outcome o = run({version}, main_prints_ran, text_info());
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out,
              "quadpeek 1.03\n"
              "Copyright (C) 2026 QD3250 tools developers.\n"
              "License: MIT <https://opensource.org/licenses/MIT>.\n"
              "This is free software: you are free to change and redistribute it.\n"
              "There is NO WARRANTY, to the extent permitted by law.\n");
    EXPECT_EQ(o.err, "");
  }
}

// ---- backends -------------------------------------------------------------------------------

TEST(Backend, refused_claim_of_the_initial_base_ends_before_the_program_runs) {
  ProgramInfo info = graphics_info();
  // No --card option is passed, so the test relies on the default card being built by this hook.
  info.sim.make = make_refusing;
  // It differs from the 0x300 seen in the other refusals, so the message proves that this base was
  // the one claimed.
  info.initial_base = 0x310;
  const Outcome o = run({}, main_prints_ran, info);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "qd3250: no access to I/O ports 0x310-0x318 (test)\n");
  EXPECT_EQ(o.out, "");
}

// Status 77 means that the real ports were granted and the program's main was reached. The test is
// then skipped, as there is no refusal to look at.
int main_ran_with_port_access() { return 77; }

TEST(Backend, ioport_on_this_machine_is_refused_with_one_line_naming_the_ports) {
  const Outcome o = run({"--card=ioport"}, main_ran_with_port_access, text_info());
  if (o.status == 77) GTEST_SKIP() << "this machine grants port access";
  EXPECT_EQ(o.status, 2);
  // What to do depends on why: no privilege, or a kernel without the call at all.
  const bool x86_refusal =
      o.err.rfind("quadpeek: no access to I/O ports 0x300-0x308 (ioperm: ", 0) == 0 &&
      (o.err.find("); run as root or with CAP_SYS_RAWIO, or use --card=sim\n") != std::string::npos ||
       o.err.find("(ioperm: Function not implemented); this kernel grants no port access; use "
                  "--card=devport or --card=sim\n") != std::string::npos);
  // On a machine without port instructions the refusal has another text, with no port range in it,
  // so it is compared whole.
  const bool no_instructions =
      o.err == "quadpeek: port I/O instructions are not available on this machine; use --card=sim\n";
  EXPECT_TRUE(x86_refusal || no_instructions) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
}

// Makes exactly the three accesses the trace test expects, with the fake bus answering the read
// with 0x44. The signal comes after the last access, so a complete trace after a signal shows that
// nothing was lost at the abrupt end. Only positive values are raised here.
int main_touches_ports() {
  platform::port_bus().out(0x301, 0x20);
  platform::port_bus().in(0x300);
  platform::port_bus().out(0x308, 0x00);
  if (signal_to_raise > 0) ::raise(signal_to_raise);
  return 0;
}

// The clock the program starts on; a replay's pace runs on top of it.
qd3250::VirtualClock outer_clock;

// Status: how far a one-second delay moved the outer clock, in 10 ms; then the trace's write.
int main_waits_a_second() {
  // The difference is returned in units of 10 ms because an exit status holds only 0 to 255: one
  // second at half speed is 2,000,000,000 ns, which gives 200, while milliseconds would not fit.
  const std::int64_t before = outer_clock.now_ns();
  platform::delay(1000);
  platform::port_bus().out(0x301, 0x20);
  return static_cast<int>((outer_clock.now_ns() - before) / 10'000'000);
}

TEST(Backend, replay_speed_divides_the_waits_and_max_skips_them) {
  const test::TempFile trace("pace.trace");
  // The replay holds a single access, which must match the write main_waits_a_second makes after
  // its delay.
  trace.write("W 0301 20\n");
  qd3250::set_clock(&outer_clock);  // the forked program starts on it
  const struct {
    const char* speed;
    int waited;
  } cases[] = {{"1", 100}, {"2", 50}, {"0.5", 200}, {"max", 0}};
  for (const auto& c : cases) {
    const Outcome o = run({"--card=replay:" + trace.path(), std::string("--replay-speed=") + c.speed},
                          main_waits_a_second, text_info());
    EXPECT_EQ(o.status, c.waited) << c.speed << ": " << o.err;
  }
  // The clock was set in the test runner's own process, so it has to be taken out again before
  // later tests fork from it.
  qd3250::set_clock(nullptr);
}

TEST(Backend, trace_file_is_truncated_and_holds_every_access_at_normal_end_and_on_sigterm) {
  const test::TempFile path_file("trace");
  const std::string& path = path_file.path();
  const char* expected = "W 0301 20\nR 0300 44\nW 0308 00\n";
  // Signal 0 stands for a run that returns from main on its own.
  for (int sig : {0, SIGTERM, SIGPIPE}) {
    SCOPED_TRACE(sig);
    // The stream is a temporary that closes at the end of this statement, so the old contents are
    // in the file before the child opens it. They are longer than the three access lines, so a
    // file overwritten without truncation would keep a visible tail.
    std::ofstream(path) << "old contents that are longer than the new trace, to be truncated\n";
    signal_to_raise = sig;
    const Outcome o = run({"--trace=" + path}, main_touches_ports);
    signal_to_raise = 0;
    EXPECT_EQ(o.status, sig == 0 ? 0 : 128 + sig);
    const std::string text = read_file(path);
    EXPECT_EQ(test::port_lines(text), expected);
    // The session's header first; its end only where the program ended on its own.
    EXPECT_EQ(text.rfind("H program qd3250\nH version ", 0), 0u) << text;
    // Both sides are compared so that the check works in two directions: the end line "E 0" must
    // be there after a normal end and must be absent after a signal.
    EXPECT_EQ(text.ends_with("W 0308 00\nE 0\n"), sig == 0) << text;
  }
}

// What shaped the session is in the header; the outputs' names and how the card was reached
// (the backend line names it) are not, whichever table declared the option.
TEST(Backend, trace_header_holds_what_shaped_the_session_and_not_the_files_or_the_way_to_the_card) {
  const test::TempDir dir("header");
  const std::string trace = dir.path + "/t.trace";
  // The command line mixes options of both kinds. --card, --devport-path, --trace, --log and
  // --screenshot must be absent from the header, while --fb must be kept although its value is a
  // path.
  const Outcome o = run({"--card=sim", "--devport-path=/x", "--trace=" + trace, "--display=none", "--scale=2",
                         "--colors=256", "--fb=/dev/fb1", "--sim-cpr=500", "--log=" + dir.path + "/l.csv",
                         "--screenshot=" + dir.path + "/s.png", "--count=1"},
                        main_touches_ports);
  ASSERT_EQ(o.status, 0) << o.err;
  std::string options;
  std::istringstream lines(read_file(trace));
  for (std::string line; std::getline(lines, line);) {
    // "H option " is 9 characters long, so "H option --scale=2" adds "--scale=2 ". Joining the
    // lines in file order makes the comparison below check their order as well.
    if (line.starts_with("H option ")) options += line.substr(9) + " ";
  }
  EXPECT_EQ(options, "--display=none --scale=2 --colors=256 --fb=/dev/fb1 --sim-cpr=500 --count=1 ");
}

// ---- how the program ends -------------------------------------------------------------------

int main_exits_no_card() {
  // The cleanup is registered before the throw; in the other order it would never be registered
  // and the marker file would stay missing.
  qd3250::detail::add_cleanup(write_marker);
  // The text of a ProgramExit is printed as it stands, so it carries the program's name itself.
  // For the other exceptions below the expected output shows the name added in front.
  throw platform::ProgramExit(1, "qd3250: no card");
}
int main_exits_quietly() {
  qd3250::detail::add_cleanup(write_marker);
  // An empty message prints nothing at all, not even a line break.
  throw platform::ProgramExit(0, "");
}
int main_backend_error() {
  qd3250::detail::add_cleanup(write_marker);
  throw qd3250::BackendError("no access to I/O ports 0x310-0x318 (ioperm: denied)");
}
int main_other_error() {
  qd3250::detail::add_cleanup(write_marker);
  throw std::runtime_error("cannot write shot.png");
}
int main_returns_7() {
  qd3250::detail::add_cleanup(write_marker);
  return 7;
}

TEST(Ending, every_way_out_runs_the_cleanups_and_gives_its_status_and_line) {
  struct Case {
    int (*program_main)();
    int status;
    const char* err;
  };
  const Case cases[] = {
      {main_returns_7, 7, ""},
      {main_exits_no_card, 1, "qd3250: no card\n"},
      {main_exits_quietly, 0, ""},
      {main_backend_error, 2, "qd3250: no access to I/O ports 0x310-0x318 (ioperm: denied)\n"},
      {main_other_error, 2, "qd3250: cannot write shot.png\n"},
  };
  const test::TempFile marker_file("marker");
  const std::string& marker = marker_file.path();
  // A fixed array, filled before the fork, lets write_marker find its path without allocating
  // memory.
  std::snprintf(marker_path, sizeof marker_path, "%s", marker.c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ::unlink(marker_path);
    const Outcome o = run({}, c.program_main);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.err);
    // The marker is removed before each run, so exactly one line means that this run called the
    // cleanup, and called it once.
    EXPECT_EQ(read_file(marker), "cleanup\n");
  }
}

// Writes to the same descriptor as the final message, so the captured text shows which of the two
// came first. There is no line break, so the message must follow directly.
void restore_terminal_to_stderr() {
  if (::write(2, "[restored]", 10) < 0) {
  }
}
int main_exits_with_terminal_cleanup() {
  qd3250::detail::add_cleanup(restore_terminal_to_stderr);
  throw platform::ProgramExit(1, "qd3250: no card");
}

TEST(Ending, the_message_comes_after_the_cleanups_so_it_lands_on_the_restored_terminal) {
  const Outcome o = run({}, main_exits_with_terminal_cleanup);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "[restored]qd3250: no card\n");
}

int main_raises() {
  qd3250::detail::add_cleanup(write_marker);
  ::raise(signal_to_raise < 0 ? -signal_to_raise : signal_to_raise);
  // Reached only if the signal did not end the process, so status 5 means that it was ignored.
  return 5;
}

TEST(Ending, a_signal_runs_the_cleanups_once_and_ends_with_128_plus_n_quietly) {
  const test::TempFile marker_file("signal_marker");
  const std::string& marker = marker_file.path();
  std::snprintf(marker_path, sizeof marker_path, "%s", marker.c_str());
  // The list has requests to end as well as SIGSEGV and SIGABRT, which normally report a fault in
  // the program; all must take the same quiet way out. SIGINT (2), for example, must give 130.
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT, SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(sig);
    ::unlink(marker_path);
    signal_to_raise = sig;
    const Outcome o = run({}, main_raises);
    signal_to_raise = 0;
    EXPECT_EQ(o.status, 128 + sig);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(read_file(marker), "cleanup\n");
  }
}

// The child starts with SIGHUP ignored. Had run_program put its own handler in place regardless,
// the status would be 129 and not the 5 that main_raises returns after surviving the signal.
TEST(Ending, hangup_ignored_by_nohup_stays_ignored) {
  signal_to_raise = -SIGHUP;
  const Outcome o = run({}, main_raises);
  signal_to_raise = 0;
  EXPECT_EQ(o.status, 5);
}

// ---- signal dispositions given back -----------------------------------------------------------

void caller_handler(int) {}
void caller_info_handler(int, siginfo_t*, void*) {}

// Every signal's handler, flags and handler mask, and the blocked set: what run_program must
// leave as the caller had them.
struct SignalState {
  // Indexed by signal number, so entry 0 is unused. The zero start matters for numbers the C
  // library refuses: their entries stay zero in both snapshots and compare equal.
  struct sigaction action[NSIG] {};
  sigset_t blocked{};
};

SignalState signal_state() {
  SignalState s;
  // A null new action only asks for the current one and changes nothing; the null set in the call
  // below does the same for the blocked signals.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, nullptr, &s.action[sig]);
  pthread_sigmask(SIG_BLOCK, nullptr, &s.blocked);
  return s;
}

// The C library marks every disposition it sets with the kernel's SA_RESTORER; one never set
// since exec lacks it. Not a difference the caller could see.
constexpr int C_LIBRARY_FLAG = 0x04000000;

// The first signal whose disposition differs (-1: the blocked set), or 0.
int first_difference(const SignalState& a, const SignalState& b) {
  for (int sig = 1; sig < NSIG; ++sig) {
    const struct sigaction& x = a.action[sig];
    const struct sigaction& y = b.action[sig];
    // On Linux the two kinds of handler share storage, so comparing sa_handler covers sa_sigaction
    // too. The exclusive or leaves the flag bits that differ: 0x04000000 against 0 leaves just the
    // library's bit, which the mask removes, so the two count as equal.
    if (x.sa_handler != y.sa_handler || ((x.sa_flags ^ y.sa_flags) & ~C_LIBRARY_FLAG) != 0) return sig;
    // The sets are compared signal by signal, as sigset_t is opaque and may hold bits that stand
    // for no signal.
    for (int m = 1; m < NSIG; ++m) {
      if (sigismember(&x.sa_mask, m) != sigismember(&y.sa_mask, m)) return sig;
    }
  }
  for (int m = 1; m < NSIG; ++m) {
    if (sigismember(&a.blocked, m) != sigismember(&b.blocked, m)) return -1;
  }
  return 0;
}

// The kernel's own view: which signals are blocked, ignored and caught. It also sees 32 and
// 33, which the C library's calls hide.
std::string kernel_signal_state() {
  std::istringstream status(test::read_file("/proc/self/status"));
  std::string state;
  for (std::string line; std::getline(status, line);) {
    // These lines hold the masks as text, which is enough here: the two states are only compared
    // for equality, and no bit is decoded.
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:") || line.starts_with("SigCgt:"))
      state += line + '\n';
  }
  return state;
}

TEST(Signals, run_program_gives_back_every_disposition_it_found) {
  // Forks by itself and does not use run, because the dispositions must be read in the same
  // process after run_program has returned. The fork keeps the handlers set here out of the test
  // runner.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    // A caller's own mixture: handlers of both kinds, ignored signals the program keeps
    // ignored (SIGHUP) and ones it handles all the same (SIGTERM), a stop and a continue
    // handler, a real-time signal, and a blocked signal; 32 and 33 as the C library left them.
    struct sigaction own {};
    own.sa_handler = caller_handler;
    own.sa_flags = SA_RESTART;
    // A non-empty handler mask, so that restoring a handler without its mask is noticed.
    sigaddset(&own.sa_mask, SIGUSR2);
    struct sigaction info {};
    info.sa_sigaction = caller_info_handler;
    info.sa_flags = SA_SIGINFO;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGINT, SIGTSTP, SIGCONT, SIGRTMIN + 2}) sigaction(sig, &own, nullptr);
    sigaction(SIGUSR1, &info, nullptr);
    for (int sig : {SIGTERM, SIGHUP, SIGALRM}) sigaction(sig, &ignore, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    // Both snapshots are taken after the mixture is in place and before the call, so they describe
    // what the caller had.
    const SignalState before = signal_state();
    const std::string kernel_before = kernel_signal_state();
    char name[] = "quadpeek";
    char* argv[] = {name, nullptr};
    platform::run_program(1, argv, text_info(), main_prints_ran);
    const int difference = first_difference(before, signal_state());
    // Checked only when the C library's view agrees, so that a difference that can be tied to one
    // signal is reported by its number. The codes 100 and 101 lie above the Linux signal numbers,
    // which end at 64, so no result is ambiguous.
    if (difference == 0 && kernel_signal_state() != kernel_before) ::_exit(101);
    ::_exit(difference == 0 ? 0 : difference < 0 ? 100 : difference);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status, so the decoding below is valid only after this
  // check.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "not given back: signal " << WEXITSTATUS(status)
                                    << " (100: the blocked set; 101: the kernel's view, 32 and 33)";
}

// ---- cleanups -------------------------------------------------------------------------------

std::string cleanup_log;
void cleanup_a() { cleanup_log += 'a'; }
void cleanup_b() { cleanup_log += 'b'; }
void cleanup_c() { cleanup_log += 'c'; }

// The registrations a, b, a, c count as a, b, c and run backwards as "cba". Had the repeat been
// added as well the log would read "caba", and had it moved the first entry, "cab". The second run
// adds nothing because the first emptied the list.
TEST(Cleanups, run_in_reverse_order_once_and_a_repeat_registration_is_ignored) {
  cleanup_log.clear();
  qd3250::detail::add_cleanup(cleanup_a);
  qd3250::detail::add_cleanup(cleanup_b);
  qd3250::detail::add_cleanup(cleanup_a);
  qd3250::detail::add_cleanup(cleanup_c);
  qd3250::detail::run_cleanups();
  qd3250::detail::run_cleanups();
  EXPECT_EQ(cleanup_log, "cba");
  qd3250::detail::add_cleanup(cleanup_a);  // registering again after the run is allowed
  qd3250::detail::run_cleanups();
  EXPECT_EQ(cleanup_log, "cbaa");
}

TEST(SimOptions, hooks_fill_the_process_config_and_build_a_card_from_it) {
  // The hooks write to a configuration shared by the whole process, so a copy is kept and put back
  // at the end for the tests that follow.
  const qd3250::sim::Config saved = platform::simulated_card_config();
  const platform::SimulatedCardHooks hooks = platform::simulated_card_hooks();
  std::string error;
  ASSERT_TRUE(hooks.parse_option("--sim-address=0x3A0", error));
  ASSERT_TRUE(hooks.parse_option("--sim-bad-byte=1:1", error));
  // The declared options are the ones the parser takes, their defaults among the good values.
  for (const platform::SimulatedCardOption& option : hooks.options) {
    // An empty default means that the option has none to try.
    if (option.default_value[0] == '\0') continue;
    // The defaults are parsed into a scratch object; parsing them through the hooks would
    // overwrite the address and the bad byte set above.
    qd3250::sim::Config scratch;
    EXPECT_TRUE(qd3250::sim::parse_option(std::string("--") + option.name + "=" + option.default_value,
                                          scratch, error))
        << option.name << ": " << error;
  }
  // Declared before the bus built on it, so it is destroyed after the bus.
  qd3250::VirtualClock clock;
  const std::unique_ptr<qd3250::PortBus> bus = hooks.make(clock);
  platform::set_port_bus(bus.get());
  // Must equal the address given to --sim-address above, as that is where the simulated card was
  // placed.
  platform::base = 0x3A0;
  EXPECT_EQ(platform::check_counter(1), 1);
  // The global holds a plain pointer while bus owns the object, so it is cleared before bus goes
  // out of scope and the pointer would dangle.
  platform::set_port_bus(nullptr);
  platform::base = platform::DEFAULT_BASE;
  platform::simulated_card_config() = saved;
}

}  // namespace
