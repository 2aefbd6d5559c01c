// Console output with a tracked cursor, and scanf's line input.
#include "platform/console/console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/src/process/write_all.h"
#include "platform/console/format_memo.h"
#include "platform/console/keyboard.h"
#include "platform/console/scan.h"

namespace platform {

int directvideo = 0;

namespace {

constexpr int COLUMNS = 80;
constexpr int ROWS = 25;
constexpr int TAB_WIDTH = 8;
// Longest text one printf shows; the programs print a line or less at a time.
constexpr std::size_t OUTPUT_MAX = 1024;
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

void track(const char* text, std::size_t size) {
  int col = column;
  int r = row;
  int cell_col = 0;
  int cell_r = 0;
  for (std::size_t i = 0; i < size; ++i) {
    advance(static_cast<unsigned char>(text[i]), col, r, cell_col, cell_r);
  }
  column = col;
  row = r;
}

// The cursor after `text`: in one step when the text cannot wrap, else byte by byte.
void move_cursor(const detail::TextShape& shape, const char* text, std::size_t size) {
  if (shape.simple && column - 1 + shape.head <= COLUMNS) {
    if (shape.breaks == 0) {
      column += shape.head;
    } else {
      row = std::min(ROWS, row + shape.breaks);
      column = 1 + shape.tail;
    }
    return;
  }
  track(text, size);
}

bool to_terminal() { return text_sink == nullptr && stdout_is_terminal() && terminal_takes_escapes(); }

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
  for (;;) {
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line += c;
    if (echoed) track(&c, 1);
    if (c == '\n') break;
  }
  if (!line.empty()) mid_line = true;
  return !line.empty();
}

// Skips white space, lines included, then hands the rest of the line to `parse`.
template <typename Parse>
int scan(Parse parse) {
  leave_key_mode();
  for (;;) {
    while (line_begin < line.size() && is_space(line[line_begin])) {
      if (line[line_begin++] == '\n') mid_line = false;
    }
    if (line_begin < line.size()) break;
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
  column = 1;
  row = 1;
  if (to_terminal()) write_out("\x1b[H\x1b[2J", 7);
}

void gotoxy(int new_column, int new_row) {
  if (new_column < 1 || new_column > COLUMNS || new_row < 1 || new_row > ROWS) return;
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

int printf(const char* format, ...) {
  char scratch[OUTPUT_MAX];
  va_list args;
  va_start(args, format);
  const detail::Formatted out = detail::format_memo(scratch, sizeof scratch, format, args);
  va_end(args);
  if (out.result < 0) return out.result;

  if (text_sink != nullptr) {
    for (std::size_t i = 0; i < out.size; ++i) {
      int cell_column = 0;
      int cell_row = 0;
      if (advance(static_cast<unsigned char>(out.text[i]), column, row, cell_column, cell_row)) {
        text_sink(cell_column, cell_row, out.text[i]);
      }
    }
    return out.result;
  }
  write_out(out.text, out.size);
  move_cursor(out.shape, out.text, out.size);
  return out.result;
}

int scanf(const char* format, std::int32_t* target) {
  require_format(format, "%ld", "a 32-bit integer");
  return scan([target](std::string_view s) { return parse_long32(s, *target); });
}

int scanf(const char* format, std::int16_t* target) {
  require_format(format, "%x", "a 16-bit integer");
  return scan([target](std::string_view s) { return parse_hex16(s, *target); });
}

void discard_input_line() {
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
  reset_keyboard();
  column = 1;
  row = 1;
  forget_streams();
  line.clear();
  line_begin = 0;
  mid_line = false;
}

}  // namespace platform
