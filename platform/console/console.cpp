// SPDX-License-Identifier: MIT
// Console output with a tracked cursor, and scanf's line input.
#include "platform/console/console.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <qd3250/clock.h>

#include <qd3250/detail/cleanup.h>
#include <qd3250/detail/signal_mask.h>
#include <qd3250/detail/write_all.h>
#include "platform/console/keyboard.h"
#include "platform/console/scan.h"
#include "platform/console/script.h"
#include "platform/console/session_inputs.h"
#include "platform/process/exit.h"

namespace platform {

using qd3250::detail::add_cleanup;
using qd3250::detail::handled_signal_set;
using qd3250::detail::change_signal_mask;
using qd3250::detail::write_all;

int directvideo = 0;

namespace {

constexpr int COLUMNS = 80;
constexpr int ROWS = 25;
constexpr int TAB_WIDTH = 8;
// Room one printf is sure of; the programs print a line or less at a time.
constexpr std::size_t OUTPUT_MAX = 1024;
// Output to a pipe or a file is gathered into blocks of this size; no line of it waits longer
// than OUTPUT_WAIT_NS before it is written.
constexpr std::size_t GATHER_CAPACITY = 64 * 1024;
constexpr std::int64_t OUTPUT_WAIT_NS = 50'000'000;
// How long the exit path waits for a reader that takes nothing before it gives the rest up.
constexpr int EXIT_STALL_MS = 1000;
// Room an input line starts with; a longer one grows it, so a line is always taken whole.
constexpr std::size_t LINE_RESERVE = 256;

int column = 1;
int row = 1;

TextSink text_sink = nullptr;

// A failure (EPIPE included: the SIGPIPE handler ends the program) is not the console's to
// report.
void write_out(const char* data, std::size_t size) { write_all(STDOUT_FILENO, data, size); }

// Moves the cursor (`col`, `r`) over one byte as a terminal moves it. Returns true for a byte
// that shows in a cell, and which cell. Works on copies of the cursor so that a whole text is
// tracked in registers: printf is on the samplers' hot path.
inline bool advance(unsigned char ch, int& col, int& r, int& cell_col, int& cell_r) {
  // Control bytes other than these do not move; a UTF-8 continuation byte shares its lead
  // byte's cell.
  const bool shows = (ch >= 0x20 && ch < 0x7F) || (ch >= 0x80 && (ch & 0xC0) != 0x80);
  if (!shows) {
    if (ch == '\n') {
      col = 1;
      if (r < ROWS) ++r;
    } else if (ch == '\r') {
      col = 1;
    } else if (ch == '\t') {
      col = std::min(COLUMNS, (col - 1) / TAB_WIDTH * TAB_WIDTH + TAB_WIDTH + 1);
    }
    return false;
  }
  if (col > COLUMNS) {
    col = 1;
    if (r < ROWS) ++r;  // the terminal scrolls; the cursor stays on the last row
  }
  cell_col = col++;
  cell_r = r;
  return true;
}

// ---- the text screen as the terminal shows it ----

// What the program's text put on the terminal's 80 x 25 text screen, a byte a cell (0 is
// blank), so that a display that took the whole terminal can bring it back where the terminal
// cannot (no alternate screen). Read by a signal handler: plain bytes only.
char text_cells[ROWS][COLUMNS];

void scroll_cells() {
  std::memmove(text_cells[0], text_cells[1], sizeof text_cells - sizeof text_cells[0]);
  std::memset(text_cells[ROWS - 1], 0, sizeof text_cells[0]);
}

// Moves the cursor over `text`; `on_terminal`: the text shows on the terminal's text screen,
// and goes into the cells too.
void walk(const char* text, std::size_t size, bool on_terminal = false) {
  int col = column;
  int r = row;
  int cell_col = 0;
  int cell_r = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (on_terminal && r == ROWS &&
        (ch == '\n' || (col > COLUMNS && ch >= 0x20 && ch != 0x7F && (ch & 0xC0) != 0x80))) {
      scroll_cells();
    }
    if (advance(ch, col, r, cell_col, cell_r) && on_terminal && cell_r >= 1 && cell_r <= ROWS &&
        cell_col >= 1 && cell_col <= COLUMNS) {
      // Only ASCII is drawn again as it was; the programs print nothing else.
      text_cells[cell_r - 1][cell_col - 1] = ch < 0x80 ? static_cast<char>(ch) : '?';
    }
  }
  column = col;
  row = r;
}

// How a text moves the cursor, learnt while it was formatted: `plain` when it is printable
// ASCII and line breaks only, then `breaks` of them, the first at `first_break`.
struct Shape {
  bool plain = true;
  int breaks = 0;
  std::size_t first_break = 0;
};

// The cursor after `text`: in one step when it is plain with at most one line break and cannot
// wrap (a sampler's line), else byte by byte.
void move_cursor(const Shape& shape, const char* text, std::size_t size) {
  const auto len = static_cast<int>(size);
  if (shape.plain && shape.breaks == 0 && column - 1 + len <= COLUMNS) {
    column += len;
    return;
  }
  const auto head = static_cast<int>(shape.first_break);
  if (shape.plain && shape.breaks == 1 && column - 1 + head <= COLUMNS && len - head - 1 <= COLUMNS) {
    row = std::min(ROWS, row + 1);
    column = len - head;
    return;
  }
  walk(text, size);
}

bool to_terminal() { return text_sink == nullptr && stdout_is_terminal() && terminal_takes_escapes(); }

// ---- the formatter ----

// Pads `body` to `width` into [o, limit); nullptr when it does not fit. Zeros go after a sign.
char* put_field(char* o, char* limit, const char* body, std::size_t len, std::size_t width,
                bool left, bool zero) {
  const std::size_t pad = width > len ? width - len : 0;
  if (static_cast<std::size_t>(limit - o) < len + pad) return nullptr;
  if (left) {
    o = std::copy(body, body + len, o);
    return std::fill_n(o, pad, ' ');
  }
  if (zero && len > 0 && body[0] == '-') {
    *o++ = *body++;
    --len;
  }
  o = std::fill_n(o, pad, zero ? '0' : ' ');
  return std::copy(body, body + len, o);
}

// C's printf formatting for what the programs print: the flags '-' and '0', a width (digits or
// '*'), a precision for f and s, the length l, and the conversions d i u x X c s f %. Returns
// the length written into `out` (of `room` bytes, NUL added), or -1 for a format outside that
// or a text that does not fit: vsnprintf then does it all.
// Texts from %s and %c are measured for `shape`; numbers are plain by their making.
int format_text(char* out, std::size_t room, const char* f, va_list args, Shape& shape) {
  char* o = out;
  char* const limit = out + room - 1;
  auto measure = [&](char ch, char* at) {
    if (ch == '\n') {
      if (shape.breaks++ == 0) shape.first_break = static_cast<std::size_t>(at - out);
    } else if (static_cast<unsigned char>(ch) - 0x20u >= 0x5Fu) {
      shape.plain = false;
    }
  };
  for (; *f != '\0'; ++f) {
    if (*f != '%') {
      if (o == limit) return -1;
      measure(*f, o);
      *o++ = *f;
      continue;
    }
    ++f;
    bool left = false;
    bool zero = false;
    for (;; ++f) {
      if (*f == '-') left = true;
      else if (*f == '0') zero = true;
      else break;
    }
    long width = 0;
    if (*f == '*') {
      width = va_arg(args, int);
      if (width < 0) {
        left = true;
        width = -width;
      }
      ++f;
    } else {
      for (; *f >= '0' && *f <= '9' && width <= static_cast<long>(GATHER_CAPACITY); ++f) width = width * 10 + (*f - '0');
    }
    if (width > static_cast<long>(room)) return -1;
    int precision = -1;
    if (*f == '.') {
      precision = 0;
      for (++f; *f >= '0' && *f <= '9' && precision <= 100; ++f) precision = precision * 10 + (*f - '0');
    }
    const bool is_long = *f == 'l';
    if (is_long) ++f;
    char digits[400];
    const char* body = digits;
    std::size_t len = 0;
    bool numeric = true;
    std::to_chars_result r{digits, std::errc{}};
    switch (*f) {
      case 'd':
      case 'i':
        if (precision >= 0) return -1;
        r = is_long ? std::to_chars(digits, std::end(digits), va_arg(args, long))
                    : std::to_chars(digits, std::end(digits), va_arg(args, int));
        break;
      case 'u':
      case 'x':
      case 'X': {
        if (precision >= 0) return -1;
        const int base = *f == 'u' ? 10 : 16;
        r = is_long ? std::to_chars(digits, std::end(digits), va_arg(args, unsigned long), base)
                    : std::to_chars(digits, std::end(digits), va_arg(args, unsigned), base);
        if (*f == 'X') {
          for (char* c = digits; c != r.ptr; ++c) {
            if (*c >= 'a' && *c <= 'f') *c = static_cast<char>(*c - 'a' + 'A');
          }
        }
        break;
      }
      case 'f': {
        const double v = va_arg(args, double);
        if (!std::isfinite(v) || std::fabs(v) >= 1e300) return -1;
        r = std::to_chars(digits, std::end(digits), v, std::chars_format::fixed,
                          precision < 0 ? 6 : precision);
        break;
      }
      case 'c':
        digits[0] = static_cast<char>(va_arg(args, int));
        r.ptr = digits + 1;
        numeric = false;
        break;
      case 's':
        body = va_arg(args, const char*);
        if (body == nullptr) return -1;
        len = precision >= 0 ? strnlen(body, static_cast<std::size_t>(precision)) : std::strlen(body);
        numeric = false;
        break;
      case '%':
        if (o == limit) return -1;
        *o++ = '%';
        continue;
      default:
        return -1;
    }
    if (r.ec != std::errc{} || (zero && !numeric)) return -1;
    if (body == digits) len = static_cast<std::size_t>(r.ptr - digits);
    char* const field = o;
    o = put_field(o, limit, body, len, static_cast<std::size_t>(width), left, zero && !left);
    if (o == nullptr) return -1;
    if (!numeric) {
      for (char* c = field; c != o; ++c) measure(*c, c);
    }
  }
  *o = '\0';
  return static_cast<int>(o - out);
}

// format_text, or vsnprintf for what it does not take (a text then walked byte by byte).
int format_args(char* out, std::size_t room, const char* format, va_list args, Shape& shape) {
  va_list copy;
  va_copy(copy, args);
  const int result = format_text(out, room, format, copy, shape);
  va_end(copy);
  if (result >= 0) return result;
  shape.plain = false;
  return std::vsnprintf(out, room, format, args);
}

// ---- output gathered for a pipe or a file ----

// What is gathered for one descriptor: standard output's text, and the samples' lines where
// they go elsewhere (script.h). Bytes below `end` are whole texts (a text is in full before the
// end moves past it), those below `begin` are written. The main path changes both only with
// the handled signals held off, so the exit path run from a signal handler always knows
// exactly what is left: nothing is lost or written twice.
struct Gathering {
  explicit Gathering(int descriptor) : fd(descriptor) {}
  volatile sig_atomic_t fd;
  // For a descriptor other than standard output's, which keyboard.h knows.
  bool pipe = false;
  bool terminal = false;
  char bytes[GATHER_CAPACITY];
  std::atomic<std::size_t> begin{0};
  std::atomic<std::size_t> end{0};
  // When the oldest byte not yet written was gathered (coarse clock).
  std::int64_t since_ns = 0;
};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

Gathering console_out(STDOUT_FILENO);
Gathering samples_out(-1);  // set by the first write_samples
Gathering* const GATHERINGS[] = {&console_out, &samples_out};

bool is_pipe(const Gathering& g) { return &g == &console_out ? stdout_is_pipe() : g.pipe; }

// Async-signal-safe: the cleanup at every exit. A reader that has stopped reading must not
// keep a signal from ending the program.
void write_gathered_at_exit() {
  for (Gathering* g : GATHERINGS) {
    const std::size_t begin = g->begin.load();
    const std::size_t end = g->end.load();
    if (begin >= end) continue;
    const int fd = g->fd;
    const int flags = fcntl(fd, F_GETFL);
    const bool blocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
    if (blocking) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    write_all(fd, g->bytes + begin, end - begin, nullptr, EXIT_STALL_MS);
    if (blocking) fcntl(fd, F_SETFL, flags);
    g->begin.store(0);
    g->end.store(0);
  }
}

const sigset_t& held_signals() {
  static const sigset_t set = handled_signal_set();
  return set;
}

// One write that cannot block, with the signals held off so that its outcome is recorded
// before a handler can look. A pipe takes at most PIPE_BUF bytes once poll says it has room;
// a file or a device takes the lot. False when the descriptor has no room now.
bool write_some(Gathering& g) {
  sigset_t old;
  change_signal_mask(SIG_BLOCK, &held_signals(), &old);
  std::size_t begin = g.begin.load(std::memory_order_relaxed);
  const std::size_t end = g.end.load(std::memory_order_relaxed);
  bool room = true;
  std::size_t chunk = end - begin;
  if (is_pipe(g)) {
    pollfd p{g.fd, POLLOUT, 0};
    room = poll(&p, 1, 0) > 0;
    chunk = std::min<std::size_t>(chunk, PIPE_BUF);
  }
  if (room) {
    const ssize_t n = ::write(g.fd, g.bytes + begin, chunk);
    if (n > 0) {
      begin += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      room = false;
    } else if (n < 0 && errno != EINTR) {
      // Not the console's to report (a broken pipe's signal ends the program as soon as it is
      // let through); what cannot be written is dropped, as an unbuffered write would.
      begin = end;
    }
  }
  if (begin >= end) {
    g.end.store(0, std::memory_order_relaxed);
    begin = 0;
  }
  g.begin.store(begin, std::memory_order_relaxed);
  change_signal_mask(SIG_SETMASK, &old, nullptr);
  return room;
}

// Writes what `g` has gathered, waiting for room with the signals let through, so that a
// reader that stopped reading does not make the program unkillable.
void flush_gathering(Gathering& g) {
  while (g.begin.load(std::memory_order_relaxed) < g.end.load(std::memory_order_relaxed)) {
    if (write_some(g)) continue;
    pollfd p{g.fd, POLLOUT, 0};
    poll(&p, 1, -1);
  }
}

void flush_gathering_before(Gathering& g, std::int64_t until_ns) {
  if (g.end.load(std::memory_order_relaxed) != 0 && until_ns - g.since_ns >= OUTPUT_WAIT_NS) {
    flush_gathering(g);
  }
}

// Appends the text written at the end of `g`'s bytes; `now_ns` is the coarse clock.
void commit_gathered(Gathering& g, std::size_t size, std::int64_t now_ns) {
  const std::size_t end = g.end.load(std::memory_order_relaxed);
  if (end == 0) {
    g.since_ns = now_ns;
    // Again for each block: the runtime drops a cleanup once it has run.
    add_cleanup(write_gathered_at_exit);
    set_output_flush({flush_console, flush_console_before});  // the keyboard's waits
  }
  // The signal fence keeps the compiler from moving the text's bytes past the commit.
  std::atomic_signal_fence(std::memory_order_release);
  g.end.store(end + size, std::memory_order_relaxed);
}

// Text that was not formatted in place, in order with the rest of `g`'s. A text that fits in a
// block goes into one whole, so that an exit in between never writes half of it.
void gather(Gathering& g, const char* data, std::size_t size) {
  if (size <= GATHER_CAPACITY && GATHER_CAPACITY - g.end.load(std::memory_order_relaxed) < size) {
    flush_gathering(g);
  }
  while (size > 0) {
    if (g.end.load(std::memory_order_relaxed) == GATHER_CAPACITY) flush_gathering(g);
    const std::size_t end = g.end.load(std::memory_order_relaxed);
    const std::size_t n = std::min(size, GATHER_CAPACITY - end);
    std::memcpy(g.bytes + end, data, n);
    const std::int64_t now = qd3250::current_clock().coarse_now_ns();
    commit_gathered(g, n, now);
    flush_gathering_before(g, now);
    data += n;
    size -= n;
  }
}

// ---- answered prompts ----

// While an answer from the command line waits and standard output is no terminal, the line
// being printed is held back: it is the prompt that a scanf taking the answer drops, so an
// answered prompt prints nothing. A line break, a cursor move, or a prompt that reads standard
// input after all writes it out.
std::string held;

bool holding() { return text_sink == nullptr && answers_waiting() && !stdout_is_terminal(); }

void write_held() {
  gather(console_out, held.data(), held.size());
  held.clear();
}

void hold(const char* text, std::size_t size) {
  held.append(text, size);
  const std::size_t last_break = held.rfind('\n');
  if (last_break == std::string::npos) return;
  gather(console_out, held.data(), last_break + 1);
  held.erase(0, last_break + 1);
}

// Set while the input line is an answer from the command line: refusing it ends the run.
std::string answer_refusal;

// ---- number rules ----

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digit_value(char c, unsigned radix) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v >= 0 && static_cast<unsigned>(v) < radix ? v : -1;
}

