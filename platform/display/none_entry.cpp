// SPDX-License-Identifier: MIT
// The screen kept in memory only; keys come from standard input. Available everywhere, so
// `auto` ends here.
#include "platform/display/display_entry.h"

namespace platform {

namespace {

class NoDisplay final : public Display {
 public:
  void open() override {}
  void present(const Screen&) override {}
  void close() override {}
};

}  // namespace

extern const DisplayEntry display_entry_none{
    .name = "none",
    .help = "not shown; keys come from standard input",
    .auto_order = 6,
    .available = [](const DisplayOptions&, std::string&) { return true; },
    .instead = "not showing it",
    .check = nullptr,
    .in_terminal = nullptr,
    .make = [](const DisplayOptions&) -> std::unique_ptr<Display> { return std::make_unique<NoDisplay>(); },
    .add_options = nullptr,
};

}  // namespace platform
