// The 25xx driver on the simulated spidev device at its floor, for every
// 25xx row: a whole-chip read and a whole-chip page write. Costs are the
// simulated kernel side's time, so every run gives the same figures: 20 us
// a spidev request (the system call and the controller's set-up), the SPI
// clock at 1 MHz.
//
// The floor is what the bus itself needs, each real cost counted once: one
// request for every message the work must make, and eight clocks for every
// byte those messages send or receive. A read: one READ with its address
// for every bufsiz bytes spidev takes in one message, and the whole chip. A
// write, for every page: WREN, WRITE with its address and data, and the
// row's write cycle; the RDSR that finds the cycle over can run inside it
// (the chip answers with the status at its last byte), so it costs nothing
// past the cycle. What the driver adds to that is its own: the check that
// a chip answers (WREN, RDSR, WRDI: three requests and four bytes) at the
// start of each command, and the polls' overshoot of each write cycle.
// "ratio" is the run's time over its floor.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "eeprom/driver_25xx.h"
#include "sim/sim_spidev.h"

namespace {

enum class TJob { Read, PageWrite };

constexpr uint64_t SpiHz = 1000000;
constexpr uint64_t RequestUs = 20;

uint64_t ClocksUs(uint64_t Bytes)
{
    return Bytes * 8 * 1000000 / SpiHz;
}

// MessageBytes: the most bytes spidev receives in one message (its bufsiz).
uint64_t FloorUs(const TChipRow &Row, TJob Job, uint64_t MessageBytes)
{
    const uint64_t Command = 1 + uint64_t(Row.AddressBytes);
    if (Job == TJob::Read) {
        const uint64_t Messages = (Row.SizeBytes + MessageBytes - 1) / MessageBytes;
        return Messages * (RequestUs + ClocksUs(Command)) + ClocksUs(Row.SizeBytes);
    }
    const uint64_t Pages = Row.SizeBytes / Row.PageBytes;
    const uint64_t Wren = RequestUs + ClocksUs(1), Write = RequestUs + ClocksUs(Command + Row.PageBytes);
    return Pages * (Wren + Write + Row.WriteCycleUs);
}

void BM_SpiDev(benchmark::State &State, const TChipRow *Row, TJob Job)
{
    std::vector<uint8_t> Image(Row->SizeBytes);
    for (size_t i = 0; i < Image.size(); ++i)
        Image[i] = uint8_t(i * 7 + 3);
    uint64_t SimUs = 0, Messages = 0, MessageBytes = 0;
    for (auto _ : State) {
        State.PauseTiming();
        TSimSpiDev Sim(Row);
        Sim.System().SpeedHz = uint32_t(SpiHz);
        Sim.System().RequestUs = RequestUs;
        if (Job == TJob::Read)
            Sim.Chip()->Memory = Image;
        TEeprom25 Driver(Sim.Master(), *Row);
        std::vector<uint8_t> Back(Row->SizeBytes);
        const uint64_t Start = Sim.System().NowUs(), MessagesBefore = Sim.System().Messages;
        MessageBytes = Sim.Master().Limits().MaxRxBytes;
        State.ResumeTiming();

        const TEepromResult R = Job == TJob::Read ? Driver.Read(0, Back.data(), Back.size())
                                                  : Driver.Write(0, Image.data(), Image.size(), {});

        State.PauseTiming();
        SimUs = Sim.System().NowUs() - Start;
        Messages = Sim.System().Messages - MessagesBefore;
        if (!R.Ok())
            State.SkipWithError(Driver.Describe(R).c_str());
        else if ((Job == TJob::Read ? Back : Sim.Chip()->Memory) != Image)
            State.SkipWithError("the chip's contents and the image differ");
        State.ResumeTiming();
    }
    const uint64_t Floor = FloorUs(*Row, Job, MessageBytes);
    State.counters["sim_ms"] = double(SimUs) / 1000.0;
    State.counters["floor_ms"] = double(Floor) / 1000.0;
    State.counters["ratio"] = double(SimUs) / double(Floor);
    State.counters["messages"] = double(Messages);
}

// One read and one page write for every 25xx row of the chip table.
const bool Registered = [] {
    for (const TChipRow &Row : ChipTable(TBus::Spi)) {
        const std::string Name = Row.Name;
        benchmark::RegisterBenchmark(("SpiDev/Read/" + Name).c_str(), BM_SpiDev, &Row, TJob::Read)->Iterations(1);
        benchmark::RegisterBenchmark(("SpiDev/PageWrite/" + Name).c_str(), BM_SpiDev, &Row, TJob::PageWrite)
            ->Iterations(1);
    }
    return true;
}();

} // namespace
