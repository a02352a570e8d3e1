#include "eeprom/memory_chip.h"

#include <algorithm>

TEepromResult TMemoryChip::Verify(uint32_t Addr, const uint8_t *Expected, size_t Count, const std::vector<bool> *Mask,
                                  std::vector<TByteMismatch> &Mismatches, const TEepromProgress &Progress)
{
    Mismatches.clear();
    std::vector<uint8_t> Chip(Count);
    TEepromResult R = Read(Addr, Chip.data(), Count, Progress);
    if (R.Ok())
        Mismatches = Compare(Addr, Expected, Chip.data(), Count, Mask);
    return R;
}

TEepromResult TMemoryChip::Erase(uint32_t Addr, size_t Count, uint8_t Value, TWriteStats *Stats,
                                 const TEepromProgress &Progress)
{
    std::vector<uint8_t> Before(Count);
    TEepromResult R = Read(Addr, Before.data(), Count);
    if (!R.Ok())
        return R;
    const std::vector<uint8_t> Fill(Count, Value);
    TWriteOptions Options;
    Options.Baseline = Before.data();
    Options.Progress = Progress;
    return Write(Addr, Fill.data(), Count, Options, Stats);
}

TEepromResult TMemoryChip::Blank(uint32_t Addr, size_t Count, uint8_t Value, TBlankCheck &Out,
                                 const TEepromProgress &Progress)
{
    Out = TBlankCheck{};
    std::vector<uint8_t> Bytes(Count);
    TEepromResult R = Read(Addr, Bytes.data(), Count, Progress);
    if (!R.Ok())
        return R;
    for (size_t I = 0; I < Count; ++I)
        if (Bytes[I] != Value && Out.Other++ == 0)
            Out.First = Addr + uint32_t(I);
    return R;
}

TEepromResult TMemoryChip24::Protection(TChipProtection &Out)
{
    Out = TChipProtection{};
    Out.Text = std::string("the ") + Row().Name +
               " has no protection register; only its WP pin, held high, keeps it from being written";
    return Chip->WaitReady();
}

TEepromResult TMemoryChip24::Unprotect()
{
    TEepromResult R = Chip->WaitReady();
    if (!R.Ok())
        return R;
    R.Status = TEepromResult::StatusLocked;
    R.Reason = std::string("the ") + Row().Name +
               " has no protection register to clear; only its WP pin protects it: take WP low (to GND)";
    return R;
}

TEepromResult TMemoryChip25::Protection(TChipProtection &Out)
{
    Out = TChipProtection{};
    TSpiStatus S;
    const TEepromResult R = Chip->ReadStatus(S);
    if (!R.Ok())
        return R;
    Out.Register = true;
    Out.Raw = S.Raw;
    Out.Bp = S.Bp();
    Out.Wpen = S.Wpen();
    Out.Range = ProtectedRange(Row(), S.Bp());
    Out.Text = DescribeProtection(Row(), S.Bp());
    if (Row().WpPin == TWpPin::StatusWithWpen)
        Out.Text += S.Wpen() ? "; WPEN is set: with /WP held low the status register cannot be written"
                             : "; WPEN is clear: /WP does not guard the status register";
    else if (Row().WpPin == TWpPin::AllWrites)
        Out.Text += "; with /WP held low the chip takes no write at all";
    return R;
}

TEepromResult TMemoryChip93::Erase(uint32_t Addr, size_t Count, uint8_t Value, TWriteStats *Stats,
                                   const TEepromProgress &Progress)
{
    if (Addr != 0 || Count != Size() || Value != 0xFF)
        return TMemoryChip::Erase(Addr, Count, Value, Stats, Progress);
    TWriteStats Local;
    if (!Stats)
        Stats = &Local;
    *Stats = TWriteStats{};
    std::vector<uint8_t> Chip(Count);
    TEepromResult R = Read(0, Chip.data(), Count);
    if (!R.Ok() || std::all_of(Chip.begin(), Chip.end(), [](uint8_t B) { return B == 0xFF; })) {
        if (R.Ok() && Progress)
            Progress(Count, Count);
        return R;
    }
    // A chip that began no cycle for ERAL (DataRefused) gets word writes.
    R = this->Chip->EraseAll(Stats);
    if (!R.Ok() && R.Status != TEepromResult::DataRefused)
        return R;
    R = Read(0, Chip.data(), Count);
    if (!R.Ok())
        return R;
    const std::vector<uint8_t> Fill(Count, 0xFF);
    TWriteOptions Options;
    Options.Baseline = Chip.data();
    Options.Progress = Progress;
    TWriteStats Words;
    R = Write(0, Fill.data(), Count, Options, &Words);
    Stats->WriteTransactions += Words.WriteTransactions;
    Stats->BytesWritten += Words.BytesWritten;
    return R;
}

TEepromResult TMemoryChip93::Protection(TChipProtection &Out)
{
    Out = TChipProtection{};
    Out.Text = std::string("the ") + Row().Name +
               " has no protection register; EWEN and EWDS only open it to each write command, and the program "
               "sends them around every write";
    return Chip->Probe();
}
