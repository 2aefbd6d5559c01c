// SPDX-License-Identifier: MIT
#include "support/small_file_system.h"

#include <sys/mount.h>

#include <cstdlib>

namespace test {

SmallFileSystem::SmallFileSystem(const char* size) {
  char dir_template[] = "/tmp/qd_small_XXXXXX";
  // On failure dir_ stays empty and mounted_ false, so the destructor has nothing to undo.
  if (mkdtemp(dir_template) == nullptr) return;
  dir_ = dir_template;
  mounted_ = mount("none", dir_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
  if (mounted_) umount(dir_.c_str());
  // rm cannot remove files marked immutable, so that flag is cleared first.
  if (!dir_.empty()) (void)std::system(("chattr -R -i " + dir_ + " 2>/dev/null; rm -rf " + dir_).c_str());
}

bool SmallFileSystem::make_read_only() const {
  // MS_REMOUNT changes the flags of the existing mount; the kernel refuses while a file there is
  // open for writing.
  return mount("none", dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace test
