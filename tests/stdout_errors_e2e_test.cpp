// SPDX-License-Identifier: MIT
// The built programs when standard output fails under them: a full device, a full disk, a
// terminal that hangs up while SIGHUP is ignored. Each run ends by itself, at once, with one
// line naming the error and status 2, where it used to carry on and end 0 with the output
// lost. A broken pipe still ends a program quietly, as SIGPIPE does.
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pty_terminal.h"
#include "support/small_file_system.h"
#include "support/temp_file.h"

namespace {

using test::bin;
using test::Millis;
using test::PipedProcess;
using test::PtyTerminal;

struct Invocation {
  const char* name;
  std::vector<std::string> argv;  // the program's name, then its options
};

// None of them is bounded: standard input ends at once, so no key is ever waiting, and only
// the failure can end the run.
const std::vector<Invocation> UNBOUNDED = {
    {"3250", {"3250"}},
    {"3250", {"3250", "--format=csv"}},
    {"quadpeek", {"quadpeek", "--base=300"}},
    // The prompt it answered was never shown: the message has no line to end first.
    {"quadpeek", {"quadpeek", "--base=300", "--format=csv"}},
    {"qd3250", {"qd3250", "--display=none", "--resolution=1000"}},
};

std::string failure_line(const Invocation& r, const std::string& reason) {
  return r.name + std::string(": cannot write standard output (") + reason + ")\n";
}

std::string described(const Invocation& r) {
  std::string text;
  for (const std::string& arg : r.argv) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// `r` with standard output on `path`, standard input at its end; its status and standard error.
test::PipedResult run_into(const Invocation& r, const std::string& path) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"$QD_OUT\"", bin(r.argv[0])};
  argv.insert(argv.end(), r.argv.begin() + 1, r.argv.end());
  return test::run_piped(argv, PipedProcess::Input::file("/dev/null"), Millis{10'000}, {"QD_OUT=" + path});
}

TEST(StandardOutput, a_full_device_ends_every_program_at_once_with_one_line_and_status_2) {
  for (const Invocation& r : UNBOUNDED) {
    SCOPED_TRACE(described(r));
    const test::PipedResult result = run_into(r, "/dev/full");
    EXPECT_EQ(result.status.status(), 2) << "a status of 137 is the timeout's kill";
    EXPECT_EQ(result.err, failure_line(r, "No space left on device"));
  }
  // What the programs print before they run, too.
  for (const char* option : {"--help", "--version"}) {
    const Invocation r{"3250", {"3250", option}};
    SCOPED_TRACE(option);
    const test::PipedResult result = run_into(r, "/dev/full");
    EXPECT_EQ(result.status.status(), 2);
    EXPECT_EQ(result.err, failure_line(r, "No space left on device"));
  }
}

TEST(StandardOutput, a_disk_that_fills_ends_the_sampler_with_what_fitted_written) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  constexpr std::size_t DISK = 64 * 1024;
  for (const Invocation& r : {UNBOUNDED[0], UNBOUNDED[2]}) {
    SCOPED_TRACE(described(r));
    const test::SmallFileSystem disk("64k");
    ASSERT_TRUE(disk.mounted());
    const std::string out = disk.dir() + "/samples.txt";
    const test::PipedResult result = run_into(r, out);
    EXPECT_EQ(result.status.status(), 2);
    EXPECT_EQ(result.err, failure_line(r, "No space left on device"));
    const std::string kept = test::read_file(out);
    EXPECT_GT(kept.size(), DISK / 2);
    EXPECT_LE(kept.size(), DISK);
  }
}

TEST(StandardOutput, a_terminal_that_hangs_up_under_a_program_ignoring_sighup_ends_it_with_status_2) {
  const std::vector<Invocation> runs = {
      UNBOUNDED[0],
      UNBOUNDED[2],
      {"qd3250", {"qd3250", "--display=terminal", "--resolution=1000"}},  // the dial's passes
  };
  for (const Invocation& r : runs) {
    SCOPED_TRACE(described(r));
    const test::TempFile err("err");
    // As nohup leaves it; standard error apart, since the terminal takes nothing any more.
    std::vector<std::string> argv = {"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\" 2>\"$QD_ERR\"",
                                     bin(r.argv[0])};
    argv.insert(argv.end(), r.argv.begin() + 1, r.argv.end());
    PtyTerminal t(argv, 30, 80, {"QD_ERR=" + err.path()});
    ASSERT_TRUE(t.wait_until([&] { return t.output().size() > 4096; })) << t.screen();
    t.hang_up();
    const auto status = t.wait_exit();
    ASSERT_TRUE(status.has_value()) << "still running after the hang-up";
    EXPECT_EQ(status->status(), 2);
    EXPECT_EQ(test::read_file(err.path()), failure_line(r, "Input/output error"));
  }
}

TEST(StandardOutput, a_broken_pipe_still_ends_a_sampler_quietly_with_141) {
  for (const Invocation& r : {UNBOUNDED[0], UNBOUNDED[1], UNBOUNDED[2], UNBOUNDED[3]}) {
    SCOPED_TRACE(described(r));
    std::vector<std::string> argv = {bin(r.argv[0])};
    argv.insert(argv.end(), r.argv.begin() + 1, r.argv.end());
    PipedProcess p(argv, PipedProcess::Input::file("/dev/null"));
    ASSERT_TRUE(p.wait_until([&] { return p.out().size() > 4096; })) << p.err();
    p.close_stdout();
    const auto status = p.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->status(), 128 + SIGPIPE);
    EXPECT_EQ(p.err(), "");
  }
}

}  // namespace
