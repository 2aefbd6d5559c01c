// SPDX-License-Identifier: MIT
// What the start-up module needs to know of qd3250_exporter; also read by the build's
// option-page tool.
#pragma once

#include "exporter/options.h"
#include "platform/runtime/program_info.h"

namespace exporter {

inline platform::ProgramInfo program_info() {
  return {
      .name = "qd3250_exporter",
      .summary = "serves the four counters of a QD3250 encoder card as Prometheus metrics",
      .graphics = false,
      .resolution_prompt = true,
      .dial_outputs = true,
      .sim = platform::simulated_card_hooks(),
      .status1_help = "no card answered the presence test",
      .base_use = platform::ProgramInfo::BaseUse::Fixed,
      .add_options = add_options,
      .own_outputs = own_outputs,
  };
}

}  // namespace exporter
