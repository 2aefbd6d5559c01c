// SPDX-License-Identifier: MIT
// What the start-up module needs to know of 3250; also read by the build's option-page tool.
#pragma once

#include "platform/runtime/program_info.h"

namespace sampler3250 {

inline platform::ProgramInfo program_info() {
  return {
      .name = "3250",
      .summary = "samples counter 1 of a QD3250 card at 0x300 in hexadecimal until a key is pressed",
      .graphics = false,
      .sampler = true,
      .sim = platform::simulated_card_hooks(),
  };
}

}  // namespace sampler3250
