// One four-counter snapshot (hard latch, then four three-byte reads) through the card layer,
// on the simulated card and on a backend that does nothing, to show what the simulation costs.
#include <benchmark/benchmark.h>

#include "bench/figures.h"
#include "card/card.h"
#include "platform/ports/time_source.h"
#include "sim/sim.h"

namespace {

// Kept out of line so that, like the card, it is reached through the bus interface.
class NullBus final : public platform::PortBus {
 public:
  [[gnu::noinline]] platform::Byte in(platform::Port) override { return 0; }
  [[gnu::noinline]] void out(platform::Port, platform::Byte) override {}
};

void snapshot(benchmark::State& state, platform::PortBus& bus) {
  platform::set_port_bus(&bus);
  card::base = card::DEFAULT_BASE;
  for (auto _ : state) {
    card::hard_latch();
    for (int k = 1; k <= card::COUNTERS; ++k) benchmark::DoNotOptimize(card::read_latched(k));
  }
  platform::set_port_bus(nullptr);
}

void BM_snapshot_null_backend(benchmark::State& state) {
  NullBus bus;
  snapshot(state, bus);
}

void BM_snapshot_simulated_card(benchmark::State& state) {
  platform::MonotonicTime time;
  sim::SimCard card(sim::Config{}, time);
  snapshot(state, card);
}

// Every shaft on a speed profile, at the default speeds' size.
void BM_snapshot_simulated_card_profiles(benchmark::State& state) {
  using K = sim::Motion::Kind;
  platform::MonotonicTime time;
  sim::Config cfg;
  cfg.motion = {sim::Motion{K::Ramp, 0, 30, 10}, sim::Motion{K::Step, -7.5, 12, 5},
                sim::Motion{K::Sine, 20, 10, 4}, sim::Motion{K::StopGo, 6, 2, 1}};
  sim::SimCard card(cfg, time);
  snapshot(state, card);
}

}  // namespace

BENCHMARK(BM_snapshot_null_backend);
BENCHMARK(BM_snapshot_simulated_card);
BENCHMARK(BM_snapshot_simulated_card_profiles);

int main(int argc, char** argv) {
  return bench::run(argc, argv, [](const bench::Results& r) {
    bench::figure("one four-counter snapshot (17 port accesses), simulated card, against a backend that does nothing",
                  r.ns("BM_snapshot_simulated_card"), "ns", "<= 250 and < 3x",
                  r.ns("BM_snapshot_null_backend"));
    bench::figure("the same snapshot with all four shafts on speed profiles, against constant shafts",
                  r.ns("BM_snapshot_simulated_card_profiles"), "ns", "<= 250",
                  r.ns("BM_snapshot_simulated_card"));
  });
}
