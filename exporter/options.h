// SPDX-License-Identifier: MIT
// The exporter's own options: where it listens, how often it polls, the textfile for
// node_exporter. A group of the start-up module's table; the values stay here. The log and the
// screenshot are the start-up module's, as qd3250's are (ProgramInfo::dial_outputs).
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/options/command_line.h"
#include "platform/runtime/program_info.h"

namespace exporter {

inline constexpr std::uint16_t DEFAULT_PORT = 9324;

// An address to listen on, numeric: "127.0.0.1:9324", "[::1]:9324", or none at all.
struct ListenAddress {
  bool none = false;
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string text;  // as given, for messages
};
// False for anything but IPV4:PORT, [IPV6]:PORT (port 0 to 65535, 0: any free one) or "none".
bool parse_listen(std::string_view text, ListenAddress& out);

struct Settings {
  ListenAddress listen;
  std::optional<double> interval;  // seconds between polls; nullopt: every tick
  std::string textfile;            // empty: none
  double textfile_interval = 15.0;
};
// What the command line said; the defaults until it is parsed.
Settings& settings();

// The exporter's group of options, appended to the start-up module's table.
void add_options(platform::OptionTable& table);
// The files its options name, for the start-up module to hold against the other outputs.
std::vector<platform::OwnOutput> own_outputs();

}  // namespace exporter
