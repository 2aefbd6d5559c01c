// SPDX-License-Identifier: MIT
#include <qd3250/detail/buffered_file.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <qd3250/detail/cleanup.h>
#include <qd3250/detail/message.h>
#include <qd3250/detail/write_all.h>

namespace qd3250::detail {

namespace {

// Collects output in a fixed-size memory buffer and writes it to a file descriptor when the buffer
// has no room, on flush and on finish. Each open object also holds a slot in a static table,
// through which a function registered with add_cleanup writes out what is still buffered when the
// program ends. That cleanup can interrupt an append or a write, so the fields it reads are
// lock-free atomics and the order of the stores decides what it sees.
static_assert(std::atomic<std::size_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<BufferedFile*>::is_always_lock_free);

// The files the cleanup flushes; a program has a trace and a log at most.
constexpr std::size_t MAX_OPEN = 4;
std::array<std::atomic<BufferedFile*>, MAX_OPEN> open_files{};

// How long the cleanup waits for a reader that takes nothing before it gives the file up.
constexpr int CLEANUP_STALL_MS = 1000;

void say(const char* text, std::size_t size) { write_all(STDERR_FILENO, text, size); }

}  // namespace

// Both messages are built here because flush_at_exit may run inside a signal handler, where
// allocating memory is not allowed.
BufferedFile::BufferedFile(int fd, std::string path, std::size_t capacity, const char* what)
    : fd_(fd),
      path_(std::move(path)),
      capacity_(capacity),
      buffer_(new char[capacity]),
      error_prefix_(message(std::string("cannot write the ") + what + " " + shown(path_) + " (")),
      short_message_(message(std::string("the ") + what + " " + shown(path_) +
                             " is short: the program ended while it was being written\n")) {
  std::size_t i = 0;
  // A failed exchange stores the slot's occupant in none, so it is set back to nullptr before the
  // next slot is tried.
  for (BufferedFile* none = nullptr; i < MAX_OPEN; ++i, none = nullptr) {
    if (open_files[i].compare_exchange_strong(none, this)) break;
  }
  if (i == MAX_OPEN) throw std::length_error("too many buffered files");
  add_cleanup(flush_from_cleanup);
}

BufferedFile::~BufferedFile() {
  if (fd_ < 0) return;
  for (auto& slot : open_files) {
    BufferedFile* self = this;
    slot.compare_exchange_strong(self, nullptr);
  }
  if (!failed_) write_buffered();
  ::close(fd_);
}

bool BufferedFile::append(const char* data, std::size_t size) {
  if (failed_ || fd_ < 0) return true;
  std::size_t length = length_.load(std::memory_order_relaxed);
  // With a capacity of 100 and 90 bytes held, 10 more just fit; 20 more first write out the 90 and
  // then start at offset 0.
  if (length + size > capacity_) {
    if (!flush()) return false;
    length = 0;
  }
  std::memcpy(buffer_.get() + length, data, size);
  // The signal fence keeps the compiler from moving the line's bytes past the commit.
  std::atomic_signal_fence(std::memory_order_release);
  // This store commits the data: a cleanup that interrupts before it writes only the earlier
  // appends.
  length_.store(length + size, std::memory_order_relaxed);
  return true;
}

bool BufferedFile::flush() {
  if (failed_ || fd_ < 0) return true;
  const bool ok = write_buffered();
  error_ = errno;
  if (!ok) failed_ = true;  // a file with a hole in it would mislead
  return ok;
}

// Returns true if an earlier append or flush has already reported the failure, so the caller hears
// of it once.
bool BufferedFile::finish() {
  if (fd_ < 0) return true;
  // The slot is given up before the descriptor is closed, so the cleanup cannot find a file whose
  // descriptor is gone.
  for (auto& slot : open_files) {
    BufferedFile* self = this;
    slot.compare_exchange_strong(self, nullptr);
  }
  const bool was_failed = failed_;
  const bool written = was_failed || flush();
  const int write_error = error_;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (was_failed) return true;
  if (!written) {
    error_ = write_error;
    return false;
  }
  if (!closed) {
    error_ = errno;
    failed_ = true;
    return false;
  }
  return true;
}

bool BufferedFile::write_buffered(int stall_ms) noexcept {
  // While this is set, flush_at_exit prints the short-file message instead of writing the same
  // bytes a second time.
  writing_.store(true);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const std::size_t length = length_.load(std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_acquire);
  const bool ok = write_all(fd_, buffer_.get(), length, nullptr, stall_ms);
  length_.store(0, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  writing_.store(false);
  return ok;
}

void BufferedFile::flush_at_exit() noexcept {
  if (failed_ || fd_ < 0) return;
  if (writing_.load()) {
    say(short_message_.data(), short_message_.size());
    return;
  }
  // A reader that has stopped reading must not keep a signal from ending the program.
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  if (write_buffered(CLEANUP_STALL_MS)) return;
  // Unlike strerror, this returns a constant string and can be used in a signal handler; it gives
  // null for an unknown error number.
  const char* reason = strerrordesc_np(errno);
  if (reason == nullptr) reason = "write error";
  say(error_prefix_.data(), error_prefix_.size());
  say(reason, std::strlen(reason));
  say(")\n", 2);
}

void BufferedFile::flush_from_cleanup() {
  for (auto& slot : open_files) {
    // Taking the pointer out of the slot keeps a second run from flushing the same file.
    BufferedFile* file = slot.exchange(nullptr);
    if (file != nullptr) file->flush_at_exit();
  }
}

}  // namespace qd3250::detail