struct Number {
  ScanResult result{-1, 0};
  bool negative = false;
  std::uint32_t wrapped = 0;  // magnitude modulo 2^32
  std::uint64_t capped = 0;   // magnitude, held at MAGNITUDE_CAP once past it
};
// Beyond every 32-bit magnitude, so saturation can be decided afterwards.
constexpr std::uint64_t MAGNITUDE_CAP = std::uint64_t{1} << 32;

Number scan_number(std::string_view s, unsigned radix) {
  Number n;
  std::size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  if (i == s.size()) {
    n.result = {-1, i};
    return n;
  }
  if (s[i] == '+' || s[i] == '-') n.negative = s[i++] == '-';
  // "0x" counts as a prefix only before a hex digit; otherwise the 0 is the number.
  if (radix == 16 && i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
      digit_value(s[i + 2], 16) >= 0) {
    i += 2;
  }
  const std::size_t first_digit = i;
  for (; i < s.size(); ++i) {
    const int d = digit_value(s[i], radix);
    if (d < 0) break;
    n.wrapped = n.wrapped * radix + static_cast<std::uint32_t>(d);
    n.capped = std::min(n.capped * radix + static_cast<std::uint64_t>(d), MAGNITUDE_CAP);
  }
  n.result = {i > first_digit ? 1 : 0, i};
  return n;
}

