// SPDX-License-Identifier: MIT
// The options that stand for what a user would type or decide at the keyboard, handed to the
// console before the program starts (platform/console/script.h).
#pragma once

#include "platform/runtime/options.h"
#include "platform/runtime/program_info.h"

namespace platform {

// Answers for the prompts, the base, the end of the run, the samplers' pace and output. With
// --format=csv standard output is kept for the CSV lines and the program's own text goes to
// standard error. Throws ProgramExit when standard output cannot be set aside.
void start_scripted_run(const Options& options, const ProgramInfo& info);

}  // namespace platform
