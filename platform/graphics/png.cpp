// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <qd3250/detail/message.h>
#include <qd3250/detail/write_all.h>
#include "platform/graphics/png.h"
#include "platform/process/output_file.h"

namespace platform {

using qd3250::detail::message;
using qd3250::detail::shown;
using qd3250::detail::write_all;

namespace {

constexpr std::size_t MESSAGE_SIZE = 200;

struct ErrorSink {
  std::jmp_buf jump;
  char message[MESSAGE_SIZE];
  int fd = -1;
  int error = 0;  // errno of a failed write: its reason rather than libpng's "Write Error"
};

// libpng reports errors by longjmp; nothing with a destructor may live in the frame it skips,
// so the writing is done here with plain data only and the caller turns failure into a throw.
void on_png_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, MESSAGE_SIZE, "%s", message);
  std::longjmp(sink->jump, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  if (!write_all(sink->fd, reinterpret_cast<const char*>(data), length)) {
    sink->error = errno != 0 ? errno : EIO;
    png_error(png, "Write Error");
  }
}

void on_png_flush(png_structp) {}

bool write_png_file(const Screen& screen, ErrorSink& sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  if (png == nullptr) {
    std::snprintf(sink.message, MESSAGE_SIZE, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(sink.message, MESSAGE_SIZE, "out of memory");
    return false;
  }
  if (setjmp(sink.jump)) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, on_png_write, on_png_flush);
  png_set_IHDR(png, info, SCREEN_W, SCREEN_H, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[VGA_PALETTE.size()];
  for (std::size_t i = 0; i < VGA_PALETTE.size(); ++i) {
    palette[i].red = static_cast<png_byte>(VGA_PALETTE[i] >> 16);
    palette[i].green = static_cast<png_byte>(VGA_PALETTE[i] >> 8);
    palette[i].blue = static_cast<png_byte>(VGA_PALETTE[i]);
  }
  png_set_PLTE(png, info, palette, static_cast<int>(VGA_PALETTE.size()));
  png_write_info(png, info);
  for (int y = 0; y < SCREEN_H; ++y) {
    png_write_row(png, &screen.pixels[static_cast<std::size_t>(y) * SCREEN_W]);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// A name of its own next to `name` in `dir`, created for writing; -1 with errno.
int create_temporary(int dir, const std::string& name, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%d.%ld.%d", getpid(), now.tv_nsec, attempt);
    temporary = "." + name + suffix;
    const int fd =
        ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The reason a step failed, or the empty string.
std::string write_into(int dir, const std::string& name, const Screen& screen) {
  // Root writes over no link planted at the path; anyone else, as before, writes where
  // theirs leads.
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) && ::geteuid() == 0)
    return std::strerror(ELOOP);
  std::string temporary;
  ErrorSink sink{};
  sink.fd = create_temporary(dir, name, temporary);
  if (sink.fd < 0) return std::strerror(errno);
  std::string reason;
  if (!write_png_file(screen, sink)) {
    reason = sink.error != 0 ? std::strerror(sink.error) : sink.message;
  } else if (::fsync(sink.fd) != 0) {
    reason = std::strerror(errno);
  }
  if (::close(sink.fd) != 0 && reason.empty()) reason = std::strerror(errno);
  // Only a whole picture takes the name; a failed one leaves nothing behind.
  if (reason.empty() && ::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0)
    reason = std::strerror(errno);
  if (!reason.empty()) ::unlinkat(dir, temporary.c_str(), 0);
  return reason;
}

}  // namespace

void write_png(const Screen& screen, const std::string& path) {
  std::string target = path;
  // Not privileged: a link at the path is followed to the file it names, as opening it would.
  if (::geteuid() != 0) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;
  }
  std::string name;
  const int dir = open_output_directory(target, name);
  const std::string reason = dir < 0 ? std::strerror(errno) : write_into(dir, name, screen);
  if (dir >= 0) ::close(dir);
  if (!reason.empty()) throw std::runtime_error("cannot write screenshot " + shown(path) + ": " + reason);
}

}  // namespace platform