// ---- line input ----

// The rest of the current input line, as C stdio would keep it between two scanf calls.
std::string line;
std::size_t line_begin = 0;
// Part of the current input line was read and its newline has not been taken yet.
bool mid_line = false;

// Reads the next line byte by byte, so that nothing after its newline leaves the terminal or
// pipe: those bytes are keys for kbhit/getch. The whole line, however long, so that a number
// is never cut in two. False at end of input.
bool fill_line() {
  line.clear();
  line_begin = 0;
  if (line.capacity() < LINE_RESERVE) line.reserve(LINE_RESERVE);
  const bool echoed = stdin_is_terminal();
  flush_console();  // the prompt shows before the answer is waited for
  auto read_typed = [echoed] {
    for (;;) {
      char c = 0;
      const ssize_t n = read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      line += c;
      if (echoed) walk(&c, 1, true);
      if (c == '\n') break;
    }
    return line;
  };
  if (SessionInputs* session = session_inputs()) {
    std::string taken = session->line(read_typed);
    if (taken != line) {
      // Replayed: shown as if typed, where typing would have shown it.
      line = std::move(taken);
      if (to_terminal()) {
        write_out(line.data(), line.size());
        walk(line.data(), line.size(), true);
      }
    }
  } else {
    read_typed();
  }
  if (!line.empty()) mid_line = true;
  answer_refusal.clear();
  return !line.empty();
}

