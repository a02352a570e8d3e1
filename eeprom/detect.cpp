#include "eeprom/detect.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace {

// I2C reserves the address 0000 011 for future use: nothing may answer it.
constexpr uint8_t ReservedAddress = 0x03;
constexpr size_t SampleBytes = 32;

// A random read at one device address: the word-address bytes sent (one or
// two), and what came back.
struct TSample {
    uint8_t Device;
    uint8_t WordBytes;
    uint8_t High;
    uint8_t Low;
    uint8_t Data[SampleBytes];
};

// The word addresses read at each device address. With one byte: the start,
// the upper half of a 256-byte block (a 24xx01 mirrors it onto the lower),
// and a read across the block's end. With two: two reads one byte apart
// (a one-address-byte chip takes the second byte as data and reads the same
// twice; a two-address-byte chip reads the same bytes shifted by one), the
// powers of two from 4 KiB to 32 KiB (a chip ignores the address bits above
// its size, so the first one it does not have reads as address 0), and a
// read across the end of a 64 KiB block (rollover).
constexpr uint8_t OneByteReads[] = {0x00, 0x80, 0xF0};
constexpr uint8_t TwoByteReads[][2] = {{0x00, 0x00}, {0x00, 0x01}, {0x10, 0x00}, {0x20, 0x00},
                                        {0x40, 0x00}, {0x80, 0x00}, {0xFF, 0xF0}};

// A row at a chip-select strap, as a layout that predicts where each byte
// read comes from.
struct THypothesis {
    TChipRow Row;         // with IgnoredBits as this hypothesis takes them
    const TChipRow *Table;
    uint8_t Select;
    std::vector<uint8_t> Devices;
    bool Consistent = true;
    size_t Confirmed = 0;  // cells read more than once, when the data is not uniform
};

// The key of the cell a byte read comes from under H, or no key when H
// cannot say (a chip's answer to a word address of the wrong width).
bool CellOf(const THypothesis &H, const TSample &S, size_t i, uint32_t &Key)
{
    const TChipRow &R = H.Row;
    const uint32_t Block = BlockBase(R, S.Device);
    if (S.WordBytes != R.AddressBytes) {
        if (R.AddressBytes == 1 && S.WordBytes == 2) {
            // The second byte went in as data, which the repeated start
            // dropped. Where the counter then stands differs between makers,
            // but not with that byte: reads that differ only in it must
            // agree. A key of its own, apart from the cells.
            Key = 0x80000000u | ((Block + S.High) & (R.SizeBytes - 1)) << 8 | uint32_t(i);
            return true;
        }
        return false;
    }
    const uint32_t Word = R.AddressBytes == 2 ? uint32_t(S.High) << 8 | S.Low : S.High;
    const uint32_t Start = (Block + Word) & (R.SizeBytes - 1);
    const uint32_t Roll = R.RolloverBytes - 1;
    Key = (Start & ~Roll) | ((Start + uint32_t(i)) & Roll);
    return true;
}

void Evaluate(THypothesis &H, const std::vector<TSample> &Samples)
{
    std::map<uint32_t, uint8_t> Cells;
    std::map<uint32_t, unsigned> Seen;
    for (const TSample &S : Samples) {
        if (std::find(H.Devices.begin(), H.Devices.end(), S.Device) == H.Devices.end())
            continue;
        for (size_t i = 0; i < SampleBytes; ++i) {
            uint32_t Key;
            if (!CellOf(H, S, i, Key))
                continue;
            auto [It, New] = Cells.emplace(Key, S.Data[i]);
            if (!New && It->second != S.Data[i]) {
                H.Consistent = false;
                return;
            }
            ++Seen[Key];
        }
    }
    // Repetitions confirm a layout only where the data could have differed.
    std::set<uint8_t> Values;
    size_t Repeated = 0;
    for (const auto &[Key, Count] : Seen) {
        if (Count > 1) {
            Repeated += Count - 1;
            Values.insert(Cells[Key]);
        }
    }
    H.Confirmed = Values.size() > 1 ? Repeated : 0;
}

