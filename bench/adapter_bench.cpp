// Each message-level adapter at its floor: the EEPROM driver on the CH341A
// and on i2c-dev (plain I2C and SMBus-only), over their simulated twins, for
// a 24xx02, 24xx64 and 24xx256, a whole-chip read and a whole-chip page
// write. Costs are the twins' simulated time, so every run gives the same
// figures: 1 ms a USB bulk transfer (OUT or IN, a full-speed frame), 0.1 ms
// an i2c-dev request, the bus at 100 kHz.
//
// The floor is what the bus itself needs: nine clocks for every byte the
// work must send or receive (a write: each page's control byte, word
// address and data; a read: one random read of the whole chip), and for a
// write the chip's write cycle (its row's) for every page. "ratio" is the
// run's time over its floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "eeprom/driver_24xx.h"
#include "sim/sim_ch341.h"
#include "sim/sim_i2cdev.h"

namespace {

enum class TAdapter { Ch341, I2CDev, Smbus };
enum class TJob { Read, PageWrite };

constexpr uint64_t BusHz = 100000;
constexpr uint64_t UsbTransferUs = 1000;
constexpr uint64_t IoctlUs = 100;

// A simulated adapter with the chip in it, and its clock.
struct TTwin {
    std::unique_ptr<TSimCh341> Ch341;
    std::unique_ptr<TSimI2CDev> I2CDev;

