// SPDX-License-Identifier: MIT
// The built programs under bad conditions: signals in every phase (the prompt, the sampling
// loop, the dial), closed standard descriptors, a stop and a continue in the background, a
// trace that cannot be written or is never read, a non-blocking pipe, long lines, odd
// arguments, sudo, a lost X server and two display details. Each ends with the documented
// status and leaves the terminal exactly as it found it.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <qd3250/trace.h>

#include "support/entry_tables.h"
#include "support/port_device.h"
#include "support/pty_terminal.h"
#include "support/setup_traffic.h"
#include "support/temp_file.h"
#include "support/x_server.h"

namespace {

using test::bin;
using test::Millis;
using test::PipedProcess;
using test::PtyTerminal;
using test::TempFile;

using test::read_file;

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A trace holds whole "W 0301 20" / "R 0300 44" / "K 71" lines only, and at least one where
// the card was reached.
::testing::AssertionResult trace_complete(const std::string& path, bool card_reached) {
  const std::string text = read_file(path);
  if (text.empty()) return ::testing::AssertionFailure() << "empty trace: not even its header";
  if (text.back() != '\n')
    return ::testing::AssertionFailure() << "trace cut mid-line (" << text.size() << " bytes)";
  bool accesses = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::optional<qd3250::TraceLine> line =
        qd3250::parse_trace_line(std::string_view(text).substr(at, end - at));
    if (!line)
      return ::testing::AssertionFailure() << "bad line at byte " << at << ": " << text.substr(at, end - at);
    accesses = accesses || line->kind == 'R' || line->kind == 'W';
    at = end + 1;
  }
  if (accesses != card_reached) return ::testing::AssertionFailure() << "port accesses: " << accesses;
  return ::testing::AssertionSuccess();
}

// The settings a fresh terminal of the harness starts with.
termios fresh_settings() {
  PtyTerminal t({"true"});
  t.wait_exit();
  return t.settings();
}

::testing::AssertionResult same_settings(const termios& a, const termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag || a.c_lflag != b.c_lflag ||
      std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0)
    return ::testing::AssertionFailure()
           << "terminal settings differ (lflag " << std::hex << a.c_lflag << " against " << b.c_lflag << ")";
  return ::testing::AssertionSuccess();
}

// ---- signals in every phase ----

enum class Phase { Qd3250Prompt, Qd3250Dial, QuadpeekPrompt, QuadpeekSampling, Sampler3250 };

const char* phase_name(Phase p) {
  switch (p) {
    case Phase::Qd3250Prompt:
      return "qd3250_prompt";
    case Phase::Qd3250Dial:
      return "qd3250_dial";
    case Phase::QuadpeekPrompt:
      return "quadpeek_prompt";
    case Phase::QuadpeekSampling:
      return "quadpeek_sampling";
    case Phase::Sampler3250:
      return "sampler3250";
  }
  return "?";
}

struct SignalCase {
  Phase phase;
  int sig;
};

std::string signal_name(int sig) {
  const char* name = sigabbrev_np(sig);
  return name != nullptr ? name : "RT" + std::to_string(sig);
}

std::string case_name(const ::testing::TestParamInfo<SignalCase>& info) {
  return std::string(phase_name(info.param.phase)) + "_" + signal_name(info.param.sig);
}

class SignalInPhase : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalInPhase, ends_with_128_plus_n_and_leaves_terminal_screen_cursor_and_trace_whole) {
  const SignalCase c = GetParam();
  const termios before = fresh_settings();
  const TempFile trace_file(std::string("trace_") + phase_name(c.phase) + signal_name(c.sig));
  const std::string& trace = trace_file.path();
  const std::string trace_option = "--trace=" + trace;
  const bool qd = c.phase == Phase::Qd3250Prompt || c.phase == Phase::Qd3250Dial;
  const bool quadpeek = c.phase == Phase::QuadpeekPrompt || c.phase == Phase::QuadpeekSampling;
  std::vector<std::string> argv = {bin(qd ? "qd3250" : quadpeek ? "quadpeek" : "3250"), trace_option};
  if (qd) {
    argv.push_back("--display=terminal");
    // The shafts stand still through the presence check, which a loaded machine can otherwise
    // stretch across a count, and turn from half a second on, while the dial is drawing.
    for (int k = 1; k <= 4; ++k) {
      argv.push_back("--sim-motion=" + std::to_string(k) + ":step:0:" + std::to_string(6 * k) + ":0.5");
    }
  }
  PtyTerminal t(argv, 30, 80);
  switch (c.phase) {
    case Phase::Qd3250Prompt:
      ASSERT_TRUE(t.wait_for_text(3, "Enter resolution")) << t.screen();
      t.type("12");  // half an answer in the line editor
      t.pump_for(Millis{50});
      break;
    case Phase::Qd3250Dial:
      ASSERT_TRUE(t.wait_for_text(3, "Enter resolution")) << t.screen();
      t.type("1000\r");
      ASSERT_TRUE(t.wait_until([&] {
        return t.alternate_screen() && t.row(25).find("RPM") != std::string::npos;
      })) << t.screen();
      t.pump_for(Millis{500});  // until the needles move
      break;
    case Phase::QuadpeekPrompt:
      ASSERT_TRUE(t.wait_for_text(3, "Enter address")) << t.screen();
      break;
    case Phase::QuadpeekSampling:
      ASSERT_TRUE(t.wait_for_text(3, "Enter address")) << t.screen();
      t.type("300\r");
      ASSERT_TRUE(t.wait_for_text(0, "pos4 =")) << t.screen();
      break;
    case Phase::Sampler3250:
      ASSERT_TRUE(t.wait_for_text(0, " position =")) << t.screen();
      break;
  }
  t.send_signal(c.sig);
  const auto status = t.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status(), 128 + c.sig);
  EXPECT_TRUE(same_settings(t.settings(), before));
  EXPECT_TRUE(t.cursor_visible());
  EXPECT_FALSE(t.alternate_screen());
  // At the prompts nothing has reached the card yet.
  EXPECT_TRUE(trace_complete(trace, c.phase != Phase::Qd3250Prompt && c.phase != Phase::QuadpeekPrompt));
}

