// SPDX-License-Identifier: MIT
// The Prometheus exporter, on the simulated card unless told otherwise.
#include "exporter/exporter.h"
#include "exporter/info.h"
#include "platform/runtime/runtime.h"

int main(int argc, char** argv) {
  return platform::run_program(argc, argv, exporter::program_info(), exporter::main);
}
