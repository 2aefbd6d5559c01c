// SPDX-License-Identifier: MIT
// The replay backend's own options, as its entry (replay_backend.cpp) keeps them in
// Options::own.
#pragma once

#include <optional>

namespace platform {

struct ReplayOptions {
  std::optional<double> speed;  // --replay-speed: a factor, infinity for max; none: the program's pace
};

}  // namespace platform