std::vector<SignalCase> signal_cases() {
  std::vector<SignalCase> cases;
  for (Phase p : {Phase::Qd3250Prompt, Phase::Qd3250Dial, Phase::QuadpeekPrompt, Phase::QuadpeekSampling,
                  Phase::Sampler3250}) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) cases.push_back({p, sig});
  }
  // Every other signal whose default action ends the process, in the two busiest phases.
  for (Phase p : {Phase::Qd3250Dial, Phase::Sampler3250}) {
    for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGSYS, SIGTRAP,
                    SIGPWR, SIGSTKFLT, SIGQUIT, SIGRTMIN, SIGRTMAX,
                    // kept by the C library for its threads, yet deliverable from outside
                    32, 33}) {
      cases.push_back({p, sig});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, SignalInPhase, ::testing::ValuesIn(signal_cases()), case_name);

// ---- closed standard descriptors ----

// Runs argv through sh with `redirect` applied (">&-", "<&-").
test::PipedResult run_with(const std::string& redirect, const std::vector<std::string>& argv,
                           const std::string& input) {
  std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirect};
  shell.insert(shell.end(), argv.begin(), argv.end());
  return test::run_piped(shell, PipedProcess::Input::text(input));
}

// The port device is a terminal of the test's own: what is written into it shows, and the
// first port access through it fails, so a run that reached the bus ends with that failure.
TEST(ClosedDescriptors, closed_stdout_writes_nothing_into_the_port_device) {
  test::PortDevice ports;
  const auto r =
      run_with(">&-", {bin("quadpeek"), "--card=devport", "--devport-path=" + ports.path()}, "300\n");
  EXPECT_EQ(r.status.status(), 2);
  EXPECT_EQ(r.err, "quadpeek: write of I/O port 0x301 through " + ports.path() + " failed (Illegal seek)\n");
  EXPECT_EQ(ports.written(), "") << "the prompt went into the port device";
}

TEST(ClosedDescriptors, closed_stdin_is_the_end_of_input_not_the_port_device) {
  test::PortDevice ports;
  const auto r = run_with(
      "<&-", {bin("qd3250"), "--display=none", "--card=devport", "--devport-path=" + ports.path()}, "");
  EXPECT_EQ(r.status.status(), 2);
  EXPECT_EQ(r.err, "qd3250: no resolution given (end of input)\n");
}

TEST(ClosedDescriptors, closed_stderr_sends_no_message_into_the_port_device) {
  test::PortDevice ports;
  const auto r =
      run_with("2>&-", {bin("quadpeek"), "--card=devport", "--devport-path=" + ports.path()}, "FFFC\n");
  EXPECT_EQ(r.status.status(), 2);
  EXPECT_EQ(ports.written(), "") << "the message went into the port device";
}

// ---- a base that would wrap past 0xFFFF ----

TEST(WrappingBase, a_typed_base_past_fff7_is_refused_before_any_port_is_written) {
  for (const char* backend : {"--card=devport", "--card=sim"}) {
    SCOPED_TRACE(backend);
    test::PortDevice ports;  // a port reached would fail with its own message
    const auto r = test::run_piped({bin("quadpeek"), backend, "--devport-path=" + ports.path()},
                                   PipedProcess::Input::text("FFFC\n"));
    EXPECT_EQ(r.status.status(), 2);
    EXPECT_NE(
        r.err.find(
            "no access to I/O ports 0xFFFC-0x10004: the card's nine ports would pass the last port 0xFFFF"),
        std::string::npos)
        << r.err;
  }
}

// ---- Ctrl-Z, then bg and kill %1 ----

