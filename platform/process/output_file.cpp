// SPDX-License-Identifier: MIT
#include "platform/process/output_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include <qd3250/detail/message.h>

namespace platform {

using qd3250::detail::message;
using qd3250::detail::shown;

namespace {

// As the kernel allows in one path.
constexpr int MAX_LINKS = 40;

bool privileged() { return ::geteuid() == 0; }

int open_path(int at, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(at, name, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Closes `fd` keeping errno.
int close_failed(int fd) {
  const int err = errno;
  if (fd >= 0) ::close(fd);
  errno = err;
  return -1;
}

// The directory `path` names, relative to `at`, walked one component at a time. A symbolic
// link is followed only when the follower owns it; the walk goes on through its target, so
// every link on the way meets the same rule.
int walk_directory(int at, std::string_view path, int& links_left) {
  int dir = open_path(path.starts_with('/') ? AT_FDCWD : at, path.starts_with('/') ? "/" : ".",
                      O_PATH | O_DIRECTORY);
  if (dir < 0) return -1;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string component(path.substr(start, end - start));
    start = end + 1;
    if (component.empty() || component == ".") continue;
    int next = open_path(dir, component.c_str(), O_PATH | O_NOFOLLOW);
    struct stat st {};
    if (next < 0 || ::fstat(next, &st) != 0) {
      close_failed(next);
      return close_failed(dir);
    }
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != ::geteuid() || --links_left < 0) {
        ::close(next);
        errno = ELOOP;
        return close_failed(dir);
      }
      // Read from the link that was checked, not from whatever the name holds by now.
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(next, "", target, sizeof target);
      ::close(next);
      if (n < 0 || static_cast<std::size_t>(n) == sizeof target) {
        if (n >= 0) errno = ENAMETOOLONG;
        return close_failed(dir);
      }
      next = walk_directory(dir, std::string_view(target, static_cast<std::size_t>(n)), links_left);
      if (next < 0) return close_failed(dir);
    } else if (!S_ISDIR(st.st_mode)) {
      ::close(next);
      errno = ENOTDIR;
      return close_failed(dir);
    }
    ::close(dir);
    dir = next;
  }
  return dir;
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Another user's FIFO would be handed what the program writes, or hold the program up until
// they read. A pipe (/dev/stdout) was never planted at a path: only its holder reaches it.
const char* refused_output(int fd, const struct stat& st) {
  struct statfs fs {};
  const bool pipe = ::fstatfs(fd, &fs) == 0 && fs.f_type == PIPEFS_MAGIC;
  return S_ISFIFO(st.st_mode) && st.st_uid != ::geteuid() && !pipe ? "a FIFO of another user" : nullptr;
}

// Opens `name` in `dir` for `flags` once `refused` has seen what is there: looked at first
// (O_PATH), so that nothing it refuses is ever opened, and checked afterwards to be what was
// looked at. -1 with `reason`; errno is ENOENT where nothing is there, and 0 where `refused`
// refused it.
int open_judged(int dir, const std::string& name, int flags, Refusal refused, std::string& reason) {
  const int nofollow = privileged() ? O_NOFOLLOW : 0;
  const int seen = open_path(dir, name.c_str(), O_PATH | nofollow);
  struct stat before {};
  if (seen < 0 || ::fstat(seen, &before) != 0) {
    reason = std::strerror(errno);
    return close_failed(seen);
  }
  const char* refusal = S_ISLNK(before.st_mode) ? std::strerror(ELOOP) : refused(seen, before);
  ::close(seen);
  if (refusal != nullptr) {
    reason = refusal;
    errno = 0;
    return -1;
  }
  const int fd = open_path(dir, name.c_str(), flags | O_NOCTTY | nofollow);
  struct stat after {};
  if (fd < 0 || ::fstat(fd, &after) != 0) {
    reason = std::strerror(errno);
    return close_failed(fd);
  }
  if (after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
    ::close(fd);
    reason = "it was replaced while being opened";
    errno = EAGAIN;
    return -1;
  }
  return fd;
}

}  // namespace

int open_output_directory(const std::string& path, std::string& name) {
  const std::string_view last = last_component(path);
  if (last.empty() || last == "." || last == "..") {
    errno = EISDIR;
    return -1;
  }
  name = std::string(last);
  const std::string dir = path.substr(0, path.size() - last.size());
  if (!privileged()) return open_path(AT_FDCWD, dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY);
  int links_left = MAX_LINKS;
  return walk_directory(AT_FDCWD, dir, links_left);
}

OutputFile::OutputFile(const std::string& path) {
  dir_ = open_output_directory(path, name_);
  if (dir_ < 0) {
    reason_ = std::strerror(errno);
    return;
  }
  fd_ = open_judged(dir_, name_, O_WRONLY, refused_output, reason_);
  if (fd_ >= 0 || errno != ENOENT) return;
  // Nothing there: made now. Still privileged, only where nothing has appeared meanwhile;
  // anyone else makes it where a dangling link of theirs leads, as a plain open would.
  fd_ = open_path(dir_, name_.c_str(), O_WRONLY | O_CREAT | (privileged() ? O_EXCL | O_NOFOLLOW : 0));
  created_ = fd_ >= 0;
  if (fd_ < 0) reason_ = std::strerror(errno);
}

OutputFile::~OutputFile() {
  if (created_ && fd_ >= 0) {
    // Removed only where a name still holds this file: its own, or the one its link led to.
    std::string made = name_;
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(dir_, name_.c_str(), target, sizeof target - 1);
    if (n > 0) made.assign(target, static_cast<std::size_t>(n));
    struct stat mine {};
    struct stat there {};
    if (::fstat(fd_, &mine) == 0 && ::fstatat(dir_, made.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) {
      ::unlinkat(dir_, made.c_str(), 0);
    }
  }
  if (fd_ >= 0) ::close(fd_);
  if (dir_ >= 0) ::close(dir_);
}

int OutputFile::keep() {
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd_, 0) != 0) {
    reason_ = std::strerror(errno);
    return -1;
  }
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int open_device(const std::string& path, Refusal refused, std::string& reason) {
  std::string name;
  const int dir = open_output_directory(path, name);
  if (dir < 0) {
    reason = std::strerror(errno);
    return -1;
  }
  const int fd = open_judged(dir, name, O_RDWR, refused, reason);
  close_failed(dir);
  return fd;
}

bool FileIdentity::same_as(const FileIdentity& other) const {
  return known && other.known && device == other.device && dev == other.dev && ino == other.ino;
}

namespace {

FileIdentity identity_from(const struct stat& st) {
  const bool device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
  // A device is the same device under any of its names.
  return {true, device, device ? st.st_rdev : st.st_dev, device ? 0 : st.st_ino, false};
}

}  // namespace

FileIdentity identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  FileIdentity identity = identity_from(st);
  identity.shareable = S_ISCHR(st.st_mode) && !::isatty(fd);
  return identity;
}

FileIdentity identity_of(const std::string& path, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return {};
  return identity_from(st);
}

std::string same_file(const std::vector<NamedFile>& files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const NamedFile& file = files[i];
    for (std::size_t j = 0; j < i; ++j) {
      const NamedFile& other = files[j];
      if ((!file.output && !other.output) || !file.identity.same_as(other.identity) ||
          (file.identity.shareable && other.identity.shareable))
        continue;
      return message(other.what + " and " + file.what + " name the same file " +
                     shown(file.path.empty() ? other.path : file.path));
    }
  }
  return {};
}

}  // namespace platform
