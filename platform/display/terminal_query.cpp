// SPDX-License-Identifier: MIT
// Asking the terminal which pixels it has.
//
// The order, and why:
// 1. The environment. Standard output that is no terminal, or a TERM that takes no escape
//    sequences, is not asked. Nor is the Linux console: its cells have no pixels (the
//    framebuffer display serves it) and it would show kitty's query as text. Inside tmux or
//    GNU screen (TMUX, STY, or TERM naming them) the multiplexer answers in the terminal's
//    place, so its answers are asked for only what it draws itself (sixel, where it says so),
//    and kitty's query is not sent at all: tmux drops it and GNU screen would take it for
//    its status line.
// 2. kitty's graphics query, twice: with a pixel in the sequence itself, and with a pixel in a
//    shared memory object, which only a terminal on this machine can open. A query stores
//    nothing, and a terminal that does not know the protocol ignores the sequence; one that
//    shows it as text does so on the alternate screen, which is left at once.
// 3. The sixel attribute query (how many colour registers), and the cell size in pixels.
// 4. The primary device attributes, last: every terminal answers them, in order after the
//    others, so their answer ends the wait; 4 among them also says sixel. A terminal that
//    answers nothing is waited on GRAPHICS_ANSWER_MS, and what comes late is still read for a
//    while, so that it does not land in the program's or the shell's input.

#include "platform/display/terminal_query.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <qd3250/clock.h>

#include <qd3250/detail/cleanup.h>
#include <qd3250/detail/signal_mask.h>
#include "platform/console/keyboard.h"
#include "platform/display/kitty_graphics.h"
#include "platform/display/terminal_screen.h"

namespace platform {

using qd3250::detail::change_signal_mask;
using qd3250::detail::handled_signal_set;

namespace {

// The ids of kitty's two queries; a query stores no image under them.
constexpr int KITTY_DIRECT_QUERY = 31;
constexpr int KITTY_SHARED_QUERY = 32;
constexpr std::size_t MOST_ANSWERS = 4096;
constexpr char ESC = '\x1b';

bool starts_with(std::string_view text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }
bool set(const char* value) { return value != nullptr && *value != '\0'; }

// Parameters of a CSI answer: "62;4;22" -> {62, 4, 22}.
std::vector<int> parameters(std::string_view text) {
  std::vector<int> values;
  int value = 0;
  bool any = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = std::min(value * 10 + (c - '0'), 100000);
      any = true;
    } else if (c == ';') {
      values.push_back(any ? value : 0);
      value = 0;
      any = false;
    }
  }
  values.push_back(any ? value : 0);
  return values;
}

// kitty's answer "Gi=31;OK" (between ESC _ and ESC \): the query it answers and whether it
// succeeded.
void read_kitty_answer(std::string_view body, TerminalGraphics& told) {
  const std::size_t semicolon = body.find(';');
  if (body.empty() || body[0] != 'G' || semicolon == std::string_view::npos) return;
  const std::string_view keys = body.substr(1, semicolon - 1);
  const bool ok = body.substr(semicolon + 1) == "OK";
  for (std::size_t at = 0; at < keys.size();) {
    std::size_t comma = keys.find(',', at);
    if (comma == std::string_view::npos) comma = keys.size();
    const std::string_view key = keys.substr(at, comma - at);
    if (starts_with(key, "i=")) {
      const int id = parameters(key.substr(2))[0];
      if (id == KITTY_DIRECT_QUERY) told.kitty = ok;
      if (id == KITTY_SHARED_QUERY) told.kitty_shared_memory = ok;
    }
    at = comma + 1;
  }
}

std::int64_t now_ms() { return qd3250::MonotonicClock().now_ns() / 1'000'000; }

// Puts keys typed while the answers were awaited back into the terminal's input, where the
// kernel still allows that (TIOCSTI); elsewhere they are lost, as they were before.
void give_back(int tty, const std::string& typed) {
  for (const char c : typed) {
    if (::ioctl(tty, TIOCSTI, &c) != 0) return;
  }
}

TerminalGraphics ask(TerminalGraphics told) {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    told.not_asked = "no terminal to ask";
    return told;
  }
  const bool kitty = told.multiplexer.empty();
  const std::uint8_t pixel[3] = {0, 0, 0};
  const std::string shared = kitty ? put_in_shared_memory(pixel, sizeof pixel) : std::string();

  // No echo and no line editing while the answers come; a signal waits until the settings are
  // back, so it cannot leave the terminal without echo.
  const sigset_t hold = handled_signal_set();
  sigset_t old_mask;
  change_signal_mask(SIG_BLOCK, &hold, &old_mask);
  termios saved{};
  const bool have_saved = ::tcgetattr(tty, &saved) == 0;
  if (have_saved) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(tty, TCSANOW, &raw);
  }
  const std::string queries = graphics_queries(kitty, shared);
  write_counted(tty, queries.data(), queries.size(), nullptr);
  told.asked = true;

  const TerminalGraphics before = told;
  std::string answers, typed;
  const std::int64_t start = now_ms();
  bool complete = false;
  while (!complete) {
    const std::int64_t left = start + GRAPHICS_ANSWER_MS + GRAPHICS_LATE_ANSWER_MS - now_ms();
    if (left <= 0) break;
    pollfd p{tty, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[256];
    const ssize_t n = ::read(tty, buf, sizeof buf);
    if (n <= 0) break;
    answers.append(buf, static_cast<std::size_t>(n));
    TerminalGraphics got = before;
    typed.clear();
    complete = read_graphics_answers(answers, got, &typed);
    // What comes after the bound counts no more.
    if (now_ms() - start <= GRAPHICS_ANSWER_MS) told = got;
    if (answers.size() >= MOST_ANSWERS) break;
  }
  if (have_saved) ::tcsetattr(tty, TCSANOW, &saved);
  give_back(tty, typed);
  change_signal_mask(SIG_SETMASK, &old_mask, nullptr);
  // The terminal removes what it read; whatever it did not read goes here.
  if (!shared.empty()) ::shm_unlink(shared.c_str());
  ::close(tty);
  return told;
}

}  // namespace

