#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "lib/src/process/message.h"
#include "platform/graphics/png.h"
#include "platform/process/output_file.h"

namespace platform {

namespace {

constexpr std::size_t MESSAGE_SIZE = 200;

struct ErrorSink {
  std::jmp_buf jump;
  char message[MESSAGE_SIZE];
};

// libpng reports errors by longjmp; nothing with a destructor may live in the frame it skips,
// so the writing is done here with plain data only and the caller turns failure into a throw.
void on_png_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, MESSAGE_SIZE, "%s", message);
  std::longjmp(sink->jump, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

bool write_png_file(std::FILE* file, const Screen& screen, ErrorSink& sink) {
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
  png_init_io(png, file);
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

}  // namespace

void write_png(const Screen& screen, const std::string& path) {
  const int fd = open_output_file(path);
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot write screenshot " + shown(path) + ": " + std::strerror(err));
  }
  ErrorSink sink{};
  const bool written = write_png_file(file, screen, sink);
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    throw std::runtime_error("cannot write screenshot " + shown(path) + ": " +
                             (written ? std::strerror(errno) : sink.message));
  }
}

}  // namespace platform
