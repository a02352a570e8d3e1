// Byte writes and page writes. A chip collects a write in its page latch,
// where the low address bits count round inside the page: bytes sent past
// the page's end land at its start and overwrite what is there. So a write
// never crosses a page boundary; only the 24xx65, whose 64-byte cache holds
// eight 8-byte pages, takes up to WriteBytes() from a page boundary. A
// changed-only write loads into the 24xx65's cache only the pages that hold
// a change.
//
// Every write is a page write handed to the adapter (TI2CPageWrite: the
// message, the row's write cycle and its bounds), which sends it and waits
// for the chip's write cycle; its result is counted here. Write() reads top
// to bottom: plan the writes, hand them to the adapter in runs, count each
// run's results, wait for the last write cycle. A run is one write on most
// adapters (each costs its write cycle in polls anyway, and progress moves
// after each); up to a kilobyte on one that queues writes (the CH341A makes
// the write cycles pauses of its own, with no polls, and leaves the last
// one's end to be waited for here).
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "eeprom/driver_24xx.h"
#include "eeprom/protected_range.h"
#include "i2c/ack_poll.h"

namespace {

// Data in one run on an adapter that queues writes: progress moves, and a
// stop asked for is heard, every kilobyte.
constexpr size_t QueuedRunBytes = 1024;
// The longest word address, what a message's room is reserved for.
constexpr size_t MaxWordBytes = 2;

} // namespace

uint32_t TEeprom::PagesOf(const TWriteUnit &U) const
{
    return (U.At + uint32_t(U.Count) - 1) / Page - U.At / Page + 1;
}

TI2CPageWrite TEeprom::PageWrite(const TWriteUnit &U, std::vector<uint8_t> &Storage) const
{
    // Storage has room reserved for the whole run: the messages' bytes stay put.
    uint8_t Word[2];
    const size_t WordBytes = WordAddress(*ChipRow, U.At, Word);
    uint8_t *Msg = Storage.data() + Storage.size();
    Storage.insert(Storage.end(), Word, Word + WordBytes);
    Storage.insert(Storage.end(), U.Bytes, U.Bytes + U.Count);
    TI2CPageWrite W;
    W.Msg = {DeviceAddress(*ChipRow, SelectAddress, U.At), false, Msg, WordBytes + U.Count};
    W.AddressBytes = WordBytes;
    // The chip may still be busy with the longest write a previous command
    // can leave running; this one takes the row's write cycle for each page
    // it fills.
    W.BusyUs = LongestWriteUs();
    W.CycleUs = uint64_t(ChipRow->WriteCycleUs) * PagesOf(U);
    W.TimeoutUs = WriteTimeoutUs(*ChipRow, PagesOf(U));
    return W;
}

TEepromResult TEeprom::CountPage(const TWriteUnit &U, const TI2CPageWrite &W, TWriteStats *Stats)
{
    Answered = Answered || W.Answered;
    if (!W.Result.Ok())
        return FromBusyTransfer(W.Result, W.Msg.Addr, U.At);
    if (Stats) {
        ++Stats->WriteTransactions;
        Stats->BytesWritten += U.Count;
        if (W.Look == TI2CPageWrite::NotAtOnce)
            Stats->AllReadyAtOnce = false;
    }
    return FromTransfer(W.Result, W.Msg.Addr, U.At);
}

TEepromResult TEeprom::WriteUnit(uint32_t Addr, const uint8_t *Bytes, size_t Count, TWriteStats *Stats)
{
    // A write on its own goes the plain way on every adapter: a queue of
    // one would only add a poll after its pause.
    const TWriteUnit U{Addr, Bytes, Count};
    Buffer.clear();
    Buffer.reserve(MaxWordBytes + Count);
    TI2CPageWrite W = PageWrite(U, Buffer);
    WritePagePolled(Bus, W);
    return CountPage(U, W, Stats);
}

TEepromResult TEeprom::WriteByte(uint32_t Addr, uint8_t Value, TWriteStats *Stats)
{
    CheckRange(Addr, 1);
    if (TEepromResult R = RefuseProtectedWrite(*ChipRow, SelectAddress, Addr, 1); !R.Ok())
        return R;
    return WriteUnit(Addr, &Value, 1, Stats);
}

TEepromResult TEeprom::WritePage(uint32_t Addr, const uint8_t *Bytes, size_t Count, TWriteStats *Stats)
{
    CheckRange(Addr, Count);
    if (TEepromResult R = RefuseProtectedWrite(*ChipRow, SelectAddress, Addr, Count); !R.Ok())
        return R;
    const uint32_t Offset = Addr % Page;
    const size_t Room = Offset == 0 ? CacheBytes : Page - Offset;
    if (Count == 0 || Count > Room)
        throw std::invalid_argument("a write of " + std::to_string(Count) + " bytes at " + std::to_string(Addr) +
                                    " does not fit the page of the " + ChipRow->Name);
    return WriteUnit(Addr, Bytes, Count, Stats);
}

size_t TEeprom::WriteRoom(uint32_t At, bool Pages) const
{
    // To the end of the page, or the whole cache from a page boundary;
    // never more than the adapter carries in one message.
    const TI2CLimits Limits = Bus.Limits();
    const size_t WordBytes = ChipRow->AddressBytes;
    size_t Room = 1;
    if (Pages)
        Room = At % Page == 0 ? CacheBytes : Page - At % Page;
    const size_t MaxMsg = Limits.MaxWriteBytes ? Limits.MaxWriteBytes : Limits.MaxMsgBytes;
    if (MaxMsg)
        Room = std::min(Room, MaxMsg > WordBytes ? MaxMsg - WordBytes : size_t(1));
    // A cache the adapter cannot fill in one message is filled with whole
    // pages: a page split over two writes costs two write cycles.
    if (Pages && At % Page == 0 && Room < CacheBytes && Room >= Page)
        Room -= Room % Page;
    return Room;
}

