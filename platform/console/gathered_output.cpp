// SPDX-License-Identifier: MIT
#include "platform/console/gathered_output.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <qd3250/clock.h>

#include <qd3250/detail/cleanup.h>
#include <qd3250/detail/message.h>
#include <qd3250/detail/signal_mask.h>
#include <qd3250/detail/write_all.h>
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/process/exit.h"

namespace platform {

using qd3250::detail::add_cleanup;
using qd3250::detail::change_signal_mask;
using qd3250::detail::handled_signal_set;
using qd3250::detail::message;
using qd3250::detail::write_all;

namespace {

// Output to a pipe or a file is gathered into blocks of this size; no line of it waits longer
// than OUTPUT_WAIT_NS before it is written.
constexpr std::size_t GATHER_CAPACITY = 64 * 1024;
constexpr std::int64_t OUTPUT_WAIT_NS = 50'000'000;
// How long the exit path waits for a reader that takes nothing before it gives the rest up.
constexpr int EXIT_STALL_MS = 1000;

// What is gathered for one descriptor: standard output's text, and the samples' lines where
// they go elsewhere (script.h). Bytes below `end` are whole texts (a text is in full before the
// end moves past it), those below `begin` are written. The main path changes both only with
// the handled signals held off, so the exit path run from a signal handler always knows
// exactly what is left: nothing is lost or written twice.
struct Gathering {
  explicit Gathering(int descriptor) : fd(descriptor) {}
  volatile sig_atomic_t fd;
  // For a descriptor other than standard output's, which keyboard.h knows.
  bool pipe = false;
  bool terminal = false;
  char bytes[GATHER_CAPACITY];
  std::atomic<std::size_t> begin{0};
  std::atomic<std::size_t> end{0};
  // When the oldest byte not yet written was gathered (coarse clock).
  std::int64_t since_ns = 0;
};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

Gathering console_out(STDOUT_FILENO);
Gathering samples_out(-1);  // set by the first write_samples
Gathering* const GATHERINGS[] = {&console_out, &samples_out};

bool is_pipe(const Gathering& g) { return &g == &console_out ? stdout_is_pipe() : g.pipe; }

// The first failed write to standard output (the samples' descriptor is its file too), by
// errno; 0: none. Written by the exit path as well.
volatile sig_atomic_t failed_errno = 0;
volatile sig_atomic_t failure_reported = 0;
// "name: cannot write standard output (", made before the exit path may need it.
std::string failure_prefix;

// Async-signal-safe: the cleanup at every exit. A reader that has stopped reading must not
// keep a signal from ending the program; one that stalls is given up without a word.
void write_gathered_at_exit() {
  for (Gathering* g : GATHERINGS) {
    const std::size_t begin = g->begin.load();
    const std::size_t end = g->end.load();
    if (begin >= end) continue;
    const int fd = g->fd;
    const int flags = fcntl(fd, F_GETFL);
    const bool blocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
    if (blocking) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const bool written = write_all(fd, g->bytes + begin, end - begin, nullptr, EXIT_STALL_MS);
    const int error = errno;
    if (blocking) fcntl(fd, F_SETFL, flags);
    g->begin.store(0);
    g->end.store(0);
    if (!written && error != ETIMEDOUT) standard_output_failed(error);
  }
  // A failure the program was not told of yet is said here, where nothing can be thrown.
  if (failed_errno == 0 || failure_reported != 0 || failure_prefix.empty()) return;
  failure_reported = 1;
  const char* reason = strerrordesc_np(failed_errno);
  if (reason == nullptr) reason = "write error";
  write_all(STDERR_FILENO, failure_prefix.data(), failure_prefix.size());
  write_all(STDERR_FILENO, reason, std::strlen(reason));
  write_all(STDERR_FILENO, ")\n", 2);
}

const sigset_t& held_signals() {
  static const sigset_t set = handled_signal_set();
  return set;
}

// One write that cannot block, with the signals held off so that its outcome is recorded
// before a handler can look. A pipe takes at most PIPE_BUF bytes once poll says it has room;
// a file or a device takes the lot. False when the descriptor has no room now.
bool write_some(Gathering& g) {
  sigset_t old;
  change_signal_mask(SIG_BLOCK, &held_signals(), &old);
  std::size_t begin = g.begin.load(std::memory_order_relaxed);
  const std::size_t end = g.end.load(std::memory_order_relaxed);
  bool room = true;
  std::size_t chunk = end - begin;
  if (is_pipe(g)) {
    pollfd p{g.fd, POLLOUT, 0};
    room = poll(&p, 1, 0) > 0;
    chunk = std::min<std::size_t>(chunk, PIPE_BUF);
  }
  if (room) {
    const ssize_t n = ::write(g.fd, g.bytes + begin, chunk);
    if (n > 0) {
      begin += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      room = false;
    } else if (n < 0 && errno != EINTR) {
      // What cannot be written is dropped, and the program is ended at its next console call
      // (a broken pipe's signal ends it as soon as it is let through).
      standard_output_failed(errno);
      begin = end;
    }
  }
  if (begin >= end) {
    g.end.store(0, std::memory_order_relaxed);
    begin = 0;
  }
  g.begin.store(begin, std::memory_order_relaxed);
  change_signal_mask(SIG_SETMASK, &old, nullptr);
  return room;
}

// Writes what `g` has gathered, waiting for room with the signals let through, so that a
// reader that stopped reading does not make the program unkillable.
void flush_gathering(Gathering& g) {
  while (g.begin.load(std::memory_order_relaxed) < g.end.load(std::memory_order_relaxed)) {
    if (write_some(g)) continue;
    pollfd p{g.fd, POLLOUT, 0};
    poll(&p, 1, -1);
  }
}

void flush_gathering_before(Gathering& g, std::int64_t until_ns) {
  if (g.end.load(std::memory_order_relaxed) != 0 && until_ns - g.since_ns >= OUTPUT_WAIT_NS) {
    flush_gathering(g);
  }
}

// Appends the text written at the end of `g`'s bytes, and writes the block out if its oldest
// line has waited its time.
void commit_gathered(Gathering& g, std::size_t size) {
  const std::int64_t now = qd3250::current_clock().coarse_now_ns();
  const std::size_t end = g.end.load(std::memory_order_relaxed);
  if (end == 0) {
    g.since_ns = now;
    if (failure_prefix.empty()) failure_prefix = message("cannot write standard output (");
    // Again for each block: the runtime drops a cleanup once it has run.
    add_cleanup(write_gathered_at_exit);
    set_output_flush({flush_console, flush_console_before});  // the keyboard's waits
  }
  // The signal fence keeps the compiler from moving the text's bytes past the commit.
  std::atomic_signal_fence(std::memory_order_release);
  g.end.store(end + size, std::memory_order_relaxed);
  flush_gathering_before(g, now);
}

void gather(Gathering& g, const char* data, std::size_t size) {
  if (size <= GATHER_CAPACITY && GATHER_CAPACITY - g.end.load(std::memory_order_relaxed) < size) {
    flush_gathering(g);
  }
  while (size > 0) {
    if (g.end.load(std::memory_order_relaxed) == GATHER_CAPACITY) flush_gathering(g);
    const std::size_t end = g.end.load(std::memory_order_relaxed);
    const std::size_t n = std::min(size, GATHER_CAPACITY - end);
    std::memcpy(g.bytes + end, data, n);
    commit_gathered(g, n);
    data += n;
    size -= n;
  }
}

}  // namespace

BlockRoom console_block_room() {
  if (GATHER_CAPACITY - console_out.end.load(std::memory_order_relaxed) < OUTPUT_MAX) {
    flush_gathering(console_out);
  }
  const std::size_t end = console_out.end.load(std::memory_order_relaxed);
  return {console_out.bytes + end, GATHER_CAPACITY - end};
}

void commit_console_text(std::size_t size) {
  commit_gathered(console_out, size);
  check_standard_output();
}

void gather_console_text(const char* data, std::size_t size) {
  gather(console_out, data, size);
  check_standard_output();
}

void write_console_now(const char* data, std::size_t size) {
  if (!write_all(STDOUT_FILENO, data, size)) standard_output_failed(errno);
  check_standard_output();
}

void flush_console() {
  for (Gathering* g : GATHERINGS) flush_gathering(*g);
  check_standard_output();
}

void flush_console_before(std::int64_t until_ns) {
  for (Gathering* g : GATHERINGS) flush_gathering_before(*g, until_ns);
  check_standard_output();
}

void standard_output_failed(int error) {
  if (error != EPIPE && failed_errno == 0) failed_errno = error;
}

void check_standard_output() {
  if (failed_errno == 0 || failure_reported != 0) return;
  failure_reported = 1;
  throw ProgramExit(
      EXIT_USAGE, message("cannot write standard output (" + std::string(std::strerror(failed_errno)) + ")"));
}

void write_samples(int fd, const char* data, std::size_t size) {
  if (samples_out.fd != fd) {
    flush_gathering(samples_out);
    struct stat st {};
    samples_out.pipe = fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    samples_out.terminal = isatty(fd) == 1;
    samples_out.fd = fd;
  }
  // To a terminal each line shows as it is written.
  if (samples_out.terminal) {
    if (!write_all(fd, data, size)) standard_output_failed(errno);
  } else {
    gather(samples_out, data, size);
  }
  check_standard_output();
}

void reset_gathered_output() {
  for (Gathering* g : GATHERINGS) flush_gathering(*g);  // to the descriptors it was gathered for
  samples_out.fd = -1;
  failed_errno = 0;
  failure_reported = 0;
}

}  // namespace platform
