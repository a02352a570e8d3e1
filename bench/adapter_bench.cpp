// Each message-level adapter at its floor: the EEPROM driver on the CH341A
// and on i2c-dev (plain I2C and SMBus-only), over their simulated twins, for
// every chip row from the 24xx02 to the M24M02: a whole-chip read, a
// whole-chip page write and a changed-only write. Costs are the twins'
// simulated time, so every run gives the same figures: 1 ms a USB bulk
// transfer (OUT or IN, a full-speed frame), 0.1 ms an i2c-dev request, the
// bus at 100 kHz. The CH341A twin answers as USB does (sim/sim_ch341.h):
// each command packet's answer a USB packet of its own, a bulk IN ending at
// every short one.
//
// The floor is what the bus itself needs: nine clocks for every byte the
// work must send or receive (a write: each page's control byte, word
// address and data; a read: one random read of the whole chip), and for a
// write the chip's write cycle (its row's) for every page. The changed-only
// write changes one byte in every page of a chip that holds the image
// already (scattered changes, the work where its overhead shows most): its
// floor is one byte's write to each page. "ratio" is
// the run's time over its floor; for the CH341A, "out" and "in" count the
// bulk transfers, and "serial_ratio" is the ratio had no bulk IN overlapped
// the programmer's work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "eeprom/driver_24xx.h"
#include "sim/sim_ch341.h"
#include "sim/sim_i2cdev.h"

namespace {

enum class TAdapter { Ch341, I2CDev, Smbus };
enum class TJob { Read, PageWrite, ChangedOnly };

constexpr uint64_t BusHz = 100000;
constexpr uint64_t UsbTransferUs = 1000;
constexpr uint64_t IoctlUs = 100;
constexpr uint32_t ChangeEvery = 1;  // pages, in the changed-only write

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

uint64_t ByteUs(uint64_t Bytes)
{
    return Bytes * 9 * 1000000 / BusHz;
}

uint64_t ReadFloorUs(const TChipRow &Row)
{
    return ByteUs(2 + uint64_t(Row.AddressBytes) + Row.SizeBytes);
}

// What the benchmarks write and read: every byte differs from its neighbours.
std::vector<uint8_t> BenchImage(const TChipRow &Row)
{
    std::vector<uint8_t> Image(Row.SizeBytes);
    for (size_t i = 0; i < Image.size(); ++i)
        Image[i] = uint8_t(i * 7 + 3);
    return Image;
}

// The image with one byte changed in the middle of every ChangeEvery-th page.
std::vector<uint8_t> ChangedImage(const TChipRow &Row)
{
    std::vector<uint8_t> Image = BenchImage(Row);
    for (uint32_t At = 0; At < Row.SizeBytes; At += ChangeEvery * Row.PageBytes)
        Image[At + Row.PageBytes / 2] ^= 0xFF;
    return Image;
}

uint64_t WriteFloorUs(const TChipRow &Row)
{
    const uint64_t Pages = Row.SizeBytes / Row.PageBytes;
    return Pages * (ByteUs(1 + uint64_t(Row.AddressBytes) + Row.PageBytes) + Row.WriteCycleUs);
}

uint64_t ChangedFloorUs(const TChipRow &Row)
{
    const uint64_t Pages = (Row.SizeBytes / Row.PageBytes + ChangeEvery - 1) / ChangeEvery;
    return Pages * (ByteUs(1 + uint64_t(Row.AddressBytes) + 1) + Row.WriteCycleUs);
}

void BM_Adapter(benchmark::State &State, TAdapter Adapter, const char *ChipName, TJob Job)
{
    const TChipRow &Row = *FindChip(ChipName);
    const std::vector<uint8_t> Image = BenchImage(Row);
    const std::vector<uint8_t> Changed = ChangedImage(Row);
    uint64_t SimUs = 0, SerialUs = 0, Outs = 0, Ins = 0;
    for (auto _ : State) {
        State.PauseTiming();
        TTwin Twin(Adapter, Row);
        if (Job != TJob::PageWrite)
            Twin.Chip().Memory = Image;
        TEeprom Driver(Twin.Master(), Row);
        std::vector<uint8_t> Back(Row.SizeBytes);
        TBusClock &Clock = Twin.Master().Clock();
        const uint64_t Start = Clock.NowUs();
        const uint64_t Serial0 = Twin.Ch341 ? Twin.Ch341->Usb().SerialUs() : 0;
        const uint64_t Outs0 = Twin.Ch341 ? Twin.Ch341->Usb().BulkTransfers : 0;
        const uint64_t Ins0 = Twin.Ch341 ? Twin.Ch341->Usb().BulkIns : 0;
        State.ResumeTiming();

        TEepromResult R;
        const std::vector<uint8_t> *Expected = &Image;
        if (Job == TJob::Read) {
            R = Driver.Read(0, Back.data(), Back.size());
        } else if (Job == TJob::PageWrite) {
            R = Driver.Write(0, Image.data(), Image.size(), {});
        } else {
            TWriteOptions Options;
            Options.Baseline = Image.data();
            R = Driver.Write(0, Changed.data(), Changed.size(), Options);
            Expected = &Changed;
        }

        State.PauseTiming();
        SimUs = Clock.NowUs() - Start;
        if (Twin.Ch341) {
            SerialUs = Twin.Ch341->Usb().SerialUs() - Serial0;
            Outs = Twin.Ch341->Usb().BulkTransfers - Outs0;
            Ins = Twin.Ch341->Usb().BulkIns - Ins0;
        }
        if (!R.Ok())
            State.SkipWithError(Driver.Describe(R).c_str());
        else if ((Job == TJob::Read ? Back : Twin.Chip().Memory) != *Expected)
            State.SkipWithError("the chip's contents and the image differ");
        State.ResumeTiming();
    }
    const uint64_t FloorUs = Job == TJob::PageWrite ? WriteFloorUs(Row)
                             : Job == TJob::Read    ? ReadFloorUs(Row)
                                                    : ChangedFloorUs(Row);
    State.counters["sim_ms"] = double(SimUs) / 1000.0;
    State.counters["floor_ms"] = double(FloorUs) / 1000.0;
    State.counters["ratio"] = double(SimUs) / double(FloorUs);
    if (Adapter == TAdapter::Ch341) {
        State.counters["out"] = double(Outs);
        State.counters["in"] = double(Ins);
        State.counters["serial_ratio"] = double(SerialUs) / double(FloorUs);
    }
}

// A simulated programmer with the chip in it, opened and claimed, as a
// peer tool drives it: its own packets, no adapter of ours.
struct TPeerRig {
    TSimCh341Usb Usb;
    TSimEeprom &Chip;
    std::unique_ptr<TUsbDevice> Device;