std::vector<THypothesis> Hypotheses(const std::vector<uint8_t> &Answering)
{
    std::vector<THypothesis> Out;
    std::set<std::pair<const TChipRow *, std::vector<uint8_t>>> Done;
    for (const TChipRow &Table : ChipTable()) {
        // Where a row's pins are chip-select pins on some makers' parts and
        // not connected on others (24xx01, 24xx02, 24xx04, 24xx08), both.
        std::vector<TChipRow> Variants{Table};
        if (Table.SelectBits & Table.IgnoredBits) {
            TChipRow Pins = Table;
            Pins.IgnoredBits = uint8_t(Table.IgnoredBits & ~Table.SelectBits);
            Variants.push_back(Pins);
        }
        for (const TChipRow &Row : Variants) {
            for (unsigned Select = EepromDeviceCode; Select <= (EepromDeviceCode | EepromDeviceBits); ++Select) {
                if ((Select & (Row.BlockBits | Row.IgnoredBits)) != 0)
                    continue;  // the same chip as at the strap with those bits 0
                THypothesis H{Row, &Table, uint8_t(Select), {}};
                bool AllAnswer = true;
                for (uint8_t Device = EepromDeviceCode; Device <= (EepromDeviceCode | EepromDeviceBits); ++Device) {
                    if (!DeviceAnswers(Row, uint8_t(Select), Device))
                        continue;
                    H.Devices.push_back(Device);
                    if (std::find(Answering.begin(), Answering.end(), Device) == Answering.end())
                        AllAnswer = false;
                }
                if (AllAnswer && Done.insert({&Table, H.Devices}).second)
                    Out.push_back(H);
            }
        }
    }
    return Out;
}

bool Overlaps(const std::vector<uint8_t> &A, const std::vector<uint8_t> &B)
{
    for (uint8_t X : A)
        if (std::find(B.begin(), B.end(), X) != B.end())
            return true;
    return false;
}

std::string Hex(const std::vector<uint8_t> &Devices)
{
    std::string Out;
    char Text[8];
    for (uint8_t D : Devices) {
        std::snprintf(Text, sizeof Text, "%s0x%02X", Out.empty() ? "" : ", ", unsigned(D));
        Out += Text;
    }
    return Out;
}

} // namespace

const char *ConfidenceName(TDetectedChip::TConfidence Confidence)
{
    switch (Confidence) {
    case TDetectedChip::Certain:
        return "certain";
    case TDetectedChip::Likely:
        return "likely";
    case TDetectedChip::Unsure:
        break;
    }
    return "unsure";
}

