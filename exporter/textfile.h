// SPDX-License-Identifier: MIT
// The metrics as a file for node_exporter's textfile collector: each version written beside
// the file and renamed over it, so the collector never reads half of one.
#pragma once

#include <string>

namespace exporter {

// Writes `text` as the file at `path`. False, with a one-line reason, when it cannot; the
// old file, if any, is then left as it was.
bool write_textfile(const std::string& path, const std::string& text, std::string& error);
// Removes the file written last (and a half-written one); also at a signal's end.
void remove_textfile();

}  // namespace exporter
