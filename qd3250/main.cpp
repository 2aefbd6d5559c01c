// The four-axis encoder display, on the simulated card unless told otherwise.
#include <qd3250/sim.h>

#include "platform/runtime/runtime.h"
#include "qd3250/qd3250.h"

int main(int argc, char** argv) {
  const platform::ProgramInfo info{
      .name = "qd3250",
      .summary = "live four-axis display of a QD3250 encoder card: counts, angles, speeds, dial",
      .graphics = true,
      .sim = platform::simulated_card_hooks(),
      .status1_help = "no card answered the presence test",
  };
  return platform::run_program(argc, argv, info, qd3250::main);
}
