#include "eeprom/detect.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace {

// I2C reserves the address 0000 011 for future use: nothing may answer it.
constexpr uint8_t ReservedAddress = 0x03;
constexpr size_t SampleBytes = 32;
// A run that has read this much and found it all one value reads a blank
// chip (or a blank stretch of one): reading on shows no wrap.
constexpr size_t BlankRunBytes = 4096;
// No run reads further than this past its start: enough to see an M24M01
// wrap, or an M24M02 not wrap where a pair of M24M01 would.
constexpr size_t LongestRunBytes = DetectFullRunBytes;
// Reads of a run are split at least this often.
constexpr size_t RunPieceBytes = 4096;

// What was read at one device address after one word-address byte: the
// random read that byte began, then, when it is a long run, reads from the
// current address, which go on where the last one stopped.
//
// Only one byte is ever sent after a control byte, and always followed by
// a repeated start: every 24xx part takes a first byte as the first byte of
// its word address, never as data, so nothing can be stored, not even by an
// FRAM in the same footprint, which stores each data byte as it
// acknowledges it and has no page latch for a repeated start to discard.
struct TRun {
    uint8_t Device;
    uint8_t Word;
    std::vector<uint8_t> Data;
};

// The word-address bytes sent at each device address. A one-address-byte
// chip reads its cells from there: the start (read on as a long run), the
// next byte (the same bytes shifted by one), the upper half of a 256-byte
// block (a 24xx01 mirrors it onto the lower) and across the block's end. A
// two-address-byte chip takes the byte as the high half of an address,
// which the repeated start drops: it reads from wherever its counter
// stands, which differs between makers; so its runs are explained on their
// own, where a long one wraps at the chip's size (or its rollover block).
constexpr uint8_t RunWords[] = {0x00, 0x01, 0x80, 0xF0};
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

void Evaluate(THypothesis &H, const std::vector<TRun> &Runs)
{
    const TChipRow &R = H.Row;
    std::map<uint32_t, uint8_t> Cells;
    std::map<uint32_t, unsigned> Seen;
    std::set<uint8_t> Values;  // of cells read more than once
    size_t Repeated = 0;
    for (const TRun &Run : Runs) {
        if (std::find(H.Devices.begin(), H.Devices.end(), Run.Device) == H.Devices.end())
            continue;
        if (R.AddressBytes == 2) {
            // From an unknown start, every byte a rollover block further on
            // is the same cell.
            const size_t Roll = R.RolloverBytes;
            for (size_t i = Roll; i < Run.Data.size(); ++i) {
                if (Run.Data[i] != Run.Data[i - Roll]) {
                    H.Consistent = false;
                    return;
                }
                ++Repeated;
                Values.insert(Run.Data[i]);
            }
            continue;
        }
        // The byte sent set the counter: the cells are known.
        const uint32_t Start = (BlockBase(R, Run.Device) + Run.Word) & (R.SizeBytes - 1);
        const uint32_t Roll = R.RolloverBytes - 1;
        for (size_t i = 0; i < Run.Data.size(); ++i) {
            const uint32_t Key = (Start & ~Roll) | ((Start + uint32_t(i)) & Roll);
            auto [It, New] = Cells.emplace(Key, Run.Data[i]);
            if (!New && It->second != Run.Data[i]) {
                H.Consistent = false;
                return;
            }
            ++Seen[Key];
        }
    }
    // Repetitions confirm a layout only where the data could have differed.
    for (const auto &[Key, Count] : Seen) {
        if (Count > 1) {
            Repeated += Count - 1;
            Values.insert(Cells[Key]);
        }
    }
    H.Confirmed = Values.size() > 1 ? Repeated : 0;
}

bool Uniform(const std::vector<uint8_t> &Data, size_t Count)
{
    return std::all_of(Data.begin(), Data.begin() + Count, [&](uint8_t B) { return B == Data[0]; });
}

