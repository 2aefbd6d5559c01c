// SPDX-License-Identifier: MIT
#include "samplers/empty_bus.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include <qd3250/detail/cleanup.h>
#include <qd3250/detail/message.h>
#include <qd3250/detail/write_all.h>
#include "platform/card/card.h"
#include "platform/console/console.h"
#include "platform/process/standard_fds.h"

namespace samplers {

namespace {

constexpr std::int32_t EMPTY_COUNT = 0xFFFFFF;

volatile std::sig_atomic_t only_empty = 1;  // every count so far read 0xFFFFFF
bool noted = false;                         // the note waits for the end
char note[256];
std::size_t note_size = 0;

// A cleanup: async-signal-safe, so it also runs when a signal ends the run.
void say_empty() {
  if (only_empty == 0) return;
  // The samples' lines end without a line break; the note starts a line of its own.
  if (platform::console_cursor().column != 1 && platform::stderr_follows_stdout()) {
    qd3250::detail::write_all(STDERR_FILENO, "\n", 1);
  }
  qd3250::detail::write_all(STDERR_FILENO, note, note_size);
}

}  // namespace

std::int32_t seen(std::int32_t count) {
  if (count != EMPTY_COUNT) {
    only_empty = 0;
    return count;
  }
  if (!noted && only_empty != 0) {
    char at[8];
    std::snprintf(at, sizeof at, "%X", static_cast<unsigned>(static_cast<std::uint16_t>(platform::base)));
    const std::string line = qd3250::detail::message(std::string("every read at ") + at +
                                                     " gave 0xFF: no card answers there; qdscan finds it\n");
    note_size = line.copy(note, sizeof note);
    noted = true;
    qd3250::detail::add_cleanup(say_empty);
  }
  return count;
}

}  // namespace samplers
