// SPDX-License-Identifier: MIT
// What the start-up module needs to know of quadpeek; also read by the build's option-page tool.
#pragma once

#include "platform/runtime/program_info.h"

namespace quadpeek {

inline platform::ProgramInfo program_info() {
  return {
      .name = "quadpeek",
      .summary = "prints the four counters of a QD3250 card in hexadecimal until a key is pressed",
      .graphics = false,
      .sampler = true,
      .sim = platform::simulated_card_hooks(),
      .base_use = platform::ProgramInfo::BaseUse::Prompt,
  };
}

}  // namespace quadpeek
