// Whole-chip work as eepromctl does it, in simulated bus time (1 us a port
// access), the figure that matters on a real parallel port: byte-mode and
// page-mode writes, a one-byte change written with --changed-only (a read
// of the chip plus the changed page), and a read.
#include <benchmark/benchmark.h>

#include "eeprom/chip_table.h"
#include "eeprom/eeprom.h"
#include "i2c/bitbang.h"
#include "sim/sim_adapter.h"

namespace {

enum class TJob { ByteWrite, PageWrite, ChangedOnly, Read };

void Run(benchmark::State &State, const char *ChipName, TJob Job)
{
    const TChipRow &Row = *FindChip(ChipName);
    std::vector<uint8_t> Image(Row.SizeBytes);
    for (size_t i = 0; i < Image.size(); ++i)
        Image[i] = uint8_t(i * 7 + 3);
    uint64_t SimUs = 0, Transactions = 0;
    for (auto _ : State) {
        State.PauseTiming();
        TSimAdapter Sim;
        Sim.InsertChip(Row);
        if (Job == TJob::ChangedOnly || Job == TJob::Read)
            Sim.Chip()->Memory = Image;
        TBitBangI2C Master(Sim.Clock(), "simulated", LptBase, &Sim);
        TEeprom Chip(Master, Row);
        std::vector<uint8_t> Target = Image;
        Target[Target.size() / 2] ^= 0xFF;
        std::vector<uint8_t> Before(Row.SizeBytes);
        TWriteStats Stats;
        TWriteOptions Options;
        State.ResumeTiming();

        const uint64_t Start = Sim.NowUs();
        switch (Job) {
        case TJob::ByteWrite:
            Options.Pages = false;
            Chip.Write(0, Image.data(), Image.size(), Options, &Stats);
            break;
        case TJob::PageWrite:
            Chip.Write(0, Image.data(), Image.size(), Options, &Stats);
            break;
        case TJob::ChangedOnly:
            Chip.Read(0, Before.data(), Before.size());
            Options.Baseline = Before.data();
            Chip.Write(0, Target.data(), Target.size(), Options, &Stats);
            break;
        case TJob::Read:
            Chip.Read(0, Before.data(), Before.size());
            break;
        }
        // Until the chip has finished its last write cycle.
        Chip.WaitReady();
        SimUs = Sim.NowUs() - Start;
        Transactions = Stats.WriteTransactions;
    }
    State.counters["bus_ms"] = double(SimUs) / 1000.0;
    State.counters["writes"] = double(Transactions);
}

} // namespace

BENCHMARK_CAPTURE(Run, 24LC65_byte_write, "24LC65", TJob::ByteWrite)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Run, 24LC65_page_write, "24LC65", TJob::PageWrite)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Run, 24LC65_changed_only_1_byte, "24LC65", TJob::ChangedOnly)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Run, 24LC65_read, "24LC65", TJob::Read)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Run, 24LC04_byte_write, "24LC04", TJob::ByteWrite)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Run, 24LC04_page_write, "24LC04", TJob::PageWrite)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Run, 24LC04_changed_only_1_byte, "24LC04", TJob::ChangedOnly)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Run, 24LC04_read, "24LC04", TJob::Read)->Unit(benchmark::kMillisecond)->Iterations(2);
