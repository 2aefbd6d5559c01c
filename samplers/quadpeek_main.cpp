// SPDX-License-Identifier: MIT
// The four-counter hex sampler, on the simulated card unless told otherwise.
#include "platform/runtime/runtime.h"
#include "samplers/quadpeek.h"
#include "samplers/quadpeek_info.h"

int main(int argc, char** argv) {
  return platform::run_program(argc, argv, quadpeek::program_info(), quadpeek::main);
}