// The command line's answer to a prompt reading with `format`, as the input line: shown after
// the prompt as if typed when the console is a terminal, else in place of the prompt.
bool take_answer_line(const char* format) {
  std::optional<Answer> answer = take_answer(format);
  if (!answer) return false;
  line = answer->text + "\n";
  if (SessionInputs* session = session_inputs()) session->answer(format, answer->text, answer->given_as);
  line_begin = 0;
  mid_line = true;
  answer_refusal = answer->refusal;
  held.clear();
  if (to_terminal()) {
    write_out(line.data(), line.size());
    walk(line.data(), line.size(), true);
  }
  return true;
}

// Skips white space, lines included, then hands the rest of the line to `parse`.
template <typename Parse>
int scan(const char* format, Parse parse) {
  leave_key_mode();
  for (;;) {
    while (line_begin < line.size() && is_space(line[line_begin])) {
      if (line[line_begin++] == '\n') mid_line = false;
    }
    if (line_begin < line.size()) break;
    if (take_answer_line(format)) continue;
    write_held();
    if (!fill_line()) return -1;
  }
  const ScanResult r = parse(std::string_view(line).substr(line_begin));
  line_begin += r.consumed;
  return r.status;
}

void require_format(const char* format, const char* expected, const char* target) {
  if (format != nullptr && std::strcmp(format, expected) == 0) return;
  std::fprintf(stderr, "platform::scanf: format \"%s\" is not supported for %s; use \"%s\"\n",
               format != nullptr ? format : "(null)", target, expected);
  std::abort();
}

}  // namespace

