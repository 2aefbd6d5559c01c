// SPDX-License-Identifier: MIT
// The keyboard: keys from a display, then standard input as a terminal in key mode, a pipe or
// a file. Escape sequences of the cursor and function keys become 0 and a PC scan code.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include <qd3250/clock.h>

#include <qd3250/detail/cleanup.h>
#include "platform/console/keyboard.h"
#include "platform/console/script.h"

namespace platform {

using qd3250::detail::add_cleanup;
using qd3250::detail::add_stop_handlers;
using qd3250::detail::terminal_handed_back;

namespace {

constexpr int ESC = 27;
// The samplers poll once per sample; asking the kernel more often than this costs them rate.
constexpr std::int64_t KEY_CHECK_INTERVAL_NS = 1'000'000;
// A terminal sends a key's sequence at once; a lone ESC is followed by nothing this long.
constexpr int ESCAPE_WAIT_MS = 30;
// How often a waiting getch lets the idle hook (a window display) hand over its keys, or
// looks whether the run's time is up.
constexpr int IDLE_POLL_MS = 20;
// A paced sampler waiting for its next sample looks for a key this often.
constexpr std::int64_t PACE_KEY_CHECK_NS = 100'000'000;

// Fixed ring of key codes; a key beyond its size is dropped, as a full keyboard buffer does.
class KeyRing {
 public:
  bool empty() const { return count_ == 0; }
  void push(int code) {
    if (count_ == keys_.size()) return;
    keys_[(head_ + count_) % keys_.size()] = code;
    ++count_;
  }
  int pop() {
    const int code = keys_[head_];
    head_ = (head_ + 1) % keys_.size();
    --count_;
    return code;
  }
  void clear() { head_ = count_ = 0; }