    explicit TPeerRig(const TChipRow &Row) : Chip(Usb.InsertChip(Row))
    {
        Usb.LatencyUs = UsbTransferUs;
        Usb.Open(1, 4, Device);
        Device->ClaimInterface(Ch341::Interface);
    }
};

// For comparison, the way peer tools write a CH341A: one bulk OUT a page,
// its bytes sent without acknowledges reported, then a fixed 10 ms wait in
// the programmer (0x5A); nothing read back, nothing checked.
void BM_PeerCh341PageWrite(benchmark::State &State, const char *ChipName)
{
    const TChipRow &Row = *FindChip(ChipName);
    const std::vector<uint8_t> Image = BenchImage(Row);
    uint64_t SimUs = 0, Outs = 0;
    for (auto _ : State) {
        TPeerRig Peer(Row);
        const uint64_t Start = Peer.Usb.NowUs();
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
            Peer.Device->BulkExchange(Ch341::BulkOut, Out.data(), Out.size(), Ch341::BulkIn, nullptr, 0, Got, 5000);
        }
        SimUs = Peer.Usb.NowUs() - Start;
        Outs = Peer.Usb.BulkTransfers;
        if (Peer.Chip.Memory != Image)
            State.SkipWithError("the chip's contents and the image differ");
    }
    const uint64_t FloorUs = WriteFloorUs(Row);
    State.counters["sim_ms"] = double(SimUs) / 1000.0;
    State.counters["floor_ms"] = double(FloorUs) / 1000.0;
    State.counters["ratio"] = double(SimUs) / double(FloorUs);
    State.counters["out"] = double(Outs);
    State.counters["in"] = 0;
}

