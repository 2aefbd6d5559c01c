// SPDX-License-Identifier: MIT
// Every command the README shows, run as it is written there, from a folder where build/ is
// this build tree: each code block of the README has its case below, and a block without one
// (or a case without its block) fails. The blocks are read from the README itself.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pty_terminal.h"
#include "support/temp_file.h"

using test::PipedProcess;
using test::PtyTerminal;

namespace {

// The README's indented code blocks, each as its lines without the indent; blank lines inside
// a block are kept, trailing ones dropped.
std::vector<std::vector<std::string>> readme_blocks() {
  // The path is joined from string literals when the test is compiled. If the file cannot be
  // opened, getline fails at once, no block is found, and every entry of CASES is then reported as
  // having no README block.
  std::ifstream in(QD_SOURCE_DIR "/README.md");
  std::vector<std::vector<std::string>> blocks;
  std::vector<std::string> block;
  // Starts true so that an indented first line of the README can open a block, as if a blank line
  // stood before it.
  bool after_blank = true;
  auto close = [&] {
    while (!block.empty() && block.back().empty()) block.pop_back();
    // An empty block is never stored, so callers may take front() of each one without checking.
    if (!block.empty()) blocks.push_back(block);
    block.clear();
  };
  for (std::string line; std::getline(in, line);) {
    const bool indented = line.rfind("    ", 0) == 0;
    // Indentation opens a block only after a blank line, as in Markdown: an indented line directly
    // under a paragraph continues that paragraph. Once a block is open, further indented lines
    // join it.
    if (indented && (after_blank || !block.empty())) {
      block.push_back(line.substr(4));
    } else if (line.empty() && !block.empty()) {
      // Whether this blank is inside the block or trails it depends on the lines that follow, so
      // it is kept here and close() drops it if nothing indented comes after.
      block.push_back("");
    } else {
      close();
    }
    after_blank = line.empty();
  }
  // A block that runs to the end of the file has no later unindented line to close it.
  close();
  return blocks;
}

// The block that starts with `first`.
std::vector<std::string> block(const std::string& first) {
  for (const auto& b : readme_blocks()) {
    if (b.front() == first) return b;
  }
  ADD_FAILURE() << "the README has no block that starts with: " << first;
  return {first};
}

// How each block is checked; the runs are the tests below.
const std::map<std::string, std::string> CASES = {
    {"bash scripts/setup.sh && build/bin/qd3250", "the program part run; the setup is this build"},
    {"bash scripts/setup.sh --tests && bash scripts/test.sh", "what .ci/run runs, which runs this test"},
    {"bash scripts/setup.sh --tests && bash scripts/deb.sh", "run by the package test, as written"},
    {"build/bin/qd3250", "in a terminal: a resolution, the dial, a quit key"},
    {"build/bin/quadpeek", "in a terminal: the address typed as shown"},
    {"build/bin/qd3250 --display=none --resolution=1000 --duration=12 --log=shaft.csv", "run"},
    {"build/bin/3250 --trace=3250.trace --count=2 --sim-rpm=0,0,0,0 > /dev/null", "run, output compared"},
    {"sudo build/bin/qd3250 --card=ioport        # x86 port instructions, exactly the nine ports",
     "real ports: run inside the virtual PC by vm_test, never on this machine"},
    {"build/bin/qdscan -y --sim-address=310 --sim-bad-byte=3:1", "run"},
    {"c++ -std=c++20 examples/read_counter.cpp $(pkg-config --cflags --libs qd3250card)",
     "run by the install and package tests against the installed library"},
    {"import qd3250", "run by python3 where the module is built"},
};

// Blocks and cases are matched by the block's first line alone, character for character. Editing
// that line in the README means editing its key in CASES and the block() call that looks it up.
TEST(Readme, every_code_block_has_its_case_and_every_case_its_block) {
  std::vector<std::string> firsts;
  for (const auto& b : readme_blocks()) {
    firsts.push_back(b.front());
    EXPECT_TRUE(CASES.count(b.front())) << "a README block without a case here: " << b.front();
  }
  for (const auto& [first, how] : CASES) {
    EXPECT_NE(std::find(firsts.begin(), firsts.end(), first), firsts.end())
        << "no README block for: " << first;
  }
}

// A folder of its own whose build/ is this build tree, as the README's commands expect.
class ReadmeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no command runs without the
    // folder and its link.
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(::symlink(QD_BUILD_DIR, (dir.path + "/build").c_str()), 0);
  }
  // The command goes through a shell, so redirections and comments in the README's text work as
  // written. The timeout has to stay above the longest command, which asks for 12 seconds.
  test::PipedResult run(const std::string& command, test::Millis timeout = test::Millis{30'000}) {
    return test::run_piped({"/bin/sh", "-c", "cd '" + dir.path + "' && " + command},
                           PipedProcess::Input::file("/dev/null"), timeout, {"DISPLAY", "WAYLAND_DISPLAY"});
  }
  // With exec the program replaces the shell, so the exit status seen is its own. This suits a
  // single program with its arguments, not a chain joined by &&. The 30 rows leave room for row
  // 25, where the dial's text is looked for.
  std::unique_ptr<PtyTerminal> in_terminal(const std::string& command) {
    return std::make_unique<PtyTerminal>(
        std::vector<std::string>{"/bin/sh", "-c", "cd '" + dir.path + "' && exec " + command}, 30, 80,
        test::EnvChanges{"DISPLAY", "WAYLAND_DISPLAY"});
  }
  std::string file(const std::string& name) { return test::read_file(dir.path + "/" + name); }

  // GoogleTest builds a new fixture for each test, so tests share no files, while the runs within
  // one test do: a later command can read what an earlier one wrote.
  const test::TempDir dir{"readme"};
};

