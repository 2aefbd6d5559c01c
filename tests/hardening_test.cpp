// SPDX-License-Identifier: MIT
// Faults found by running the suite under bad conditions, each held at the layer it lives in:
// a card base whose ports would wrap, a trace that cannot be written, an input line longer
// than any buffer, and text from outside that would break a one-line message.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qd3250/clock.h>
#include <qd3250/port_bus.h>
#include <qd3250/sim.h>
#include <qd3250/trace.h>

#include <qd3250/detail/cleanup.h>
#include <qd3250/detail/message.h>
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/graphics/png.h"
#include "platform/process/output_file.h"
#include "platform/process/privileges.h"
#include "platform/process/signals.h"
#include "platform/runtime/parse_options.h"
#include "support/entry_tables.h"
#include "support/fake_bus.h"
#include "support/redirect.h"
#include "support/small_file_system.h"
#include "support/temp_file.h"

namespace {

using qd3250::BackendError;
using qd3250::Port;
using test::SmallFileSystem;
using test::TempFile;

// ---- a base whose nine ports do not fit below 0x10000 ----

std::string claim_error(qd3250::PortBus& bus, Port base) {
  // An empty result means the claim was accepted, so the tests compare with "" for success. Only
  // BackendError is turned into text; another exception passes through and fails the calling test.
  try {
    bus.claim(base);
  } catch (const BackendError& e) {
    return e.what();
  }
  return "";
}

TEST(CardBase, every_backend_refuses_a_base_past_0xfff7_and_takes_0xfff7) {
  const TempFile ports("ports");
  ports.write("");
  const std::string& port_file = ports.path();
  const TempFile trace_file("trace");
  qd3250::VirtualClock time;
  auto sim_bus = platform::simulated_card_hooks().make(time);
  qd3250::DevPortBus devport(port_file);
  test::FakeBus inner;
  qd3250::TraceBus trace(*sim_bus, open(trace_file.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                         trace_file.path());
  struct Case {
    const char* name;
    qd3250::PortBus* bus;
  };
  std::vector<Case> cases = {{"sim", sim_bus.get()}, {"devport", &devport}, {"trace over sim", &trace}};
  std::unique_ptr<qd3250::IoPortBus> ioport;
  if (qd3250::PORT_INSTRUCTIONS_AVAILABLE) {
    ioport = std::make_unique<qd3250::IoPortBus>([](unsigned long, unsigned long, int) { return 0; });
    cases.push_back({"ioport", ioport.get()});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (unsigned base : {0xFFF8u, 0xFFFCu, 0xFFFFu}) {
      EXPECT_EQ(claim_error(*c.bus, static_cast<Port>(base)).find("no access to I/O ports 0x"), 0u)
          << std::hex << base;
    }
    EXPECT_EQ(claim_error(*c.bus, 0xFFFC),
              "no access to I/O ports 0xFFFC-0x10004: the card's nine ports would pass the last "
              "port 0xFFFF; use a base address of at most 0xFFF7");
    EXPECT_EQ(claim_error(*c.bus, 0xFFF7), "");
  }
  struct stat st {};
  ASSERT_EQ(stat(port_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0) << "no port was touched";
}

// ---- a trace that cannot be written, at the end ----

TEST(TraceFinish, a_trace_on_a_full_device_fails_at_the_final_write_not_silently) {
  test::FakeBus inner;
  // /dev/full opens normally but answers each write with ENOSPC, so the error cannot show before
  // bytes are really sent.
  const int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  qd3250::TraceBus trace(inner, fd, "/dev/full");
  trace.out(0x301, 0x20);  // far below a buffer's worth: only the final write meets the device
  try {
    trace.finish();
    FAIL() << "finish() reported success";
  } catch (const BackendError& e) {
    EXPECT_STREQ(e.what(), "cannot write the trace file /dev/full (No space left on device)");
  }
  // The first finish() has already thrown the error; a second call must stay quiet so that cleanup
  // code can call it again.
  EXPECT_NO_THROW(trace.finish()) << "reported once";
}

TEST(TraceFinish, a_written_trace_is_complete_and_closed_after_finish) {
  const TempFile file("finish");
  const std::string& path = file.path();
  test::FakeBus inner;
  qd3250::TraceBus trace(inner, open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), path);
  trace.out(0x301, 0x20);
  (void)trace.in(0x300);
  trace.finish();
  // The size is taken while the trace object still exists, so the bytes must have been written by
  // finish() and not by the destructor. One write and one read come to 20 bytes in the file.
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 20);
}

// ---- a line longer than any buffer ----

class LongLine : public ::testing::Test {
 protected:
  // The console is reset before and after each test, so that nothing it holds from one input is
  // carried into the next.
  void SetUp() override { platform::reset_console(); }
  void TearDown() override {
    // The redirection ends first, so that the console is reset once the test's input is gone.
    stdin_.reset();
    platform::reset_console();
  }
  // fd 0 reads `bytes` from a file, then its end: where the read stopped can be seen.
  void input(const std::string& bytes) {
    // The old redirection must end before the new one is made. Assigning over it would build the
    // new Redirect first and destroy the old one afterwards, and that cleanup would then act on fd
    // 0 when it already belongs to the new input.
    stdin_.reset();
    const TempFile file("input");
    file.write(bytes);
    // The name is needed only up to this open; the open descriptor keeps the contents readable
    // after the TempFile goes out of scope.
    const int fd = open(file.path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    stdin_ = std::make_unique<test::Redirect>(STDIN_FILENO, fd);
    // fd 0 has its own reference to the open file by now, so this descriptor is no longer needed.
    close(fd);
    platform::reset_console();
  }
  std::unique_ptr<test::Redirect> stdin_;
};

TEST_F(LongLine, a_number_after_any_number_of_blanks_is_read_whole_and_nothing_past_its_line) {
  // 254, 255 and 256 lie around the edge of a 256-byte buffer, and 70000 is beyond what a 16-bit
  // count can hold.
  for (std::size_t blanks : {254u, 255u, 256u, 1000u, 70000u}) {
    SCOPED_TRACE(blanks);
    input(std::string(blanks, ' ') + "1000\nq");
    // platform::scanf has its own widths: %ld fills a 32-bit integer and %x a 16-bit one. In the C
    // library on 64-bit Linux, %ld would write eight bytes here.
    std::int32_t resolution = 0;
    EXPECT_EQ(platform::scanf("%ld", &resolution), 1);
    EXPECT_EQ(resolution, 1000);
    platform::discard_input_line();
    // Seeking by 0 only reports the offset. With 254 blanks the file has 260 bytes, and after
    // "1000" and the newline the offset must be 259, which leaves the q. Reading ahead in blocks
    // would move it further.
    EXPECT_EQ(lseek(STDIN_FILENO, 0, SEEK_CUR), static_cast<off_t>(blanks + 5))
        << "the byte after the newline is still unread";

    input(std::string(blanks, ' ') + "310\n");
    std::int16_t base = 0;
    EXPECT_EQ(platform::scanf("%x", &base), 1);
    EXPECT_EQ(base, 0x310);
  }
}

TEST_F(LongLine, a_long_run_of_digits_saturates_as_a_short_one_does) {
  // Two lines of 600 digits, the second negative. No discard_input_line() comes between the reads,
  // so the second conversion has to get past the first line's newline by itself.
  input(std::string(600, '9') + "\n-" + std::string(600, '9') + "\n");
  std::int32_t value = 0;
  EXPECT_EQ(platform::scanf("%ld", &value), 1);
  EXPECT_EQ(value, INT32_MAX);
  EXPECT_EQ(platform::scanf("%ld", &value), 1);
  EXPECT_EQ(value, INT32_MIN);
  // Both lines are used up, so the end of input is reported as -1 and not as 0 conversions.
  EXPECT_EQ(platform::scanf("%ld", &value), -1);
}

// ---- text from outside in a one-line message ----

TEST(Messages, control_bytes_from_outside_are_shown_escaped) {
  EXPECT_EQ(qd3250::detail::shown("a\nb\tc\rd\x1b[2Je\x7f"), "a\\nb\\tc\\rd\\x1B[2Je\\x7F");
  EXPECT_EQ(qd3250::detail::shown("plain/path-é"), "plain/path-é");
}

platform::ParsedOptions parse(std::vector<std::string> args) {
  static platform::ProgramInfo info{};
  info.name = "quadpeek";
  qd3250::detail::set_program_name("quadpeek");
  std::vector<char*> argv{const_cast<char*>("quadpeek")};
  static std::vector<std::string> keep;
  keep = std::move(args);
  for (std::string& a : keep) argv.push_back(a.data());
  argv.push_back(nullptr);
  return platform::parse_options(static_cast<int>(argv.size() - 1), argv.data(), info);
}

TEST(Messages, an_option_error_stays_one_line_whatever_the_argument_holds) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--card=a\nb"}, {"--bogus\x1b[2J"}, {"stray\r\nword"}, {"--scale=\x07"}}) {
    const platform::ParsedOptions p = parse(args);
    ASSERT_EQ(p.action, platform::ParsedOptions::Action::Error) << args[0];
    EXPECT_EQ(p.error.find_first_of(std::string("\n\r\x1b\x07", 4)), std::string::npos) << p.error;
  }
  EXPECT_EQ(parse({"--card=a\nb"}).error,
            "quadpeek: bad value 'a\\nb' for --card (" + test::use_one_of(test::card_values()) + ")");
}

std::string devport_error(const std::string& path) {
  try {
    // The constructor is what fails here; no claim is needed to get the message. A path that opens
    // gives "".
    qd3250::DevPortBus bus(path);
  } catch (const BackendError& e) {
    return e.what();
  }
  return "";
}

TEST(Messages, a_long_devport_path_keeps_its_reason_and_advice) {
  // The lookup stops at the missing directory /nonexistent, so the reason is ENOENT and never
  // reaches the 600-character name, which would be too long for a usual file system. The whole
  // path has 613 characters.
  const std::string path = "/nonexistent/" + std::string(600, 'p');
  const std::string error = devport_error(path);
  EXPECT_NE(error.find(path), std::string::npos);
  EXPECT_NE(error.find("(No such file or directory); use --card=ioport or --card=sim"), std::string::npos)
      << error;
}

TEST(Messages, a_directory_as_devport_path_is_said_to_be_one_without_the_privilege_hint) {
  // Opening a directory for writing fails with EISDIR for root too, so advice about privileges
  // would mislead.
  const std::string error = devport_error("/tmp");
  EXPECT_NE(error.find("(Is a directory)"), std::string::npos) << error;
  EXPECT_EQ(error.find("CAP_SYS_RAWIO"), std::string::npos) << error;
  EXPECT_EQ(error.find("root"), std::string::npos) << error;
}

TEST(Messages, a_devport_path_with_control_bytes_is_shown_escaped) {
  const std::string error = devport_error("/nonexistent/a\nb\x1b");
  EXPECT_NE(error.find("/nonexistent/a\\nb\\x1B"), std::string::npos) << error;
}

// While root (CAP_SYS_RAWIO in hand) privileges cure nothing: the system's reason alone, and
// the advice that does apply. Without the capability, a refusal does call for it.
TEST(Messages, a_refused_devport_gives_the_systems_reason_and_the_privilege_hint_only_where_it_helps) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const SmallFileSystem read_only("16k");
  ASSERT_TRUE(read_only.mounted());
  const std::string on_read_only = read_only.dir() + "/port";
  // The file is created while the mount is still writable; the temporary stream closes it at the
  // end of the statement, since a file open for writing would make the read-only remount fail as
  // busy.
  std::ofstream(on_read_only) << "";
  ASSERT_TRUE(read_only.make_read_only());
  const TempFile immutable_file("immutable");
  const std::string& immutable = immutable_file.path();
  std::ofstream(immutable) << "";
  // Not every file system supports the immutable flag. Where chattr fails, the checks that need it
  // are left out and the rest still run.
  const bool have_immutable = std::system(("chattr +i " + immutable + " 2>/dev/null").c_str()) == 0;
  const TempFile root_only_file("root_only");
  const std::string& root_only = root_only_file.path();
  std::ofstream(root_only) << "";
  chmod(root_only.c_str(), 0600);

