// SPDX-License-Identifier: MIT
// The files the programs write (the trace, the readings log, the screenshot) and the port
// device they drive, opened so that root is not steered into writing somewhere else, and
// refused when two outputs, or an output and a file the program reads, are one file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// The directory `path` puts its file in, opened with O_PATH, and the file's name in it.
// Still privileged (root without sudo), a symbolic link in the directory part is followed
// only when root owns it: one owned by another user could have been planted there (ELOOP).
// -1 with errno on failure; EISDIR when the path names no file in its directory.
int open_output_directory(const std::string& path, std::string& name);

// An output file opened for writing and not yet emptied, so that two outputs on one file can
// be told apart before either has written over anything. One that is not kept is closed and,
// where this open made it, removed again.
class OutputFile {
 public:
  // Opens `path` for writing, creating it (mode 0666 less the umask) where it is missing.
  // Still privileged, it follows no symbolic link at the path itself and none in its
  // directory part but root's own (ELOOP). A FIFO is opened only when it is the user's own.
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }                         // -1 when it could not be opened
  const std::string& reason() const { return reason_; }  // then, why
  // Empties a regular file and hands the descriptor over: the output goes ahead.
  int keep();

 private:
  int dir_ = -1;
  std::string name_;
  int fd_ = -1;
  bool created_ = false;
  std::string reason_;
};

// What a file is not to be opened for, seen before it is opened (an O_PATH descriptor and its
// status): the reason in a few words, or nullptr.
using Refusal = const char* (*)(int fd, const struct stat& st);

// Opens the existing file `path` read-write under the rules of OutputFile, for a device the
// program drives; `refused` sees it first. -1 with `reason` on failure, and errno 0 where
// `refused` refused it.
int open_device(const std::string& path, Refusal refused, std::string& reason);

// What a name leads to: a device by its number, anything else by its file system and inode.
struct FileIdentity {
  bool known = false;
  bool device = false;
  dev_t dev = 0;
  ino_t ino = 0;
  // A device that keeps nothing of what is written apart (/dev/null, not a terminal): any
  // number of outputs may share it.
  bool shareable = false;
  bool same_as(const FileIdentity& other) const;
};
FileIdentity identity_of(int fd);
// Following a symbolic link at the path or not; unknown where nothing is there.
FileIdentity identity_of(const std::string& path, bool follow);

struct NamedFile {
  std::string what;  // "--trace", "standard output"
  std::string path;  // as given; empty for a standard stream
  FileIdentity identity;
  bool output = true;  // false: a file the program reads, which no output may name
};
// One line when an output and another of `files` are one file that is not shared by its
// nature, else empty.
std::string same_file(const std::vector<NamedFile>& files);

}  // namespace platform