// A job-control shell in the terminal: qd3250 in the foreground, stopped with Ctrl-Z, then
// continued in the background, then `kill %1`.
TEST(StopAndContinue, continued_in_the_background_it_waits_and_kill_ends_it_with_the_terminal_intact) {
  const termios before = fresh_settings();
  const std::string script =
      "set -m\n"
      "\"$0\" --display=terminal --sim-rpm=0,0,0,0\n"
      "echo \"stopped=$?\"\n"
      "kill -CONT %1\n"
      "for i in $(seq 100); do jobs -l | grep -q 'tty output' && break; sleep 0.05; done\n"
      "jobs -l | grep -q 'tty output' && echo waiting-in-background\n"
      // What an interactive shell's `kill %1` does to a stopped job (this one may not know
      // yet that the job stopped again, so the continue is sent here too).
      "pid=$(jobs -p %1)\n"
      "kill -TERM $pid; kill -CONT $pid 2>/dev/null\n"
      // A stop the shell has not taken note of yet may come out of wait first, again and
      // again while a slow (sanitized) program is still cleaning up: wait on past stops.
      "for i in $(seq 200); do wait $pid 2>/dev/null; s=$?\n"
      "  case $s in 147|148|149|150) sleep 0.05 ;; *) break ;; esac\n"
      "done\n"
      "echo \"ended=$s\"\n";
  PtyTerminal t({"bash", "-c", script, bin("qd3250")}, 30, 80);
  ASSERT_TRUE(t.wait_for_text(3, "Enter resolution")) << t.screen();
  t.type("1000\r");
  ASSERT_TRUE(
      t.wait_until([&] { return t.alternate_screen() && t.row(25).find("RPM") != std::string::npos; }));
  t.type("\x1a");  // Ctrl-Z
  ASSERT_TRUE(t.wait_for_text(0, "stopped=148")) << t.screen();
  ASSERT_TRUE(t.wait_for_text(0, "ended=")) << t.screen();
  EXPECT_TRUE(t.wait_for_text(0, "waiting-in-background", Millis{100})) << t.screen();
  // Ended by SIGTERM: the status from wait, or the shell's note when it reaped the job first.
  EXPECT_TRUE(t.wait_for_text(0, "ended=143", Millis{100}) ||
              t.screen().find("Terminated              \"$0\"") != std::string::npos)
      << t.screen();
  EXPECT_FALSE(t.alternate_screen()) << "the background job took the screen over";
  EXPECT_TRUE(t.cursor_visible());
  // Only what went to the alternate screen after the stop would show the dial again.
  const std::size_t stop_at = t.output().rfind("stopped=148");
  EXPECT_EQ(t.output().find("\x1b[?1049h", stop_at), std::string::npos);
  const auto status = t.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(same_settings(t.settings(), before));
}

TEST(StopAndContinue, a_stopped_program_ends_on_sigterm_sighup_or_sigint_when_continued) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal_name(sig));
    const termios before = fresh_settings();
    PtyTerminal t({bin("3250")}, 25, 80);
    ASSERT_TRUE(t.wait_for_text(0, " position ="));
    t.send_signal(SIGTSTP);
    t.pump_for(Millis{100});
    t.send_signal(sig);
    t.send_signal(SIGCONT);
    const auto status = t.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->status(), 128 + sig);
    EXPECT_TRUE(same_settings(t.settings(), before));
  }
}

// Started with setsid on a terminal that is not its controlling terminal, its process group
// is orphaned: the kernel discards the stop. The program must carry on as if continued.
TEST(StopAndContinue, a_stop_that_cannot_stop_carries_on_with_the_dial_and_its_keys) {
  const termios before = fresh_settings();
  const std::string script =
      "exec 3<&0\n"
      "setsid \"$0\" --display=terminal --sim-rpm=0,0,0,0 <&3 &\n"
      "echo \"pid=$!\"\n"
      "wait $!\n"
      "echo \"ended=$?\"\n";
  PtyTerminal t({"sh", "-c", script, bin("qd3250")}, 30, 80);
  ASSERT_TRUE(t.wait_for_text(3, "Enter resolution")) << t.screen();
  const std::size_t at = t.output().find("pid=");
  ASSERT_NE(at, std::string::npos);
  const pid_t pid = std::stoi(t.output().substr(at + 4));
  // Not the harness's child: should it hang, it is ended here, whoever has its number by then.
  struct KillAtEnd {
    int fd;
    ~KillAtEnd() {
      syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
      close(fd);
    }
  } const guard{static_cast<int>(syscall(SYS_pidfd_open, pid, 0))};
  ASSERT_GE(guard.fd, 0);
  t.type("1000\r");
  auto dial_shown = [&] { return t.alternate_screen() && t.row(25).find("RPM") != std::string::npos; };
  ASSERT_TRUE(t.wait_until(dial_shown)) << t.screen();
  const std::size_t stop_at = t.output().size();
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  // Handed back, then taken over again.
  EXPECT_TRUE(t.wait_until([&] {
    const std::size_t left = t.output().find("\x1b[?1049l", stop_at);
    return left != std::string::npos && t.output().find("\x1b[?1049h", left) != std::string::npos;
  })) << "never came back";
  EXPECT_TRUE(t.wait_until(dial_shown)) << t.screen();
  t.type("q");
  EXPECT_TRUE(t.wait_for_text(0, "ended=0")) << t.screen();
  ASSERT_TRUE(t.wait_exit().has_value());
  EXPECT_TRUE(same_settings(t.settings(), before));
}

// SIGSTOP cannot be caught: the shell puts its own line mode on the terminal meanwhile. The
// continue, from wherever it comes, gives the dial its key mode and its picture back.
TEST(StopAndContinue, a_continue_after_sigstop_puts_back_key_mode_and_redraws) {
  PtyTerminal t({bin("qd3250"), "--display=terminal", "--sim-rpm=0,0,0,0"}, 30, 80);
  ASSERT_TRUE(t.wait_for_text(3, "Enter resolution")) << t.screen();
  t.type("1000\r");
  ASSERT_TRUE(
      t.wait_until([&] { return t.alternate_screen() && t.row(25).find("RPM") != std::string::npos; }));
  t.pump_for(Millis{100});
  const termios keys = t.settings();
  ASSERT_EQ(keys.c_lflag & ICANON, 0u);
  t.send_signal(SIGSTOP);
  t.pump_for(Millis{100});
  const int tty = open(("/proc/" + std::to_string(t.pid()) + "/fd/0").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  termios line = keys;
  line.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(tcsetattr(tty, TCSANOW, &line), 0);
  close(tty);
  const std::size_t continued_at = t.output().size();
  t.send_signal(SIGCONT);
  ASSERT_TRUE(t.wait_until([&] { return (t.settings().c_lflag & ICANON) == 0; })) << "still in line mode";
  EXPECT_TRUE(same_settings(t.settings(), keys));
  ASSERT_TRUE(t.wait_until([&] {
    const std::size_t clear = t.output().find("\x1b[2J", continued_at);
    return clear != std::string::npos && t.output().find("RPM", clear) != std::string::npos;
  })) << "no full redraw after the continue";
  t.type("q");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status.has_value()) << "q did nothing";
  EXPECT_EQ(status->status(), 0);
}

