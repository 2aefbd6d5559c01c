// SPDX-License-Identifier: MIT
// The single-counter hex sampler, on the simulated card unless told otherwise.
#include "platform/runtime/runtime.h"
#include "samplers/3250.h"
#include "samplers/3250_info.h"

int main(int argc, char** argv) {
  return platform::run_program(argc, argv, sampler3250::program_info(), sampler3250::main);
}
