// Speed of the simulated bus: how many port accesses a second it decodes,
// and what one whole-chip read costs in wall time and in accesses.
#include <benchmark/benchmark.h>

#include "bus/i2c.h"
#include "bus/portio.h"
#include "sim/sim_adapter.h"

namespace {

// Raw accesses as the line driver makes them: clock pulses with data bits,
// three writes per line change, so most writes repeat the register value.
void BM_SimulatedAccesses(benchmark::State &State)
{
    TSimAdapter Sim;
    Sim.InsertChip(*FindChip("24LC65"));
    TScopedPortIO Scope(&Sim);
    TI2C_Low Bus;
    Bus.Port = LptBase;
    Bus.DevAddr = 0xA0;
    uint64_t Before = Sim.AccessCount();
    for (auto _ : State) {
        Bus.SendByte(0xA5);  // 82 accesses, addressed to nobody after the first start
    }
    State.counters["accesses/s"] =
        benchmark::Counter(double(Sim.AccessCount() - Before), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimulatedAccesses);

template <class TModel>
void BM_WholeChipRead(benchmark::State &State)
{
    TSimAdapter Sim;
    TModel Model;
    Sim.InsertChip(*FindChip(Model.Data.size() == 8192 ? "24LC65" : "24LC04"));
    TScopedPortIO Scope(&Sim);
    uint64_t Accesses = 0;
    for (auto _ : State) {
        uint64_t Before = Sim.AccessCount();
        Model.ReadBlock(0, Model.Data);
        Accesses = Sim.AccessCount() - Before;
        benchmark::DoNotOptimize(Model.Data.data());
    }
    State.counters["accesses"] = double(Accesses);
    State.counters["accesses/s"] =
        benchmark::Counter(double(Accesses) * double(State.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_TEMPLATE(BM_WholeChipRead, TI2C2465)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_WholeChipRead, TI2C2404)->Unit(benchmark::kMillisecond);

} // namespace
