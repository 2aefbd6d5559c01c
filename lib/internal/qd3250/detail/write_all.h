// SPDX-License-Identifier: MIT
// Writing a whole buffer to a descriptor, as the console, the displays and the trace need.
#pragma once

#include <cstddef>

namespace qd3250::detail {

// Writes all `size` bytes, retrying after signals and waiting (poll, no spinning) while a
// non-blocking descriptor is full. False when the descriptor fails (closed, broken pipe,
// no space); `written` then says how far it got. Async-signal-safe. With `stall_ms` >= 0 it
// gives up (errno ETIMEDOUT) once a non-blocking descriptor has taken nothing for that long.
bool write_all(int fd, const char* data, std::size_t size, std::size_t* written = nullptr, int stall_ms = -1);

}  // namespace qd3250::detail
