// The EEPROM driver on the CH341A adapter over the fake programmer: what
// whole-chip work costs in USB bulk transfers, the bytes they carry, and
// simulated time (1 ms a bulk OUT and 1 ms a bulk IN, the bus at 100 kHz;
// a bulk IN ends at every short answer packet, sim/sim_ch341.h). A whole
// 24xx65 read takes two round trips of three bulk INs each; a page-mode
// write queues 1 KiB of page writes to a bulk OUT, with a bulk IN for each
// page's address acknowledges, taken while the programmer waits out the
// write cycle.
#include <benchmark/benchmark.h>

#include <memory>

#include "eeprom/driver_24xx.h"
#include "sim/sim_ch341.h"

namespace {

enum class TJob { Read, PageWrite };

void BM_Ch341(benchmark::State &State, const char *ChipName, TJob Job)
{
    const TChipRow &Row = *FindChip(ChipName);
    std::vector<uint8_t> Image(Row.SizeBytes);
    for (size_t i = 0; i < Image.size(); ++i)
        Image[i] = uint8_t(i * 7 + 3);
    uint64_t Transfers = 0, Trips = 0, Ins = 0, OutBytes = 0, InBytes = 0, BusUs = 0;
    for (auto _ : State) {
        State.PauseTiming();
        auto Sim = std::make_unique<TSimCh341>(&Row);
        if (Job == TJob::Read)
            Sim->Chip()->Memory = Image;
        TEeprom Driver(Sim->Master(), Row);
        std::vector<uint8_t> Back(Row.SizeBytes);
        TSimCh341Usb &Usb = Sim->Usb();
        const uint64_t Transfers0 = Usb.BulkTransfers, Trips0 = Usb.RoundTrips, Ins0 = Usb.BulkIns, Out0 = Usb.OutBytes,
                       In0 = Usb.InBytes, Start = Usb.NowUs();
        State.ResumeTiming();

        const TEepromResult R = Job == TJob::Read ? Driver.Read(0, Back.data(), Back.size())
                                                  : Driver.Write(0, Image.data(), Image.size(), {});

        State.PauseTiming();
        if (!R.Ok())
            State.SkipWithError(Driver.Describe(R).c_str());
        Transfers = Usb.BulkTransfers - Transfers0;
        Trips = Usb.RoundTrips - Trips0;
        Ins = Usb.BulkIns - Ins0;
        OutBytes = Usb.OutBytes - Out0;
        InBytes = Usb.InBytes - In0;
        BusUs = Usb.NowUs() - Start;
        Sim.reset();
        State.ResumeTiming();
    }
    State.counters["bulk_transfers"] = double(Transfers);
    State.counters["round_trips"] = double(Trips);
    State.counters["bulk_ins"] = double(Ins);
    State.counters["usb_out_KiB"] = double(OutBytes) / 1024.0;
    State.counters["usb_in_KiB"] = double(InBytes) / 1024.0;
    State.counters["sim_ms"] = double(BusUs) / 1000.0;
}

BENCHMARK_CAPTURE(BM_Ch341, Read/24xx65, "24xx65", TJob::Read)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ch341, Read/24xx256, "24xx256", TJob::Read)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ch341, PageWrite/24xx65, "24xx65", TJob::PageWrite)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ch341, PageWrite/24xx256, "24xx256", TJob::PageWrite)->Unit(benchmark::kMillisecond);

} // namespace
