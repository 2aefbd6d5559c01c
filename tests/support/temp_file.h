// SPDX-License-Identifier: MIT
// Files of a test in the tests' temporary directory, named by the test program, its process
// and the test's own name, so that programs running side by side never share one.
#pragma once

#include <string>

namespace test {

// The path for `name`; nothing is created.
std::string temp_path(const std::string& name);

// The whole of a file, byte for byte. Throws std::runtime_error when it cannot be opened.
std::string read_file(const std::string& path);

// A temporary path that is removed, if a file was made there, when the scope ends.
class TempFile {
 public:
  explicit TempFile(const std::string& name);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  // Replaces the file's contents with `bytes`.
  void write(const std::string& bytes) const;

 private:
  std::string path_;
};

// A directory of its own (mode 0700) at temp_path(name), removed with all it holds when the
// scope ends; `path` is empty when it could not be made.
class TempDir {
 public:
  explicit TempDir(const std::string& name);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string path;
};

}  // namespace test
