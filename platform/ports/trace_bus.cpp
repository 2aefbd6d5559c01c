/*
 * Forwards port accesses to an inner bus and records them as fixed-size text lines in a memory
 * buffer. The buffer goes to the file when the next line does not fit, on flush(), in the
 * destructor and from a cleanup that finds the object through active_. Since that cleanup may
 * interrupt an append, length_ counts finished lines only. A failed flush sets failed_, which
 * stops the recording while accesses still pass through.
 */
#include "platform/ports/trace_bus.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process/cleanup.h"
#include "platform/process/write_all.h"

namespace platform {

// A signal handler uses these too; an atomic built on a lock could deadlock if the interrupted
// code held it.
static_assert(std::atomic<std::size_t>::is_always_lock_free);
static_assert(std::atomic<TraceBus*>::is_always_lock_free);

std::atomic<TraceBus*> TraceBus::active_{nullptr};

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

// Keeps signal handlers (which flush too) out while the buffer is written and emptied, so
// that no line is written twice.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

TraceBus::TraceBus(PortBus& inner, int fd, std::string path)
    : inner_(inner), fd_(fd), path_(std::move(path)) {
  active_.store(this);
  add_cleanup(flush_from_cleanup);
}

TraceBus::~TraceBus() {
  {
    SignalsHeld held;
    // The exchange clears active_ only while it still points here, so a TraceBus registered later
    // stays registered.
    TraceBus* self = this;
    active_.compare_exchange_strong(self, nullptr);
    if (!failed_) write_buffered();
  }
  ::close(fd_);
}

Byte TraceBus::in(Port port) {
  // The inner access comes first, so one that throws leaves no line in the trace.
  const Byte value = inner_.in(port);
  append('R', port, value);
  return value;
}

void TraceBus::out(Port port, Byte value) {
  inner_.out(port, value);
  append('W', port, value);
}

void TraceBus::append(char dir, Port port, Byte value) {
  if (failed_) return;
  std::size_t length = length_.load(std::memory_order_relaxed);
  if (length + LINE_SIZE > buffer_.size()) {
    flush();
    length = 0;
  }
  char* line = buffer_.data() + length;
  line[0] = dir;
  line[1] = ' ';
  // One hex digit per four bits, highest first: port 0x0308 gives 0, 3, 0, 8.
  line[2] = HEX[(port >> 12) & 0xF];
  line[3] = HEX[(port >> 8) & 0xF];
  line[4] = HEX[(port >> 4) & 0xF];
  line[5] = HEX[port & 0xF];
  line[6] = ' ';
  line[7] = HEX[value >> 4];
  line[8] = HEX[value & 0xF];
  line[9] = '\n';
  // The signal fence keeps the compiler from moving the line's bytes past the commit.
  std::atomic_signal_fence(std::memory_order_release);
  length_.store(length + LINE_SIZE, std::memory_order_relaxed);
}

bool TraceBus::write_buffered() noexcept {
  const std::size_t length = length_.load(std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_acquire);
  const bool ok = write_all(fd_, buffer_.data(), length);
  // Emptied even after a failed write, so the same lines are not tried again.
  length_.store(0, std::memory_order_relaxed);
  return ok;
}

void TraceBus::flush() {
  if (failed_) return;
  bool ok;
  int err;
  {
    SignalsHeld held;
    ok = write_buffered();
    // Read before the guard unblocks signals, because a pending handler may then run and change
    // errno.
    err = errno;
  }
  if (!ok) {
    // Stop tracing; a trace with a hole in it would mislead.
    failed_ = true;
    throw BackendError("cannot write the trace file " + path_ + " (" + std::strerror(err) + ")");
  }
}

void TraceBus::flush_from_cleanup() {
  TraceBus* trace = active_.load();
  if (trace != nullptr && !trace->failed_) trace->write_buffered();
}

}  // namespace platform
