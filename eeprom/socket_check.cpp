#include "eeprom/socket_check.h"

#include <algorithm>
#include <map>
#include <optional>

#include "eeprom/detect.h"

namespace {

// What Detect read: each random read after one word-address byte, with the
// reads from the current address that follow it at the same device.
struct TReadRun {
    uint8_t Device;
    uint8_t Word;
    std::vector<uint8_t> Data;
};

// Passes Detect's transfers on and keeps what they read.
class TRunRecorder final : public TI2CMaster {
public:
    explicit TRunRecorder(TI2CMaster &Inner) : Inner(Inner) {}

    TI2CResult Transfer(TI2CMsg *Msgs, size_t Count) override
    {
        const TI2CResult R = Inner.Transfer(Msgs, Count);
        if (!R.Ok())
            return R;
        if (Count == 2 && !Msgs[0].Read && Msgs[0].Len == 1 && Msgs[1].Read)
            Runs.push_back({Msgs[0].Addr, Msgs[0].Buf[0], {Msgs[1].Buf, Msgs[1].Buf + Msgs[1].Len}});
        else if (Count == 1 && Msgs[0].Read && !Runs.empty() && Runs.back().Device == Msgs[0].Addr)
            Runs.back().Data.insert(Runs.back().Data.end(), Msgs[0].Buf, Msgs[0].Buf + Msgs[0].Len);
        return R;
    }
    TI2CLimits Limits() const override { return Inner.Limits(); }
    TBusClock &Clock() override { return Inner.Clock(); }
    std::string Name() const override { return Inner.Name(); }

