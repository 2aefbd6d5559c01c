// The four-counter hex sampler, on the simulated card unless told otherwise.
#include <qd3250/sim.h>

#include "platform/runtime/runtime.h"
#include "samplers/quadpeek.h"

int main(int argc, char** argv) {
  const platform::ProgramInfo info{
      .name = "quadpeek",
      .summary = "prints the four counters of a QD3250 card in hexadecimal until a key is pressed",
      .graphics = false,
      .sim = platform::simulated_card_hooks(),
  };
  return platform::run_program(argc, argv, info, quadpeek::main);
}