ScanResult parse_hex16(std::string_view text, std::int16_t& target) {
  const Number n = scan_number(text, 16);
  if (n.result.status == 1) {
    const std::uint32_t value = n.negative ? 0u - n.wrapped : n.wrapped;
    target = static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
  }
  return n.result;
}

ScanResult parse_long32(std::string_view text, std::int32_t& target) {
  const Number n = scan_number(text, 10);
  if (n.result.status == 1) {
    constexpr std::uint64_t max_positive = INT32_MAX;
    if (!n.negative) {
      target = static_cast<std::int32_t>(std::min(n.capped, max_positive));
    } else if (n.capped > max_positive) {
      target = INT32_MIN;
    } else {
      target = -static_cast<std::int32_t>(n.capped);
    }
  }
  return n.result;
}

void clrscr() {
  write_held();
  column = 1;
  row = 1;
  if (to_terminal()) {
    std::memset(text_cells, 0, sizeof text_cells);
    write_out("\x1b[H\x1b[2J", 7);
  }
}

void gotoxy(int new_column, int new_row) {
  if (new_column < 1 || new_column > COLUMNS || new_row < 1 || new_row > ROWS) return;
  write_held();
  column = new_column;
  row = new_row;
  if (to_terminal()) {
    char seq[16];
    const int n = std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", new_row, new_column);
    write_out(seq, static_cast<std::size_t>(n));
  }
}

