// Speed of the simulated bus (port accesses a second, a whole-chip read by
// the window's chip models), and the EEPROM driver on it for every row of
// the chip table: whole-chip read and page-mode write in simulated bus time
// (1 us a port access), next to the floor no driver can beat on this port:
// the write cycles of every page, plus the bits on the wire.
#include <benchmark/benchmark.h>

#include <memory>

#include "eeprom/chip_models.h"
#include "port/portio.h"
#include "eeprom/driver_24xx.h"
#include "i2c/bitbang.h"
#include "sim/sim_adapter.h"

namespace {

// Port accesses of the line driver's operations: each line change is three
// register writes, each SDA sample one read.
constexpr uint64_t StartAccesses = 12;
constexpr uint64_t StopAccesses = 12;
constexpr uint64_t SendByteAccesses = 82;
constexpr uint64_t RecvByteAccesses = 71;
constexpr uint64_t ReleaseSdaAccesses = 3;

// Raw accesses as the line driver makes them: clock pulses with data bits,
// three writes per line change, so most writes repeat the register value.
void BM_SimulatedAccesses(benchmark::State &State)
{
    TSimAdapter Sim;
    Sim.InsertChip(*FindChip("24LC65"));
    TScopedPortIO Scope(&Sim);
    TI2C_Low Bus;
    Bus.Port = LptBase;
    uint64_t Before = Sim.AccessCount();
    for (auto _ : State) {
        Bus.SendByte(0xA5);  // 82 accesses, addressed to nobody after the first start
    }
    State.counters["accesses/s"] =
        benchmark::Counter(double(Sim.AccessCount() - Before), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimulatedAccesses);

template <class TModel>
std::unique_ptr<TI2CBase> Make()
{
    return std::make_unique<TModel>();
}

void BM_WholeChipRead(benchmark::State &State, std::unique_ptr<TI2CBase> (*MakeModel)(), const char *Chip)
{
    TSimAdapter Sim;
    std::unique_ptr<TI2CBase> Model = MakeModel();
    Sim.InsertChip(*FindChip(Chip));
    TScopedPortIO Scope(&Sim);
    uint64_t Accesses = 0;
    for (auto _ : State) {
        uint64_t Before = Sim.AccessCount();
        Model->ReadBlock(0, Model->Data);
        Accesses = Sim.AccessCount() - Before;
        benchmark::DoNotOptimize(Model->Data.data());
    }
    State.counters["accesses"] = double(Accesses);
    State.counters["accesses/s"] =
        benchmark::Counter(double(Accesses) * double(State.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_WholeChipRead, TI2C2465, &Make<TI2C2465>, "24LC65")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeChipRead, TI2C2404, &Make<TI2C2404>, "24LC04")->Unit(benchmark::kMillisecond);

// A whole-chip read needs one random read per rollover block: the address
// message, a repeated start, and every byte.
uint64_t ReadFloorUs(const TChipRow &Row)
{
    const uint64_t Blocks = Row.SizeBytes / Row.RolloverBytes;
    const uint64_t N = Row.RolloverBytes;
    const uint64_t One = StartAccesses + (1 + Row.AddressBytes) * SendByteAccesses + StartAccesses +
                         SendByteAccesses + N * RecvByteAccesses + (N - 1) * ReleaseSdaAccesses + StopAccesses;
    return Blocks * One * TSimAdapter::AccessCostUs;
}

// A page-mode write needs one transaction per WriteBytes and the chip's
// write cycle for every page.
uint64_t WriteFloorUs(const TChipRow &Row)
{
    const uint64_t Writes = Row.SizeBytes / Row.WriteBytes;
    const uint64_t Wire = Writes * (StartAccesses + (1 + Row.AddressBytes + Row.WriteBytes) * SendByteAccesses +
                                    StopAccesses);
    const uint64_t Pages = Row.SizeBytes / Row.PageBytes;
    return Wire * TSimAdapter::AccessCostUs + Pages * Row.WriteCycleUs;
}

enum class TJob { Read, PageWrite };

void BM_Driver(benchmark::State &State, const TChipRow *Row, TJob Job)
{
    std::vector<uint8_t> Image(Row->SizeBytes);
    for (size_t i = 0; i < Image.size(); ++i)
        Image[i] = uint8_t(i * 7 + 3);
    uint64_t BusUs = 0;
    for (auto _ : State) {
        State.PauseTiming();
        auto Sim = std::make_unique<TSimAdapter>();
        TSimEeprom &Chip = Sim->InsertChip(*Row);
        if (Job == TJob::Read)
            Chip.Memory = Image;
        TScopedPortIO Scope(Sim.get());
        TBitBangI2C Master(Sim->Clock(), "simulated adapter");
        TEeprom Driver(Master, *Row);
        std::vector<uint8_t> Back(Row->SizeBytes);
        State.ResumeTiming();

        const uint64_t Start = Sim->NowUs();
        const TEepromResult R = Job == TJob::Read ? Driver.Read(0, Back.data(), Back.size())
                                                  : Driver.Write(0, Image.data(), Image.size(), {});
        BusUs = Sim->NowUs() - Start;
        if (!R.Ok())
            State.SkipWithError(Driver.Describe(R).c_str());
    }
    const uint64_t FloorUs = Job == TJob::Read ? ReadFloorUs(*Row) : WriteFloorUs(*Row);
    State.counters["bus_ms"] = double(BusUs) / 1000.0;
    State.counters["floor_ms"] = double(FloorUs) / 1000.0;
    State.counters["over_floor_%"] = 100.0 * (double(BusUs) / double(FloorUs) - 1.0);
}

const int Registered = [] {
    for (const TChipRow &Row : ChipTable(TBus::I2C)) {
        benchmark::RegisterBenchmark((std::string("Read/") + Row.Name).c_str(), BM_Driver, &Row, TJob::Read)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark((std::string("PageWrite/") + Row.Name).c_str(), BM_Driver, &Row,
                                     TJob::PageWrite)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    return 0;
}();

} // namespace
