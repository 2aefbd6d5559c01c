// SPDX-License-Identifier: MIT
// The files a program writes on request (the trace, the log, a screenshot).
#pragma once

#include <string>

namespace platform {

// Creates or truncates `path` for writing, mode 0666 less the umask. Still privileged (root
// without sudo), it refuses to follow a symbolic link planted at the path (ELOOP). -1 with
// errno on failure.
int open_output_file(const std::string& path);

}  // namespace platform