// ---- a trace that cannot be written, or is never read ----

TEST(TraceFaults, a_trace_on_a_full_device_is_one_line_and_status_2_at_a_normal_end) {
  PtyTerminal t({bin("qd3250"), "--display=none", "--trace=/dev/full"});
  ASSERT_TRUE(t.wait_for_text(3, "Enter resolution"));
  t.type("1000\r");
  t.pump_for(Millis{300});
  t.type("q");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status(), 2);
  EXPECT_NE(t.screen().find("qd3250: cannot write the trace file /dev/full (No space left on device)"),
            std::string::npos)
      << t.screen();
}

TEST(TraceFaults, a_trace_on_a_full_device_is_said_at_a_signal_too) {
  const auto r = [] {
    PipedProcess p({bin("qd3250"), "--display=none", "--trace=/dev/full"},
                   PipedProcess::Input::text("1000\n"));
    p.pump_for(Millis{300});
    p.send_signal(SIGTERM);
    const auto status = p.wait_exit();
    return std::make_pair(status ? status->status() : -1, p.err());
  }();
  EXPECT_EQ(r.first, 128 + SIGTERM);
  EXPECT_EQ(r.second, "qd3250: cannot write the trace file /dev/full (No space left on device)\n");
}

TEST(TraceFaults, a_trace_into_a_pipe_nobody_reads_does_not_keep_a_signal_from_ending_the_program) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_name(sig));
    const TempFile fifo_file("stalled");
    const std::string& fifo = fifo_file.path();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // open, never read
    ASSERT_GE(reader, 0);
    PipedProcess p({bin("3250"), "--trace=" + fifo}, PipedProcess::Input::file("/dev/null"));
    // The pipe and the trace's buffer fill within moments; then the program waits on it.
    p.pump_for(Millis{500});
    p.send_signal(sig);
    const auto status = p.wait_exit(Millis{5000});
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(status->status(), 128 + sig);
    EXPECT_NE(p.err().find("trace file " + fifo), std::string::npos) << p.err();
    EXPECT_NE(p.err().find("short"), std::string::npos) << p.err();
    close(reader);
  }
}

// ---- a non-blocking pipe on standard output ----

