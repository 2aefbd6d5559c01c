// SPDX-License-Identifier: MIT
// The option parser on any argument vector (the input split at NUL bytes): either accepted,
// or refused with exactly one printable line that starts with the program's name. Called
// again and again in one process, as getopt's state must allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <qd3250/sim.h>

#include <qd3250/detail/message.h>
#include "platform/runtime/parse_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"qd3250"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  args.push_back(current);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  qd3250::detail::set_program_name("qd3250");
  platform::simulated_card_config() = qd3250::sim::Config{};
  platform::ProgramInfo info{};
  info.name = "qd3250";
  info.graphics = (size & 1) != 0;
  info.sampler = (size & 2) != 0;
  info.sim = platform::simulated_card_hooks();
  const platform::ParsedOptions parsed =
      platform::parse_options(static_cast<int>(args.size()), argv.data(), info);
  if (parsed.action != platform::ParsedOptions::Action::Error) return 0;
  const std::string& e = parsed.error;
  if (e.rfind("qd3250: ", 0) != 0 || e.size() <= 8) std::abort();
  for (const char ch : e) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) std::abort();
  }
  return 0;
}
