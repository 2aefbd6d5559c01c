// SPDX-License-Identifier: MIT
#include "platform/process/log_file.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include <qd3250/detail/buffered_file.h>
#include <qd3250/detail/message.h>
#include "platform/process/exit.h"

namespace platform {

using qd3250::detail::BufferedFile;
using qd3250::detail::message;
using qd3250::detail::shown;

namespace {

// A few seconds of readings: the file trails the screen by little, and a failing file shows
// soon after it fails.
constexpr std::size_t LOG_BUFFER = 4096;
constexpr std::size_t LONGEST_RECORD = 1024;

std::unique_ptr<BufferedFile> file;

[[noreturn]] void fail() {
  const std::string text =
      message("cannot write the log file " + shown(file->path()) + " (" + std::strerror(file->error()) + ")");
  file.reset();
  throw ProgramExit(EXIT_USAGE, text);
}

}  // namespace

bool log_open() { return file != nullptr; }

void log_line(std::string_view record) {
  if (!file) return;
  char line[LONGEST_RECORD + 1];
  const std::size_t n = record.size() < LONGEST_RECORD ? record.size() : LONGEST_RECORD;
  std::memcpy(line, record.data(), n);
  line[n] = '\n';
  if (!file->append(line, n + 1)) fail();
}

void open_log(int fd, std::string name) {
  file = std::make_unique<BufferedFile>(fd, std::move(name), LOG_BUFFER, "log file");
}

void close_log() {
  if (!file) return;
  if (!file->finish()) fail();  // a failing close is a failed log too
  file.reset();
}

std::int64_t wall_clock_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string utc_text(std::int64_t unix_ns) {
  constexpr std::int64_t NS_PER_S = 1'000'000'000;
  // Floor division: an instant before 1970 still names the second it lies in.
  std::int64_t seconds = unix_ns / NS_PER_S;
  std::int64_t rest = unix_ns % NS_PER_S;
  if (rest < 0) {
    --seconds;
    rest += NS_PER_S;
  }
  const time_t t = static_cast<time_t>(seconds);
  tm parts{};
  gmtime_r(&t, &parts);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(rest / 1'000'000));
  return text;
}

}  // namespace platform