  // Both strings begin with the closing bracket, so the searches below also show that the advice
  // follows directly after the system's reason.
  const std::string elsewhere = "); use --card=ioport or --card=sim";
  const std::string hint = "); run as root or with CAP_SYS_RAWIO, or use --card=sim";
  const std::string ro_error = devport_error(on_read_only);
  EXPECT_NE(ro_error.find("(Read-only file system" + elsewhere), std::string::npos) << ro_error;
  if (have_immutable) {
    const std::string perm_error = devport_error(immutable);
    EXPECT_NE(perm_error.find("(Operation not permitted" + elsewhere), std::string::npos) << perm_error;
  }
  if (qd3250::PORT_INSTRUCTIONS_AVAILABLE) {
    // A kernel that refuses ioperm even to root is imitated by setting errno and returning -1. The
    // advice must then name neither root nor ioport.
    qd3250::IoPortBus locked_down([](unsigned long, unsigned long, int) {
      errno = EPERM;
      return -1;
    });
    EXPECT_EQ(claim_error(locked_down, 0x300),
              "no access to I/O ports 0x300-0x308 (ioperm: Operation not permitted); use --card=sim");
  }
  // As user 65534, in a child.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(p[0]);
    // The group is changed before the user: once the user is no longer root, the process may not
    // change its group IDs. Setting all three IDs leaves no saved root ID to return to.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(1);
    const std::string text = devport_error(root_only);
    (void)!write(p[1], text.data(), text.size());
    // _exit skips the exit handlers and stream buffers inherited from the test process, which
    // would otherwise run or be flushed twice.
    _exit(0);
  }
  // The parent must close its own write end, or the read loop would never see the end of the pipe.
  close(p[1]);
  std::string user_error;
  char buf[512];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) user_error.append(buf, static_cast<std::size_t>(n));
  close(p[0]);
  waitpid(child, nullptr, 0);
  EXPECT_NE(user_error.find("(Permission denied" + hint), std::string::npos) << user_error;
  // Even root cannot delete an immutable file, so the flag is cleared before the TempFile goes out
  // of scope.
  if (have_immutable) (void)std::system(("chattr -i " + immutable).c_str());
}