void clreol() {
  if (to_terminal()) {
    if (column <= COLUMNS) {
      std::memset(&text_cells[row - 1][column - 1], 0, static_cast<std::size_t>(COLUMNS + 1 - column));
    }
    write_out("\x1b[K", 3);
    return;
  }
  const int saved_column = column;
  const int saved_row = row;
  if (column <= COLUMNS) printf("%*s", COLUMNS + 1 - column, "");
  column = saved_column;
  row = saved_row;
}

int wherex() { return std::min(column, COLUMNS); }
int wherey() { return row; }

std::size_t text_screen_redraw(char* out, std::size_t room) {
  std::size_t n = 0;
  auto put = [&](char c) {
    if (n < room) out[n] = c;
    ++n;
  };
  for (int r = 0; r < ROWS; ++r) {
    int last = COLUMNS - 1;
    while (last >= 0 && text_cells[r][last] == 0) --last;
    if (last < 0) continue;
    // ESC [ row ; 1 H, the row in decimal without the C library (a signal handler asks).
    put('\x1b');
    put('[');
    if (r + 1 >= 10) put(static_cast<char>('0' + (r + 1) / 10));
    put(static_cast<char>('0' + (r + 1) % 10));
    put(';');
    put('1');
    put('H');
    for (int c = 0; c <= last; ++c) put(text_cells[r][c] != 0 ? text_cells[r][c] : ' ');
  }
  return n <= room ? n : 0;
}