    TTwin(TAdapter Adapter, const TChipRow &Row)
    {
        if (Adapter == TAdapter::Ch341) {
            Ch341 = std::make_unique<TSimCh341>(&Row);
            Ch341->Usb().LatencyUs = UsbTransferUs;
        } else {
            I2CDev = std::make_unique<TSimI2CDev>(&Row, EepromDeviceCode, Adapter == TAdapter::Smbus);
            I2CDev->System().RequestUs = IoctlUs;
            I2CDev->System().BusHz = BusHz;
        }
    }
    TI2CMaster &Master() { return Ch341 ? static_cast<TI2CMaster &>(Ch341->Master()) : I2CDev->Master(); }
    TSimEeprom &Chip() { return Ch341 ? *Ch341->Chip() : *I2CDev->Chip(); }
};

uint64_t ReadFloorUs(const TChipRow &Row)
{
    return (2 + uint64_t(Row.AddressBytes) + Row.SizeBytes) * 9 * 1000000 / BusHz;
}

// What the benchmarks write and read: every byte differs from its neighbours.
std::vector<uint8_t> BenchImage(const TChipRow &Row)
{
    std::vector<uint8_t> Image(Row.SizeBytes);
    for (size_t i = 0; i < Image.size(); ++i)
        Image[i] = uint8_t(i * 7 + 3);
    return Image;
}

uint64_t WriteFloorUs(const TChipRow &Row)
{
    const uint64_t Pages = Row.SizeBytes / Row.PageBytes;
    return Pages * ((1 + uint64_t(Row.AddressBytes) + Row.PageBytes) * 9 * 1000000 / BusHz + Row.WriteCycleUs);
}

void BM_Adapter(benchmark::State &State, TAdapter Adapter, const char *ChipName, TJob Job)
{
    const TChipRow &Row = *FindChip(ChipName);
    const std::vector<uint8_t> Image = BenchImage(Row);
    uint64_t SimUs = 0;
    for (auto _ : State) {
        State.PauseTiming();
        TTwin Twin(Adapter, Row);
        if (Job == TJob::Read)
            Twin.Chip().Memory = Image;
        TEeprom Driver(Twin.Master(), Row);
        std::vector<uint8_t> Back(Row.SizeBytes);
        TBusClock &Clock = Twin.Master().Clock();
        const uint64_t Start = Clock.NowUs();
        State.ResumeTiming();

        const TEepromResult R = Job == TJob::Read ? Driver.Read(0, Back.data(), Back.size())
                                                  : Driver.Write(0, Image.data(), Image.size(), {});

        State.PauseTiming();
        SimUs = Clock.NowUs() - Start;
        if (!R.Ok())
            State.SkipWithError(Driver.Describe(R).c_str());
        else if ((Job == TJob::Read ? Back : Twin.Chip().Memory) != Image)
            State.SkipWithError("the chip's contents and the image differ");
        State.ResumeTiming();
    }
    const uint64_t FloorUs = Job == TJob::PageWrite ? WriteFloorUs(Row) : ReadFloorUs(Row);
    State.counters["sim_ms"] = double(SimUs) / 1000.0;
    State.counters["floor_ms"] = double(FloorUs) / 1000.0;
    State.counters["ratio"] = double(SimUs) / double(FloorUs);
}

// For comparison, the way peer tools write a CH341A: one bulk OUT a page,
// its bytes sent without acknowledges reported, then a fixed 10 ms wait in
// the programmer (0x5A); nothing read back, nothing checked.
void BM_PeerCh341PageWrite(benchmark::State &State, const char *ChipName)
{
    const TChipRow &Row = *FindChip(ChipName);
    const std::vector<uint8_t> Image = BenchImage(Row);
    uint64_t SimUs = 0;
    for (auto _ : State) {
        TSimCh341Usb Usb;
        Usb.LatencyUs = UsbTransferUs;
        TSimEeprom &Chip = Usb.InsertChip(Row);
        std::unique_ptr<TUsbDevice> Device;
        Usb.Open(1, 4, Device);
        Device->ClaimInterface(Ch341::Interface);
        const uint64_t Start = Usb.NowUs();
        for (uint32_t At = 0; At < Row.SizeBytes; At += Row.PageBytes) {
            uint8_t Word[2];
            const size_t WordBytes = WordAddress(Row, At, Word);
            std::vector<uint8_t> Bytes = {uint8_t(DeviceAddress(Row, EepromDeviceCode, At) << 1)};
            Bytes.insert(Bytes.end(), Word, Word + WordBytes);
            Bytes.insert(Bytes.end(), Image.begin() + At, Image.begin() + At + Row.PageBytes);
            std::vector<uint8_t> Out;
            for (size_t i = 0; i < Bytes.size();) {
                std::vector<uint8_t> P = {Ch341::CmdI2cStream};
                if (i == 0)
                    P.push_back(Ch341::StmStart);
                const size_t N = std::min<size_t>(Bytes.size() - i, 26);
                P.push_back(uint8_t(Ch341::StmOut | N));
                P.insert(P.end(), Bytes.begin() + long(i), Bytes.begin() + long(i + N));
                i += N;
                if (i == Bytes.size()) {
                    P.push_back(Ch341::StmStop);
                    P.push_back(Ch341::StmMs | 10);
                }
                P.push_back(Ch341::StmEnd);
                P.resize(Ch341::PacketBytes, Ch341::StmEnd);
                Out.insert(Out.end(), P.begin(), P.end());
            }
            size_t Got = 0;
            Device->BulkExchange(Ch341::BulkOut, Out.data(), Out.size(), Ch341::BulkIn, nullptr, 0, Got, 5000);
        }
        SimUs = Usb.NowUs() - Start;
        if (Chip.Memory != Image)
            State.SkipWithError("the chip's contents and the image differ");
    }
    const uint64_t FloorUs = WriteFloorUs(Row);
    State.counters["sim_ms"] = double(SimUs) / 1000.0;
    State.counters["floor_ms"] = double(FloorUs) / 1000.0;
    State.counters["ratio"] = double(SimUs) / double(FloorUs);
}

#define ADAPTER_BENCH(Name, Adapter)                                                                                    \
    BENCHMARK_CAPTURE(BM_Adapter, Name/Read/24xx02, Adapter, "24xx02", TJob::Read)->Iterations(1);                  \
    BENCHMARK_CAPTURE(BM_Adapter, Name/Read/24xx64, Adapter, "24xx64", TJob::Read)->Iterations(1);                  \
    BENCHMARK_CAPTURE(BM_Adapter, Name/Read/24xx256, Adapter, "24xx256", TJob::Read)->Iterations(1);                \
    BENCHMARK_CAPTURE(BM_Adapter, Name/PageWrite/24xx02, Adapter, "24xx02", TJob::PageWrite)->Iterations(1);        \
    BENCHMARK_CAPTURE(BM_Adapter, Name/PageWrite/24xx64, Adapter, "24xx64", TJob::PageWrite)->Iterations(1);        \
    BENCHMARK_CAPTURE(BM_Adapter, Name/PageWrite/24xx256, Adapter, "24xx256", TJob::PageWrite)->Iterations(1)

ADAPTER_BENCH(CH341A, TAdapter::Ch341);
ADAPTER_BENCH(I2CDev, TAdapter::I2CDev);
ADAPTER_BENCH(I2CDevSMBus, TAdapter::Smbus);
BENCHMARK_CAPTURE(BM_PeerCh341PageWrite, PeerCH341A/PageWrite/24xx02, "24xx02")->Iterations(1);
BENCHMARK_CAPTURE(BM_PeerCh341PageWrite, PeerCH341A/PageWrite/24xx64, "24xx64")->Iterations(1);
BENCHMARK_CAPTURE(BM_PeerCh341PageWrite, PeerCH341A/PageWrite/24xx256, "24xx256")->Iterations(1);

} // namespace