    std::vector<TReadRun> Runs;

private:
    TI2CMaster &Inner;
};

// Whether Row (as wired: IgnoredBits as given) strapped to Select could
// have given what was read: every device address it answers at answered,
// and no memory cell read twice gave two values. A one-address-byte row
// knows each cell read; a two-address-byte row read from an unknown start
// knows only that a byte one rollover block further on is the same cell.
bool CouldBe(const TChipRow &Row, uint8_t Select, const std::vector<uint8_t> &Answering,
             const std::vector<TReadRun> &Runs)
{
    std::vector<uint8_t> Devices;
    for (uint8_t Device = EepromDeviceCode; Device <= (EepromDeviceCode | EepromDeviceBits); ++Device) {
        if (!DeviceAnswers(Row, Select, Device))
            continue;
        if (std::find(Answering.begin(), Answering.end(), Device) == Answering.end())
            return false;
        Devices.push_back(Device);
    }
    std::map<uint32_t, uint8_t> Cells;
    for (const TReadRun &Run : Runs) {
        if (std::find(Devices.begin(), Devices.end(), Run.Device) == Devices.end())
            continue;
        if (Row.AddressBytes == 2) {
            for (size_t i = Row.RolloverBytes; i < Run.Data.size(); ++i)
                if (Run.Data[i] != Run.Data[i - Row.RolloverBytes])
                    return false;
            continue;
        }
        const uint32_t Start = (BlockBase(Row, Run.Device) + Run.Word) & (Row.SizeBytes - 1);
        const uint32_t Roll = Row.RolloverBytes - 1;
        for (size_t i = 0; i < Run.Data.size(); ++i) {
            const uint32_t Cell = (Start & ~Roll) | ((Start + uint32_t(i)) & Roll);
            const auto [It, New] = Cells.emplace(Cell, Run.Data[i]);
            if (!New && It->second != Run.Data[i])
                return false;
        }
    }
    return true;
}

// Whether Row, as the table gives it or with its pins wired as chip-select
// pins where makers differ, could have given what was read.
bool EitherWiringCouldBe(const TChipRow &Row, uint8_t Select, const std::vector<uint8_t> &Answering,
                         const std::vector<TReadRun> &Runs)
{
    TChipRow Pins = Row;
    Pins.IgnoredBits = uint8_t(Row.IgnoredBits & ~Row.SelectBits);
    return CouldBe(Row, Select, Answering, Runs) ||
           ((Row.SelectBits & Row.IgnoredBits) && CouldBe(Pins, Select, Answering, Runs));
}

// The short look for a row with one word-address byte. Its reads at the
// row's first device address, each after one word-address byte and a
// repeated start (nothing stored, as in Detect): a chip with one address
// byte reads those cells, one with two reads on from its counter.
constexpr size_t ShortBytes = 8;
// The start, read past 0x10 (a 24xx00 comes round to 0x00 there); the next
// byte, whose bytes are the start's shifted by one on a chip with one
// address byte and only by chance on one with two; the upper half of the
// block (a 24xx01 mirrors it onto the lower); across the block's end (a
// 24xx02 comes round to 0x00, a 24xx04 or 24xx16 goes on into the next
// block).
constexpr uint8_t ShortWords[] = {0x00, 0x01, 0x80, 0xFC};
constexpr size_t StartBytes = 0x18;
// A chip that read all one value there is read on to this many bytes at
// that address, as much as the full look reads at a chip with two address
// bytes, before it is taken as blank.
constexpr size_t BlankBytes = 4 * 32;

bool Uniform(const uint8_t *Begin, const uint8_t *End)
{
    return std::all_of(Begin, End, [&](uint8_t B) { return B == *Begin; });
}

bool BusFailed(const TI2CResult &T, TSocketCheck &Check)
{
    if (T.Status != TI2CResult::BusError && T.Status != TI2CResult::SystemError)
        return false;
    Check.Verdict = TSocketCheck::Failed;
    Check.Status.Status = T.Status == TI2CResult::BusError ? TEepromResult::BusError : TEepromResult::SystemError;
    Check.Status.Reason = T.Reason;
    return true;
}

// The verdict Fits for a row with one word-address byte, from far fewer
// reads than a full Detect (which reads four runs at each of the eight
// addresses a 24xx02 or 24xx16 answers at): the chip answers where the row
// does, nothing read contradicts the row, and either the reads show one
// address byte (the shifted read) or the chip reads all one value (blank:
// it fits every row, as in the full look). Anything else (a contradiction,
// a chip with two address bytes, a phantom acknowledge) is left to the full
// look, which refuses or explains it: nullopt.
std::optional<TSocketCheck> QuickLook(TI2CMaster &Master, const TChipRow &Row, uint8_t Select)
{
    TSocketCheck Check;
    if (Row.AddressBytes != 1)
        return std::nullopt;
    constexpr uint8_t ReservedAddress = 0x03;  // nothing may answer it: SDA stuck low if it does
    TI2CMsg Probe{ReservedAddress, false, nullptr, 0};
    TI2CResult T = Master.Transfer(&Probe, 1);
    if (BusFailed(T, Check))
        return Check;
    if (T.Ok())
        return std::nullopt;
    // Only the addresses of the row with its pins as chip-select pins (one
    // for a 24xx02, eight for a 24xx16): whether the chip answers elsewhere
    // too (a 24xx02 that ignores its pins) does not decide that the row fits.
    TChipRow Pins = Row;
    Pins.IgnoredBits = uint8_t(Row.IgnoredBits & ~Row.SelectBits);
    std::vector<uint8_t> Answering;
    for (uint8_t Device = EepromDeviceCode; Device <= (EepromDeviceCode | EepromDeviceBits); ++Device) {
        if (!DeviceAnswers(Pins, Select, Device))
            continue;
        Probe.Addr = Device;
        T = Master.Transfer(&Probe, 1);
        if (BusFailed(T, Check))
            return Check;
        if (T.Ok())
            Answering.push_back(Device);
    }
    const uint8_t First = DeviceAddress(Row, Select, 0);
    if (std::find(Answering.begin(), Answering.end(), First) == Answering.end())
        return std::nullopt;

    // The short reads at the first address, and the start of each other
    // block there.
    std::vector<TReadRun> Runs;
    auto Read = [&](uint8_t Device, uint8_t Word, size_t Bytes) {
        TReadRun Run{Device, Word, std::vector<uint8_t>(Bytes)};
        TI2CMsg Msgs[2] = {{Device, false, &Run.Word, 1}, {Device, true, Run.Data.data(), Bytes}};
        T = Master.Transfer(Msgs, 2);
        if (T.Ok())
            Runs.push_back(std::move(Run));
        return T.Ok();
    };
    for (uint8_t Word : ShortWords)
        if (!Read(First, Word, Word == ShortWords[0] ? StartBytes : ShortBytes))
            return BusFailed(T, Check) ? std::optional(Check) : std::nullopt;
    const auto AllOneValue = [&] {
        return std::all_of(Runs.begin(), Runs.end(), [&](const TReadRun &R) {
            return Uniform(R.Data.data(), R.Data.data() + R.Data.size()) && R.Data[0] == Runs[0].Data[0];
        });
    };
    if (AllOneValue()) {
        // Read on from the current address, before any other address moves
        // the counter: a chip with two address bytes has read its reads so
        // far from one stretch, which goes on.
        TReadRun &Last = Runs[std::size(ShortWords) - 1];
        const size_t Have = StartBytes + (std::size(ShortWords) - 1) * ShortBytes;
        const size_t MaxMsg = Master.Limits().MaxMsgBytes;
        std::vector<uint8_t> More(BlankBytes - Have);
        for (size_t At = 0; At < More.size();) {
            const size_t N = std::min(More.size() - At, MaxMsg ? MaxMsg : More.size());
            TI2CMsg Current{First, true, More.data() + At, N};
            T = Master.Transfer(&Current, 1);
            if (!T.Ok())
                return BusFailed(T, Check) ? std::optional(Check) : std::nullopt;
            At += N;
        }
        Last.Data.insert(Last.Data.end(), More.begin(), More.end());
    }
    for (uint8_t Device : Answering)
        if (Device != First && !Read(Device, 0x00, ShortBytes))
            return BusFailed(T, Check) ? std::optional(Check) : std::nullopt;
    const bool Blank = AllOneValue();
    const std::vector<uint8_t> &Start = Runs[0].Data, &Next = Runs[1].Data;
    const bool Shifted = std::equal(Next.begin(), Next.end(), Start.begin() + 1) &&
                         !Uniform(Next.data(), Next.data() + Next.size());
    if (!(Blank || Shifted) || !EitherWiringCouldBe(Row, Select, Answering, Runs))
        return std::nullopt;

    // What answers: the rows (of one address byte, unless blank) that could
    // have given the reads at a strap that includes the first address, and
    // of those the ones that explain the most answering addresses; once the
    // chip holds data, the smallest of them (a bigger chip would have to
    // repeat its contents by chance).
    std::vector<std::pair<const TChipRow *, std::vector<uint8_t>>> Best;
    for (const TChipRow &Table : ChipTable(TBus::I2C)) {
        if (!Table.Detectable || (!Blank && Table.AddressBytes != 1))
            continue;
        TChipRow Wired = Table;
        Wired.IgnoredBits = uint8_t(Table.IgnoredBits & ~Table.SelectBits);
        for (const TChipRow &R : {Table, Wired}) {
            for (unsigned S = EepromDeviceCode; S <= (EepromDeviceCode | EepromDeviceBits); ++S) {
                if ((S & (R.BlockBits | R.IgnoredBits)) != 0 || !DeviceAnswers(R, uint8_t(S), First) ||
                    !CouldBe(R, uint8_t(S), Answering, Runs))
                    continue;
                std::vector<uint8_t> Covers;
                for (uint8_t Device : Answering)
                    if (DeviceAnswers(R, uint8_t(S), Device))
                        Covers.push_back(Device);
                if (!Best.empty() && Covers.size() > Best.front().second.size())
                    Best.clear();
                if (Best.empty() || Covers.size() == Best.front().second.size())
                    Best.emplace_back(&Table, Covers);
            }
        }
    }
    if (Best.empty())
        return std::nullopt;
    std::stable_sort(Best.begin(), Best.end(),
                     [](const auto &A, const auto &B) { return A.first->SizeBytes < B.first->SizeBytes; });
    if (!Blank)
        std::erase_if(Best, [&](const auto &B) { return B.first->SizeBytes != Best.front().first->SizeBytes; });
    std::vector<const TChipRow *> Rows;
    std::vector<uint8_t> Devices;
    for (const auto &[R, Covers] : Best) {
        if (std::find(Rows.begin(), Rows.end(), R) == Rows.end())
            Rows.push_back(R);
        for (uint8_t Device : Covers)
            if (std::find(Devices.begin(), Devices.end(), Device) == Devices.end())
                Devices.push_back(Device);
    }
    std::sort(Devices.begin(), Devices.end());
    std::string Names;
    for (const TChipRow *R : Rows)
        Names += (Names.empty() ? "" : " or ") + std::string(R->Name);
    Check.Found = Names + " (answers at " + DeviceAddressRanges(Devices) + ")";
    Check.Rows = Rows;
    Check.TwoAddressBytes = false;  // shown to take one, or blank: either width fits
    Check.Verdict = TSocketCheck::Fits;
    return Check;
}

} // namespace

