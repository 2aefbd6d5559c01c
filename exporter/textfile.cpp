// SPDX-License-Identifier: MIT
#include "exporter/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <qd3250/detail/cleanup.h>
#include <qd3250/detail/message.h>
#include <qd3250/detail/write_all.h>
#include "platform/process/output_file.h"

namespace exporter {

namespace {

// Kept as plain data so that the cleanup, which may run in a signal handler, only unlinks.
int directory = -1;
char file_name[256] = "";
char temporary_name[264] = "";
// True from just before the temporary file is created until it is renamed or unlinked, so
// remove_files knows whether to unlink it.
bool temporary_exists = false;

void remove_files() {
  if (directory < 0) return;
  if (temporary_exists) ::unlinkat(directory, temporary_name, 0);
  ::unlinkat(directory, file_name, 0);
}

}  // namespace

// The first call that opens the directory fixes the target: later calls reuse the stored
// descriptor and names, and `path` then only appears in errors.
bool write_textfile(const std::string& path, const std::string& text, std::string& error) {
  using qd3250::detail::shown;
  // Reads errno, so each caller must have it set to the real cause by then.
  const auto failed = [&](const char* what) {
    error =
        std::string("cannot ") + what + " the textfile " + shown(path) + " (" + std::strerror(errno) + ")";
    return false;
  };
  if (directory < 0) {
    std::string name;
    directory = platform::open_output_directory(path, name);
    if (directory < 0) return failed("write");
    // A 255-character name just fits with its terminator; with ".tmp" it takes 260 of the 264
    // bytes.
    if (name.size() >= sizeof file_name) {
      ::close(directory);
      // Back to -1, so the next call tries again and remove_files does nothing.
      directory = -1;
      errno = ENAMETOOLONG;
      return failed("write");
    }
    std::strcpy(file_name, name.c_str());
    std::strcpy(temporary_name, (name + ".tmp").c_str());
    qd3250::detail::add_cleanup(remove_files);
  }
  // A leftover of a run that was killed would make the exclusive create fail.
  ::unlinkat(directory, temporary_name, 0);
  // Set before the create, so a signal arriving right after it still finds the file to unlink.
  temporary_exists = true;
  const int fd =
      ::openat(directory, temporary_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    temporary_exists = false;
    return failed("write");
  }
  const bool written = qd3250::detail::write_all(fd, text.data(), text.size());
  const int saved = errno;
  // close comes first in the condition so that the descriptor is released even after a failed
  // write.
  if (::close(fd) != 0 || !written) {
    errno = written ? errno : saved;
    ::unlinkat(directory, temporary_name, 0);
    temporary_exists = false;
    return failed("write");
  }
  if (::renameat(directory, temporary_name, directory, file_name) != 0) {
    // The unlink may overwrite errno, which the message needs.
    const int rename_errno = errno;
    ::unlinkat(directory, temporary_name, 0);
    temporary_exists = false;
    errno = rename_errno;
    return failed("rename into");
  }
  temporary_exists = false;
  return true;
}

void remove_textfile() { remove_files(); }

}  // namespace exporter
