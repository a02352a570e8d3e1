// Byte writes and page writes. A chip collects a write in its page latch,
// where the low address bits count round inside the page: bytes sent past
// the page's end land at its start and overwrite what is there. So a write
// never crosses a page boundary; only the 24xx65, whose 64-byte cache holds
// eight 8-byte pages, takes up to WriteBytes() from a page boundary. Each
// write is one transaction, followed by acknowledge polling with the device
// address that started it (a chip in its write cycle answers none); on an
// adapter that queues writes (the CH341A), by the row's write cycle as a
// pause instead, with every acknowledge checked afterwards. A changed-only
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
        // A chip refusing data still answers its address; one taken out of
        // its socket (or reset) in the middle of the write does not.
        TI2CMsg Probe{Device, false, nullptr, 0};
        const TI2CResult T = Bus.Transfer(&Probe, 1);
        if (T.Status == TI2CResult::AddressNack)
            R.Status = TEepromResult::StoppedAnswering;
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
    TPoll P;
    if (!Poll(Device, StoppedUs + WriteTimeoutUs(*ChipRow, Pages), P))
        return P.Attempts == 0 ? FromTransfer(P.Error, Device, Addr) : NotAnswering(Device, Addr);
    // Ready at the first poll is a sign of a write-protected chip only when
    // that poll was over before a writing chip's cycle could have ended.
    const uint64_t CycleUs = uint64_t(ChipRow->WriteCycleUs) * Pages;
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

    auto InMask = [&](size_t i) { return !Options.Mask || (*Options.Mask)[i]; };
    auto Needed = [&](size_t i) { return InMask(i) && (!Options.Baseline || Options.Baseline[i] != Bytes[i]); };
    const TI2CLimits Limits = Bus.Limits();
    const size_t WordBytes = ChipRow->AddressBytes;

    // The writes: each from a byte that needs writing up to the last one
    // that does within its reach, without stepping over a byte outside the
    // mask (unchanged bytes in between are written again).
    struct TUnit {
        size_t From, To;
    };
    std::vector<TUnit> Units;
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
        Units.push_back({i, Last});
        i = Last;
    }

    if (!Limits.QueuesWrites) {
        for (const TUnit &U : Units) {
            if (StopAsked())
                return StoppedAt(Addr + uint32_t(U.From));
            R = WriteUnit(Addr + uint32_t(U.From), Bytes + U.From, U.To - U.From, Stats);
            if (!R.Ok())
                return R;
            if (Options.Progress)
                Options.Progress(U.To, Count);
        }
        if (Options.Progress)
            Options.Progress(Count, Count);
        return R;
    }

    // The adapter queues the writes with the row's write cycle after each:
    // no polls between them. Every acknowledge comes back all the same; a
    // write the chip did not take (still busy: slower than its row says) is
    // written again after polling, and the last write cycle is polled for.
    auto PagesOf = [&](const TUnit &U) {
        const uint32_t From = Addr + uint32_t(U.From);
        return (From + uint32_t(U.To - U.From) - 1) / Page - From / Page + 1;
    };
    constexpr size_t QueueBytes = 1024;  // data in one queue: progress moves
    std::vector<uint8_t> Storage;
    std::vector<TI2CQueuedWrite> Queue;
    for (size_t u = 0; u < Units.size();) {
        if (StopAsked()) {
            // The queue sent last may still be in its write cycle.
            const TEepromResult Last = u ? WaitReady() : TEepromResult{};
            return Last.Ok() ? StoppedAt(Addr + uint32_t(Units[u].From)) : Last;
        }
        size_t v = u;
        size_t Data = 0;
        while (v < Units.size() && (v == u || Data + Units[v].To - Units[v].From <= QueueBytes))
            Data += Units[v].To - Units[v].From, ++v;
        Storage.clear();
        Queue.assign(v - u, TI2CQueuedWrite{});
        std::vector<size_t> Offsets;
        for (size_t k = u; k < v; ++k) {
            const uint32_t At = Addr + uint32_t(Units[k].From);
            uint8_t Word[2];
            const size_t N = WordAddress(*ChipRow, At, Word);
            Offsets.push_back(Storage.size());
            Storage.insert(Storage.end(), Word, Word + N);
            Storage.insert(Storage.end(), Bytes + Units[k].From, Bytes + Units[k].To);
        }
        for (size_t k = u; k < v; ++k) {
            TI2CQueuedWrite &W = Queue[k - u];
            const uint32_t At = Addr + uint32_t(Units[k].From);
            W.Msg = {DeviceAddress(*ChipRow, SelectAddress, At), false, Storage.data() + Offsets[k - u],
                     WordBytes + Units[k].To - Units[k].From};
            W.PauseUs = uint64_t(PagesOf(Units[k])) * ChipRow->WriteCycleUs;
            // One look per queue at whether the chip went into a write cycle.
            W.CheckReady = k == u;
        }
        const size_t Sent = Bus.QueueWrites(Queue.data(), Queue.size());
        for (size_t k = u; k < u + Sent; ++k) {
            const TI2CQueuedWrite &W = Queue[k - u];
            const uint32_t At = Addr + uint32_t(Units[k].From);
            const TI2CResult &T = W.Result;
            if (T.Status == TI2CResult::SystemError || T.Status == TI2CResult::BusError)
                return FromTransfer(T, W.Msg.Addr, At);
            if (T.Ok()) {
                Answered = true;
                ++Stats->WriteTransactions;
                Stats->BytesWritten += Units[k].To - Units[k].From;
                if (W.CheckReady && !W.ReadyAtOnce)
                    Stats->AllReadyAtOnce = false;
                continue;
            }
            R = WriteUnit(At, Bytes + Units[k].From, Units[k].To - Units[k].From, Stats);
            if (!R.Ok())
                return R;
        }
        u = v;
        if (Options.Progress)
            Options.Progress(Units[v - 1].To, Count);
    }
    if (!Units.empty()) {
        const TUnit &U = Units.back();
        const uint32_t At = Addr + uint32_t(U.From);
        const uint8_t Device = DeviceAddress(*ChipRow, SelectAddress, At);
        TPoll P;
        if (!Poll(Device, Bus.Clock().NowUs() + WriteTimeoutUs(*ChipRow, PagesOf(U)), P))
            return P.Attempts == 0 ? FromTransfer(P.Error, Device, At) : NotAnswering(Device, At);
    }
    if (Options.Progress)
        Options.Progress(Count, Count);
    return R;
}