TEST(NonBlockingOutput, every_line_arrives_through_a_slow_non_blocking_pipe) {
  const TempFile trace_file("nonblocking.trace");
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK);
  const pid_t child = fork();
  if (child == 0) {
    dup2(p[1], STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    close(p[0]);
    // A turning shaft: a stretch of lines lost or sent twice cannot look like the one expected.
    const std::string trace = "--trace=" + trace_file.path();
    execl(bin("3250").c_str(), "3250", trace.c_str(), "--sim-rpm=3000,0,0,0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(p[1]);
  std::string out;
  char buf[4096];
  // Slow at first, so the pipe fills and the writer meets EAGAIN; then read a good amount.
  for (int i = 0; i < 10; ++i) {
    usleep(20'000);
    const ssize_t n = read(p[0], buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
  }
  while (out.size() < 2'000'000) {
    const ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(p[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE);
  // The lines received are the samples the trace holds, one for one from the first.
  const std::vector<unsigned long> printed =
      test::sampler3250_printed_counts(out.substr(0, out.size() / 20 * 20));
  const std::vector<unsigned long> traced = test::sampler3250_traced_counts(read_file(trace_file.path()));
  ASSERT_GT(printed.size(), 90'000u);
  ASSERT_GE(traced.size(), printed.size());
  for (std::size_t i = 0; i < printed.size(); ++i) {
    ASSERT_EQ(printed[i], traced[i]) << "line " << i + 1 << " is not the sample read";
  }
  EXPECT_NE(printed.front(), printed.back()) << "the shaft did not turn";
}

// ---- long lines at the prompts ----

TEST(LongLines, a_number_after_254_blanks_is_taken_whole_at_both_prompts) {
  const auto qd = test::run_piped({bin("qd3250"), "--display=none", "--sim-rpm=0,0,0,0"},
                                  PipedProcess::Input::text(std::string(254, ' ') + "1000\n"), Millis{3000});
  // No second prompt, and the leftover "00" did not end the dial: only the timeout did.
  std::size_t prompts = 0;
  for (std::size_t at = 0; (at = qd.out.find("Enter resolution", at)) != std::string::npos; ++at) ++prompts;
  EXPECT_EQ(prompts, 1u) << qd.out.substr(0, 400);
  EXPECT_EQ(qd.status.signal, SIGKILL) << "ended early with " << qd.status.status();

  PipedProcess qp({bin("quadpeek"), "--sim-address=310", "--sim-rpm=0,0,0,0"},
                  PipedProcess::Input::text(std::string(255, ' ') + "310\n"));
  ASSERT_TRUE(qp.wait_until([&] { return qp.out().find("pos4 =", 300) != std::string::npos; }));
  qp.close_stdout();
  qp.wait_exit();
  EXPECT_NE(qp.out().find("pos1 =       0       pos2 =       0"), std::string::npos)
      << qp.out().substr(0, 400);
}

// ---- messages ----

TEST(Messages, odd_arguments_give_one_line_each) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const std::string long_path = "/nonexistent/" + std::string(600, 'd');
  const Case cases[] = {
      {{"--card=a\nb"},
       "3250: bad value 'a\\nb' for --card (" + test::use_one_of(test::card_values()) + ")\n"},
      {{"--x\x1b]0;title\x07"}, "3250: unknown option '--x\\x1B]0;title\\x07' (see --help)\n"},
      {{"--card=devport", "--devport-path=" + long_path},
       "3250: cannot open " + long_path +
           " for I/O ports 0x300-0x308 (No such file or directory); use --card=ioport or --card=sim\n"},
      {{"--card=devport", "--devport-path=/tmp"},
       "3250: cannot open /tmp for I/O ports 0x300-0x308 (not a character device); use --card=ioport or "
       "--card=sim\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {bin("3250")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = test::run_piped(argv, PipedProcess::Input::file("/dev/null"));
    EXPECT_EQ(r.status.status(), 2);
    EXPECT_EQ(r.err, c.expected);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Messages, the_trace_decoder_shows_odd_arguments_escaped_too) {
  const auto r = test::run_piped({bin("qdtrace"), "--x\n\x1b[2J"}, PipedProcess::Input::file("/dev/null"));
  EXPECT_EQ(r.status.status(), 2);
  EXPECT_EQ(r.err, "qdtrace: unknown option '--x\\n\\x1B[2J' (see --help)\n");
  const auto closed = run_with("<&-", {bin("qdtrace")}, "");
  EXPECT_EQ(closed.status.status(), 0) << "a closed standard input reads as an empty trace";
}

// ---- files and root under sudo ----

class UnderSudo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_FALSE(dir_.path.empty());
    chmod(dir_.path.c_str(), 01777);
    ports_ = dir_.path + "/ports";
    write_file(ports_, std::string(0x400, '\0'));
    chmod(ports_.c_str(), 0600);  // root's only, as /dev/port is
  }
  // As `sudo` would start it for user and group 65534.
  test::EnvChanges env() const { return {"SUDO_UID=65534", "SUDO_GID=65534", "SUDO_USER=nobody"}; }
  const test::TempDir dir_{"sudo"};
  std::string ports_;
};

TEST_F(UnderSudo, root_is_given_up_and_the_run_and_the_trace_are_the_users) {
  const std::string trace = dir_.path + "/trace";
  const std::vector<std::string> argv = {"/bin/sh", "-c",        "umask 077; exec \"$@\"",
                                         "sh",      bin("3250"), "--trace=" + trace};
  PipedProcess p(argv, PipedProcess::Input::file("/dev/null"), env());
  ASSERT_TRUE(p.wait_until([&] { return p.out().find("position") != std::string::npos; })) << p.err();
  const std::string status = read_file("/proc/" + std::to_string(p.pid()) + "/status");
  EXPECT_NE(status.find("Uid:\t65534\t65534\t65534\t65534"), std::string::npos) << status;
  EXPECT_NE(status.find("Gid:\t65534\t65534\t65534\t65534"), std::string::npos) << status;
  EXPECT_NE(status.find("Groups:\t65534"), std::string::npos);
  p.close_stdout();
  p.wait_exit();
  struct stat st {};
  ASSERT_EQ(stat(trace.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the umask applies";
}

TEST_F(UnderSudo, a_symbolic_link_planted_at_the_trace_path_is_not_followed) {
  const std::string victim = dir_.path + "/victim";
  write_file(victim, "precious\n");
  chmod(victim.c_str(), 0644);
  const std::string trace = dir_.path + "/trace";
  ASSERT_EQ(symlink(victim.c_str(), trace.c_str()), 0);
  for (const test::EnvChanges& e : {env(), test::EnvChanges{"SUDO_UID", "SUDO_GID"}}) {
    const auto r = test::run_piped({bin("3250"), "--trace=" + trace}, PipedProcess::Input::file("/dev/null"),
                                   Millis{10'000}, e);
    EXPECT_EQ(r.status.status(), 2) << r.err;
    EXPECT_NE(r.err.find("cannot open the trace file " + trace), std::string::npos) << r.err;
    EXPECT_EQ(read_file(victim), "precious\n");
  }
}

// Ids that sudo never writes would leave the program root without a word.
TEST_F(UnderSudo, malformed_sudo_ids_are_refused_before_anything_is_opened) {
  const std::string trace = dir_.path + "/trace";
  const std::string advice = "; unset SUDO_UID and SUDO_GID to run as root\n";
  const std::pair<test::EnvChanges, std::string> cases[] = {
      {{"SUDO_UID=1001", "SUDO_GID"}, "SUDO_UID is set without SUDO_GID"},
      {{"SUDO_UID", "SUDO_GID=1001"}, "SUDO_GID is set without SUDO_UID"},
      {{"SUDO_UID=+1001", "SUDO_GID=1001"}, "SUDO_UID '+1001' is not a decimal id"},
      {{"SUDO_UID=1001x", "SUDO_GID=1001"}, "SUDO_UID '1001x' is not a decimal id"},
      {{"SUDO_UID= 1001", "SUDO_GID=1001"}, "SUDO_UID ' 1001' is not a decimal id"},
      {{"SUDO_UID=1001", "SUDO_GID="}, "SUDO_GID '' is not a decimal id"},
      {{"SUDO_UID=4294967295", "SUDO_GID=1001"}, "SUDO_UID '4294967295' is not a decimal id"},
      {{"SUDO_UID=1001", "SUDO_GID=99999999999"}, "SUDO_GID '99999999999' is not a decimal id"},
  };
  for (const auto& [changes, what] : cases) {
    const auto r = test::run_piped({bin("3250"), "--count=1", "--trace=" + trace},
                                   PipedProcess::Input::file("/dev/null"), Millis{10'000}, changes);
    EXPECT_EQ(r.status.status(), 2) << what;
    EXPECT_EQ(r.err, "3250: cannot tell which user ran sudo: " + what + advice);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(access(trace.c_str(), F_OK), 0) << "a trace was made as root";
  }
}

// Root opens the port device before it becomes the user: a file of root's own, or another
// device (memory, CMOS), would be read into the user's trace and written with commands.
TEST_F(UnderSudo, root_opens_no_file_but_the_port_device_for_the_user) {
  test::PortDevice device;
  ASSERT_EQ(chmod(device.path().c_str(), 0600), 0);
  const std::string trace = dir_.path + "/trace";
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {ports_, "not a character device"},
      {device.path(), "not the I/O port device, the only one root opens for another user"},
  };
  for (const Case& c : cases) {
    const auto r =
        test::run_piped({bin("3250"), "--card=devport", "--devport-path=" + c.path, "--trace=" + trace},
                        PipedProcess::Input::file("/dev/null"), Millis{10'000}, env());
    EXPECT_EQ(r.status.status(), 2);
    EXPECT_EQ(r.err, "3250: cannot open " + c.path + " for I/O ports 0x300-0x308 (" + c.reason +
                         "); use --card=ioport or --card=sim\n");
    EXPECT_EQ(r.out, "");
    EXPECT_NE(access(trace.c_str(), F_OK), 0) << "a trace was made";
  }
  EXPECT_TRUE(read_file(ports_) == std::string(0x400, '\0')) << "the file was written";
  EXPECT_EQ(device.written(), "");
}

// Plain root: another user's FIFO named as an output would hold the program up until they
// read, and hand them what it writes; root's own is written.
TEST_F(UnderSudo, as_root_an_output_on_another_users_fifo_is_refused_and_on_its_own_written) {
  const std::string fifo = dir_.path + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(chown(fifo.c_str(), 65534, 65534), 0);
  const test::EnvChanges as_root = {"SUDO_UID", "SUDO_GID"};
  for (const std::string option : {"--trace", "--log"}) {
    const auto r =
        test::run_piped({bin("qd3250"), "--display=none", "--sim-rpm=0,0,0,0", option + "=" + fifo},
                        PipedProcess::Input::text("1000\nq"), Millis{10'000}, as_root);
    EXPECT_EQ(r.status.status(), 2) << option;
    EXPECT_EQ(r.err, "qd3250: cannot open the " + std::string(option == "--log" ? "log" : "trace") +
                         " file " + fifo + " (a FIFO of another user)\n");
    EXPECT_EQ(r.out, "");
  }
  ASSERT_EQ(chown(fifo.c_str(), 0, 0), 0);
  PipedProcess reader({"/bin/cat", fifo}, PipedProcess::Input::file("/dev/null"));
  const auto r = test::run_piped({bin("3250"), "--count=2", "--trace=" + fifo},
                                 PipedProcess::Input::file("/dev/null"), Millis{10'000}, as_root);
  EXPECT_EQ(r.status.status(), 0) << r.err;
  ASSERT_TRUE(reader.wait_exit());
  EXPECT_NE(reader.out().find("W 0301 20\n"), std::string::npos) << reader.out();
}

// Plain root (no sudo): a link in the directory part of an output path is followed only when
// root owns it; one another user planted in a sticky, world-writable directory is refused.
TEST_F(UnderSudo, as_root_no_output_goes_through_a_link_another_user_planted_in_the_path) {
  const std::string target = dir_.path + "/target";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  const std::string planted = dir_.path + "/planted";
  ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
  ASSERT_EQ(lchown(planted.c_str(), 65534, 65534), 0);
  const test::EnvChanges as_root = {"SUDO_UID", "SUDO_GID"};
  for (const std::string option : {"--trace=", "--log=", "--screenshot="}) {
    SCOPED_TRACE(option);
    const std::string path = planted + "/sub/../out";
    const auto r = test::run_piped({bin("qd3250"), "--display=none", "--sim-rpm=0,0,0,0", option + path},
                                   PipedProcess::Input::text("1000\nq"), Millis{10'000}, as_root);
    EXPECT_EQ(r.status.status(), 2) << r.err;
    EXPECT_NE(r.err.find(path + " (Too many levels of symbolic links)\n"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out.find("Enter resolution"), std::string::npos) << "refused only after the start";
    EXPECT_EQ(std::system(("rmdir " + target).c_str()), 0) << "something was written into " << target;
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  }
  // Nor is the port device reached through one.
  test::PortDevice device;
  const std::string to_device = dir_.path + "/port";
  ASSERT_EQ(symlink(device.path().c_str(), to_device.c_str()), 0);
  ASSERT_EQ(lchown(to_device.c_str(), 65534, 65534), 0);
  const auto port = test::run_piped({bin("3250"), "--card=devport", "--devport-path=" + to_device},
                                    PipedProcess::Input::file("/dev/null"), Millis{10'000}, as_root);
  EXPECT_EQ(port.err,
            "3250: cannot open " + to_device +
                " for I/O ports 0x300-0x308 (Too many levels of symbolic links); use --card=ioport or "
                "--card=sim\n");
  EXPECT_EQ(device.written(), "");
  // Nor through one at the path itself.
  const std::string at_path = dir_.path + "/shot.png";
  ASSERT_EQ(symlink((target + "/shot.png").c_str(), at_path.c_str()), 0);
  const auto shot = test::run_piped({bin("qd3250"), "--display=none", "--screenshot=" + at_path},
                                    PipedProcess::Input::text("1000\nq"), Millis{10'000}, as_root);
  EXPECT_EQ(shot.err,
            "qd3250: cannot write the screenshot " + at_path + " (Too many levels of symbolic links)\n");
  EXPECT_EQ(shot.status.status(), 2);
  // Root's own link leads where it points.
  const std::string own = dir_.path + "/own";
  ASSERT_EQ(symlink(target.c_str(), own.c_str()), 0);
  const auto r =
      test::run_piped({bin("qd3250"), "--display=none", "--sim-rpm=0,0,0,0", "--trace=" + own + "/out"},
                      PipedProcess::Input::text("1000\nq"), Millis{10'000}, as_root);
  EXPECT_EQ(r.status.status(), 0) << r.err;
  EXPECT_TRUE(trace_complete(target + "/out", true));
}

// ---- two outputs on one file ----

// The exporter writes the dial program's log and screen without showing it, and a textfile of
// its own: all are held against the others as qd3250's are.
TEST(SameFile, two_outputs_naming_one_file_are_refused_before_anything_is_written) {
  const TempFile file("shared.prom");
  const std::string& x = file.path();
  const std::size_t slash = x.rfind('/');
  const std::string x_again = x.substr(0, slash) + "/./" + x.substr(slash + 1);
  const TempFile hard_link("hard.prom");
  struct Case {
    std::vector<std::string> args;
    std::string expected;
    const char* only = nullptr;  // an output of that program's own
  };
  const Case cases[] = {
      {{"--log=" + x, "--trace=" + x}, "--log and --trace name the same file " + x},
      {{"--log=" + x, "--screenshot=" + x_again}, "--log and --screenshot name the same file " + x_again},
      {{"--trace=" + x, "--screenshot=" + hard_link.path()},
       "--trace and --screenshot name the same file " + hard_link.path()},
      {{"--textfile=" + x, "--trace=" + x},
       "--trace and --textfile name the same file " + x,
       "qd3250_exporter"},
      {{"--log=" + x, "--textfile=" + hard_link.path()},
       "--log and --textfile name the same file " + hard_link.path(),
       "qd3250_exporter"},
  };
  const std::vector<std::string> programs[] = {
      {bin("qd3250"), "--display=none", "--sim-rpm=0,0,0,0"},
      {bin("qd3250_exporter"), "--listen=none", "--sim-rpm=0,0,0,0"}};
  for (const std::vector<std::string>& program : programs) {
    const std::string name = program[0].substr(program[0].rfind('/') + 1);
    for (const bool exists : {false, true}) {
      for (const Case& c : cases) {
        if (c.only != nullptr && name != c.only) continue;
        SCOPED_TRACE(name + ": " + c.expected + (exists ? " (existing)" : ""));
        unlink(x.c_str());
        unlink(hard_link.path().c_str());
        if (exists) {
          file.write("keep");
          ASSERT_EQ(link(x.c_str(), hard_link.path().c_str()), 0);
        }
        std::vector<std::string> argv = program;
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = test::run_piped(argv, PipedProcess::Input::text("1000\nq"));
        if (!exists && c.args[1].find(hard_link.path()) != std::string::npos) {
          EXPECT_EQ(r.status.status(), 0) << "two new files: " << r.err;
          continue;
        }
        EXPECT_EQ(r.status.status(), 2);
        EXPECT_EQ(r.err, name + ": " + c.expected + "\n");
        EXPECT_EQ(r.out, "");
        struct stat st {};
        if (exists) {
          EXPECT_EQ(read_file(x), "keep");
        } else {
          EXPECT_NE(stat(x.c_str(), &st), 0) << "created";
        }
      }
    }
    // Devices may be shared; "-" is standard output, not a file.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--log=/dev/null", "--trace=/dev/null"}, {"--log=-", "--trace=-"}}) {
      std::vector<std::string> argv = program;
      argv.insert(argv.end(), args.begin(), args.end());
      const auto r = test::run_piped(argv, PipedProcess::Input::text("1000\nq"));
      EXPECT_EQ(r.status.status(), 0) << name << " " << args[0] << " " << args[1] << ": " << r.err;
    }
  }
  unlink("-");
}

// Compared by what each name opened, standard output and the replayed trace among them:
// other spellings than the paths' own. Each script runs in a directory of its own where
// "keep" holds a recording, as root or as a user (whom a link at the path itself leads on).
TEST(SameFile, what_each_name_opens_is_compared_standard_output_and_the_replayed_trace_included) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const test::TempDir dir("same_file");
  ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
  const std::string keep = dir.path + "/keep";
  const std::string recording = "W 0301 20\nR 0300 44\n";
  // The programs run from here: the user cannot reach a build tree in a private directory.
  const std::string programs = dir.path + "/bin";
  ASSERT_EQ(mkdir(programs.c_str(), 0755), 0);
  for (const char* program : {"qd3250", "3250"})
    std::filesystem::copy_file(bin(program), programs + "/" + program);
  struct Case {
    bool as_user;
    std::string script;  // $Q is qd3250, $S 3250
    std::string err;
  };
  const std::string dial = "$Q --display=none --resolution=1000 --count=2 ";
  const Case cases[] = {
      {false, "$S --count=3 --trace=out > out", "3250: standard output and --trace name the same file out\n"},
      {false, "$S --count=3 --trace=keep >> keep",
       "3250: standard output and --trace name the same file keep\n"},
      {true, dial + "--log=- --trace=/dev/stdout > out",
       "qd3250: --log and --trace name the same file /dev/stdout\n"},
      {true, "ln -s out dangling; " + dial + "--log=out --trace=dangling",
       "qd3250: --log and --trace name the same file dangling\n"},
      {true, "ln -s out dangling; " + dial + "--trace=out --log=dangling",
       "qd3250: --log and --trace name the same file out\n"},
      {false, "ln -s keep link; " + dial + "--card=replay:link --trace=keep",
       "qd3250: --card=replay:FILE and --trace name the same file keep\n"},
      {false, "exec 5<keep; " + dial + "--card=replay:/dev/fd/5 --log=keep",
       "qd3250: --card=replay:FILE and --log name the same file keep\n"},
      {false, "$S --card=replay:keep >> keep",
       "3250: --card=replay:FILE and standard output name the same file keep\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    (void)std::system(("rm -f " + dir.path + "/out " + dir.path + "/dangling " + dir.path + "/link").c_str());
    write_file(keep, recording);
    ASSERT_EQ(chown(keep.c_str(), 65534, 65534), 0);
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd " + dir.path + " && " + c.script};
    if (c.as_user)
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    const auto r = test::run_piped(argv, PipedProcess::Input::file("/dev/null"), Millis{10'000},
                                   {"Q=" + programs + "/qd3250", "S=" + programs + "/3250"});
    EXPECT_EQ(r.status.status(), 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(keep), recording);
    struct stat st {};
    EXPECT_TRUE(stat((dir.path + "/out").c_str(), &st) != 0 || st.st_size == 0) << "written";
    if (c.script.find("dangling") != std::string::npos) {
      EXPECT_NE(stat((dir.path + "/out").c_str(), &st), 0) << "made through the link and left";
    }
  }
  // A device that keeps nothing takes any number of outputs.
  const auto r =
      test::run_piped({"/bin/sh", "-c", "exec \"$0\" --count=2 --trace=/dev/null > /dev/null", bin("3250")},
                      PipedProcess::Input::file("/dev/null"));
  EXPECT_EQ(r.status.status(), 0) << r.err;
}

// ---- a lost X connection ----

TEST(LostDisplay, the_x_server_ending_under_the_dial_is_one_line_and_status_2) {
  if (access(test::XServer::PROGRAM, X_OK) != 0) GTEST_SKIP() << "no Xvfb";
  std::optional<test::XServer> server;
  server.emplace();
  ASSERT_TRUE(server->running()) << "Xvfb did not start";
  const std::string display = server->display();
  const termios before = fresh_settings();
  PtyTerminal t({bin("qd3250"), "--display=window", "--sim-rpm=0,0,0,0"}, 25, 80,
                {"DISPLAY=" + display, "WAYLAND_DISPLAY"});
  ASSERT_TRUE(t.wait_for_text(3, "Enter resolution")) << t.screen();
  t.type("1000\r");
  t.pump_for(Millis{1000});
  server.reset();  // the X server ends under the dial
  const auto status = t.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status(), 2);
  EXPECT_NE(t.screen().find("qd3250: lost the connection to the X display " + display), std::string::npos)
      << t.screen();
  EXPECT_TRUE(same_settings(t.settings(), before));
}

// ---- two display details ----

TEST(PromptDetails, a_rejected_long_entry_is_blanked_whole_on_a_wide_terminal) {
  PtyTerminal t({bin("qd3250"), "--display=terminal", "--sim-rpm=0,0,0,0"}, 30, 132);
  ASSERT_TRUE(t.wait_for_text(3, "Enter resolution"));
  const std::string prompt = "Enter resolution of encoders (CPR):";
  // The prompt written for the n-th time: the entry before it has been blanked.
  auto prompts_written = [&](std::size_t n) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = t.output().find(prompt, at)) != std::string::npos; ++at) ++count;
    return count >= n;
  };
  t.type(std::string(70, 'x') + "\r");  // columns 38 to 107 of row 3
  ASSERT_TRUE(t.wait_until([&] { return prompts_written(2); })) << t.screen();
  t.pump_for(Millis{100});
  EXPECT_EQ(t.row(3), prompt) << t.screen();
  EXPECT_EQ(t.row(4), "");
  t.type(std::string(120, 'y') + "\r");  // wraps onto row 4 on this terminal
  ASSERT_TRUE(t.wait_until([&] { return prompts_written(3); })) << t.screen();
  t.pump_for(Millis{100});
  EXPECT_EQ(t.row(3), prompt) << t.screen();
  EXPECT_EQ(t.row(4), "");
  EXPECT_EQ(t.row(5), "");
}

TEST(PromptDetails, a_shaft_at_rest_under_a_negative_resolution_shows_zero_without_a_sign) {
  PtyTerminal t({bin("qd3250"), "--display=terminal", "--sim-rpm=0,0,0,0"}, 30, 80);
  ASSERT_TRUE(t.wait_for_text(3, "Enter resolution"));
  t.type("-1000\r");
  ASSERT_TRUE(t.wait_until([&] {
    return t.alternate_screen() && t.row(25).find("RPM") != std::string::npos;
  })) << t.screen();
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(t.row(4 * n + 8).substr(0, 12), "    0.00 deg") << t.screen();
    EXPECT_EQ(t.row(4 * n + 9).substr(0, 12), "     0.0 RPM") << t.screen();
  }
  t.type("q");
  t.wait_exit();
}

}  // namespace
