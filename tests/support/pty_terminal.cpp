// SPDX-License-Identifier: MIT
#include "support/pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <tuple>

extern char** environ;

namespace test {

namespace {

using Clock = std::chrono::steady_clock;

// Small enough that a condition is checked a few lines apart in a fast stream.
constexpr std::size_t FEED_PIECE = 256;
constexpr std::size_t READ_SIZE = 4096;
// Without a pidfd the child's end is noticed by asking this often.
constexpr int REAP_POLL_MS = 10;
// Output the kernel still moves to the terminal's master side after the child has ended.
constexpr int DRAIN_QUIET_MS = 20;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

void set_flag(int fd, int flag) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | flag); }

// argv and environment as exec wants them, built before fork so the child only execs.
class ExecArgs {
 public:
  ExecArgs(const std::vector<std::string>& argv, const EnvChanges& changes) : args_(argv) {
    if (args_.empty()) throw std::invalid_argument("no program to run");
    for (char** e = environ; *e != nullptr; ++e) env_.emplace_back(*e);
    for (const std::string& change : changes) {
      const std::string name = change.substr(0, change.find('='));
      const std::string prefix = name + "=";
      std::erase_if(env_, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
      if (change.find('=') != std::string::npos) env_.push_back(change);
    }
    for (std::string& a : args_) argp_.push_back(a.data());
    argp_.push_back(nullptr);
    for (std::string& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }

  // In the child: default signal handling, as a shell would start the program, then exec.
  [[noreturn]] void exec() const {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    }
    execvpe(argp_[0], argp_.data(), envp_.data());
    const char msg[] = "exec failed\n";
    (void)!write(STDERR_FILENO, msg, sizeof msg - 1);
    _exit(127);
  }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argp_;
  std::vector<char*> envp_;
};

std::optional<ExitStatus> reap_child(pid_t pid, bool block) {
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid) return std::nullopt;
  ExitStatus s;
  if (WIFEXITED(st)) s.code = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) s.signal = WTERMSIG(st);
  return s;
}

// Reaps the child once it has ended, then lets go of its process handle. True once ended.
bool reap_once(pid_t pid, int& pidfd, std::optional<ExitStatus>& exit, bool block) {
  if (exit) return true;
  exit = reap_child(pid, block);
  if (exit && pidfd >= 0) {
    close(pidfd);
    pidfd = -1;
  }
  return exit.has_value();
}

}  // namespace

std::string bin(std::string_view name) {
  std::string path = QD_BIN_DIR;
  path += '/';
  path += name;
  return path;
}

// ---- PtyTerminal ----------------------------------------------------------------------------

PtyTerminal::PtyTerminal(std::vector<std::string> argv, int rows, int columns, const EnvChanges& env)
    : emulator_(rows, columns) {
  // What the terminal running the tests says of itself is not this terminal's.
  EnvChanges all_env{"TERM=xterm",    "COLUMNS", "LINES",       "COLORTERM",
                     "XTERM_VERSION", "MLTERM",  "VTE_VERSION", "KONSOLE_VERSION",
                     "TERM_PROGRAM",  "TMUX",    "STY"};
  all_env.insert(all_env.end(), env.begin(), env.end());
  const ExecArgs args(argv, all_env);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) fail("openpty");
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);

  // Answers to the program's queries (cursor position, device attributes) go back to it.
  emulator_.on_answer([this](std::string_view answer) {
    if (silent_) return;
    if (answer.rfind("\x1b[?", 0) == 0 && answer.back() == 'c') {
      type(before_attributes_);
      if (!attributes_.empty()) answer = attributes_;
    }
    type(answer);
  });

  pid_ = fork();
  if (pid_ < 0) {
    const int err = errno;
    close(master_);
    close(slave_);
    errno = err;
    fail("fork");
  }
  if (pid_ == 0) {
    // The terminal becomes the child's controlling terminal and its three standard streams.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    dup2(slave_, STDERR_FILENO);
    args.exec();
  }
  set_flag(master_, O_NONBLOCK);
  pidfd_ = open_pidfd(pid_);
}

