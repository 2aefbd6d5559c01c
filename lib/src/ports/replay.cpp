// SPDX-License-Identifier: MIT
#include <qd3250/replay.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <qd3250/detail/message.h>

namespace qd3250 {

using detail::shown;

namespace {

// Room for a block read and a line cut by its end.
constexpr std::size_t BLOCK = 2 * ReplayBus::LONGEST_LINE;
constexpr std::size_t SHOWN_LINE_LIMIT = 40;  // of a bad line, in the message

int open_trace(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw BackendError("cannot read the trace " + shown(path) + " (" + std::strerror(errno) + ")");
  }
  return fd;
}

}  // namespace

// The path is copied into the second argument, not moved: the order in which the two arguments are
// evaluated is not fixed, and open_trace needs it whole.
ReplayBus::ReplayBus(std::string path) : ReplayBus(open_trace(path), path) {}

ReplayBus::ReplayBus(int fd, std::string name) : name_(std::move(name)), fd_(fd), block_(new char[BLOCK]) {
  // The destructor does not run for an object whose constructor throws, so the descriptor taken
  // over is closed in the handler.
  try {
    // The first block whole, so that its lines are judged before anything runs.
    while (!eof_ && end_ < LONGEST_LINE) fill();
    if (peek().kind == '\0') throw BackendError(shown(name_) + " is not a trace: it is empty");
    while (peek().kind == 'H') {
      const std::string_view text = next_.text;
      const std::size_t space = text.find(' ');
      // Parsing the H line has already checked its space and its value, so neither lookup can fail
      // here. Both parts are copied, because the text points into the block, which the next fetch
      // may move.
      header_.push_back({std::string(text.substr(0, space)), *trace_bytes(text.substr(space + 1))});
      // Marks the line as taken, so that the next peek brings the one after it.
      peeked_ = false;
    }
    check_block();
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

ReplayBus::~ReplayBus() { ::close(fd_); }

// The lines the first block holds after the header are judged before the program starts, so
// that a file that is no trace is refused before anything runs.
void ReplayBus::check_block() {
  const char* const block = block_.get();
  // Position and line number are copies: judging the lines takes none of them away from the
  // replay. The line peeked last is already judged and lies before begin_.
  std::size_t at = begin_;
  std::uint64_t number = number_;
  while (at < end_) {
    const void* nl = std::memchr(block + at, '\n', end_ - at);
    // A line cut by the end of the block is left to fetch, which judges it once the rest has been
    // read.
    if (nl == nullptr && !eof_) break;
    const std::size_t stop =
        nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - block) : end_;
    const std::string_view line(block + at, stop - at);
    ++number;
    if (line.size() > LONGEST_LINE || !parse_trace_line(line)) not_a_trace(number, line);
    at = stop + 1;
  }
}

// Moves the unread bytes to the front of the block and reads once behind them; false at the end of
// the file. A view into the block is stale afterwards.
bool ReplayBus::fill() {
  if (eof_) return false;
  char* const block = block_.get();
  if (begin_ > 0) {
    std::memmove(block, block + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  for (;;) {
    // Callers come here with at most LONGEST_LINE bytes unread, so at least half the block is free
    // and a result of 0 can only mean the end of the file.
    const ssize_t n = ::read(fd_, block + end_, BLOCK - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      eof_ = true;
      return false;
    }
    throw BackendError("cannot read the trace " + shown(name_) + " (" + std::strerror(errno) + ")");
  }
}

void ReplayBus::fetch() {
  std::string_view line;
  for (;;) {
    const char* const block = block_.get();
    const std::size_t left = end_ - begin_;
    // Most lines are accesses, ten bytes with their line break.
    if (left >= TraceBus::LINE_SIZE && block[begin_ + TraceBus::LINE_SIZE - 1] == '\n') {
      const std::optional<TraceLine> access =
          parse_trace_line(std::string_view(block + begin_, TraceBus::LINE_SIZE - 1));
      // The ten bytes may also be two short lines, such as "K 6D" twice with their breaks. Those,
      // and a malformed access, go the general way below, where a bad line is reported.
      if (access && (access->kind == 'R' || access->kind == 'W')) {
        begin_ += TraceBus::LINE_SIZE;
        ++number_;
        next_ = *access;
        last_kind_ = next_.kind;
        peeked_ = true;
        return;
      }
    }
    const void* nl = std::memchr(block + begin_, '\n', left);
    if (nl != nullptr) {
      const auto size = static_cast<std::size_t>(static_cast<const char*>(nl) - (block + begin_));
      line = std::string_view(block + begin_, size);
      // Judged before begin_ and number_ move, hence the number one further on.
      if (size > LONGEST_LINE) not_a_trace(number_ + 1, line);
      begin_ += size + 1;
      break;
    }
    // With this many bytes and no break the line is too long however it goes on. Stopping here
    // also keeps the room that fill counts on.
    if (left > LONGEST_LINE) not_a_trace(number_ + 1, std::string_view(block + begin_, left));
    if (!fill()) {
      if (left == 0) {
        // The end of the trace is handed out as a line of kind '\0'. number_ and last_kind_ stay
        // with the last real line, which off_trace reports and judges by.
        next_ = TraceLine{'\0', 0, 0};
        peeked_ = true;
        return;
      }
      // left still holds, since a fill that meets the end of the file may move the bytes but adds
      // none.
      line = std::string_view(block_.get() + begin_, left);  // the last line, without its break
      begin_ = end_;
      break;
    }
  }
  ++number_;
  const std::optional<TraceLine> parsed = parse_trace_line(line);
  if (!parsed) not_a_trace(number_, line);
  next_ = *parsed;
  last_kind_ = next_.kind;
  peeked_ = true;
}

void ReplayBus::not_a_trace(std::uint64_t number, std::string_view line) const {
  const bool long_line = line.size() > SHOWN_LINE_LIMIT;
  throw BackendError(shown(name_) + " is not a trace: line " + std::to_string(number) + " is '" +
                     shown(line.substr(0, SHOWN_LINE_LIMIT)) + (long_line ? "...'" : "'") +
                     " (trace lines are like \"W 0301 20\", \"R 0300 44\" and \"K 6D\")");
}

// Formatted only here: a replay that keeps to its trace builds no text.
void ReplayBus::off_trace(Did did, Port port, Byte value) {
  std::string what;
  char access[16];
  switch (did) {
    case Did::Read:
      std::snprintf(access, sizeof access, "R %04X", unsigned{port});
      what = std::string("read ") + access;
      break;
    case Did::Write:
      std::snprintf(access, sizeof access, "W %04X %02X", unsigned{port}, unsigned{value});
      what = std::string("wrote ") + access;
      break;
    case Did::Key:
      what = "took a key";
      break;
    case Did::Ticks:
      what = "read the tick count";
      break;
    case Did::Time:
      what = "read the clock";
      break;
    case Did::Line:
      what = "read a line at a prompt";
      break;
    case Did::End:
      what = "ended";
      break;
  }
  const TraceLine& l = peek();
  const std::string trace = "replay: " + shown(name_);
  if (l.kind != '\0') {
    throw ReplayMismatch(trace + " line " + std::to_string(number_) + " holds " + shown(trace_line_text(l)) +
                         ", the program " + what);
  }
  // A trace of ports and keys ends with the key that ended the program, a session with its
  // end line: one that does not was cut where it was recorded.
  if (holds_session() || last_kind_ != 'K') {
    throw ReplayEnded(trace + " ends at line " + std::to_string(number_) +
                      " in the middle of the program's work (cut short); ended there as at a quit key");
  }
  // Reached only by a trace without a session whose last line is a key: the recording is complete
  // and the program went on past it.
  throw ReplayMismatch(trace + " ends at line " + std::to_string(number_) + ", the program then " + what);
}

Byte ReplayBus::in(Port port) {
  const TraceLine& l = peek_taken();
  // off_trace throws on every path, so what follows runs only for a matching line.
  if (l.kind != 'R' || l.port != port) off_trace(Did::Read, port);
  peeked_ = false;
  return l.value;
}

void ReplayBus::out(Port port, Byte value) {
  const TraceLine& l = peek_taken();
  if (l.kind != 'W' || l.port != port || l.value != value) off_trace(Did::Write, port, value);
  peeked_ = false;
}

bool ReplayBus::key_waiting() {
  const char kind = peek_taken().kind;
  // The end of the session or of the trace counts as a waiting key, so a program that polls goes
  // on to take_key and gets QUIT_KEY there.
  return kind == 'K' || kind == 'E' || kind == '\0';
}

int ReplayBus::take_key() {
  const TraceLine& l = peek_taken();
  // The line is not taken, so a further call answers QUIT_KEY again and an E line is still there
  // for end.
  if (l.kind == 'E' || l.kind == '\0') return QUIT_KEY;
  if (l.kind != 'K') off_trace(Did::Key);
  peeked_ = false;
  return l.value;
}

// The first header line of that name wins; null when there is none. The pointer leads into
// header_.
const std::string* ReplayBus::header_value(std::string_view name) const {
  for (const HeaderLine& h : header_) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

std::int32_t ReplayBus::take_ticks() {
  const TraceLine& l = peek_taken();
  if (l.kind != 'T') off_trace(Did::Ticks);
  peeked_ = false;
  // Parsing has limited a T line to the range of int32_t, so the cast loses nothing.
  return static_cast<std::int32_t>(l.number);
}

std::int64_t ReplayBus::take_time() {
  const TraceLine& l = peek_taken();
  if (l.kind != 'C') off_trace(Did::Time);
  peeked_ = false;
  return l.number;
}

std::optional<std::int64_t> ReplayBus::take_wall_time() {
  const TraceLine& l = peek();
  // No mismatch, unlike the other lines a program takes: without a U line next, the caller gets
  // nothing and the line stays for the next request.
  if (l.kind != 'U') return std::nullopt;
  peeked_ = false;
  return l.number;
}

std::optional<std::string> ReplayBus::take_line() {
  const TraceLine& l = peek_taken();
  if (l.kind != 'A') off_trace(Did::Line);
  std::optional<std::string> bytes;
  // A bare A line has number 0 and comes back as nullopt. TraceBus::line_read writes it for an
  // empty entry as well as for none.
  if (l.number != 0) bytes = trace_bytes(l.text);  // judged when the line was parsed
  peeked_ = false;
  return bytes;
}

// A trace that has run out is accepted without an E line; after an E line nothing more may follow.
void ReplayBus::end() {
  const TraceLine& l = peek_taken();
  if (l.kind == '\0') return;
  if (l.kind != 'E') off_trace(Did::End);
  // Kept now, because the next peek moves number_ on to the line after it.
  const std::uint64_t end_line = number_;
  peeked_ = false;
  const TraceLine& after = peek();
  if (after.kind == '\0') return;
  throw ReplayMismatch("replay: " + shown(name_) + " line " + std::to_string(number_) + " holds " +
                       shown(trace_line_text(after)) + ", after the session's end at line " +
                       std::to_string(end_line));
}

// A peeked line is already counted in number_; at the end of the trace nothing was, so the line
// that would come next is one further.
std::uint64_t ReplayBus::next_line_number() { return peek_taken().kind == '\0' ? number_ + 1 : number_; }

}  // namespace qd3250