std::vector<THypothesis> Hypotheses(const std::vector<uint8_t> &Answering)
{
    std::vector<THypothesis> Out;
    std::set<std::pair<const TChipRow *, std::vector<uint8_t>>> Done;
    for (const TChipRow &Table : ChipTable(TBus::I2C)) {
        if (!Table.Detectable)
            continue;  // reads as the plain row of its size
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

namespace {

// A bus or system failure ends detection, with Result saying why.
bool Failed(const TI2CResult &T, TDetectResult &Result)
{
    if (T.Status != TI2CResult::BusError && T.Status != TI2CResult::SystemError)
        return false;
    Result.Status.Status = T.Status == TI2CResult::BusError ? TEepromResult::BusError : TEepromResult::SystemError;
    Result.Status.Reason = T.Reason;
    return true;
}

// Which device addresses answer an address-only write, and whether the
// reserved address does (SDA stuck low). False on a bus or system failure.
bool ProbeAddresses(TI2CMaster &Master, TDetectResult &Result)
{
    TI2CMsg Probe{ReservedAddress, false, nullptr, 0};
    TI2CResult T = Master.Transfer(&Probe, 1);
    if (Failed(T, Result))
        return false;
    Result.PhantomAck = T.Ok();
    for (uint8_t Device = EepromDeviceCode; Device <= (EepromDeviceCode | EepromDeviceBits); ++Device) {
        Probe.Addr = Device;
        T = Master.Transfer(&Probe, 1);
        if (Failed(T, Result))
            return false;
        if (T.Ok())
            Result.Answering.push_back(Device);
    }
    return true;
}

// One byte, a repeated start, and SampleBytes read; then, up to Longest
// bytes in all, reads from the current address, until the run has come
// round to its start at a power of two. False on a bus or system failure.
bool ReadRun(TI2CMaster &Master, uint8_t Device, uint8_t Word, size_t Longest, std::vector<TRun> &Runs,
             TDetectResult &Result)
{
    const size_t MaxMsg = Master.Limits().MaxMsgBytes;
    const size_t Piece = std::min<size_t>(RunPieceBytes, MaxMsg ? MaxMsg : RunPieceBytes);
    TRun Run{Device, Word, std::vector<uint8_t>(SampleBytes)};
    uint8_t Byte = Word;
    TI2CMsg Msgs[2] = {{Device, false, &Byte, 1}, {Device, true, Run.Data.data(), SampleBytes}};
    const TI2CResult R = Master.Transfer(Msgs, 2);
    if (!R.Ok())
        return !Failed(R, Result);
    for (size_t Wrap = SampleBytes / 2;; Wrap *= 2) {
        const size_t Seen = Run.Data.size(), Target = std::min(Wrap + SampleBytes, Longest);
        bool Over = false;
        if (Seen < Target) {
            Run.Data.resize(Target);
            for (size_t At = Seen; At < Target && !Over;) {
                const size_t N = std::min(Piece, Target - At);
                TI2CMsg Current{Device, true, Run.Data.data() + At, N};
                const TI2CResult C = Master.Transfer(&Current, 1);
                if (!C.Ok()) {
                    if (Failed(C, Result))
                        return false;
                    Run.Data.resize(At);
                    Over = true;
                }
                At += N;
            }
        }
        if (Over || Run.Data.size() < Wrap + SampleBytes)
            break;  // read as far as it goes
        if (std::equal(Run.Data.begin(), Run.Data.begin() + SampleBytes, Run.Data.begin() + Wrap) &&
            !Uniform(Run.Data, Wrap + SampleBytes))
            break;  // come round to its start
        if (Run.Data.size() >= BlankRunBytes + SampleBytes && Uniform(Run.Data, Run.Data.size()))
            break;  // blank so far: no wrap to see
    }
    Runs.push_back(std::move(Run));
    return true;
}

bool Covers(const THypothesis &H, uint8_t Device)
{
    return std::find(H.Devices.begin(), H.Devices.end(), Device) != H.Devices.end();
}

// The addresses that every layout still explaining Device's long run also
// answers at: whatever the chip at Device is, it answers at these too.
std::vector<uint8_t> ForcedBy(const std::vector<THypothesis> &All, uint8_t Device)
{
    std::vector<uint8_t> Forced;
    bool First = true;
    for (const THypothesis &H : All) {
        if (!H.Consistent || !Covers(H, Device))
            continue;
        if (First)
            Forced = H.Devices;
        else
            std::erase_if(Forced, [&](uint8_t D) { return !Covers(H, D); });
        First = false;
    }
    return Forced;
}

// Evaluates every layout against the runs, then rules out those that would
// put a second chip at an address that the chip read at a long run's
// address is bound to answer at: two chips cannot answer one address.
void EvaluateAll(std::vector<THypothesis> &All, const std::vector<TRun> &Runs)
{
    for (THypothesis &H : All)
        Evaluate(H, Runs);
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> Forced;
    for (const TRun &Run : Runs)
        if (Run.Data.size() > SampleBytes)
            Forced.emplace_back(Run.Device, ForcedBy(All, Run.Device));
    for (THypothesis &H : All)
        for (const auto &[Device, Bound] : Forced)
            if (H.Consistent && !Covers(H, Device) && Overlaps(H.Devices, Bound))
                H.Consistent = false;
}

// Whether the chip at Device is already known from the runs read so far:
// every layout still explaining an earlier long run is a chip that answers
// at Device too (an M24M02's run at 0x50 reads on through the blocks of
// 0x51 and up, and rules out the M24M01 that would end at 0x51). Only the
// short samples are read there, so that a chip's contents are read once
// however many addresses it answers at.
bool KnownFromEarlierRuns(const std::vector<THypothesis> &All, const std::vector<TRun> &Runs, uint8_t Device)
{
    std::vector<THypothesis> Now = All;
    EvaluateAll(Now, Runs);
    for (const TRun &Run : Runs) {
        if (Run.Data.size() <= SampleBytes)
            continue;
        const std::vector<uint8_t> Forced = ForcedBy(Now, Run.Device);
        if (std::find(Forced.begin(), Forced.end(), Device) != Forced.end())
            return true;
    }
    return false;
}

// The runs at every answering address: a long one from the first word
// byte, as far as tells the layouts that could be there apart, and short
// samples from the others. False on a bus or system failure.
bool ReadRuns(TI2CMaster &Master, const std::vector<THypothesis> &All, size_t LongestRun, std::vector<TRun> &Runs,
              TDetectResult &Result)
{
    for (uint8_t Device : Result.Answering) {
        // The longest rollover block of a layout that could be here says
        // how far a run must read to tell it from the others.
        size_t Longest = 0;
        for (const THypothesis &H : All)
            if (std::find(H.Devices.begin(), H.Devices.end(), Device) != H.Devices.end())
                Longest = std::max<size_t>(Longest, H.Row.RolloverBytes);
        Longest = std::min({Longest, LongestRunBytes, LongestRun}) + SampleBytes;
        if (KnownFromEarlierRuns(All, Runs, Device))
            Longest = SampleBytes;
        for (uint8_t Word : RunWords)
            if (!ReadRun(Master, Device, Word, Word == RunWords[0] ? Longest : SampleBytes, Runs, Result))
                return false;
    }
    return true;
}

// The consistent layouts, the best explanation first: the most repetitions
// confirmed, then the chip that covers most addresses, then the smaller chip.
std::vector<const THypothesis *> Explain(std::vector<THypothesis> &All, const std::vector<TRun> &Runs)
{
    EvaluateAll(All, Runs);
    std::vector<const THypothesis *> Fit;
    for (const THypothesis &H : All)
        if (H.Consistent)
            Fit.push_back(&H);
    std::sort(Fit.begin(), Fit.end(), [](const THypothesis *A, const THypothesis *B) {
        if (A->Confirmed != B->Confirmed)
            return A->Confirmed > B->Confirmed;
        if (A->Devices.size() != B->Devices.size())
            return A->Devices.size() > B->Devices.size();
        return A->Row.SizeBytes < B->Row.SizeBytes;
    });
    return Fit;
}

// The finding for the best explanation of some addresses: its rows, and how
// sure it is against the rivals that explain the same addresses.
TDetectedChip Finding(const THypothesis &Best, const std::vector<const THypothesis *> &Fit,
                      const std::vector<TRun> &Runs)
{
    TDetectedChip Chip;
    Chip.Devices = Best.Devices;
    Chip.Select = Best.Select;
    std::vector<std::string> Rivals;
    size_t RivalConfirmed = 0;
    for (const THypothesis *H : Fit) {
        if (H->Devices == Best.Devices && H->Confirmed == Best.Confirmed) {
            if (std::find(Chip.Rows.begin(), Chip.Rows.end(), H->Table) == Chip.Rows.end())
                Chip.Rows.push_back(H->Table);
        } else if (Overlaps(H->Devices, Best.Devices) && H->Table != Best.Table) {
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
    // All one value, wherever this chip was read?
    std::set<uint8_t> Read;
    for (const TRun &Run : Runs)
        if (std::find(Chip.Devices.begin(), Chip.Devices.end(), Run.Device) != Chip.Devices.end())
            Read.insert(Run.Data.begin(), Run.Data.end());
    const bool Blank = Read.size() <= 1;
    if (Blank) {
        Chip.Confidence = TDetectedChip::Unsure;
        Chip.Why = "it reads the same wherever it was read (blank?), so its size cannot be told without writing";
    } else if (OneSize && Rivals.empty()) {
        Chip.Confidence = TDetectedChip::Certain;
        Chip.Why = "every other layout contradicts what was read";
    } else if (!OneSize || RivalConfirmed >= Best.Confirmed) {
        Chip.Confidence = TDetectedChip::Unsure;
        Chip.Why = "other layouts explain what was read as well";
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
    Chip.Why = "answers at " + DeviceAddressRanges(Chip.Devices) + "; " + Chip.Why;
    return Chip;
}

} // namespace

TDetectResult Detect(TI2CMaster &Master, size_t LongestRun)
{
    TDetectResult Result;
    if (!ProbeAddresses(Master, Result) || Result.PhantomAck || Result.Answering.empty())
        return Result;
    std::vector<THypothesis> All = Hypotheses(Result.Answering);
    std::vector<TRun> Runs;
    if (!ReadRuns(Master, All, LongestRun, Runs, Result))
        return Result;
    const std::vector<const THypothesis *> Fit = Explain(All, Runs);

    // The best explanations that do not overlap, one finding each.
    std::vector<uint8_t> Covered;
    for (const THypothesis *Best : Fit) {
        if (Overlaps(Best->Devices, Covered))
            continue;
        Result.Chips.push_back(Finding(*Best, Fit, Runs));
        Covered.insert(Covered.end(), Best->Devices.begin(), Best->Devices.end());
    }
    // Addresses that answer but read like no 24xx chip at all.
    for (uint8_t Device : Result.Answering) {
        if (std::find(Covered.begin(), Covered.end(), Device) != Covered.end())
            continue;
        TDetectedChip Chip;
        Chip.Devices = {Device};
        Chip.Select = Device;
        Chip.Why = "answers at " + DeviceAddressRanges(Chip.Devices) + ", but what it reads fits no 24xx chip";
        Result.Chips.push_back(Chip);
    }
    std::sort(Result.Chips.begin(), Result.Chips.end(),
              [](const TDetectedChip &A, const TDetectedChip &B) { return A.Devices.front() < B.Devices.front(); });
    return Result;
}
