// SPDX-License-Identifier: MIT
// The real card through x86 port instructions.
#include <qd3250/port_bus.h>

#include "platform/runtime/backend_entry.h"

namespace platform {

// Offers x86 port instructions as the `ioport` card backend. It has no argument, option, refusal
// or file of its own, so `make` ignores both parameters and needs nothing from the command line.
extern const BackendEntry backend_entry_ioport{
    .name = "ioport",
    .argument = nullptr,
    .help =
        "the real card through x86 port instructions (ioperm; needs root\n"
        "or CAP_SYS_RAWIO)",
    .man = nullptr,
    .keeps_port_access = true,
    .make = [](const Options&, const ProgramInfo&) -> std::unique_ptr<qd3250::PortBus> {
      return std::make_unique<qd3250::IoPortBus>();
    },
    .add_options = nullptr,
    .refuse = nullptr,
    .file = nullptr,
};

}  // namespace platform