// ---- a screenshot that cannot be written whole ----

// A screen that compresses badly: far more PNG than a few kilobytes.
const platform::Screen& noisy_screen() {
  // Built once, on first use, and from a fixed seed, so each write meets the same picture.
  static platform::Screen screen = [] {
    platform::Screen s;
    std::uint32_t x = 1;
    for (auto& pixel : s.pixels) {
      // The multiplication wraps modulo 2^32, and the top four bits give a colour from 0 to 15.
      // The first step gives x = 1015568748, so the first pixel is 3. The low bits of such a
      // generator repeat after short periods and would compress better.
      x = x * 1664525u + 1013904223u;
      pixel = static_cast<std::uint8_t>(x >> 28);
    }
    return s;
  }();
  return screen;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // a list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Screenshot, on_a_full_file_system_it_gives_the_reason_and_leaves_no_partial_file) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const SmallFileSystem small("512k");
  ASSERT_TRUE(small.mounted());
  const std::string& dir = small.dir();
  std::ofstream(dir + "/old.png") << "the last good one";
  std::ofstream(dir + "/filler") << std::string(480'000, 'f');
  for (const std::string name : {"new.png", "old.png"}) {
    SCOPED_TRACE(name);
    try {
      platform::write_png(noisy_screen(), dir + "/" + name);
      ADD_FAILURE() << "reported success";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot write screenshot " + dir + "/" + name + ": No space left on device");
    }
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"filler", "old.png"})) << "a partial file is left";
  }
  EXPECT_TRUE(contents(dir + "/old.png") == "the last good one");
  // With room, it takes the place of the old one.
  std::filesystem::remove(dir + "/filler");
  EXPECT_NO_THROW(platform::write_png(noisy_screen(), dir + "/old.png"));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"old.png"}));
  EXPECT_TRUE(contents(dir + "/old.png").starts_with("\x89PNG"));
}

