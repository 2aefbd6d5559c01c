// SPDX-License-Identifier: MIT
#include "exporter/exporter.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include <qd3250/card.h>
#include <qd3250/clock.h>
#include <qd3250/port_bus.h>
#include <qd3250/replay.h>

#include <qd3250/detail/message.h>
#include <qd3250/detail/write_all.h>
#include "exporter/metrics.h"
#include "exporter/options.h"
#include "exporter/server.h"
#include "exporter/textfile.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/script.h"
#include "platform/console/tick_clock.h"
#include "platform/graphics/display.h"
#include "platform/graphics/graphics.h"
#include "platform/process/exit.h"
#include "platform/process/log_file.h"
#include "platform/process/version.h"
#include "platform/runtime/options.h"
#include "qd3250/demo.h"

namespace exporter {

using platform::base;
using platform::check_counter;
using platform::clock;
using platform::EXIT_NO_CARD;
using platform::EXIT_USAGE;
using platform::kbhit;
using platform::printf;
using platform::ProgramExit;
using platform::scanf;
using platform::write_command_all;
using qd3250::INPUT_MODE;
using qd3250::MASTER_RESET;
using qd3250::QUAD_X4;
using qd3250::detail::message;
using qd3250_demo::encoder1_pos;
using qd3250_demo::encoder1_speed;
using qd3250_demo::encoder2_pos;
using qd3250_demo::encoder2_speed;
using qd3250_demo::encoder3_pos;
using qd3250_demo::encoder3_speed;
using qd3250_demo::encoder4_pos;
using qd3250_demo::encoder4_speed;
using qd3250_demo::last_time;
using qd3250_demo::multiplier;
using qd3250_demo::read_encoders;
using qd3250_demo::reset_encoders;
using qd3250_demo::resolution;

// Runs the poll loop on the calling thread: main asks for the resolution, tests and sets up the
// card, then calls poll_card until a key press or an exception ends the run. Each poll refreshes
// the qd3250_demo globals, carries the movement into the unwrapped totals here, and passes a
// Reading copy to publish. The server's threads work from that copy, not from these globals. The
// order in main matters: the address is bound before set-up, but requests are answered only after
// the first poll, so the first scrape finds a reading.
std::int64_t encoder1_unwrapped = 0, encoder2_unwrapped = 0, encoder3_unwrapped = 0, encoder4_unwrapped = 0;
// Starting at 0 makes the first answering poll add its whole signed count to the total.
std::int32_t encoder1_lastpos = 0, encoder2_lastpos = 0, encoder3_lastpos = 0, encoder4_lastpos = 0;
std::int64_t polls = 0;
bool card_up = false;

namespace {

constexpr std::int32_t ALL_BITS_SET = -1;  // 0xFFFFFF sign-extended: what an empty bus reads

// Set when the latest poll's port access failed; its reason was told once.
bool bus_failed = false;
// Empty until the first check, which is why the first write does not wait for a period.
std::optional<std::int64_t> next_textfile_ns;
bool textfile_written = false;

void tell(const std::string& line) {
  const std::string text = line + "\n";
  qd3250::detail::write_all(STDERR_FILENO, text.data(), text.size());
}

// The difference must be taken before lastpos is overwritten. After an outage, lastpos still holds
// the last good count, so the movement meanwhile is included, provided it was under half the
// 24-bit range (8388608 counts).
void follow(std::int32_t pos, std::int32_t& lastpos, std::int64_t& unwrapped) {
  unwrapped += counts_moved(lastpos, pos);
  lastpos = pos;
}

// Snapshots the globals as they stand. After a failed poll the counts may be old, and `up` is what
// tells the reader not to rely on them.
Reading reading() {
  Reading r;
  r.polls = polls;
  r.up = card_up;
  r.resolution = resolution;
  r.multiplier = multiplier;
  r.window_closed = qd3250_demo::speed_window_closed();
  r.counter[0] = {encoder1_pos, encoder1_unwrapped, qd3250_demo::shaft_angle(encoder1_pos), encoder1_speed};
  r.counter[1] = {encoder2_pos, encoder2_unwrapped, qd3250_demo::shaft_angle(encoder2_pos), encoder2_speed};
  r.counter[2] = {encoder3_pos, encoder3_unwrapped, qd3250_demo::shaft_angle(encoder3_pos), encoder3_speed};
  r.counter[3] = {encoder4_pos, encoder4_unwrapped, qd3250_demo::shaft_angle(encoder4_pos), encoder4_speed};
  return r;
}

// The design's prompt, answered by --resolution; a daemon with no terminal must be given it.
void ask_resolution() {
  printf("Enter resolution of encoders (CPR):  ");
  const int got = scanf("%ld", &resolution);
  if (got < 0) throw ProgramExit(EXIT_USAGE, message("no resolution given (end of input; use --resolution)"));
  // The count of items comes first, so a resolution that was never read is not judged.
  if (got != 1 || !platform::usable_resolution(resolution)) {
    throw ProgramExit(EXIT_USAGE,
                      message(std::string("bad resolution (") + platform::RESOLUTION_WANTED + ")"));
  }
}

// The presence test of qd3250 at `base`, told in one line.
void test() {
  std::string failing;
  int failed = 0;
  for (int k = 1; k <= 4; ++k) {
    // Zero wrong bytes is a pass. All four counters are tried before giving up, so the message can
    // name each one that failed.
    if (check_counter(k) == 0) continue;
    failing += (failing.empty() ? "" : ", ") + std::to_string(k);
    ++failed;
  }
  if (failed == 0) return;
  char where[8];
  // Cutting the base to 16 bits leaves at most four hex digits, which fit in `where` even if the
  // base was sign-extended.
  std::snprintf(where, sizeof where, "%X", static_cast<unsigned>(static_cast<std::uint16_t>(base)));
  // Only the last separator becomes a word: "1, 3, 4" turns into "1, 3 and 4", and a single number
  // stays as it is.
  const std::size_t last = failing.rfind(", ");
  if (last != std::string::npos) failing.replace(last, 2, " and ");
  throw ProgramExit(EXIT_NO_CARD, message(std::string("no card answers at ") + where + " (counter" +
                                          (failed > 1 ? "s " : " ") + failing +
                                          " failed the presence test; is --base right?)"));
}

// After each poll; the first is written at once. A failure at the first write ends the run,
// since the file was asked for; later ones are told and the writes go on.
void write_textfile_when_due() {
  const Settings& s = settings();
  if (s.textfile.empty()) return;
  qd3250::Clock& t = qd3250::current_clock();
  const std::int64_t now = t.now_ns();
  if (next_textfile_ns && now < *next_textfile_ns) return;
  const std::int64_t period = static_cast<std::int64_t>(s.textfile_interval * 1e9);
  // Counting from the previous due time keeps the schedule from drifting. With a 15 s period, a
  // write due at 30 s but made at 30.05 s is followed by one due at 45 s; if the poll came only at
  // 50 s, 45 s has passed and the next is due at 65 s.
  next_textfile_ns = next_textfile_ns ? *next_textfile_ns + period : now + period;
  if (*next_textfile_ns <= now) next_textfile_ns = now + period;  // late: no burst of writes
  std::string error;
  if (write_textfile(s.textfile, metrics_text(reading(), Format::Text, QD3250_VERSION), error)) {
    textfile_written = true;
    return;
  }
  // The due time has already moved on, so a failed write is tried again a period later, not at the
  // next poll.
  if (!textfile_written) throw ProgramExit(EXIT_USAGE, message(error));
  tell(message(error));
}

// Whatever ends the run: nothing serves or stands in the textfile directory after it.
struct Serving {
  // Runs on a normal return and while an exception unwinds main. stop_server can be called when no
  // server was started, or twice: it skips a daemon that is null and a watchdog that is not
  // joinable.
  ~Serving() {
    stop_server();
    remove_textfile();
  }
};

}  // namespace

std::int64_t counts_moved(std::int32_t from, std::int32_t to) {
  // Unsigned subtraction wraps without undefined behaviour, and the mask keeps the low 24 bits.
  // From 0x7FFFFF to -0x800000 the step is 1; the way back gives 0xFFFFFF, which the next line
  // turns into -1. A step of exactly half the range counts as backwards.
  const std::uint32_t step = (static_cast<std::uint32_t>(to) - static_cast<std::uint32_t>(from)) & 0xFFFFFF;
  return step >= 0x800000 ? static_cast<std::int64_t>(step) - 0x1000000 : static_cast<std::int64_t>(step);
}

void poll_card() {
  // Counted before the read, so failed polls are included.
  ++polls;
  try {
    read_encoders();
  } catch (const qd3250::BackendError& e) {
    // Told once per outage: the next read that succeeds clears the flag, and a later failure is
    // reported again.
    if (!bus_failed) tell(message(std::string(e.what()) + "; polling on"));
    bus_failed = true;
    card_up = false;
    // Published even on failure, so scrapes and watchers see the card go down instead of the last
    // good reading.
    publish(reading());
    return;
  }
  bus_failed = false;
  // One counter at -1 is an ordinary count, one step below zero; only all four together are taken
  // for an empty bus.
  card_up = !(encoder1_pos == ALL_BITS_SET && encoder2_pos == ALL_BITS_SET && encoder3_pos == ALL_BITS_SET &&
              encoder4_pos == ALL_BITS_SET);
  // An empty bus must not reach follow, or its -1 would be added to the totals as movement.
  if (card_up) {
    follow(encoder1_pos, encoder1_lastpos, encoder1_unwrapped);
    follow(encoder2_pos, encoder2_lastpos, encoder2_unwrapped);
    follow(encoder3_pos, encoder3_lastpos, encoder3_unwrapped);
    follow(encoder4_pos, encoder4_lastpos, encoder4_unwrapped);
  }
  // The log and the screen also get an empty-bus reading; only a failed port access skips them.
  if (platform::log_open()) qd3250_demo::log_reading();
  if (platform::graphics_active()) qd3250_demo::show_readings();
  publish(reading());
}

int main() {
  const Settings& s = settings();
  ask_resolution();
  test();

  int listener = -1;
  if (!s.listen.none) {
    std::string error;
    // An address that cannot be bound ends the run here, before the set-up commands are sent.
    listener = open_listener(s.listen, error);
    if (listener < 0) throw ProgramExit(EXIT_USAGE, message(error));
    // Asked of the socket itself, so port 0 is shown as the port the system chose.
    printf("Listening on %s\n", listener_url(listener).c_str());
  }
  Serving serving;

  write_command_all(MASTER_RESET);
  write_command_all(INPUT_MODE);
  write_command_all(QUAD_X4);
  reset_encoders();
  if (!platform::screenshot_path().empty()) qd3250_demo::draw_screen();
  last_time = clock();
  if (s.interval) {
    platform::pace_samples(s.interval);
    platform::next_sample_ns();  // the first poll is now; the schedule counts from it
  }

  try {
    for (bool started = false;;) {
      poll_card();
      if (!started && listener >= 0) {
        // Started once, after the first poll has published, so no request is answered from a
        // default Reading.
        start_server(listener, QD3250_VERSION);
        started = true;
      }
      write_textfile_when_due();
      if (kbhit()) break;
    }
  } catch (const qd3250::ReplayEnded&) {
    platform::closegraph();  // the screen as the trace left it
    throw;
  }
  platform::closegraph();
  return platform::EXIT_OK;
}

}  // namespace exporter
