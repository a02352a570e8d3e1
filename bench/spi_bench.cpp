// The 25xx driver on the simulated spidev device and the simulated CH341A
// at their floors, for every 25xx row: a whole-chip read and a whole-chip
// page write. Costs are the simulations' time, so every run gives the same
// figures. spidev: 20 us a request (the system call and the controller's
// set-up), the SPI clock at 1 MHz. CH341A: 1 ms a bulk transfer, OUT or IN,
// as the I2C CH341A benchmarks cost them (sim/sim_ch341.h), the SPI clock
// at Ch341SpiClockHz.
//
// The floor is what the bus itself needs, each real cost counted once: one
// request for every message the work must make, and eight clocks for every
// byte those messages send or receive. A read: one READ with its address
// for every bufsiz bytes spidev takes in one message, and the whole chip. A
// write, for every page: WREN, WRITE with its address and data, and the
// row's write cycle; the RDSR that finds the cycle over can run inside it
// (the chip answers with the status at its last byte), so it costs nothing
// past the cycle. What the driver adds to that is its own: the check that
// a chip answers (WREN, RDSR, WRDI: four bytes and two cs_change delays of
// the kernel's 10 us, in one request with a read's first READ) at the
// start of each command, and the polls' overshoot of each write cycle.
//
// On the CH341A the floor adds the fewest bulk transfers the packet rule
// allows for the same work (Ch341MessageUs): a message's SPI packets carry
// 31 bytes each, and every packet's answer is a short USB packet, a bulk IN
// of its own; a bulk OUT carries 128 packets, the select's pin-stream
// packet among them. Each page's WRITE starts its cycle when its release
// runs, and the status read that finds the cycle over costs at least the
// bulk IN of its answer past the cycle's end (its OUT can be under way
// inside it). As on spidev, the driver's check that a chip answers (a
// batch: its three short SPI packets in bulk OUTs sent one behind another,
// a bulk IN for each packet's answer) and the polls' overshoot are the
// driver's own.
//
// "ratio" is the run's time over its floor.
//
// The 93xx driver on the same device, for every row of fixed organisation:
// its floor is every bit of the work at the clock (a read: one READ
// command, its dummy bit and the whole array; a write: each word's EWEN,
// WRITE with the word, and EWDS), one request for each of those messages,
// and each word's write cycle. Reads must stay within 1.03 times their
// floor and writes within 1.10: a run beyond is reported as an error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "eeprom/driver_25xx.h"
#include "eeprom/driver_93xx.h"
#include "sim/sim_ch341.h"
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

// The CH341A: bulk transfers of 1 ms. A message of Bytes SPI bytes needs
// the bulk OUTs its packets fill, one after another, and a bulk IN for
// every packet's answer; the SPI clock runs while the host waits for those
// answers, so the clocks and the bulk INs overlap, and the floor counts the
// longer of the two. A release after a short packet goes behind its bulk
// OUT while the answers come, and costs nothing here.
constexpr uint64_t FrameUs = 1000;

uint64_t Ch341ClocksUs(uint64_t Bytes)
{
    return Bytes * 8 * 1000000 / Ch341SpiClockHz;
}

uint64_t Ch341MessageUs(uint64_t Bytes)
{
    const uint64_t Spi = Ch341::SpiPacketBytes;
    const uint64_t Packets = (Bytes + Spi - 1) / Spi;
    const bool Short = Bytes % Spi != 0;
    const uint64_t Outs = (1 + Packets + (Short ? 0 : 1) + Ch341::MaxPacketsOut - 1) / Ch341::MaxPacketsOut;
    return Outs * FrameUs + std::max(Ch341ClocksUs(Bytes), Packets * FrameUs);
}

