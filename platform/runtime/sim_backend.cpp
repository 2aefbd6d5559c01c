// SPDX-License-Identifier: MIT
// The simulated card the program offers (ProgramInfo::sim).
#include "platform/ports/time_source.h"
#include "platform/runtime/backend_entry.h"

namespace platform {

extern const BackendEntry backend_entry_sim{
    .name = "sim",
    .argument = nullptr,
    .help = "the simulated card",
    .keeps_port_access = false,
    .make = [](const Options&, const ProgramInfo& info) -> std::unique_ptr<PortBus> {
      if (info.sim.make == nullptr) throw BackendError("this program has no simulated card");
      return info.sim.make(time_source());
    },
    .add_options = nullptr,
};

}  // namespace platform
