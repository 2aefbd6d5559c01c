// SPDX-License-Identifier: MIT
// The real card through /dev/port (or --devport-path).
#include <qd3250/port_bus.h>

#include "platform/runtime/backend_entry.h"

namespace platform {

extern const BackendEntry backend_entry_devport{
    .name = "devport",
    .argument = nullptr,
    .help = "the real card through /dev/port (needs root or CAP_SYS_RAWIO)",
    .man = nullptr,
    .keeps_port_access = false,
    .make = [](const Options& options, const ProgramInfo& info) -> std::unique_ptr<qd3250::PortBus> {
      return std::make_unique<qd3250::DevPortBus>(options.devport_path, info.initial_base);
    },
    .add_options =
        [](std::vector<OptionRow>& rows, Options& into) {
          rows.push_back(file_option("devport-path", "FILE", "use FILE instead of /dev/port", into.devport_path));
        },
    .refuse = nullptr,
    .file = nullptr,
};

}  // namespace platform