PtyTerminal::~PtyTerminal() {
  if (!exit_) {
    kill(-pid_, SIGKILL);  // the child leads its own session: its children go too
    exit_ = reap_child(pid_, true);
  }
  if (pidfd_ >= 0) close(pidfd_);
  if (master_ >= 0) close(master_);
  close(slave_);
}

void PtyTerminal::hang_up() {
  close(master_);
  master_ = -1;  // poll passes over it
}

void PtyTerminal::type(std::string_view keys) {
  // The terminal's input queue is full only while nobody reads it; don't wait for ever.
  const auto deadline = Clock::now() + DEFAULT_TIMEOUT;
  while (!keys.empty()) {
    const ssize_t n = write(master_, keys.data(), keys.size());
    if (n > 0) {
      keys.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && remaining_ms(deadline) > 0) {
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, remaining_ms(deadline));
    } else {
      return;
    }
  }
}

bool PtyTerminal::reap(bool block) { return reap_once(pid_, pidfd_, exit_, block); }

bool PtyTerminal::running() { return !reap(false); }

void PtyTerminal::read_some(int timeout_ms) {
  pollfd fds[2] = {{master_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
  const bool watch_child = !exit_;
  const nfds_t count = watch_child && pidfd_ >= 0 ? 2 : 1;
  if (watch_child && pidfd_ < 0) timeout_ms = std::min(timeout_ms, REAP_POLL_MS);
  const int ready = poll(fds, count, timeout_ms);
  if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
    char buffer[READ_SIZE];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) pending_.append(buffer, static_cast<std::size_t>(n));
  }
  if (watch_child) reap(false);
}

bool PtyTerminal::feed_pending(const std::function<bool()>& condition) {
  std::size_t done = 0;
  bool met = condition();
  while (!met && done < pending_.size()) {
    const std::size_t n = std::min(FEED_PIECE, pending_.size() - done);
    emulator_.write(std::string_view(pending_).substr(done, n));
    output_.append(pending_, done, n);
    done += n;
    met = condition();
  }
  pending_.erase(0, done);
  return met;
}

bool PtyTerminal::wait_until(const std::function<bool()>& condition, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (feed_pending(condition)) return true;
    const int left = remaining_ms(deadline);
    if (left == 0) return false;
    read_some(left);
  }
}

bool PtyTerminal::wait_for_text(int row_number, std::string_view text, Millis timeout) {
  return wait_until(
      [&] {
        if (row_number > 0) return row(row_number).find(text) != std::string::npos;
        return screen().find(text) != std::string::npos;
      },
      timeout);
}

void PtyTerminal::pump_for(Millis duration) {
  wait_until([] { return false; }, duration);
}

void PtyTerminal::resize(int rows, int columns) {
  // Whatever the program wrote for the old size is shown at the old size.
  feed_pending([] { return false; });
  emulator_.resize(rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The kernel sends SIGWINCH to the terminal's foreground process group.
  ioctl(master_, TIOCSWINSZ, &size);
}

termios PtyTerminal::settings() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

std::string PtyTerminal::take_unread_input() {
  std::string bytes;
  int waiting = 0;
  // Only what FIONREAD counts is read, so the read cannot block.
  while (ioctl(slave_, FIONREAD, &waiting) == 0 && waiting > 0) {
    std::string piece(static_cast<std::size_t>(waiting), '\0');
    const ssize_t n = read(slave_, piece.data(), piece.size());
    if (n <= 0) break;
    bytes.append(piece, 0, static_cast<std::size_t>(n));
  }
  return bytes;
}

void PtyTerminal::send_signal(int sig) {
  if (!exit_) kill(pid_, sig);
}

std::optional<ExitStatus> PtyTerminal::wait_exit(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!exit_) {
    feed_pending([] { return false; });
    const int left = remaining_ms(deadline);
    if (left == 0) return std::nullopt;
    read_some(left);
  }
  // The last output can reach the master side just after the end.
  std::size_t before;
  do {
    before = pending_.size();
    read_some(DRAIN_QUIET_MS);
  } while (pending_.size() != before);
  feed_pending([] { return false; });
  return exit_;
}

