// SPDX-License-Identifier: MIT
// The files the programs write (the trace, the readings log, the screenshot), opened so that
// root is not steered into writing somewhere else, and refused when two name one file.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The directory `path` puts its file in, opened with O_PATH, and the file's name in it.
// Still privileged (root without sudo), a symbolic link in the directory part is followed
// only when root owns it: one owned by another user could have been planted there (ELOOP).
// -1 with errno on failure; EISDIR when the path names no file in its directory.
int open_output_directory(const std::string& path, std::string& name);

// Creates or truncates `path` for writing, mode 0666 less the umask. Still privileged, it
// follows no symbolic link at the path itself and none in its directory part but root's own
// (ELOOP). -1 with errno on failure.
int open_output_file(const std::string& path);

struct OutputPath {
  const char* option;  // "--trace"
  std::string path;    // empty: not asked for
};
// One line when two of `outputs` would write the same regular file (the same path spelled
// two ways, or two names of one file), else empty. Devices and pipes may be shared.
std::string same_output_file(const std::vector<OutputPath>& outputs);

}  // namespace platform
