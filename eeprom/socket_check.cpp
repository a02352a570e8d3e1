#include "eeprom/socket_check.h"

#include <algorithm>
#include <map>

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

} // namespace

TSocketCheck CheckChipInSocket(TI2CMaster &Master, const TChipRow &Row, uint8_t Select, size_t RunBytes)
{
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
