// SPDX-License-Identifier: MIT
// In the virtual PC, on its real port bus: `3250 --card=ioport > /dev/null` in samples per
// second against a bare loop of the same port accesses per sample (port_loop), in interleaved
// rounds of a fixed time each. Samples are counted in the record of the control port, which
// every latch command reaches once, the same way for both.
#include <string>
#include <vector>

#include "bench/figures.h"
#include "support/vm.h"

namespace {

constexpr int ROUNDS = 5;
constexpr int RUN_SECONDS = 2;

std::string bin(const char* name) { return std::string(QD_BIN_DIR) + "/" + name; }

std::vector<double> program_rates;
std::vector<double> bare_rates;

void BM_vm_3250_ioport_against_the_bare_port_loop(benchmark::State& state) {
  std::string script;
  const std::string seconds = std::to_string(RUN_SECONDS);
  for (int r = 0; r < ROUNDS; ++r) {
    script += "port_loop mark; timeout -s TERM " + seconds + " 3250 --card=ioport > /dev/null\n";
    script += "port_loop mark; timeout -s TERM " + seconds + " port_loop\n";
  }
  script += "port_loop mark\n";
  for (auto _ : state) {
    test::VirtualPc pc({.programs = {bin("3250"), bin("port_loop")},
                        .script = script,
                        .recorded_ports = {{0x301, 0x00}},
                        .timeout = std::chrono::seconds(60 + 4 * ROUNDS * RUN_SECONDS)});
    const test::VmResult& result = pc.finish();
    if (!result.failure.empty()) {
      state.SkipWithError(result.failure.c_str());
      return;
    }
    // Between marks, one run's writes: a latch command (0x02) per sample.
    const std::string& record = result.ports.at(0x301);
    std::vector<long> latches;
    for (char byte : record) {
      if (static_cast<unsigned char>(byte) == 0xFF)
        latches.push_back(0);
      else if (byte == 0x02 && !latches.empty())
        ++latches.back();
    }
    for (std::size_t i = 0; i + 1 < latches.size(); i += 2) {
      program_rates.push_back(static_cast<double>(latches[i]) / RUN_SECONDS);
      bare_rates.push_back(static_cast<double>(latches[i + 1]) / RUN_SECONDS);
    }
    state.SetLabel(result.accel);
  }
}

}  // namespace

BENCHMARK(BM_vm_3250_ioport_against_the_bare_port_loop)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  return bench::run(argc, argv, [](const bench::Results&) {
    bench::figure_rounds(
        "vm: `3250 --card=ioport > /dev/null` in the virtual PC, against a bare loop of the same port "
        "accesses",
        program_rates, "samples/s", ">= 0.95x", bare_rates);
  });
}