// ---- giving up root after the ports ----

// In a child, as sudo would start it for user and group 65534: what /proc says after the drop.
std::string status_after_drop(bool keep_rawio) {
  int p[2];
  if (pipe(p) != 0) return "";
  // Giving up root cannot be undone, so it happens in a child and the test process keeps its
  // rights for later tests. A failed drop writes nothing, and the caller's searches then fail on
  // an empty text.
  const pid_t child = fork();
  if (child == 0) {
    close(p[0]);
    // Set after the fork, so the parent's environment is unchanged.
    setenv("SUDO_UID", "65534", 1);
    setenv("SUDO_GID", "65534", 1);
    try {
      platform::drop_privileges(keep_rawio);
    } catch (...) {
      _exit(3);
    }
    std::ifstream in("/proc/self/status");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    (void)!write(p[1], text.data(), text.size());
    _exit(0);
  }
  close(p[1]);
  std::string text;
  char buf[4096];
  // The pipe is emptied before waitpid, so a child that is still writing cannot block on a full
  // pipe while the parent waits for it.
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(p[0]);
  waitpid(child, nullptr, 0);
  return text;
}

// A broken pipe ends a program quietly only when it is standard output's: the kernel raises it
// for any descriptor whose reader is gone (the X server's socket under the window display),
// and that writer must see EPIPE and end in its own words. In a child, with the run's handlers.
TEST(BrokenPipe, ends_the_program_only_when_standard_output_is_the_broken_one) {
  struct Case {
    const char* what;
    bool stdout_broken;
    bool survives;
  };
  for (const Case c : {Case{"another descriptor broken, standard output whole", false, true},
                       Case{"standard output broken", true, false}}) {
    SCOPED_TRACE(c.what);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int out[2];
      if (::pipe(out) != 0) ::_exit(10);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[1]);
      if (c.stdout_broken) ::close(out[0]);  // the reader gone, as after `| head`
      const platform::SignalHandlers handlers;
      int peer[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, peer) != 0) ::_exit(10);
      ::close(peer[1]);
      const bool epipe = ::write(peer[0], "x", 1) < 0 && errno == EPIPE;
      ::_exit(epipe ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.survives) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    }
  }
}

