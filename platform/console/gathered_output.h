// SPDX-License-Identifier: MIT
// For the console's own files: how text reaches standard output. To a terminal it is written
// at once; to a pipe or a file it is gathered into a block (flush_console and write_samples in
// console.h say when it is written), and a cleanup writes what is left at every exit, signals
// included. A write that fails ends the program (standard_output_failed in console.h) from
// the call that met it; console_block_room and the reset leave that to the next call.
#pragma once

#include <cstddef>

namespace platform {

// Room a text formatted in place is sure of.
inline constexpr std::size_t OUTPUT_MAX = 1024;

// Where a text for standard output may be formatted in place: the end of its block, with at
// least OUTPUT_MAX bytes of room (what is gathered is written first when less is left).
struct BlockRoom {
  char* at;
  std::size_t room;
};
BlockRoom console_block_room();
// The `size` bytes formatted at the room's start join what is gathered.
void commit_console_text(std::size_t size);
// A text made elsewhere joins what is gathered, in order; one that fits in a block goes into
// one whole, so that an exit in between never writes half of it.
void gather_console_text(const char* data, std::size_t size);
// To a terminal: written now.
void write_console_now(const char* data, std::size_t size);

// Writes what is gathered to the descriptors it was gathered for, and forgets the samples'.
void reset_gathered_output();

}  // namespace platform
