// SPDX-License-Identifier: MIT
#include <qd3250/replay.h>

#include <qd3250/trace.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include <qd3250/detail/message.h>

namespace qd3250 {

using detail::shown;

namespace {

constexpr std::size_t READ_CHUNK = 1 << 16;
constexpr std::size_t SHOWN_LINE_LIMIT = 40;  // of a bad line, in the message

std::string read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string text;
  if (fd >= 0) {
    char chunk[READ_CHUNK];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        text.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        ::close(fd);
        return text;
      }
      break;
    }
    const int reason = errno;
    ::close(fd);
    errno = reason;
  }
  throw BackendError("cannot read the trace " + shown(path) + " (" + std::strerror(errno) + ")");
}

std::string access_text(char kind, Port port, Byte value) {
  char text[16];
  if (kind == 'K') {
    std::snprintf(text, sizeof text, "K %02X", unsigned{value});
  } else {
    std::snprintf(text, sizeof text, "%c %04X %02X", kind, unsigned{port}, unsigned{value});
  }
  return text;
}

std::string port_text(char kind, Port port) {
  char text[16];
  std::snprintf(text, sizeof text, "%c %04X", kind, unsigned{port});
  return text;
}

}  // namespace

ReplayBus::ReplayBus(std::string path) : path_(std::move(path)) {
  const std::string text = read_whole(path_);
  std::size_t begin = 0;
  std::size_t number = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + begin, end - begin);
    begin = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::optional<TraceLine> parsed = parse_trace_line(line);
    if (!parsed) {
      const bool long_line = line.size() > SHOWN_LINE_LIMIT;
      throw BackendError(shown(path_) + " is not a trace: line " + std::to_string(number) +
                         " is '" + shown(line.substr(0, SHOWN_LINE_LIMIT)) +
                         (long_line ? "...'" : "'") +
                         " (trace lines are like \"W 0301 20\", \"R 0300 44\" and \"K 6D\")");
    }
    lines_.push_back(*parsed);
  }
  if (lines_.empty()) {
    throw BackendError(shown(path_) + " is not a trace: it is empty");
  }
}

void ReplayBus::mismatch(const std::string& did) const {
  std::string text = "replay: " + shown(path_);
  if (next_ < lines_.size()) {
    const Line& l = lines_[next_];
    text += " line " + std::to_string(next_ + 1) + " holds " + access_text(l.kind, l.port, l.value);
    text += ", the program " + did;
  } else {
    text += " ends at line " + std::to_string(lines_.size()) + ", the program then " + did;
  }
  throw ReplayMismatch(text);
}

const ReplayBus::Line& ReplayBus::expect(char kind, Port port, const std::string& did) {
  if (next_ >= lines_.size() && lines_.back().kind != 'K') {
    // A complete trace ends with the key that ended the program; one that does not was cut.
    throw ReplayEnded("replay: " + shown(path_) + " ends at line " +
                      std::to_string(lines_.size()) +
                      " in the middle of the program's work (cut short); ended there as at a "
                      "quit key");
  }
  if (next_ >= lines_.size() || lines_[next_].kind != kind || lines_[next_].port != port) {
    mismatch(did);
  }
  return lines_[next_++];
}

Byte ReplayBus::in(Port port) { return expect('R', port, "read " + port_text('R', port)).value; }

void ReplayBus::out(Port port, Byte value) {
  const std::string did = "wrote " + access_text('W', port, value);
  const Line& l = expect('W', port, did);
  if (l.value != value) {
    --next_;
    mismatch(did);
  }
}

bool ReplayBus::key_waiting() const { return next_ >= lines_.size() || lines_[next_].kind == 'K'; }

int ReplayBus::take_key() {
  if (next_ >= lines_.size()) return QUIT_KEY;
  if (lines_[next_].kind != 'K') mismatch("took a key");
  return lines_[next_++].value;
}

}  // namespace qd3250
