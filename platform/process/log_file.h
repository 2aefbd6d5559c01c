// The --log file: lines a program writes beside what it shows, as CSV records ending in
// CR LF, complete at every exit but SIGKILL. Off until the start-up module opens it.
#pragma once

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

}  // namespace platform