// For comparison, the way a GUI peer reads a CH341A: a random read of 16
// bytes a request, each its own round trip, no acknowledge looked at.
void BM_PeerCh341Read(benchmark::State &State, const char *ChipName)
{
    const TChipRow &Row = *FindChip(ChipName);
    const std::vector<uint8_t> Image = BenchImage(Row);
    constexpr size_t Chunk = 16;
    uint64_t SimUs = 0, Outs = 0, Ins = 0;
    for (auto _ : State) {
        TPeerRig Peer(Row);
        Peer.Chip.Memory = Image;
        std::vector<uint8_t> Back;
        const uint64_t Start = Peer.Usb.NowUs();
        for (uint32_t At = 0; At < Row.SizeBytes; At += Chunk) {
            uint8_t Word[2];
            const size_t WordBytes = WordAddress(Row, At, Word);
            const uint8_t Device = DeviceAddress(Row, EepromDeviceCode, At);
            std::vector<uint8_t> Out = {Ch341::CmdI2cStream, Ch341::StmStart, uint8_t(Ch341::StmOut | (1 + WordBytes)),
                                        uint8_t(Device << 1)};
            Out.insert(Out.end(), Word, Word + WordBytes);
            Out.insert(Out.end(), {Ch341::StmStart, uint8_t(Ch341::StmOut | 1), uint8_t(Device << 1 | 1),
                                   Ch341::StmEnd});
            Out.resize(Ch341::PacketBytes, Ch341::StmEnd);
            Out.insert(Out.end(), {Ch341::CmdI2cStream, uint8_t(Ch341::StmIn | (Chunk - 1)), Ch341::StmEnd});
            Out.resize(2 * Ch341::PacketBytes, Ch341::StmEnd);
            Out.insert(Out.end(), {Ch341::CmdI2cStream, Ch341::StmIn, Ch341::StmStop, Ch341::StmEnd});
            std::vector<uint8_t> In(Chunk);
            size_t Got = 0;
            Peer.Device->BulkExchange(Ch341::BulkOut, Out.data(), Out.size(), Ch341::BulkIn, In.data(), In.size(), Got,
                                      5000);
            Back.insert(Back.end(), In.begin(), In.end());
        }
        SimUs = Peer.Usb.NowUs() - Start;
        Outs = Peer.Usb.BulkTransfers;
        Ins = Peer.Usb.BulkIns;
        if (Back != Image)
            State.SkipWithError("what was read and the image differ");
    }
    const uint64_t FloorUs = ReadFloorUs(Row);
    State.counters["sim_ms"] = double(SimUs) / 1000.0;
    State.counters["floor_ms"] = double(FloorUs) / 1000.0;
    State.counters["ratio"] = double(SimUs) / double(FloorUs);
    State.counters["out"] = double(Outs);
    State.counters["in"] = double(Ins);
}

#define ADAPTER_JOBS(Name, Adapter, Chip)                                                                              \
    BENCHMARK_CAPTURE(BM_Adapter, Name/Read/Chip, Adapter, #Chip, TJob::Read)->Iterations(1);                         \
    BENCHMARK_CAPTURE(BM_Adapter, Name/PageWrite/Chip, Adapter, #Chip, TJob::PageWrite)->Iterations(1);               \
    BENCHMARK_CAPTURE(BM_Adapter, Name/ChangedOnly/Chip, Adapter, #Chip, TJob::ChangedOnly)->Iterations(1)

#define EVERY_ROW(Name, Adapter)                                                                                       \
    ADAPTER_JOBS(Name, Adapter, 24xx02);                                                                               \
    ADAPTER_JOBS(Name, Adapter, 24xx04);                                                                               \
    ADAPTER_JOBS(Name, Adapter, 24xx08);                                                                               \
    ADAPTER_JOBS(Name, Adapter, 24xx16);                                                                               \
    ADAPTER_JOBS(Name, Adapter, 24xx32);                                                                               \
    ADAPTER_JOBS(Name, Adapter, 24xx64);                                                                               \
    ADAPTER_JOBS(Name, Adapter, 24xx65);                                                                               \
    ADAPTER_JOBS(Name, Adapter, 24xx128);                                                                              \
    ADAPTER_JOBS(Name, Adapter, 24xx256);                                                                              \
    ADAPTER_JOBS(Name, Adapter, 24xx512);                                                                              \
    ADAPTER_JOBS(Name, Adapter, 24xx1025);                                                                             \
    ADAPTER_JOBS(Name, Adapter, 24xx1026);                                                                             \
    ADAPTER_JOBS(Name, Adapter, M24M01);                                                                               \
    ADAPTER_JOBS(Name, Adapter, M24M02)

EVERY_ROW(CH341A, TAdapter::Ch341);
EVERY_ROW(I2CDev, TAdapter::I2CDev);
ADAPTER_JOBS(I2CDevSMBus, TAdapter::Smbus, 24xx02);
ADAPTER_JOBS(I2CDevSMBus, TAdapter::Smbus, 24xx64);
ADAPTER_JOBS(I2CDevSMBus, TAdapter::Smbus, 24xx256);
BENCHMARK_CAPTURE(BM_PeerCh341PageWrite, PeerCH341A/PageWrite/24xx02, "24xx02")->Iterations(1);
BENCHMARK_CAPTURE(BM_PeerCh341PageWrite, PeerCH341A/PageWrite/24xx64, "24xx64")->Iterations(1);
BENCHMARK_CAPTURE(BM_PeerCh341PageWrite, PeerCH341A/PageWrite/24xx256, "24xx256")->Iterations(1);
BENCHMARK_CAPTURE(BM_PeerCh341PageWrite, PeerCH341A/PageWrite/M24M02, "M24M02")->Iterations(1);
BENCHMARK_CAPTURE(BM_PeerCh341Read, PeerCH341A/Read/24xx02, "24xx02")->Iterations(1);
BENCHMARK_CAPTURE(BM_PeerCh341Read, PeerCH341A/Read/24xx256, "24xx256")->Iterations(1);

} // namespace
