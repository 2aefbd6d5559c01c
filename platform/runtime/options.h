// SPDX-License-Identifier: MIT
// What the command line shared by the three programs asks for, as plain data; read by the
// backends and the start-up. The table and its parser are parse_options.h. A backend's own
// options keep their values in `own`, in a type of the backend's own files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/console/script.h"
#include "platform/display/choose.h"
#include "platform/options/own_options.h"

namespace platform {

// What --resolution takes: what the resolution prompt takes, so that an answer given is never
// asked again.
inline constexpr const char* RESOLUTION_WANTED =
    "use a whole number of cycles per revolution, not 0, from -536870912 to 536870911";
// Whether the resolution prompt takes `n`: not 0, and a revolution's counts at x4 fit 32 bits.
constexpr bool usable_resolution(long n) { return n != 0 && n >= INT32_MIN / 4 && n <= INT32_MAX / 4; }

struct Options {
  std::string card = "sim";        // a card backend's name (backend_entry.h)
  std::string card_argument;       // what follows "NAME:" in --card=NAME:ARG
  std::string trace_path;          // empty: no trace
  DisplayOptions display;          // graphics programs; the screenshot also with dial outputs
  std::string log_path;            // graphics programs and dial outputs; empty: no log, "-": standard output
  std::optional<long> resolution;  // qd3250: answers the resolution prompt
  std::vector<std::uint16_t> bases;         // --base, in the order given: the addresses tried first
  std::optional<long> count;                // end after this many samples, snapshots or passes
  std::optional<double> duration;           // end after this many seconds
  std::optional<double> interval;           // samplers: seconds from one sample to the next
  SampleFormat format = SampleFormat::Hex;  // samplers (script.h)
  OwnOptions own;                           // the backends' own (backend_entry.h)
};

}  // namespace platform
