// SPDX-License-Identifier: MIT
// The wire of kitty's graphics protocol, for the query at start and for the display: a
// command is "ESC _ G keys ; payload ESC \", its payload in base64; a longer payload goes in
// chunks of at most 4096 characters, each but the last marked m=1. Shared memory holds an
// image for a terminal on this machine, which reads the object and removes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char KITTY_COMMAND_END[] = "\x1b\\";

// Appends `n` bytes of `data` in base64.
void append_base64(std::string& out, const std::uint8_t* data, std::size_t n);

// Appends one command: `keys` ("a=T,i=2,f=24"), then the payload, chunked where it is long.
void append_kitty_command(std::string& out, std::string_view keys, const std::uint8_t* payload,
                          std::size_t n);

// A new POSIX shared memory object (mode 0600) that holds `data`; its name, or empty when
// none could be made. Whoever does not hand the name to the terminal removes it (shm_unlink).
std::string put_in_shared_memory(const std::uint8_t* data, std::size_t n);

}  // namespace platform
