// SPDX-License-Identifier: MIT
#include "platform/process/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// Where an output would be: the file's own identity when it exists, else its directory's
// and its name.
struct Place {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // empty for an existing file
  bool shareable = false;  // a device or a pipe
  bool operator==(const Place&) const = default;
};

bool place_of(const std::string& path, Place& place) {
  std::string name;
  const int dir = open_output_directory(path, name);
  if (dir < 0) return false;
  struct stat st {};
  const bool exists = ::fstatat(dir, name.c_str(), &st, privileged() ? AT_SYMLINK_NOFOLLOW : 0) == 0;
  if (exists) {
    place = {st.st_dev, st.st_ino, {}, !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)};
  } else if (::fstat(dir, &st) == 0) {
    place = {st.st_dev, st.st_ino, name, false};
  }
  ::close(dir);
  return exists || !place.name.empty();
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

int open_output_file(const std::string& path) {
  int flags = O_WRONLY | O_CREAT | O_TRUNC;
  if (!privileged()) return open_path(AT_FDCWD, path.c_str(), flags);
  std::string name;
  const int dir = open_output_directory(path, name);
  if (dir < 0) return -1;
  const int fd = open_path(dir, name.c_str(), flags | O_NOFOLLOW);
  close_failed(dir);
  return fd;
}

std::string same_output_file(const std::vector<OutputPath>& outputs) {
  std::vector<std::pair<const OutputPath*, Place>> seen;
  for (const OutputPath& output : outputs) {
    Place place;
    // One that cannot be opened is said when it is opened.
    if (output.path.empty() || !place_of(output.path, place) || place.shareable) continue;
    for (const auto& [other, other_place] : seen) {
      if (other_place == place) {
        return message(std::string(other->option) + " and " + output.option + " name the same file " +
                       shown(output.path));
      }
    }
    seen.emplace_back(&output, place);
  }
  return {};
}

}  // namespace platform
