// SPDX-License-Identifier: MIT
// The simulated card the program offers (ProgramInfo::sim).
#include <qd3250/clock.h>

#include "platform/runtime/backend_entry.h"

namespace platform {

// Describes the backend named "sim", whose make function passes the current clock to the program's
// own card factory. The extern keeps this const object visible to other sources.
extern const BackendEntry backend_entry_sim{
    .name = "sim",
    .argument = nullptr,
    .help = "the simulated card",
    .man = nullptr,
    .keeps_port_access = false,
    .make = [](const Options&, const ProgramInfo& info) -> std::unique_ptr<qd3250::PortBus> {
      // Tested first because calling a null function pointer is undefined.
      if (info.sim.make == nullptr) throw qd3250::BackendError("this program has no simulated card");
      return info.sim.make(qd3250::current_clock());
    },
    .add_options = nullptr,
    .refuse = nullptr,
    .file = nullptr,
};

}  // namespace platform