std::vector<TEeprom::TWriteUnit> TEeprom::PlanWrites(uint32_t Addr, const uint8_t *Bytes, size_t Count,
                                                     const TWriteOptions &Options) const
{
    auto InMask = [&](size_t i) { return !Options.Mask || (*Options.Mask)[i]; };
    auto Needed = [&](size_t i) { return InMask(i) && (!Options.Baseline || Options.Baseline[i] != Bytes[i]); };

    // Each write from a byte that needs writing up to the last one that
    // does within its reach, without stepping over a byte outside the mask
    // (unchanged bytes in between are written again).
    std::vector<TWriteUnit> Units;
    for (size_t i = 0; i < Count;) {
        if (!Needed(i)) {
            ++i;
            continue;
        }
        const size_t Reach = std::min(Count, i + WriteRoom(Addr + uint32_t(i), Options.Pages));
        // Whether the cache page from J holds a byte to write that this
        // write can reach: a page without one is not loaded into the cache
        // (it would cost a page of write cycle for nothing).
        auto PageHoldsChange = [&](size_t J) {
            for (size_t k = J; k < std::min(Reach, J + Page) && InMask(k); ++k)
                if (Needed(k))
                    return true;
            return false;
        };
        size_t End = i + 1;
        size_t Last = i + 1;
        while (End < Reach && InMask(End)) {
            if ((Addr + End) % Page == 0 && !PageHoldsChange(End))
                break;
            ++End;
            if (Needed(End - 1))
                Last = End;
        }
        Units.push_back({Addr + uint32_t(i), Bytes + i, Last - i});
        i = Last;
    }
    return Units;
}

size_t TEeprom::RunEnd(const std::vector<TWriteUnit> &Units, size_t From) const
{
    if (!Bus.Limits().QueuesWrites)
        return From + 1;
    size_t End = From, Data = 0;
    while (End < Units.size() && (End == From || Data + Units[End].Count <= QueuedRunBytes))
        Data += Units[End++].Count;
    return End;
}

TEepromResult TEeprom::WriteRun(const TWriteUnit *Units, size_t Count, TWriteStats &Stats, bool &CycleOwed)
{
    size_t Bytes = 0;
    for (size_t k = 0; k < Count; ++k)
        Bytes += MaxWordBytes + Units[k].Count;
    Buffer.clear();
    Buffer.reserve(Bytes);
    std::vector<TI2CPageWrite> Writes;
    for (size_t k = 0; k < Count; ++k)
        Writes.push_back(PageWrite(Units[k], Buffer));

    const size_t Reported = Bus.WritePages(Writes.data(), Writes.size());
    TEepromResult R;
    for (size_t k = 0; k < Reported && k < Count; ++k) {
        R = CountPage(Units[k], Writes[k], &Stats);
        if (!R.Ok())
            return R;
        CycleOwed = !Writes[k].CycleSeenOver;
    }
    if (Reported < Count) {
        // Every page reported was written, and the rest were not reported:
        // the adapter broke its word, and nothing says they were written.
        TI2CResult Lost;
        Lost.Status = TI2CResult::SystemError;
        Lost.Reason = "the adapter reported " + std::to_string(Reported) + " of " + std::to_string(Count) +
                      " page writes";
        return FromTransfer(Lost, Writes[Reported].Msg.Addr, Units[Reported].At);
    }
    return R;
}

TEepromResult TEeprom::WaitWriteCycle(const TWriteUnit &U)
{
    const uint8_t Device = DeviceAddress(*ChipRow, SelectAddress, U.At);
    TI2CPoll P;
    if (!Poll(Device, Bus.Clock().NowUs() + WriteTimeoutUs(*ChipRow, PagesOf(U)), P))
        return P.Attempts == 0 ? FromTransfer(P.Error, Device, U.At) : NotAnswering(Device, U.At);
    return {};
}

TEepromResult TEeprom::Write(uint32_t Addr, const uint8_t *Bytes, size_t Count, const TWriteOptions &Options,
                             TWriteStats *Stats)
{
    CheckRange(Addr, Count);
    if (Options.Mask && Options.Mask->size() < Count)
        throw std::invalid_argument("the mask is shorter than the data it selects from");
    TWriteStats Local;
    TWriteStats &Counted = Stats ? *Stats : Local;
    Counted = TWriteStats{};
    if (TEepromResult R = RefuseProtectedWrite(*ChipRow, SelectAddress, Addr, Count, Bytes, Options.Mask,
                                               Options.Baseline);
        !R.Ok())
        return R;
    TEepromResult R = WaitReady();
    if (!R.Ok())
        return R;

    const std::vector<TWriteUnit> Units = PlanWrites(Addr, Bytes, Count, Options);
    // Whether the last write's cycle was only paused for, not seen over.
    bool CycleOwed = false;
    for (size_t u = 0; u < Units.size();) {
        if (StopAsked()) {
            const TEepromResult Last = CycleOwed ? WaitWriteCycle(Units[u - 1]) : TEepromResult{};
            return Last.Ok() ? StoppedAt(Units[u].At) : Last;
        }
        const size_t End = RunEnd(Units, u);
        R = WriteRun(&Units[u], End - u, Counted, CycleOwed);
        if (!R.Ok())
            return R;
        u = End;
        if (Options.Progress)
            Options.Progress(Units[u - 1].At + Units[u - 1].Count - Addr, Count);
    }
    if (CycleOwed)
        R = WaitWriteCycle(Units.back());
    if (R.Ok() && Options.Progress)
        Options.Progress(Count, Count);
    return R;
}
