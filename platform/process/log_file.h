// SPDX-License-Identifier: MIT
// The --log file: lines a program writes beside what it shows, as CSV records ending in
// LF, complete at every exit but SIGKILL. Off until the start-up module opens it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

bool log_open();
// One record, without its line break. Throws ProgramExit (EXIT_USAGE, one line) when the
// file cannot be written; the log is closed then.
void log_line(std::string_view record);

// For the start-up module. Takes ownership of `fd`; `name` names it in messages.
void open_log(int fd, std::string name);
// Writes what is left and closes; throws as log_line does. Nothing when no log is open.
void close_log();

// The wall clock (CLOCK_REALTIME) in nanoseconds since 1970, and such an instant as ISO 8601
// UTC with milliseconds: "2026-12-24T10:41:07.123Z".
std::int64_t wall_clock_ns();
std::string utc_text(std::int64_t unix_ns);

}  // namespace platform