// A final newline adds no empty line, but a leading one does: "\na\n" gives "" and "a".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// qd3250 as a newcomer first meets it: the resolution, the dial in the terminal, a quit key.
void expect_a_first_run(PtyTerminal& t) {
  ASSERT_TRUE(t.wait_for_text(3, "Enter resolution of encoders (CPR):")) << t.screen();
  t.type("1000\r");
  // Waits for the dial itself before typing, so that the q reaches it and not the resolution
  // prompt.
  ASSERT_TRUE(t.wait_until([&] {
    return t.alternate_screen() && t.row(25).find("RPM") != std::string::npos;
  })) << t.screen();
  t.type("q");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status(), 0);
}

TEST_F(ReadmeCommand, the_first_command_runs_qd3250_after_the_setup) {
  const std::vector<std::string> b = block("bash scripts/setup.sh && build/bin/qd3250");
  const std::string setup = "bash scripts/setup.sh && ";
  expect_a_first_run(*in_terminal(b.front().substr(setup.size())));
}

TEST_F(ReadmeCommand, the_test_command_is_what_ci_runs) {
  const std::vector<std::string> b = block("bash scripts/setup.sh --tests && bash scripts/test.sh");
  const std::vector<std::string> ci = lines_of(test::read_file(QD_SOURCE_DIR "/.ci/run"));
  // Needs a whole line of the script equal to the command; indentation or an added option would
  // fail it.
  EXPECT_NE(std::find(ci.begin(), ci.end(), b.front()), ci.end())
      << ".ci/run does not run the README's test command";
}

TEST_F(ReadmeCommand, qd3250_shows_its_dial_in_the_terminal) {
  expect_a_first_run(*in_terminal(block("build/bin/qd3250").front()));
}

TEST_F(ReadmeCommand, quadpeek_takes_the_address_as_the_readme_shows_it_typed) {
  const std::vector<std::string> b = block("build/bin/quadpeek");
  ASSERT_EQ(b.size(), 2u);
  // The README line is split after its last space: "Address: 300" would give the prompt "Address:
  // " and the typed text "300".
  const std::string prompt = b[1].substr(0, b[1].rfind(' ') + 1);
  const std::string typed = b[1].substr(prompt.size());
  auto t = in_terminal(b[0]);
  // The prompt keeps its final space, so one is added to the row before they are compared.
  ASSERT_TRUE(t->wait_until([&] { return t->row(3) + " " == prompt; })) << t->screen();
  t->type(typed + "\r");
  ASSERT_TRUE(t->wait_for_text(0, "pos4 =")) << t->screen();
  EXPECT_EQ(t->row(3), b[1]);
  t->type("x");
  const auto status = t->wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status(), 0);
}

