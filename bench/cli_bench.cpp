// Whole-chip work as eepromctl does it, in simulated bus time (1 us a port
// access), the figure that matters on a real parallel port: byte-mode and
// page-mode writes, a one-byte change written with --changed-only (a read
// of the chip plus the changed page), changes scattered over about half the
// pages written with --changed-only (the 24LC65's cache loads only the
// pages that hold a change: pages_loaded against pages_changed), and a read.
#include <benchmark/benchmark.h>

#include "eeprom/chip_table.h"
#include "eeprom/driver_24xx.h"
#include "i2c/bitbang.h"
#include "sim/sim_adapter.h"

namespace {

enum class TJob { ByteWrite, PageWrite, ChangedOnly, ChangedScattered, Read };

// Counts the pages each write message puts into the chip's page latch or cache.
class TPageCounter final : public TI2CMaster {
public:
    TPageCounter(TI2CMaster &Inner, const TChipRow &Row) : Inner(Inner), Row(Row) {}
    TI2CResult Transfer(TI2CMsg *Msgs, size_t Count) override
    {
        const TI2CMsg &M = Msgs[0];
        if (Count == 1 && !M.Read && M.Len > Row.AddressBytes) {
            uint32_t At = M.Buf[0];
            if (Row.AddressBytes == 2)
                At = At << 8 | M.Buf[1];
            const uint32_t End = At + uint32_t(M.Len - Row.AddressBytes) - 1;
            Pages += End / Row.PageBytes - At / Row.PageBytes + 1;
        }
        return Inner.Transfer(Msgs, Count);
    }
    TI2CLimits Limits() const override { return Inner.Limits(); }
    TBusClock &Clock() override { return Inner.Clock(); }
    std::string Name() const override { return Inner.Name(); }

    uint64_t Pages = 0;

private:
    TI2CMaster &Inner;
    const TChipRow &Row;
};

void Run(benchmark::State &State, const char *ChipName, TJob Job)
{
    const TChipRow &Row = *FindChip(ChipName);
    std::vector<uint8_t> Image(Row.SizeBytes);
    for (size_t i = 0; i < Image.size(); ++i)
        Image[i] = uint8_t(i * 7 + 3);
    uint64_t SimUs = 0, Transactions = 0, Loaded = 0, Changed = 1;
    for (auto _ : State) {
        State.PauseTiming();
        TSimAdapter Sim;
        Sim.InsertChip(Row);
        if (Job == TJob::ChangedOnly || Job == TJob::ChangedScattered || Job == TJob::Read)
            Sim.Chip()->Memory = Image;
        TBitBangI2C Bus(Sim.Clock(), "simulated", LptBase, &Sim);
        TPageCounter Master(Bus, Row);
        TEeprom Chip(Master, Row);
        std::vector<uint8_t> Target = Image;
        Target[Target.size() / 2] ^= 0xFF;
        if (Job == TJob::ChangedScattered) {
            // One byte changed in about half the pages, spread evenly.
            Changed = 0;
            for (uint32_t Page = 0; Page < Row.SizeBytes / Row.PageBytes; ++Page)
                if (Page * 37 % 100 < 47) {
                    Target[Page * Row.PageBytes + Page % Row.PageBytes] ^= 0x5A;
                    ++Changed;
                }
        }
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
        case TJob::ChangedScattered:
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
        Loaded = Master.Pages;
    }
    State.counters["bus_ms"] = double(SimUs) / 1000.0;
    State.counters["writes"] = double(Transactions);
    if (Job == TJob::ChangedOnly || Job == TJob::ChangedScattered) {
        State.counters["pages_changed"] = double(Changed);
        State.counters["pages_loaded"] = double(Loaded);
    }
}

} // namespace

BENCHMARK_CAPTURE(Run, 24LC65_byte_write, "24LC65", TJob::ByteWrite)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Run, 24LC65_page_write, "24LC65", TJob::PageWrite)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Run, 24LC65_changed_only_1_byte, "24LC65", TJob::ChangedOnly)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Run, 24LC65_changed_only_scattered, "24LC65", TJob::ChangedScattered)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Run, 24LC65_read, "24LC65", TJob::Read)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Run, 24LC04_byte_write, "24LC04", TJob::ByteWrite)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Run, 24LC04_page_write, "24LC04", TJob::PageWrite)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Run, 24LC04_changed_only_1_byte, "24LC04", TJob::ChangedOnly)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Run, 24LC04_read, "24LC04", TJob::Read)->Unit(benchmark::kMillisecond)->Iterations(2);
