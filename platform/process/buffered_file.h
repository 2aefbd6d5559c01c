// Lines kept in memory and written to a file when the buffer fills, at flush(), at
// destruction and from a cleanup (add_cleanup), so the file is complete at every exit but
// SIGKILL. What the trace and the readings log are written through.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace platform {

class BufferedFile {
 public:
  // Takes ownership of `fd`; `path` only names the file in messages.
  BufferedFile(int fd, std::string path, std::size_t capacity);
  ~BufferedFile();
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // Adds whole lines (`size` at most the capacity), writing the buffer out first when they
  // do not fit. False when that write failed: the file is then given up, and later calls do
  // nothing and return true, so a failure is reported once.
  bool append(const char* data, std::size_t size);
  // Writes what is buffered; false as for append.
  bool flush();

  const std::string& path() const { return path_; }
  int error() const { return error_; }  // errno of the write that failed

 private:
  bool write_buffered() noexcept;  // async-signal-safe
  static void flush_from_cleanup();

  int fd_;
  std::string path_;
  bool failed_ = false;
  int error_ = 0;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  // Only whole lines below `length_`: a line is in the buffer in full before length_ moves
  // past it, so a flush from a signal handler that interrupted an append is still clean.
  std::atomic<std::size_t> length_{0};
};

}  // namespace platform