uint64_t Ch341FloorUs(const TChipRow &Row, TJob Job)
{
    const uint64_t Address = Row.AddressBytes;
    if (Job == TJob::Read)
        return Ch341MessageUs(1 + Address + Row.SizeBytes);
    // Each page: WREN; WRITE up to chip select rising, which starts the
    // write cycle: the release goes when the WRITE's bulk OUT has gone and
    // arrives a frame later, and runs after the last SPI packet, which runs
    // once the answers before it are taken or held (the programmer holds
    // one, the host's bulk IN in flight takes one at once, then one a frame);
    // the write cycle; and the status read that sees it ended: its answer,
    // a bulk IN after the cycle's end at the least (its OUT can be under
    // way as the cycle ends).
    const uint64_t Pages = Row.SizeBytes / Row.PageBytes;
    const uint64_t Write = 1 + Address + Row.PageBytes;
    const uint64_t WritePackets = (Write + Ch341::SpiPacketBytes - 1) / Ch341::SpiPacketBytes;
    const uint64_t UntilRiseUs = std::max(Ch341ClocksUs(Write), std::max<uint64_t>(2, WritePackets - 1) * FrameUs);
    return Pages * (Ch341MessageUs(1) + UntilRiseUs + Row.WriteCycleUs + Ch341ClocksUs(2) + FrameUs);
}

// One whole-chip read or write of Row in the simulated CH341A's SPI socket
// through TDriver, against Floor; Memory gives the simulated chip's array.
// A run beyond Bound times its floor (0: no bound) is reported as an error.
template <class TDriver, class TMemory>
void RunCh341(benchmark::State &State, const TChipRow *Row, TJob Job, uint64_t Floor, double Bound, TMemory Memory)
{
    std::vector<uint8_t> Image(Row->SizeBytes);
    for (size_t i = 0; i < Image.size(); ++i)
        Image[i] = uint8_t(i * 7 + 3);
    uint64_t SimUs = 0, Outs = 0, Ins = 0, RoundTrips = 0;
    for (auto _ : State) {
        State.PauseTiming();
        auto Sim = std::make_unique<TSimCh341>(Row);
        TSimCh341Usb &Usb = Sim->Usb();
        if (Job == TJob::Read)
            Memory(*Sim) = Image;
        TDriver Driver(Sim->SpiMaster(), *Row);
        std::vector<uint8_t> Back(Row->SizeBytes);
        const uint64_t Start = Usb.NowUs(), Outs0 = Usb.BulkTransfers, Ins0 = Usb.BulkIns, Trips0 = Usb.RoundTrips;
        State.ResumeTiming();

        const TEepromResult R = Job == TJob::Read ? Driver.Read(0, Back.data(), Back.size())
                                                  : Driver.Write(0, Image.data(), Image.size(), {});

        State.PauseTiming();
        SimUs = Usb.NowUs() - Start;
        Outs = Usb.BulkTransfers - Outs0;
        Ins = Usb.BulkIns - Ins0;
        RoundTrips = Usb.RoundTrips - Trips0;
        if (!R.Ok())
            State.SkipWithError(Driver.Describe(R).c_str());
        else if ((Job == TJob::Read ? Back : Memory(*Sim)) != Image)
            State.SkipWithError("the chip's contents and the image differ");
        else if (!Usb.ProtocolErrors.empty())
            State.SkipWithError(Usb.ProtocolErrors.front().c_str());
        Sim.reset();
        State.ResumeTiming();
    }
    const double Ratio = double(SimUs) / double(Floor);
    State.counters["bulk_outs"] = double(Outs);
    State.counters["bulk_ins"] = double(Ins);
    State.counters["round_trips"] = double(RoundTrips);
    State.counters["sim_ms"] = double(SimUs) / 1000.0;
    State.counters["floor_ms"] = double(Floor) / 1000.0;
    State.counters["ratio"] = Ratio;
    if (Bound > 0 && Ratio > Bound)
        State.SkipWithError("slower than its bound over the floor");
}

