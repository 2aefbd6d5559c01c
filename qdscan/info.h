// SPDX-License-Identifier: MIT
// What the start-up module needs to know of qdscan; also read by the build's option-page tool.
#pragma once

#include "platform/runtime/program_info.h"
#include "qdscan/qdscan.h"

namespace qdscan {

inline platform::ProgramInfo program_info() {
  return {
      .name = "qdscan",
      .summary = "finds QD3250 cards: runs the presence test at each candidate base and prints a table",
      .sim = platform::simulated_card_hooks(),
      .initial_base = FIRST_USUAL_BASE,
      .status0_help = "a card was found (whole or with a faulty counter)",
      .status1_help = "no card answered at any base tested",
      .base_use = platform::ProgramInfo::BaseUse::Own,
      .runs_until_ended = false,
      .add_options = add_options,
  };
}

}  // namespace qdscan