TEST(Privileges, root_through_sudo_becomes_the_user_keeping_at_most_cap_sys_rawio) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string with_rawio = status_after_drop(true);
  // The four numbers are the real, effective, saved and file-system IDs. A saved ID of 0 would let
  // the process become root again.
  EXPECT_NE(with_rawio.find("Uid:\t65534\t65534\t65534\t65534"), std::string::npos) << with_rawio;
  EXPECT_NE(with_rawio.find("Gid:\t65534\t65534\t65534\t65534"), std::string::npos);
  // CAP_SYS_RAWIO is capability 17, and 1 << 17 is 0x20000. Comparing the whole mask shows that no
  // other capability was kept.
  EXPECT_NE(with_rawio.find("CapEff:\t0000000000020000"), std::string::npos) << "CAP_SYS_RAWIO only";
  EXPECT_NE(with_rawio.find("CapPrm:\t0000000000020000"), std::string::npos);
  const std::string without = status_after_drop(false);
  EXPECT_NE(without.find("Uid:\t65534\t65534\t65534\t65534"), std::string::npos) << without;
  EXPECT_NE(without.find("CapEff:\t0000000000000000"), std::string::npos);
  // The permitted set must be empty too, as a capability left there could be made effective again.
  EXPECT_NE(without.find("CapPrm:\t0000000000000000"), std::string::npos);
}

TEST(Privileges, an_output_file_opened_as_root_follows_no_symbolic_link) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const TempFile target_file("target");
  const TempFile link_file("link");
  const std::string& target = target_file.path();
  const std::string& link = link_file.path();
  target_file.write("keep");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const platform::OutputFile out(link);
  EXPECT_EQ(out.fd(), -1);
  EXPECT_EQ(out.reason(), std::strerror(ELOOP));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "keep");
}

}  // namespace

// ---- stop handlers from the background ----

namespace stop_from_background {

// The handlers take no arguments, so the terminal and its settings reach them through these
// globals. The child fills them before it registers the handlers.
int pty_slave = -1;
termios settings_at_start{};
// What the keyboard's suspend does: the terminal's settings put back.
void hand_back_settings() { tcsetattr(pty_slave, TCSANOW, &settings_at_start); }
// The program exits right after the suspends have run, so there is nothing to take back.
void take_over() {}

}  // namespace stop_from_background

// Under a wrapper script the shell may take the terminal back before our Ctrl-Z handler runs.
// The handler's tcsetattr then comes from a background process group: it must go through
// rather than stop the program halfway through handing the terminal back.
TEST(StopHandlers, hand_the_terminal_back_from_a_background_process_group_without_being_stopped) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const pid_t leader = fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    // A session of its own on the pty, so that its process groups are not orphaned (an
    // orphaned group gets EIO instead of SIGTTOU, and would prove nothing).
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    termios t{};
    tcgetattr(slave, &t);
    t.c_lflag |= TOSTOP;
    tcsetattr(slave, TCSANOW, &t);
    const pid_t program = fork();
    if (program == 0) {
      setpgid(0, 0);  // a job of its own, not the terminal's foreground
      stop_from_background::pty_slave = slave;
      tcgetattr(slave, &stop_from_background::settings_at_start);
      qd3250::detail::add_stop_handlers(stop_from_background::hand_back_settings,
                                        stop_from_background::take_over);
      qd3250::detail::run_suspends();
      _exit(0);
    }
    setpgid(program, program);
    int status = 0;
    if (waitpid(program, &status, WUNTRACED) != program) _exit(3);
    if (WIFSTOPPED(status)) {
      kill(program, SIGKILL);
      waitpid(program, nullptr, 0);
      _exit(1);  // stopped by SIGTTOU
    }
    _exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(leader, &status, 0), leader);
  close(master);
  close(slave);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "stopped by SIGTTOU while handing the terminal back";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
