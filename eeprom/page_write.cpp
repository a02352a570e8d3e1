// Byte writes and page writes. A chip collects a write in its page latch,
// where the low address bits count round inside the page: bytes sent past
// the page's end land at its start and overwrite what is there. So a write
// never crosses a page boundary; only the 24xx65, whose 64-byte cache holds
// eight 8-byte pages, takes up to WriteBytes() from a page boundary. Each
// write is one transaction, followed by acknowledge polling with the device
// address that started it (a chip in its write cycle answers none).
#include <algorithm>
#include <stdexcept>

#include "eeprom/eeprom.h"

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
    // The chip starts its write cycle at the stop: one cycle per page written.
    const uint32_t Pages = (Addr + uint32_t(Count) - 1) / Page - Addr / Page + 1;
    unsigned Attempts;
    TI2CResult Error;
    if (!Poll(Device, WriteTimeoutUs(*ChipRow, Pages), Attempts, Error))
        return Attempts == 0 ? FromTransfer(Error, Device, Addr) : NotAnswering(Device, Addr);
    if (Stats && Attempts != 1)
        Stats->AllReadyAtOnce = false;
    return R;
}

TEepromResult TEeprom::WriteByte(uint32_t Addr, uint8_t Value, TWriteStats *Stats)
{
    CheckRange(Addr, 1);
    return WriteUnit(Addr, &Value, 1, Stats);
}

TEepromResult TEeprom::WritePage(uint32_t Addr, const uint8_t *Bytes, size_t Count, TWriteStats *Stats)
{
    CheckRange(Addr, Count);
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
    TEepromResult R = WaitReady();
    if (!R.Ok())
        return R;

    auto InMask = [&](size_t i) { return !Options.Mask || (*Options.Mask)[i]; };
    auto Needed = [&](size_t i) { return InMask(i) && (!Options.Baseline || Options.Baseline[i] != Bytes[i]); };
    const size_t MaxMsg = Bus.Limits().MaxMsgBytes;
    const size_t WordBytes = ChipRow->AddressBytes;

    size_t i = 0;
    while (i < Count) {
        if (!Needed(i)) {
            ++i;
            continue;
        }
        // The most this write may take from here: to the end of the page, or
        // the whole cache from a page boundary; never more than the adapter
        // carries in one message.
        const uint32_t At = Addr + uint32_t(i);
        if (StopAsked())
            return StoppedAt(At);
        size_t Room = 1;
        if (Options.Pages)
            Room = At % Page == 0 ? CacheBytes : Page - At % Page;
        if (MaxMsg)
            Room = std::min(Room, MaxMsg > WordBytes ? MaxMsg - WordBytes : size_t(1));
        // Up to the last byte that needs writing, without stepping over a
        // byte outside the mask: unchanged bytes in between are written again.
        size_t End = i + 1;
        size_t Last = i + 1;
        while (End < Count && End - i < Room && InMask(End)) {
            ++End;
            if (Needed(End - 1))
                Last = End;
        }
        R = WriteUnit(At, Bytes + i, Last - i, Stats);
        if (!R.Ok())
            return R;
        i = Last;
        if (Options.Progress)
            Options.Progress(i, Count);
    }
    if (Options.Progress)
        Options.Progress(Count, Count);
    return R;
}
