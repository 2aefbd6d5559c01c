// SPDX-License-Identifier: MIT
// A small file system of its own (a tmpfs; root only), unmounted and removed at the end of
// the scope: for a disk that fills, or one that is read-only.
#pragma once

#include <string>

namespace test {

class SmallFileSystem {
 public:
  // `size` as mount(8) takes it: "64k", "512k".
  explicit SmallFileSystem(const char* size);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& dir() const { return dir_; }
  bool make_read_only() const;

 private:
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace test