TDetectResult Detect(TI2CMaster &Master)
{
    TDetectResult Result;
    auto Failed = [&](const TI2CResult &T) {
        if (T.Status != TI2CResult::BusError && T.Status != TI2CResult::SystemError)
            return false;
        Result.Status.Status = T.Status == TI2CResult::BusError ? TEepromResult::BusError : TEepromResult::SystemError;
        Result.Status.Reason = T.Reason;
        return true;
    };

    TI2CMsg Probe{ReservedAddress, false, nullptr, 0};
    TI2CResult T = Master.Transfer(&Probe, 1);
    if (Failed(T))
        return Result;
    Result.PhantomAck = T.Ok();
    for (uint8_t Device = EepromDeviceCode; Device <= (EepromDeviceCode | EepromDeviceBits); ++Device) {
        Probe.Addr = Device;
        T = Master.Transfer(&Probe, 1);
        if (Failed(T))
            return Result;
        if (T.Ok())
            Result.Answering.push_back(Device);
    }
    if (Result.PhantomAck || Result.Answering.empty())
        return Result;

    std::vector<TSample> Samples;
    auto Sample = [&](uint8_t Device, uint8_t WordBytes, uint8_t High, uint8_t Low) {
        TSample S{Device, WordBytes, High, Low, {}};
        uint8_t Word[2] = {High, Low};
        TI2CMsg Msgs[2] = {{Device, false, Word, WordBytes}, {Device, true, S.Data, SampleBytes}};
        const TI2CResult R = Master.Transfer(Msgs, 2);
        if (R.Ok())
            Samples.push_back(S);
        return !Failed(R);
    };
    // Where the word address and the read are two transactions (SMBus-only
    // adapters), two address bytes would write the second to a chip that
    // takes one: only one-byte samples there.
    const bool TwoByteSamples = !Master.Limits().StopBeforeRead;
    for (uint8_t Device : Result.Answering) {
        for (const auto &W : TwoByteReads)
            if (TwoByteSamples && !Sample(Device, 2, W[0], W[1]))
                return Result;
        for (uint8_t W : OneByteReads)
            if (!Sample(Device, 1, W, 0))
                return Result;
    }

    std::vector<THypothesis> All = Hypotheses(Result.Answering);
    for (THypothesis &H : All)
        Evaluate(H, Samples);
    std::vector<const THypothesis *> Fit;
    for (const THypothesis &H : All)
        if (H.Consistent)
            Fit.push_back(&H);
    // The best explanation first: the most repetitions confirmed, then the
    // chip that covers most addresses, then the smaller chip.
    std::sort(Fit.begin(), Fit.end(), [](const THypothesis *A, const THypothesis *B) {
        if (A->Confirmed != B->Confirmed)
            return A->Confirmed > B->Confirmed;
        if (A->Devices.size() != B->Devices.size())
            return A->Devices.size() > B->Devices.size();
        return A->Row.SizeBytes < B->Row.SizeBytes;
    });

    std::vector<uint8_t> Covered;
    for (const THypothesis *Best : Fit) {
        if (Overlaps(Best->Devices, Covered))
            continue;
        TDetectedChip Chip;
        Chip.Devices = Best->Devices;
        Chip.Select = Best->Select;
        std::vector<std::string> Rivals;
        size_t RivalConfirmed = 0;
        for (const THypothesis *H : Fit) {
            if (H->Devices == Best->Devices && H->Confirmed == Best->Confirmed) {
                if (std::find(Chip.Rows.begin(), Chip.Rows.end(), H->Table) == Chip.Rows.end())
                    Chip.Rows.push_back(H->Table);
            } else if (Overlaps(H->Devices, Best->Devices) && H->Table != Best->Table) {
                RivalConfirmed = std::max(RivalConfirmed, H->Confirmed);
                char Text[40];
                std::snprintf(Text, sizeof Text, "%s at 0x%02X", H->Table->Name, unsigned(H->Select));
                if (std::find(Rivals.begin(), Rivals.end(), Text) == Rivals.end())
                    Rivals.push_back(Text);
            }
        }
        std::sort(Chip.Rows.begin(), Chip.Rows.end(),
                  [](const TChipRow *A, const TChipRow *B) { return A->SizeBytes < B->SizeBytes; });
        const bool OneSize = Chip.Rows.front()->SizeBytes == Chip.Rows.back()->SizeBytes;
        if (Best->Confirmed == 0) {
            Chip.Confidence = TDetectedChip::Unsure;
            Chip.Why = "it reads the same wherever it was read (blank?), so its size cannot be told without writing";
        } else if (!OneSize || RivalConfirmed >= Best->Confirmed) {
            Chip.Confidence = TDetectedChip::Unsure;
            Chip.Why = "other layouts explain what was read as well";
        } else if (Rivals.empty()) {
            Chip.Confidence = TDetectedChip::Certain;
            Chip.Why = "every other layout contradicts what was read";
        } else {
            Chip.Confidence = TDetectedChip::Likely;
            // The closest rivals: most confirmations first, as Fit is sorted.
            std::string Named;
            for (size_t i = 0; i < Rivals.size() && i < 3; ++i)
                Named += (i ? ", " : "") + Rivals[i];
            if (Rivals.size() > 3)
                Named += " and others";
            Chip.Why = "other layouts (" + Named + ") fit only if the contents repeat by chance";
        }
        Chip.Why = "answers at " + Hex(Chip.Devices) + "; " + Chip.Why;
        Covered.insert(Covered.end(), Chip.Devices.begin(), Chip.Devices.end());
        Result.Chips.push_back(Chip);
    }
    // Addresses that answer but read like no 24xx chip at all.
    for (uint8_t Device : Result.Answering) {
        if (std::find(Covered.begin(), Covered.end(), Device) != Covered.end())
            continue;
        TDetectedChip Chip;
        Chip.Devices = {Device};
        Chip.Select = Device;
        Chip.Why = "answers at " + Hex(Chip.Devices) + ", but what it reads fits no 24xx chip";
        Result.Chips.push_back(Chip);
    }
    std::sort(Result.Chips.begin(), Result.Chips.end(),
              [](const TDetectedChip &A, const TDetectedChip &B) { return A.Devices.front() < B.Devices.front(); });
    return Result;
}
