#include "platform/process/buffered_file.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/process/cleanup.h"
#include "platform/process/write_all.h"

namespace platform {

namespace {

static_assert(std::atomic<std::size_t>::is_always_lock_free);
static_assert(std::atomic<BufferedFile*>::is_always_lock_free);

// The files the cleanup flushes; a program has a trace and a log at most.
constexpr std::size_t MAX_OPEN = 4;
std::array<std::atomic<BufferedFile*>, MAX_OPEN> open_files{};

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

BufferedFile::BufferedFile(int fd, std::string path, std::size_t capacity)
    : fd_(fd), path_(std::move(path)), capacity_(capacity), buffer_(new char[capacity]) {
  std::size_t i = 0;
  for (BufferedFile* none = nullptr; i < MAX_OPEN; ++i, none = nullptr) {
    if (open_files[i].compare_exchange_strong(none, this)) break;
  }
  if (i == MAX_OPEN) throw std::length_error("too many buffered files");
  add_cleanup(flush_from_cleanup);
}

BufferedFile::~BufferedFile() {
  {
    SignalsHeld held;
    for (auto& slot : open_files) {
      BufferedFile* self = this;
      slot.compare_exchange_strong(self, nullptr);
    }
    if (!failed_) write_buffered();
  }
  ::close(fd_);
}

bool BufferedFile::append(const char* data, std::size_t size) {
  if (failed_) return true;
  std::size_t length = length_.load(std::memory_order_relaxed);
  if (length + size > capacity_) {
    if (!flush()) return false;
    length = 0;
  }
  std::memcpy(buffer_.get() + length, data, size);
  // The signal fence keeps the compiler from moving the line's bytes past the commit.
  std::atomic_signal_fence(std::memory_order_release);
  length_.store(length + size, std::memory_order_relaxed);
  return true;
}

bool BufferedFile::flush() {
  if (failed_) return true;
  bool ok;
  {
    SignalsHeld held;
    ok = write_buffered();
    error_ = errno;
  }
  if (!ok) failed_ = true;  // a file with a hole in it would mislead
  return ok;
}

bool BufferedFile::write_buffered() noexcept {
  const std::size_t length = length_.load(std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_acquire);
  const bool ok = write_all(fd_, buffer_.get(), length);
  length_.store(0, std::memory_order_relaxed);
  return ok;
}

void BufferedFile::flush_from_cleanup() {
  for (auto& slot : open_files) {
    BufferedFile* file = slot.load();
    if (file != nullptr && !file->failed_) file->write_buffered();
  }
}

}  // namespace platform