void flush_console() {
  for (Gathering* g : GATHERINGS) flush_gathering(*g);
}

void flush_console_before(std::int64_t until_ns) {
  for (Gathering* g : GATHERINGS) flush_gathering_before(*g, until_ns);
}

std::size_t format_into(char* out, std::size_t room, const char* format, ...) {
  if (room == 0) return 0;
  va_list args;
  va_start(args, format);
  Shape shape;
  const int result = format_args(out, room, format, args, shape);
  va_end(args);
  if (result < 0) {
    out[0] = '\0';
    return 0;
  }
  return std::min(static_cast<std::size_t>(result), room - 1);
}

void write_samples(int fd, const char* data, std::size_t size) {
  if (samples_out.fd != fd) {
    flush_gathering(samples_out);
    struct stat st {};
    samples_out.pipe = fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    samples_out.terminal = isatty(fd) == 1;
    samples_out.fd = fd;
  }
  // To a terminal each line shows as it is written.
  if (samples_out.terminal) {
    write_all(fd, data, size);
    return;
  }
  gather(samples_out, data, size);
}

int printf(const char* format, ...) {
  // Formatted straight into the gathering buffer; to a terminal or a text sink it goes on at
  // once and the buffer is not kept.
  if (GATHER_CAPACITY - console_out.end.load(std::memory_order_relaxed) < OUTPUT_MAX) {
    flush_gathering(console_out);
  }
  const std::size_t end = console_out.end.load(std::memory_order_relaxed);
  char* const text = console_out.bytes + end;
  const std::size_t room = GATHER_CAPACITY - end;
  va_list args;
  va_start(args, format);
  Shape shape;
  const int result = format_args(text, room, format, args, shape);
  va_end(args);
  if (result < 0) return result;
  const std::size_t size = std::min(static_cast<std::size_t>(result), room - 1);

  if (text_sink != nullptr) {
    for (std::size_t i = 0; i < size; ++i) {
      int cell_column = 0;
      int cell_row = 0;
      if (advance(static_cast<unsigned char>(text[i]), column, row, cell_column, cell_row)) {
        text_sink(cell_column, cell_row, text[i]);
      }
    }
    return result;
  }
  if (stdout_is_terminal()) {
    walk(text, size, true);
    write_out(text, size);
    return result;
  }
  move_cursor(shape, text, size);
  if (holding()) {
    // Kept apart until the answer decides whether the prompt shows.
    hold(text, size);
    return result;
  }
  const std::int64_t now = qd3250::current_clock().coarse_now_ns();
  commit_gathered(console_out, size, now);
  flush_gathering_before(console_out, now);
  return result;
}

int scanf(const char* format, std::int32_t* target) {
  require_format(format, "%ld", "a 32-bit integer");
  return scan(format, [target](std::string_view s) { return parse_long32(s, *target); });
}

int scanf(const char* format, std::int16_t* target) {
  require_format(format, "%x", "a 16-bit integer");
  return scan(format, [target](std::string_view s) { return parse_hex16(s, *target); });
}

void discard_input_line() {
  if (!answer_refusal.empty()) throw ProgramExit(EXIT_USAGE, answer_refusal);
  leave_key_mode();
  for (;;) {
    while (line_begin < line.size()) {
      if (line[line_begin++] == '\n') {
        mid_line = false;
        return;
      }
    }
    if (!mid_line || !fill_line()) {
      mid_line = false;
      return;
    }
  }
}

CursorPosition console_cursor() { return {column, row}; }

void set_text_sink(TextSink sink) { text_sink = sink; }

void reset_console() {
  flush_console();  // to the descriptors it was gathered for
  samples_out.fd = -1;
  std::memset(text_cells, 0, sizeof text_cells);
  reset_keyboard();
  column = 1;
  row = 1;
  forget_streams();
  line.clear();
  line_begin = 0;
  mid_line = false;
  held.clear();
  answer_refusal.clear();
}

}  // namespace platform
