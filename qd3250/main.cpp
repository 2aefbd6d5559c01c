// SPDX-License-Identifier: MIT
// The four-axis encoder display, on the simulated card unless told otherwise.
#include "platform/runtime/runtime.h"
#include "qd3250/demo.h"
#include "qd3250/info.h"

int main(int argc, char** argv) {
  return platform::run_program(argc, argv, qd3250_demo::program_info(), qd3250_demo::main);
}
