// SPDX-License-Identifier: MIT
// The dial page's files (exporter/dial/), built into the program: no file is read at run time
// and nothing is fetched from anywhere else.
#pragma once

#include <cstddef>

namespace exporter {

struct DialFile {
  const char* path;  // "/dial.js"
  const char* type;  // its Content-Type
  const char* body;
};
extern const DialFile DIAL_FILES[];
extern const std::size_t DIAL_FILE_COUNT;

}  // namespace exporter