void BM_Ch341Spi(benchmark::State &State, const TChipRow *Row, TJob Job)
{
    RunCh341<TEeprom25>(State, Row, Job, Ch341FloorUs(*Row, Job), 0,
                        [](TSimCh341 &Sim) -> std::vector<uint8_t> & { return Sim.SpiChip()->Memory; });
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

// One read and one page write for every 25xx row of the chip table, on
// each adapter; one read and one word-by-word write for every 93xx row of
// fixed organisation on spidev.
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
    for (const TChipRow &Row : ChipTable(TBus::Spi)) {
        const std::string Name = Row.Name;
        benchmark::RegisterBenchmark(("Ch341/Read/" + Name).c_str(), BM_Ch341Spi, &Row, TJob::Read)->Iterations(1);
        benchmark::RegisterBenchmark(("Ch341/PageWrite/" + Name).c_str(), BM_Ch341Spi, &Row, TJob::PageWrite)
            ->Iterations(1);
    }
    return true;
}();

} // namespace

// The 93xx driver on the simulated CH341A, for every row of fixed
// organisation: a whole-chip read and a word-by-word write, with the
// chip's word in its socket on the 25xx socket's pins and the select
// driven high. The floor counts every bit of the work at Ch341SpiClockHz,
// sent as the SPI stream sends it (whole bytes, the command's leading
// zeros among them), each word's write cycle, and the fewest bulk transfers
// the packet rule allows, costed as the 25xx rows above cost them: a
// message is a bulk OUT and a bulk IN for each of its SPI packets' answers,
// the clocks running while those come. A read: one READ with its dummy bit
// and the whole array. A write, for every word: EWEN; WRITE with the word
// up to the select falling, which starts the cycle; the cycle; the status
// poll that sees READY, its answer a bulk IN past the cycle's end at the
// least; EWDS. The driver's own additions are the probe's READ at the start
// and the polls' overshoot of each cycle. Reads and writes must stay within
// 1.10 times their floor: a run beyond is reported as an error.
namespace {

// Bits as the SPI stream carries them: in whole bytes.
uint64_t MwCh341Bytes(uint64_t Bits)
{
    return (Bits + 7) / 8;
}

uint64_t MicrowireCh341FloorUs(const TChipRow &Row, TJob Job)
{
    const uint64_t Command = MicrowireAddressBits(Row) + 3;
    if (Job == TJob::Read)
        return Ch341MessageUs(MwCh341Bytes(Command + 1 + 8ull * Row.SizeBytes));
    const uint64_t Words = Row.SizeBytes * 8ull / Row.WordBits;
    const uint64_t Special = Ch341MessageUs(MwCh341Bytes(Command));
    const uint64_t Write = MwCh341Bytes(Command + Row.WordBits);
    const uint64_t WritePackets = (Write + Ch341::SpiPacketBytes - 1) / Ch341::SpiPacketBytes;
    const uint64_t UntilFallUs = std::max(Ch341ClocksUs(Write), std::max<uint64_t>(2, WritePackets - 1) * FrameUs);
    const uint64_t PollUs = Ch341ClocksUs(1) + FrameUs;
    return Words * (Special + UntilFallUs + Row.WriteCycleUs + PollUs + Special);
}

void BM_MicrowireCh341(benchmark::State &State, const TChipRow *Row, TJob Job)
{
    RunCh341<TEeprom93>(State, Row, Job, MicrowireCh341FloorUs(*Row, Job), 1.10,
                        [](TSimCh341 &Sim) -> std::vector<uint8_t> & { return Sim.MicrowireChip()->Memory; });
}

const bool RegisteredMicrowireCh341 = [] {
    for (const TChipRow &Row : ChipTable(TBus::Microwire)) {
        if (!Row.WordBits)
            continue;
        const std::string Name = Row.Name;
        benchmark::RegisterBenchmark(("Ch341/MicrowireRead/" + Name).c_str(), BM_MicrowireCh341, &Row, TJob::Read)
            ->Iterations(1);
        benchmark::RegisterBenchmark(("Ch341/MicrowireWrite/" + Name).c_str(), BM_MicrowireCh341, &Row,
                                     TJob::PageWrite)
            ->Iterations(1);
    }
    return true;
}();

} // namespace
