// SPDX-License-Identifier: MIT
// The samplers check nothing and print what they read, as they always did, so an address
// where no card answers gives FFFFFF for ever. When every count a run read was 0xFFFFFF
// (every byte 0xFF, what an empty bus gives), one line on standard error says so at the end
// of the run, however it ends, and names qdscan, which finds the card.
#pragma once

#include <cstdint>

namespace samplers {

// Each count read, 0..0xFFFFFF, passed through.
std::int32_t seen(std::int32_t count);

}  // namespace samplers