CellSize cell_size(const winsize& size, const TerminalGraphics& told) {
  constexpr int MAX_CELL_PIXELS = 1024;
  const auto within = [](int pixels) { return pixels > 0 && pixels <= MAX_CELL_PIXELS ? pixels : 0; };
  const auto per_cell = [&](int total, int cells) { return cells > 0 ? within(total / cells) : 0; };
  CellSize cell{per_cell(size.ws_xpixel, size.ws_col), per_cell(size.ws_ypixel, size.ws_row)};
  if (cell.w == 0 || cell.h == 0) cell = {within(told.cell_w), within(told.cell_h)};
  if (cell.w == 0 || cell.h == 0) cell = {};
  return cell;
}

TerminalGraphics graphics_before_asking(const QueryEnvironment& env) {
  TerminalGraphics told;
  const std::string_view term = env.term != nullptr ? env.term : "";
  if (!env.terminal) {
    told.not_asked = "standard output is no terminal that takes escape sequences";
  } else if (term == "linux" || starts_with(term, "linux-")) {
    told.not_asked = "the Linux console";
  } else if (set(env.tmux) || starts_with(term, "tmux")) {
    told.multiplexer = "tmux";
  } else if (set(env.sty)) {
    told.multiplexer = "GNU screen";
  } else if (starts_with(term, "screen")) {
    told.multiplexer = "tmux or GNU screen";
  }
  return told;
}

std::string graphics_queries(bool kitty, std::string_view shared_memory_name) {
  std::string out;
  if (kitty) {
    // On the alternate screen: a terminal that knows no such command and shows it as text
    // (libvterm before 0.2) shows it where it vanishes with the screen.
    out += "\x1b[?1049h";
    const std::uint8_t pixel[3] = {0, 0, 0};
    append_kitty_command(out, "i=" + std::to_string(KITTY_DIRECT_QUERY) + ",s=1,v=1,a=q,t=d,f=24", pixel,
                         sizeof pixel);
    if (!shared_memory_name.empty()) {
      append_kitty_command(out, "i=" + std::to_string(KITTY_SHARED_QUERY) + ",s=1,v=1,a=q,t=s,f=24",
                           reinterpret_cast<const std::uint8_t*>(shared_memory_name.data()),
                           shared_memory_name.size());
    }
    out += "\x1b[?1049l";
  }
  // Colour registers (sixel attribute 1, read), the cell size, then the sentinel.
  out += "\x1b[?1;1;0S\x1b[16t\x1b[c";
  return out;
}

bool read_graphics_answers(std::string_view answers, TerminalGraphics& told, std::string* typed) {
  bool sixel_attribute = false, complete = false;
  std::size_t at = 0;
  auto keep = [&](std::size_t from, std::size_t to) {
    if (typed != nullptr) typed->append(answers.substr(from, to - from));
  };
  while (at < answers.size()) {
    if (answers[at] != ESC || complete) {
      keep(at, at + 1);
      ++at;
      continue;
    }
    if (at + 1 >= answers.size()) return false;  // the rest of a sequence is on its way
    if (answers[at + 1] == '_') {
      const std::size_t end = answers.find(KITTY_COMMAND_END, at + 2);
      if (end == std::string_view::npos) return false;
      read_kitty_answer(answers.substr(at + 2, end - at - 2), told);
      at = end + 2;
      continue;
    }
    if (answers[at + 1] != '[') {
      keep(at, at + 1);
      ++at;
      continue;
    }
    std::size_t end = at + 2;
    while (end < answers.size() &&
           (answers[end] == '?' || answers[end] == ';' || (answers[end] >= '0' && answers[end] <= '9')))
      ++end;
    if (end >= answers.size()) return false;
    const std::string_view params = answers.substr(at + 2, end - at - 2);
    const bool private_mode = !params.empty() && params[0] == '?';
    const std::vector<int> values = parameters(private_mode ? params.substr(1) : params);
    const char final_byte = answers[end];
    if (final_byte == 'c' && private_mode) {
      // The device class first, then the features; 4 is sixel.
      const bool has_4 = std::find(values.begin() + 1, values.end(), 4) != values.end();
      told.sixel = (has_4 || sixel_attribute) && (told.colour_registers == 0 || told.colour_registers >= 16);
      told.answered = true;
      complete = true;
    } else if (final_byte == 'S' && private_mode && values.size() == 3 && values[0] == 1) {
      sixel_attribute = values[1] == 0;
      if (sixel_attribute) told.colour_registers = values[2];
    } else if (final_byte == 't' && values.size() == 3 && values[0] == 6 && values[1] > 0 && values[2] > 0) {
      told.cell_h = values[1];
      told.cell_w = values[2];
    } else {
      keep(at, end + 1);  // a key's sequence, typed meanwhile
    }
    at = end + 1;
  }
  return complete;
}

const TerminalGraphics& terminal_graphics() {
  static const TerminalGraphics told = [] {
    const QueryEnvironment env{stdout_is_terminal() && no_screen_control().empty(), std::getenv("TERM"),
                               std::getenv("TMUX"), std::getenv("STY")};
    TerminalGraphics before = graphics_before_asking(env);
    return before.not_asked.empty() ? ask(before) : before;
  }();
  return told;
}

}  // namespace platform
