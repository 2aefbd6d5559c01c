// SPDX-License-Identifier: MIT
// scanf's line input: the input line, typed on standard input with echo or given on the
// command line as a prompt's answer, and the numbers taken from it.
#include "platform/console/line_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/console/console.h"
#include "platform/console/cursor.h"
#include "platform/console/gathered_output.h"
#include "platform/console/held_prompt.h"
#include "platform/console/keyboard.h"
#include "platform/console/scan.h"
#include "platform/console/script.h"
#include "platform/console/session_inputs.h"
#include "platform/console/text_output.h"
#include "platform/process/exit.h"

namespace platform {

namespace {

// Room an input line starts with; a longer one grows it, so a line is always taken whole.
constexpr std::size_t LINE_RESERVE = 256;

// The rest of the current input line, as C stdio would keep it between two scanf calls.
std::string line;
std::size_t line_begin = 0;
// Part of the current input line was read and its newline has not been taken yet.
bool mid_line = false;
// Set while the input line is an answer from the command line: refusing it ends the run.
std::string answer_refusal;

// Reads the next line of standard input byte by byte, so that nothing after its newline
// leaves the terminal or pipe: those bytes are keys for kbhit/getch. The whole line, however
// long, so that a number is never cut in two. False at end of input.
bool read_typed_line() {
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
      if (echoed) move_cursor_on_terminal(&c, 1);
      if (c == '\n') break;
    }
    return line;
  };
  if (SessionInputs* session = session_inputs()) {
    std::string taken = session->line(read_typed);
    if (taken != line) {
      // Replayed: shown as if typed, where typing would have shown it.
      line = std::move(taken);
      if (text_to_terminal()) {
        write_console_now(line.data(), line.size());
        move_cursor_on_terminal(line.data(), line.size());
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
  drop_held_prompt();
  if (text_to_terminal()) {
    write_console_now(line.data(), line.size());
    move_cursor_on_terminal(line.data(), line.size());
  } else {
    move_cursor_over(line.data(), line.size());  // where a typed answer would leave it
  }
  return true;
}

// Skips white space, lines included, then hands the rest of the line to `parse`.
template <typename Parse>
int scan(const char* format, Parse parse) {
  leave_key_mode();
  for (;;) {
    while (line_begin < line.size() && is_scan_space(line[line_begin])) {
      if (line[line_begin++] == '\n') mid_line = false;
    }
    if (line_begin < line.size()) break;
    if (take_answer_line(format)) continue;
    write_held_prompt();
    if (!read_typed_line()) return -1;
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
    if (!mid_line || !read_typed_line()) {
      mid_line = false;
      return;
    }
  }
}

void reset_line_input() {
  line.clear();
  line_begin = 0;
  mid_line = false;
  answer_refusal.clear();
}

}  // namespace platform
