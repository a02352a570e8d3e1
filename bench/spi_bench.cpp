// The 25xx driver on the simulated spidev device at its floor, for every
// 25xx row: a whole-chip read and a whole-chip page write. Costs are the
// simulated kernel side's time, so every run gives the same figures: 20 us
// a spidev request (the system call and the controller's set-up), the SPI
// clock at 1 MHz.
//
// The floor is what the bus itself needs: eight clocks for every byte the
// work must send or receive (a read: one READ with its address and the
// whole chip; a write: each page's WREN, WRITE, address and data) and, for
// a write, the chip's write cycle (its row's) for every page. "ratio" is
// the run's time over its floor.
//
// The 93xx driver on the same device, for every row of fixed organisation:
// its floor is every bit of the work at the clock (a read: one READ
// command, its dummy bit and the whole array; a write: each word's EWEN,
// WRITE with the word, and EWDS), one request for each of those messages,
// and each word's write cycle. Reads must stay within 1.03 times their
// floor and writes within 1.10: a run beyond is reported as an error.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "eeprom/driver_25xx.h"
#include "eeprom/driver_93xx.h"
#include "sim/sim_spidev.h"

namespace {

enum class TJob { Read, PageWrite };

constexpr uint64_t SpiHz = 1000000;
constexpr uint64_t RequestUs = 20;

uint64_t ClocksUs(uint64_t Bytes)
{
    return Bytes * 8 * 1000000 / SpiHz;
}

uint64_t FloorUs(const TChipRow &Row, TJob Job)
{
    if (Job == TJob::Read)
        return ClocksUs(1 + uint64_t(Row.AddressBytes) + Row.SizeBytes);
    const uint64_t Pages = Row.SizeBytes / Row.PageBytes;
    return Pages * (ClocksUs(1 + 1 + uint64_t(Row.AddressBytes) + Row.PageBytes) + Row.WriteCycleUs);
}

void BM_SpiDev(benchmark::State &State, const TChipRow *Row, TJob Job)
{
    std::vector<uint8_t> Image(Row->SizeBytes);
    for (size_t i = 0; i < Image.size(); ++i)
        Image[i] = uint8_t(i * 7 + 3);
    uint64_t SimUs = 0;
    for (auto _ : State) {
        State.PauseTiming();
        TSimSpiDev Sim(Row);
        Sim.System().SpeedHz = uint32_t(SpiHz);
        Sim.System().RequestUs = RequestUs;
        if (Job == TJob::Read)
            Sim.Chip()->Memory = Image;
        TEeprom25 Driver(Sim.Master(), *Row);
        std::vector<uint8_t> Back(Row->SizeBytes);
        const uint64_t Start = Sim.System().NowUs();
        State.ResumeTiming();

        const TEepromResult R = Job == TJob::Read ? Driver.Read(0, Back.data(), Back.size())
                                                  : Driver.Write(0, Image.data(), Image.size(), {});

        State.PauseTiming();
        SimUs = Sim.System().NowUs() - Start;
        if (!R.Ok())
            State.SkipWithError(Driver.Describe(R).c_str());
        else if ((Job == TJob::Read ? Back : Sim.Chip()->Memory) != Image)
            State.SkipWithError("the chip's contents and the image differ");
        State.ResumeTiming();
    }
    const uint64_t Floor = FloorUs(*Row, Job);
    State.counters["sim_ms"] = double(SimUs) / 1000.0;
    State.counters["floor_ms"] = double(Floor) / 1000.0;
    State.counters["ratio"] = double(SimUs) / double(Floor);
}

uint64_t MicrowireFloorUs(const TChipRow &Row, TJob Job)
{
    const uint64_t Command = MicrowireAddressBits(Row) + 3;
    const uint64_t BitsUs = 1000000 / SpiHz;
    if (Job == TJob::Read)
        return RequestUs + (Command + 1 + 8ull * Row.SizeBytes) * BitsUs;
    const uint64_t Words = Row.SizeBytes * 8ull / Row.WordBits;
    return Words * (3 * RequestUs + (3 * Command + Row.WordBits) * BitsUs + Row.WriteCycleUs);
}

void BM_Microwire(benchmark::State &State, const TChipRow *Row, TJob Job)
{
    std::vector<uint8_t> Image(Row->SizeBytes);
    for (size_t i = 0; i < Image.size(); ++i)
        Image[i] = uint8_t(i * 7 + 3);
    uint64_t SimUs = 0;
    for (auto _ : State) {
        State.PauseTiming();
        TSimSpiDev Sim(Row);
        Sim.System().SpeedHz = uint32_t(SpiHz);
        Sim.System().RequestUs = RequestUs;
        if (Job == TJob::Read)
            Sim.MicrowireChip()->Memory = Image;
        TEeprom93 Driver(Sim.Master(), *Row);
        std::vector<uint8_t> Back(Row->SizeBytes);
        const uint64_t Start = Sim.System().NowUs();
        State.ResumeTiming();

        const TEepromResult R = Job == TJob::Read ? Driver.Read(0, Back.data(), Back.size())
                                                  : Driver.Write(0, Image.data(), Image.size(), {});

        State.PauseTiming();
        SimUs = Sim.System().NowUs() - Start;
        if (!R.Ok())
            State.SkipWithError(Driver.Describe(R).c_str());
        else if ((Job == TJob::Read ? Back : Sim.MicrowireChip()->Memory) != Image)
            State.SkipWithError("the chip's contents and the image differ");
        State.ResumeTiming();
    }
    const uint64_t Floor = MicrowireFloorUs(*Row, Job);
    const double Ratio = double(SimUs) / double(Floor);
    State.counters["sim_ms"] = double(SimUs) / 1000.0;
    State.counters["floor_ms"] = double(Floor) / 1000.0;
    State.counters["ratio"] = Ratio;
    if (Ratio > (Job == TJob::Read ? 1.03 : 1.10))
        State.SkipWithError("slower than its bound over the floor");
}

// One read and one page write for every 25xx row of the chip table; one
// read and one word-by-word write for every 93xx row of fixed organisation.
const bool Registered = [] {
    for (const TChipRow &Row : ChipTable(TBus::Microwire)) {
        if (!Row.WordBits)
            continue;
        const std::string Name = Row.Name;
        benchmark::RegisterBenchmark(("SpiDev/MicrowireRead/" + Name).c_str(), BM_Microwire, &Row, TJob::Read)
            ->Iterations(1);
        benchmark::RegisterBenchmark(("SpiDev/MicrowireWrite/" + Name).c_str(), BM_Microwire, &Row, TJob::PageWrite)
            ->Iterations(1);
    }
    for (const TChipRow &Row : ChipTable(TBus::Spi)) {
        const std::string Name = Row.Name;
        benchmark::RegisterBenchmark(("SpiDev/Read/" + Name).c_str(), BM_SpiDev, &Row, TJob::Read)->Iterations(1);
        benchmark::RegisterBenchmark(("SpiDev/PageWrite/" + Name).c_str(), BM_SpiDev, &Row, TJob::PageWrite)
            ->Iterations(1);
    }
    return true;
}();

} // namespace
