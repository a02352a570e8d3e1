// The look at the chip in the socket before a write, against the write it
// guards, in simulated bus time (1 us a port access on the parallel port;
// the simulated kernel's own time on i2c-dev): check_ms, write_ms (a whole
// chip, page writes, until its last write cycle ends) and check_percent.
// The chip holds data, or is blank (which costs more: a blank run shows no
// wrap to stop at, and a blank chip with one address byte shows no address
// width in a few bytes, so it is read on).
#include <benchmark/benchmark.h>

#include <memory>

#include "eeprom/chip_table.h"
#include "eeprom/driver_24xx.h"
#include "eeprom/socket_check.h"
#include "i2c/bitbang.h"
#include "sim/sim_adapter.h"
#include "sim/sim_i2cdev.h"

namespace {

void Run(benchmark::State &State, const char *ChipName, bool LinesAdapter, bool Blank)
{
    const TChipRow &Row = *FindChip(ChipName);
    std::vector<uint8_t> Image(Row.SizeBytes);
    for (size_t i = 0; i < Image.size(); ++i)
        Image[i] = uint8_t(i * 37 + (i >> 8) * 5 + 11);
    uint64_t CheckUs = 0, WriteUs = 0;
    for (auto _ : State) {
        std::unique_ptr<TSimAdapter> Sim;
        std::unique_ptr<TBitBangI2C> Bus;
        std::unique_ptr<TSimI2CDev> Dev;
        TI2CMaster *Master;
        TSimEeprom *Chip;
        if (LinesAdapter) {
            Sim = std::make_unique<TSimAdapter>();
            Chip = &Sim->InsertChip(Row);
            Bus = std::make_unique<TBitBangI2C>(Sim->Clock(), "simulated", LptBase, Sim.get());
            Master = Bus.get();
        } else {
            Dev = std::make_unique<TSimI2CDev>(&Row);
            Chip = Dev->Chip();
            Master = &Dev->Master();
        }
        if (!Blank) {
            Chip->Memory = Image;
            for (uint8_t &B : Chip->Memory)
                B ^= 0x5A;
        }
        TBusClock &Clock = Master->Clock();
        const uint64_t Start = Clock.NowUs();
        benchmark::DoNotOptimize(CheckChipInSocket(*Master, Row, EepromDeviceCode).Verdict);
        const uint64_t Checked = Clock.NowUs();
        TEeprom Driver(*Master, Row);
        Driver.Write(0, Image.data(), Image.size(), TWriteOptions{});
        Driver.WaitReady();
        CheckUs = Checked - Start;
        WriteUs = Clock.NowUs() - Checked;
    }
    State.counters["check_ms"] = double(CheckUs) / 1000.0;
    State.counters["write_ms"] = double(WriteUs) / 1000.0;
    State.counters["check_percent"] = 100.0 * double(CheckUs) / double(WriteUs);
}

} // namespace

#define CHECK_BENCH(Chip)                                                                                          \
    BENCHMARK_CAPTURE(Run, Chip##_lines, #Chip, true, false)->Unit(benchmark::kMillisecond)->Iterations(1);       \
    BENCHMARK_CAPTURE(Run, Chip##_lines_blank, #Chip, true, true)->Unit(benchmark::kMillisecond)->Iterations(1);  \
    BENCHMARK_CAPTURE(Run, Chip##_i2cdev, #Chip, false, false)->Unit(benchmark::kMillisecond)->Iterations(1);     \
    BENCHMARK_CAPTURE(Run, Chip##_i2cdev_blank, #Chip, false, true)->Unit(benchmark::kMillisecond)->Iterations(1)

CHECK_BENCH(24xx01);
CHECK_BENCH(24xx02);
CHECK_BENCH(24xx04);
CHECK_BENCH(24xx16);
CHECK_BENCH(24xx32);
CHECK_BENCH(24xx65);
CHECK_BENCH(24xx256);
CHECK_BENCH(24xx1025);
CHECK_BENCH(M24M02);