 private:
  std::array<int, 32> keys_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

KeyRing display_keys;   // from push_key
KeyRing unread;         // bytes taken from standard input that were not a known key sequence
int pending_code = -1;  // scan code to give after the 0 of a translated key

// The terminal settings found at the first switch to key mode, restored for prompts and at exit.
termios original{};
volatile std::sig_atomic_t have_original = 0;
volatile std::sig_atomic_t key_mode = 0;  // read by the stop handlers

KeySource key_source;
std::function<void(int)> key_taken;
OutputFlush output_flush;  // set_output_flush

void flush_output() {
  if (output_flush.all != nullptr) output_flush.all();
}

void flush_output_before(std::int64_t until_ns) {
  if (output_flush.before != nullptr) output_flush.before(until_ns);
}

// kbhit's last look at standard input.
bool checked = false;
bool key_was_waiting = false;
std::int64_t last_check_ns = 0;

// Async-signal-safe. TCSANOW: a key typed to end a program stays for the shell.
void restore_terminal() {
  key_mode = 0;  // for good: a stop after this must not bring key mode back
  // Handed back at a stop: the settings went then, and the shell's own are on it now.
  if (have_original && !terminal_handed_back()) tcsetattr(STDIN_FILENO, TCSANOW, &original);
}

// The settings of key mode, kept for taking the terminal over again after a stop.
termios keys{};

void suspend_keys() {
  if (key_mode && have_original) tcsetattr(STDIN_FILENO, TCSANOW, &original);
}

void resume_keys() {
  if (key_mode) tcsetattr(STDIN_FILENO, TCSANOW, &keys);
}

// Next kbhit asks the kernel again.
void forget_key_check() { checked = false; }

// > 0: a byte can be read (or the end of input is there); 0: timed out or interrupted;
// < 0: standard input is unusable.
int wait_for_input(int timeout_ms) {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  const int n = poll(&fd, 1, timeout_ms);
  if (n < 0) return errno == EINTR ? 0 : -1;
  if (n == 0) return 0;
  return (fd.revents & POLLNVAL) != 0 ? -1 : 1;
}

// One byte of standard input; -1 at its end.
int read_byte() {
  for (;;) {
    unsigned char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

int next_byte() { return !unread.empty() ? unread.pop() : read_byte(); }

// A byte of a key sequence: only one that arrives within the escape wait belongs to it.
int next_sequence_byte() {
  if (!unread.empty()) return unread.pop();
  return wait_for_input(ESCAPE_WAIT_MS) > 0 ? read_byte() : -1;
}

int tilde_code(int number) {
  switch (number) {
    case 1:
    case 7:
      return 71;  // Home
    case 4:
    case 8:
      return 79;  // End
    case 2:
      return 82;  // Ins
    case 3:
      return 83;  // Del
    case 5:
      return 73;  // PgUp
    case 6:
      return 81;  // PgDn
    case 11:
      return 59;  // F1..F4 (rxvt)
    case 12:
      return 60;
    case 13:
      return 61;
    case 14:
      return 62;
    case 15:
      return 63;  // F5..F10
    case 17:
      return 64;
    case 18:
      return 65;
    case 19:
      return 66;
    case 20:
      return 67;
    case 21:
      return 68;
    case 23:
      return 133;  // F11
    case 24:
      return 134;  // F12
    default:
      return -1;
  }
}

int final_code(unsigned char final_byte) {
  switch (final_byte) {
    case 'A':
      return 72;  // up
    case 'B':
      return 80;  // down
    case 'C':
      return 77;  // right
    case 'D':
      return 75;  // left
    case 'H':
      return 71;  // Home
    case 'F':
      return 79;  // End
    case 'P':
      return 59;  // F1..F4
    case 'Q':
      return 60;
    case 'R':
      return 61;
    case 'S':
      return 62;
    default:
      return -1;
  }
}

// `seq` follows the ESC: "[" or "O", parameters (digits and ';'; modifiers are ignored) and a
// final byte, or the Linux console's "[[" and a letter for F1..F5.
int scan_code(const unsigned char* seq, std::size_t len) {
  if (len == 3 && seq[0] == '[' && seq[1] == '[') {
    return seq[2] >= 'A' && seq[2] <= 'E' ? 59 + (seq[2] - 'A') : -1;
  }
  if (len < 2) return -1;
  const unsigned char final_byte = seq[len - 1];
  if (final_byte != '~') return final_code(final_byte);
  int number = 0;
  for (std::size_t i = 1; i + 1 < len && seq[i] >= '0' && seq[i] <= '9'; ++i) {
    number = number * 10 + (seq[i] - '0');
  }
  return tilde_code(number);
}

// After an ESC: 0 with the scan code kept for the next call, or 27 with the bytes that came
// after it left to be read as keys of their own.
int translate_escape() {
  std::array<unsigned char, 8> seq{};
  std::size_t len = 0;
  const int intro = next_sequence_byte();
  if (intro < 0) return ESC;
  seq[len++] = static_cast<unsigned char>(intro);
  if (intro == '[' || intro == 'O') {
    while (len < seq.size()) {
      const int c = next_sequence_byte();
      if (c < 0) break;
      seq[len++] = static_cast<unsigned char>(c);
      const bool parameter = (c >= '0' && c <= '9') || c == ';' || (len == 2 && c == '[');
      if (!parameter) break;
    }
    const int code = scan_code(seq.data(), len);
    if (code > 0) {
      pending_code = code;
      return 0;
    }
  }
  for (std::size_t i = 0; i < len; ++i) unread.push(seq[i]);
  return ESC;
}

// A key usually ends the loop that printed: what it printed is written now.
int key_seen() {
  flush_output();
  return 1;
}

bool key_waiting_now() {
  if (pending_code >= 0 || !unread.empty() || !display_keys.empty()) return true;
  int available = 0;
  return ioctl(STDIN_FILENO, FIONREAD, &available) == 0 && available > 0;
}

// A paced sampler's wait for its next sample: until that moment or the run's end, whichever
// comes first, or until a key is typed (looked for between sleeps of at most 0.1 s), or comes
// from the key source.
void wait_for_next_sample() {
  const std::optional<std::int64_t> due = next_sample_ns();
  if (!due) return;
  forget_key_check();  // what kbhit last saw is older than the wait
  const std::optional<std::int64_t> end = run_end_ns();
  const std::int64_t until = end && *end < *due ? *end : *due;
  qd3250::Clock& t = qd3250::current_clock();
  auto key_now = [] { return key_source.waiting ? key_source.waiting() : key_waiting_now(); };
  for (std::int64_t now = t.now_ns(); now < until && !key_now(); now = t.now_ns()) {
    const std::int64_t next = until - now > PACE_KEY_CHECK_NS ? now + PACE_KEY_CHECK_NS : until;
    flush_output_before(next);  // a paced line must not wait past its bound
    t.sleep_until_ns(next);
  }
}

}  // namespace

void enter_key_mode() {
  if (key_mode || !stdin_is_terminal()) return;
  if (!have_original) {
    if (tcgetattr(STDIN_FILENO, &original) != 0) return;
    have_original = 1;
  }
  // Again each time: the runtime drops a cleanup once it has run, and ignores a repeat.
  add_cleanup(restore_terminal);
  add_stop_handlers(suspend_keys, resume_keys);
  keys = original;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C still interrupts
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0) key_mode = 1;
}

void leave_key_mode() {
  forget_key_check();
  if (!key_mode) return;
  restore_terminal();
}

void reset_keyboard() {
  leave_key_mode();
  have_original = 0;
  forget_streams();
  display_keys.clear();
  unread.clear();
  pending_code = -1;
  key_was_waiting = false;
  key_source = {};
  key_taken = nullptr;
}

void push_key(int code) { display_keys.push(code); }

void push_quit_key() {
  // While a source plays, the displays' keys are not the program's; this one ends the run.
  if (key_source.waiting) {
    end_run_now();
  } else {
    push_key(ESC);
  }
}

void set_key_source(KeySource source) { key_source = std::move(source); }

bool key_source_set() { return static_cast<bool>(key_source.take); }

void set_key_taken_hook(std::function<void(int)> hook) { key_taken = std::move(hook); }

void set_output_flush(OutputFlush flush) { output_flush = flush; }

int kbhit() {
  run_idle_hook();
  // The scripted end is a quit key that comes before any other.
  if (run_over_at_poll()) return key_seen();
  if (key_source.waiting) {
    enter_key_mode();  // typed keys must not echo onto the picture while the source plays
    if (key_source.waiting()) return key_seen();
    wait_for_next_sample();  // a paced sampler keeps its pace
    if (run_over()) return key_seen();
    flush_output_before(qd3250::current_clock().coarse_now_ns());
    return key_source.waiting() ? key_seen() : 0;
  }
  if (pending_code >= 0 || !unread.empty() || !display_keys.empty()) return key_seen();
  enter_key_mode();
  wait_for_next_sample();
  if (run_over()) return key_seen();
  // A waiting key stays waiting until somebody reads it, so only "no key" is worth caching.
  const std::int64_t now = qd3250::current_clock().coarse_now_ns();
  flush_output_before(now);
  if (checked && !key_was_waiting && now >= last_check_ns && now - last_check_ns < KEY_CHECK_INTERVAL_NS) {
    return 0;
  }
  checked = true;
  last_check_ns = now;
  int available = 0;
  // FIONREAD fails on some devices (/dev/null): no key then either.
  key_was_waiting = ioctl(STDIN_FILENO, FIONREAD, &available) == 0 && available > 0;
  return key_was_waiting ? key_seen() : 0;
}

namespace {

int take_key() {
  if (key_source.take) {
    run_idle_hook();
    enter_key_mode();
    flush_output();
    // The scripted end's quit key comes before the source's next key, as before any other.
    if (run_over()) return ESC;
    return key_source.take();
  }
  for (;;) {
    run_idle_hook();
    if (pending_code >= 0) {
      const int code = pending_code;
      pending_code = -1;
      return code;
    }
    if (run_over()) return ESC;
    if (!display_keys.empty()) return display_keys.pop();
    enter_key_mode();
    forget_key_check();
    if (unread.empty()) {
      flush_output();
      // Only the idle hook brings keys from elsewhere, and only the clock ends a run; without
      // either, block on the input.
      const bool look_again = idle_hook_set() || run_end_ns().has_value();
      const int ready = wait_for_input(look_again ? IDLE_POLL_MS : -1);
      if (ready < 0) return -1;
      if (ready == 0) continue;
    }
    const int c = next_byte();
    return c == ESC ? translate_escape() : c;
  }
}

}  // namespace

int getch() {
  const int code = take_key();
  if (code >= 0 && key_taken) key_taken(code);
  return code;
}

namespace {

// -1: not asked yet.
int stdin_terminal = -1;
int stdout_terminal = -1;
int stdout_pipe = -1;

bool is_terminal(int& cached, int fd) {
  if (cached < 0) cached = isatty(fd) ? 1 : 0;
  return cached == 1;
}

IdleHook current_hook = nullptr;

}  // namespace

bool stdin_is_terminal() { return is_terminal(stdin_terminal, STDIN_FILENO); }
bool stdout_is_terminal() { return is_terminal(stdout_terminal, STDOUT_FILENO); }

bool stdout_is_pipe() {
  if (stdout_pipe < 0) {
    struct stat st {};
    stdout_pipe = fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
  }
  return stdout_pipe == 1;
}

bool terminal_takes_escapes() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

void forget_streams() {
  stdin_terminal = -1;
  stdout_terminal = -1;
  stdout_pipe = -1;
}

void set_idle_hook(IdleHook hook) { current_hook = hook; }
bool idle_hook_set() { return current_hook != nullptr; }

void run_idle_hook() {
  if (current_hook != nullptr) current_hook();
}

}  // namespace platform
