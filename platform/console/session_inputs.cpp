// SPDX-License-Identifier: MIT
#include "platform/console/session_inputs.h"

#include "platform/process/log_file.h"

namespace platform {

namespace {
// Holds the one session pointer the wall clock reading passes through; with none set, the live
// time is returned as it is.
SessionInputs* inputs = nullptr;
}  // namespace

void set_session_inputs(SessionInputs* session) { inputs = session; }
SessionInputs* session_inputs() { return inputs; }

std::int64_t utc_now_ns() {
  const std::int64_t live = wall_clock_ns();
  return inputs != nullptr ? inputs->wall_ns(live) : live;
}

}  // namespace platform