// ---- PipedProcess ---------------------------------------------------------------------------

PipedProcess::PipedProcess(std::vector<std::string> argv, Input input, const EnvChanges& env)
    : input_(std::move(input.bytes)) {
  // Our write to a program that stopped reading must not end the test.
  signal(SIGPIPE, SIG_IGN);
  const ExecArgs args(argv, env);

  int in[2] = {-1, -1};
  int out[2];
  int err[2];
  if (!input.path.empty()) {
    in[0] = open(input.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in[0] < 0) fail("open " + input.path);
  } else if (pipe2(in, O_CLOEXEC) != 0) {
    fail("pipe");
  }
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) fail("pipe");

  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    setpgid(0, 0);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    args.exec();
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (in_ >= 0) {
    set_flag(in_, O_NONBLOCK);
    if (input_.empty()) {
      close(in_);
      in_ = -1;
    }
  }
  pidfd_ = open_pidfd(pid_);
}

PipedProcess::~PipedProcess() {
  if (!exit_) {
    kill(-pid_, SIGKILL);  // the child leads its own process group: its children go too
    exit_ = reap_child(pid_, true);
  }
  for (int fd : {pidfd_, in_, out_fd_, err_fd_}) {
    if (fd >= 0) close(fd);
  }
}

bool PipedProcess::reap(bool block) { return reap_once(pid_, pidfd_, exit_, block); }

void PipedProcess::read_some(int timeout_ms) {
  enum { IN, OUT, ERR, CHILD };
  pollfd fds[4] = {{in_, POLLOUT, 0}, {out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}, {-1, POLLIN, 0}};
  const bool watch_child = !exit_;
  if (watch_child) fds[CHILD].fd = pidfd_;
  if (watch_child && pidfd_ < 0) timeout_ms = std::min(timeout_ms, REAP_POLL_MS);
  // poll ignores the negative descriptors.
  if (poll(fds, 4, timeout_ms) > 0) {
    if (fds[IN].revents != 0) {
      const ssize_t n = write(in_, input_.data() + input_sent_, input_.size() - input_sent_);
      if (n > 0) input_sent_ += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || input_sent_ == input_.size()) {
        close(in_);
        in_ = -1;
      }
    }
    for (auto [index, fd, text] : {std::tuple{OUT, &out_fd_, &out_}, std::tuple{ERR, &err_fd_, &err_}}) {
      if (fds[index].revents == 0) continue;
      char buffer[READ_SIZE];
      const ssize_t n = read(*fd, buffer, sizeof buffer);
      if (n > 0) {
        text->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(*fd);
        *fd = -1;
      }
    }
  }
  if (watch_child) reap(false);
}

bool PipedProcess::wait_until(const std::function<bool()>& condition, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    const int left = remaining_ms(deadline);
    if (left == 0) return false;
    if (exit_ && in_ < 0 && out_fd_ < 0 && err_fd_ < 0) return false;  // nothing more can come
    read_some(left);
  }
}

void PipedProcess::pump_for(Millis duration) {
  wait_until([] { return false; }, duration);
}

void PipedProcess::close_stdout() {
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

void PipedProcess::send_signal(int sig) {
  if (!exit_) kill(pid_, sig);
}

std::optional<ExitStatus> PipedProcess::wait_exit(Millis timeout) {
  // Both pipes to their end, so out() and err() are whole.
  wait_until([this] { return exit_ && out_fd_ < 0 && err_fd_ < 0; }, timeout);
  return exit_;
}

PipedResult run_piped(std::vector<std::string> argv, PipedProcess::Input input, Millis timeout,
                      const EnvChanges& env) {
  PipedProcess p(std::move(argv), std::move(input), env);
  std::optional<ExitStatus> status = p.wait_exit(timeout);
  if (!status) {
    p.send_signal(SIGKILL);
    status = p.wait_exit(Millis{5'000});
  }
  return {p.out(), p.err(), status.value_or(ExitStatus{})};
}

}  // namespace test
