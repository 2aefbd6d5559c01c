// SPDX-License-Identifier: MIT
// What the start-up module needs to know of qd3250; also read by the build's option-page tool.
#pragma once

#include "platform/runtime/program_info.h"

namespace qd3250_demo {

inline platform::ProgramInfo program_info() {
  return {
      .name = "qd3250",
      .summary = "live four-axis display of a QD3250 encoder card: counts, angles, speeds, dial",
      .graphics = true,
      .sim = platform::simulated_card_hooks(),
      .status1_help = "no card answered the presence test",
      .base_use = platform::ProgramInfo::BaseUse::FirstTry,
  };
}

}  // namespace qd3250_demo
