// SPDX-License-Identifier: MIT
// Lines kept in memory and written to a file when the buffer fills, at flush(), at finish()
// and destruction, and from a cleanup (add_cleanup), so the file is complete at every exit but
// SIGKILL. What the trace and the readings log are written through.
//
// Signals are not held off while the file is written: a reader that stopped reading must not
// make the program unkillable. A cleanup that interrupts a write leaves the file short; one
// that meets a reader stalled for a second gives up. Either way, and for a file it cannot
// write, it says so on standard error in one line.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace qd3250::detail {

class BufferedFile {
 public:
  // Takes ownership of `fd`; `path` names the file in messages, after `what` ("trace file").
  BufferedFile(int fd, std::string path, std::size_t capacity, const char* what = "file");
  ~BufferedFile();
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // Adds whole lines (`size` at most the capacity), writing the buffer out first when they
  // do not fit. False when that write failed: the file is then given up, and later calls do
  // nothing and return true, so a failure is reported once.
  bool append(const char* data, std::size_t size);
  // Writes what is buffered; false as for append.
  bool flush();
  // Writes what is buffered and closes the file, so that a failing close is seen too; the
  // cleanup has nothing left to do. False as for append.
  bool finish();

  const std::string& path() const { return path_; }
  int error() const { return error_; }  // errno of the write that failed

 private:
  bool write_buffered(int stall_ms = -1) noexcept;  // async-signal-safe
  void flush_at_exit() noexcept;                    // async-signal-safe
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
  // Inside write_buffered: a cleanup from a signal must not write the same lines again.
  std::atomic<bool> writing_{false};
  std::string error_prefix_;   // "name: cannot write the trace file PATH (", for the cleanup
  std::string short_message_;  // the cleanup's line when it interrupted a write
};

}  // namespace qd3250::detail
