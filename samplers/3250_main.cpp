// The single-counter hex sampler, on the simulated card unless told otherwise.
#include <qd3250/sim.h>

#include "platform/runtime/runtime.h"
#include "samplers/3250.h"

int main(int argc, char** argv) {
  const platform::ProgramInfo info{
      .name = "3250",
      .summary = "samples counter 1 of a QD3250 card at 0x300 in hexadecimal until a key is pressed",
      .graphics = false,
      .sim = platform::simulated_card_hooks(),
  };
  return platform::run_program(argc, argv, info, sampler3250::main);
}
