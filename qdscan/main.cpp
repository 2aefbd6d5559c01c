// SPDX-License-Identifier: MIT
// The card scanner, on the simulated card unless told otherwise.
#include "platform/runtime/runtime.h"
#include "qdscan/info.h"
#include "qdscan/qdscan.h"

int main(int argc, char** argv) {
  return platform::run_program(argc, argv, qdscan::program_info(), qdscan::main);
}