TSocketCheck CheckChipInSocket(TI2CMaster &Master, const TChipRow &Row, uint8_t Select, size_t RunBytes)
{
    if (RunBytes == SocketCheckRunBytes)
        if (std::optional<TSocketCheck> Quick = QuickLook(Master, Row, Select))
            return *Quick;
    TSocketCheck Check;
    TRunRecorder Recorder(Master);
    const TDetectResult Found = Detect(Recorder, RunBytes);
    if (!Found.Status.Ok()) {
        Check.Verdict = TSocketCheck::Failed;
        Check.Status = Found.Status;
        return Check;
    }
    const uint8_t First = DeviceAddress(Row, Select, 0);
    const auto Chip = std::find_if(Found.Chips.begin(), Found.Chips.end(), [&](const TDetectedChip &C) {
        return std::find(C.Devices.begin(), C.Devices.end(), First) != C.Devices.end();
    });
    if (Chip == Found.Chips.end()) {
        Check.Verdict = TSocketCheck::NoChip;
        return Check;
    }
    const TDetectedChip &C = *Chip;
    Check.Rows = C.Rows;
    std::string Names;
    for (const TChipRow *R : C.Rows)
        Names += (Names.empty() ? "" : " or ") + std::string(R->Name);
    Check.Found = (Names.empty() ? std::string("a chip that reads like no 24xx chip") : Names) + " (answers at " +
                  DeviceAddressRanges(C.Devices) + ")";
    Check.TwoAddressBytes = !C.Rows.empty() && std::all_of(C.Rows.begin(), C.Rows.end(), [](const TChipRow *R) {
        return R->AddressBytes == 2;
    });

    // Proof: the row, with its pins wired either way where makers differ,
    // cannot have given what was read.
    TChipRow Pins = Row;
    Pins.IgnoredBits = uint8_t(Row.IgnoredBits & ~Row.SelectBits);
    const bool Possible = CouldBe(Row, Select, Found.Answering, Recorder.Runs) ||
                          ((Row.SelectBits & Row.IgnoredBits) && CouldBe(Pins, Select, Found.Answering, Recorder.Runs));
    // Or the best explanation of what was read takes another number of
    // word-address bytes: the row would have its addresses stored as data.
    // (Among rows of one width a likely explanation is no proof: a chip
    // blank but for a few bytes can look like a smaller one.)
    const bool OtherWidth =
        C.Confidence != TDetectedChip::Unsure && !C.Rows.empty() &&
        std::none_of(C.Rows.begin(), C.Rows.end(), [&](const TChipRow *R) { return R->AddressBytes == Row.AddressBytes; });
    Check.Verdict = Possible && !OtherWidth ? TSocketCheck::Fits : TSocketCheck::Differs;
    return Check;
}

std::string AddressAsDataReason(const TSocketCheck &C, const std::string &Subject)
{
    const bool OneByte = !C.Rows.empty() && std::all_of(C.Rows.begin(), C.Rows.end(), [](const TChipRow *R) {
        return R->AddressBytes == 1;
    });
    if (OneByte)
        return Subject + " answers like a " + C.Found +
               ", which takes one word-address byte and would store the other as data";
    if (C.Rows.empty())
        return Subject + " is " + C.Found + ", so it may take one word-address byte and store the other as data";
    return Subject + ", " + C.Found +
           ", reads alike with one word-address byte and with two (blank?), and with one it would store the other "
           "as data";
}
