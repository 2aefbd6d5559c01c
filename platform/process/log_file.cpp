#include "platform/process/log_file.h"

#include <cstring>
#include <memory>

#include "lib/src/process/buffered_file.h"
#include "lib/src/process/message.h"
#include "platform/process/exit.h"

namespace platform {

namespace {

// A few seconds of readings: the file trails the screen by little, and a failing file shows
// soon after it fails.
constexpr std::size_t LOG_BUFFER = 4096;
constexpr std::size_t LONGEST_RECORD = 1024;

std::unique_ptr<BufferedFile> file;

[[noreturn]] void fail() {
  const std::string text = message("cannot write the log file " + shown(file->path()) + " (" +
                                   std::strerror(file->error()) + ")");
  file.reset();
  throw ProgramExit(EXIT_USAGE, text);
}

}  // namespace

bool log_open() { return file != nullptr; }

void log_line(std::string_view record) {
  if (!file) return;
  char line[LONGEST_RECORD + 2];
  const std::size_t n = record.size() < LONGEST_RECORD ? record.size() : LONGEST_RECORD;
  std::memcpy(line, record.data(), n);
  line[n] = '\r';
  line[n + 1] = '\n';
  if (!file->append(line, n + 2)) fail();
}

void open_log(int fd, std::string name) {
  file = std::make_unique<BufferedFile>(fd, std::move(name), LOG_BUFFER, "log file");
}

void close_log() {
  if (!file) return;
  if (!file->finish()) fail();  // a failing close is a failed log too
  file.reset();
}

}  // namespace platform
