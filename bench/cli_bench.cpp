// Whole-chip work in simulated bus time (1 us a port access), the figure
// that matters on a real parallel port: byte-mode and page-mode writes, a
// one-byte change written with --changed-only (read plus the changed page),
// and a read.
#include <benchmark/benchmark.h>

#include "bus/portio.h"
#include "sim/sim_adapter.h"
#include "chipops.h"

namespace {

enum class TJob { ByteWrite, PageWrite, ChangedOnly, Read };

void Run(benchmark::State &State, const char *Chip, TJob Job)
{
    const TChipInfo &Info = *FindChipInfo(Chip);
    std::vector<uint8_t> Image(Info.SizeBytes);
    for (size_t i = 0; i < Image.size(); ++i)
        Image[i] = uint8_t(i * 7 + 3);
    uint64_t SimUs = 0, Transactions = 0;
    for (auto _ : State) {
        State.PauseTiming();
        TSimAdapter Sim;
        Sim.InsertChip(*FindChip(Chip));
        if (Job == TJob::ChangedOnly || Job == TJob::Read)
            Sim.Chip()->Memory = Image;
        TScopedPortIO Scope(&Sim);
        TChipOps Ops(Info);
        std::vector<uint8_t> Target = Image;
        Target[Target.size() / 2] ^= 0xFF;
        State.ResumeTiming();

        const uint64_t Start = Sim.NowUs();
        std::vector<uint8_t> Before;
        switch (Job) {
        case TJob::ByteWrite:
            Transactions = Ops.Write(Image, false, nullptr).WriteTransactions;
            break;
        case TJob::PageWrite:
            Transactions = Ops.Write(Image, true, nullptr).WriteTransactions;
            break;
        case TJob::ChangedOnly:
            Ops.Read(Before);
            Transactions = Ops.Write(Target, true, &Before).WriteTransactions;
            break;
        case TJob::Read:
            Ops.Read(Before);
            break;
        }
        // Until the chip has finished its last write cycle.
        Ops.WaitReady();
        SimUs = Sim.NowUs() - Start;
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