TEST_F(ReadmeCommand, the_commands_without_typing_log_print_and_write_csv) {
  const std::vector<std::string> b =
      block("build/bin/qd3250 --display=none --resolution=1000 --duration=12 --log=shaft.csv");
  ASSERT_EQ(b.size(), 3u);
  for (const std::string& command : b) {
    SCOPED_TRACE(command);
    const test::PipedResult r = run(command);
    EXPECT_EQ(r.status.status(), 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  const std::vector<std::string> log = lines_of(file("shaft.csv"));
  ASSERT_GT(log.size(), 100u) << "12 seconds at 18.2 readings a second";
  EXPECT_EQ(log.front().substr(0, 20), "seconds,utc,multipli");
  // stod stops at the first comma, so this reads the seconds column of the last row.
  EXPECT_GT(std::stod(log.back()), 11.0);

  // Run a second time because the loop above kept no output.
  const test::PipedResult peek = run(b[1]);
  const std::vector<std::string> lines = lines_of(peek.out);
  ASSERT_EQ(lines.size(), 6u) << peek.out;  // the line break before each of five snapshots
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, 6), "pos1 =");
    EXPECT_EQ(lines[i].find("FFFFFF"), std::string::npos) << "the simulated card answers at 310";
  }

  const std::vector<std::string> csv = lines_of(file("counter1.csv"));
  ASSERT_GT(csv.size(), 50u) << "a second of samples 0.01 s apart";
  EXPECT_EQ(csv.front(), "sample,seconds,count1,hex1");
}

TEST_F(ReadmeCommand, qdtrace_prints_what_the_readme_shows) {
  const std::vector<std::string> b =
      block("build/bin/3250 --trace=3250.trace --count=2 --sim-rpm=0,0,0,0 > /dev/null");
  // Two commands, the blank line and at least one line of expected output.
  ASSERT_GT(b.size(), 3u);
  ASSERT_EQ(b[2], "") << "the two commands, a blank line, then what the second prints";
  // The sampler goes first: it writes the 3250.trace that the second command decodes.
  const test::PipedResult sampler = run(b[0]);
  EXPECT_EQ(sampler.status.status(), 0) << sampler.err;
  const test::PipedResult decoded = run(b[1]);
  EXPECT_EQ(decoded.status.status(), 0) << decoded.err;
  // The session's start is the run's own time: the README shows one such time.
  const auto without_start = [](std::vector<std::string> lines) {
    // The lines are taken by value and both sides get the same replacement, so only the time is
    // ignored; a missing or misplaced start line still fails.
    for (std::string& line : lines) {
      if (line.rfind("session  start ", 0) == 0) line = "session  start (the run's time)";
    }
    return lines;
  };
  EXPECT_EQ(without_start(lines_of(decoded.out)),
            without_start(std::vector<std::string>(b.begin() + 3, b.end())));
}

TEST_F(ReadmeCommand, qdscan_finds_the_faulty_simulated_card) {
  const test::PipedResult r = run(block("build/bin/qdscan -y --sim-address=310 --sim-bad-byte=3:1").front());
  EXPECT_EQ(r.status.status(), 0) << r.err;
  // The leading newline ties the match to the start of a line. Counters are two ports apart, so
  // counter 3 of a card at 0x310 is at 0x310 + 2 * 2 = 0x314.
  EXPECT_NE(r.out.find("\n 310  ok  ok  --  ok  a faulty card: counter 3 fails at 314 (1 byte wrong)\n"),
            std::string::npos)
      << r.out;
}

TEST_F(ReadmeCommand, the_python_example_reads_the_simulated_card) {
  const std::vector<std::string> b = block("import qd3250");
  // Checked after block(), so the README must have the example even where the test is then
  // skipped.
  if (::access(QD_BUILD_DIR "/python", F_OK) != 0) GTEST_SKIP() << "a build without the Python module";
  std::string program;
  // Only the block's own four spaces were removed, so Python's indentation inside it survives.
  for (const std::string& line : b) program += line + "\n";
  const test::PipedResult r =
      test::run_piped({"/usr/bin/python3", "-c", program}, PipedProcess::Input::file("/dev/null"),
                      test::DEFAULT_TIMEOUT, {"PYTHONPATH=" QD_BUILD_DIR "/python"});
  EXPECT_EQ(r.status.status(), 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  // Digits only: a minus sign, a hex letter or a space would fail.
  EXPECT_EQ(lines[0].find_first_not_of("0123456789"), std::string::npos) << "a count: " << lines[0];
}

}  // namespace
