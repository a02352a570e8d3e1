// Byte writes and page writes. A chip collects a write in its page latch,
// where the low address bits count round inside the page: bytes sent past
// the page's end land at its start and overwrite what is there. So a write
// never crosses a page boundary; only the 24xx65, whose 64-byte cache holds
// eight 8-byte pages, takes up to WriteBytes() from a page boundary. Each
// write is one transaction, followed by acknowledge polling with the device
// address that started it (a chip in its write cycle answers none); on an
// adapter that queues writes (the CH341A), by the row's write cycle as a
// pause instead, with each write's address acknowledges checked afterwards
// (the data's are left to the verify that follows a write). A changed-only
// write loads into the 24xx65's cache only the pages that hold a change.
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "eeprom/driver_24xx.h"
#include "eeprom/protected_range.h"

TEepromResult TEeprom::WriteUnit(uint32_t Addr, const uint8_t *Bytes, size_t Count, TWriteStats *Stats)
{
    uint8_t Word[2];
    const size_t WordBytes = WordAddress(*ChipRow, Addr, Word);
    Buffer.assign(Word, Word + WordBytes);
    Buffer.insert(Buffer.end(), Bytes, Bytes + Count);
    const uint8_t Device = DeviceAddress(*ChipRow, SelectAddress, Addr);
    TI2CMsg Msg{Device, false, Buffer.data(), Buffer.size()};
    TEepromResult R = TransferAnswered(&Msg, 1, Addr);
    if (R.Status == TEepromResult::DataRefused) {
        // A chip refusing data still answers its address, once it has
        // written the bytes it took before the refused one; one taken out
        // of its socket (or reset) in the middle of the write does not.
        TPoll P;
        const uint32_t Pages = (Addr + uint32_t(Count) - 1) / Page - Addr / Page + 1;
        if (!Poll(Device, Bus.Clock().NowUs() + WriteTimeoutUs(*ChipRow, Pages), P))
            return P.Attempts == 0 ? FromTransfer(P.Error, Device, Addr) : NotAnswering(Device, Addr);
    }
    if (!R.Ok())
        return R;
    if (Stats) {
        ++Stats->WriteTransactions;
        Stats->BytesWritten += Count;
    }
    // The chip starts its write cycle at the stop, which has been sent by
    // now: one cycle per page written.
    const uint64_t StoppedUs = Bus.Clock().NowUs();
    const uint32_t Pages = (Addr + uint32_t(Count) - 1) / Page - Addr / Page + 1;
    // The row's write cycle is when the chip is due to be ready: polls
    // come finer from then on (the table has no typical figure, only the
    // datasheet's maximum, which the coarse polls before it cover).
    const uint64_t CycleUs = uint64_t(ChipRow->WriteCycleUs) * Pages;
    TPoll P;
    if (!Poll(Device, StoppedUs + WriteTimeoutUs(*ChipRow, Pages), P, StoppedUs + CycleUs))
        return P.Attempts == 0 ? FromTransfer(P.Error, Device, Addr) : NotAnswering(Device, Addr);
    // Ready at the first poll is a sign of a write-protected chip only when
    // that poll was over before a writing chip's cycle could have ended.
    if (Stats && (P.Attempts != 1 || P.FirstOverUs >= StoppedUs + CycleUs))
        Stats->AllReadyAtOnce = false;
    return R;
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

std::vector<TEeprom::TWriteUnit> TEeprom::PlanWrites(uint32_t Addr, const uint8_t *Bytes, size_t Count,
                                                     const TWriteOptions &Options) const
{
    auto InMask = [&](size_t i) { return !Options.Mask || (*Options.Mask)[i]; };
    auto Needed = [&](size_t i) { return InMask(i) && (!Options.Baseline || Options.Baseline[i] != Bytes[i]); };
    const TI2CLimits Limits = Bus.Limits();
    const size_t WordBytes = ChipRow->AddressBytes;

    // Each write from a byte that needs writing up to the last one that
    // does within its reach, without stepping over a byte outside the mask
    // (unchanged bytes in between are written again).
    std::vector<TWriteUnit> Units;
    for (size_t i = 0; i < Count;) {
        if (!Needed(i)) {
            ++i;
            continue;
        }
        // The most this write may take from here: to the end of the page, or
        // the whole cache from a page boundary; never more than the adapter
        // carries in one message.
        const uint32_t At = Addr + uint32_t(i);
        size_t Room = 1;
        if (Options.Pages)
            Room = At % Page == 0 ? CacheBytes : Page - At % Page;
        const size_t MaxMsg = Limits.MaxWriteBytes ? Limits.MaxWriteBytes : Limits.MaxMsgBytes;
        if (MaxMsg)
            Room = std::min(Room, MaxMsg > WordBytes ? MaxMsg - WordBytes : size_t(1));
        // A cache the adapter cannot fill in one message is filled with
        // whole pages: a page split over two writes costs two write cycles.
        if (Options.Pages && At % Page == 0 && Room < CacheBytes && Room >= Page)
            Room -= Room % Page;
        const size_t Reach = std::min(Count, i + Room);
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

uint32_t TEeprom::PagesOf(const TWriteUnit &U) const
{
    return (U.At + uint32_t(U.Count) - 1) / Page - U.At / Page + 1;
}

TEepromResult TEeprom::WriteOneByOne(const std::vector<TWriteUnit> &Units, uint32_t Addr, size_t Count,
                                     const TWriteOptions &Options, TWriteStats &Stats)
{
    TEepromResult R;
    for (const TWriteUnit &U : Units) {
        if (StopAsked())
            return StoppedAt(U.At);
        R = WriteUnit(U.At, U.Bytes, U.Count, &Stats);
        if (!R.Ok())
            return R;
        if (Options.Progress)
            Options.Progress(U.At + U.Count - Addr, Count);
    }
    return R;
}

void TEeprom::FillQueue(const TWriteUnit *Units, size_t Count, std::vector<uint8_t> &Storage,
                        std::vector<TI2CQueuedWrite> &Queue) const
{
    Storage.clear();
    std::vector<size_t> Offsets;
    for (size_t k = 0; k < Count; ++k) {
        uint8_t Word[2];
        const size_t N = WordAddress(*ChipRow, Units[k].At, Word);
        Offsets.push_back(Storage.size());
        Storage.insert(Storage.end(), Word, Word + N);
        Storage.insert(Storage.end(), Units[k].Bytes, Units[k].Bytes + Units[k].Count);
    }
    Queue.assign(Count, TI2CQueuedWrite{});
    for (size_t k = 0; k < Count; ++k) {
        TI2CQueuedWrite &W = Queue[k];
        W.Msg = {DeviceAddress(*ChipRow, SelectAddress, Units[k].At), false, Storage.data() + Offsets[k],
                 ChipRow->AddressBytes + Units[k].Count};
        W.PauseUs = uint64_t(PagesOf(Units[k])) * ChipRow->WriteCycleUs;
        // The address acknowledges say the chip took the write; one look per
        // queue at whether the chip went into its write cycle.
        W.CheckedBytes = ChipRow->AddressBytes;
        W.CheckReady = k == 0;
    }
}

TEepromResult TEeprom::ConfirmQueue(const TWriteUnit *Units, const TI2CQueuedWrite *Queue, size_t Sent,
                                    TWriteStats &Stats)
{
    for (size_t k = 0; k < Sent; ++k) {
        const TI2CQueuedWrite &W = Queue[k];
        const TWriteUnit &U = Units[k];
        const TI2CResult &T = W.Result;
        if (T.Status == TI2CResult::SystemError || T.Status == TI2CResult::BusError)
            return FromTransfer(T, W.Msg.Addr, U.At);
        // A chip that did not take the write (busy beyond its row's write
        // cycle, or gone), or that was ready at once after it (its data
        // ignored or refused: the write again, every byte's acknowledge
        // reported, names the byte a chip refuses), is written again on its
        // own, after polling.
        if (T.Ok() && !(W.CheckReady && W.ReadyAtOnce)) {
            Answered = true;
            ++Stats.WriteTransactions;
            Stats.BytesWritten += U.Count;
            if (W.CheckReady)
                Stats.AllReadyAtOnce = false;
            continue;
        }
        // The look the programmer took right after the stop says more about
        // write protection than a poll over USB can: it stands.
        TWriteStats Again;
        const TEepromResult R = WriteUnit(U.At, U.Bytes, U.Count, &Again);
        if (!R.Ok())
            return R;
        Stats.WriteTransactions += Again.WriteTransactions;
        Stats.BytesWritten += Again.BytesWritten;
        if (!T.Ok() && !Again.AllReadyAtOnce)
            Stats.AllReadyAtOnce = false;
    }
    return {};
}

TEepromResult TEeprom::WriteQueued(const std::vector<TWriteUnit> &Units, uint32_t Addr, size_t Count,
                                   const TWriteOptions &Options, TWriteStats &Stats)
{
    // The adapter queues the writes, each followed by the row's write cycle
    // as a pause: no polls between them. Each write's address acknowledges
    // come back all the same, and a write the chip did not take is written
    // again after polling; then the last write cycle is polled for.
    constexpr size_t QueueBytes = 1024;  // data in one queue: progress moves
    std::vector<uint8_t> Storage;
    std::vector<TI2CQueuedWrite> Queue;
    for (size_t u = 0; u < Units.size();) {
        if (StopAsked()) {
            // The queue sent last may still be in its write cycle.
            const TEepromResult Last = u ? WaitReady() : TEepromResult{};
            return Last.Ok() ? StoppedAt(Units[u].At) : Last;
        }
        size_t v = u, Data = 0;
        while (v < Units.size() && (v == u || Data + Units[v].Count <= QueueBytes))
            Data += Units[v++].Count;
        FillQueue(Units.data() + u, v - u, Storage, Queue);
        const size_t Sent = Bus.QueueWrites(Queue.data(), Queue.size());
        const TEepromResult R = ConfirmQueue(Units.data() + u, Queue.data(), Sent, Stats);
        if (!R.Ok())
            return R;
        u = v;
        if (Options.Progress)
            Options.Progress(Units[v - 1].At + Units[v - 1].Count - Addr, Count);
    }
    if (Units.empty())
        return {};
    const TWriteUnit &U = Units.back();
    const uint8_t Device = DeviceAddress(*ChipRow, SelectAddress, U.At);
    TPoll P;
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
    if (!Stats)
        Stats = &Local;
    *Stats = TWriteStats{};
    if (TEepromResult R = RefuseProtectedWrite(*ChipRow, SelectAddress, Addr, Count, Bytes, Options.Mask,
                                               Options.Baseline);
        !R.Ok())
        return R;
    TEepromResult R = WaitReady();
    if (!R.Ok())
        return R;
    const std::vector<TWriteUnit> Units = PlanWrites(Addr, Bytes, Count, Options);
    R = Bus.Limits().QueuesWrites ? WriteQueued(Units, Addr, Count, Options, *Stats)
                                  : WriteOneByOne(Units, Addr, Count, Options, *Stats);
    if (R.Ok() && Options.Progress)
        Options.Progress(Count, Count);
    return R;
}
