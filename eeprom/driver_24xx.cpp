#include "eeprom/driver_24xx.h"

#include <cstdio>
#include <stdexcept>

TEeprom::TEeprom(TI2CMaster &Master, const TChipRow &Row, uint8_t Select, uint32_t PageBytes)
    : Bus(Master), ChipRow(&Row), SelectAddress(Select)
{
    const std::string SelectProblem = SelectAddressProblem(Row, Select);
    if (!SelectProblem.empty())
        throw std::invalid_argument(SelectProblem);
    if (PageBytes == 0) {
        Page = Row.PageBytes;
        CacheBytes = Row.WriteBytes;
    } else {
        const std::string PageProblem = PageSizeProblem(Row, PageBytes);
        if (!PageProblem.empty())
            throw std::invalid_argument(PageProblem);
        // The user's page replaces the row's cache as well: it is all the
        // user vouches for.
        Page = PageBytes;
        CacheBytes = PageBytes;
    }
}

std::string TEeprom::PageSizeProblem(const TChipRow &Row, uint32_t PageBytes)
{
    char Text[160];
    if (PageBytes == 0 || (PageBytes & (PageBytes - 1)) != 0) {
        std::snprintf(Text, sizeof Text, "a page size of %u bytes is not a power of two", unsigned(PageBytes));
        return Text;
    }
    if (PageBytes > Row.SizeBytes) {
        std::snprintf(Text, sizeof Text, "a page size of %u bytes is larger than the %s (%u bytes)",
                      unsigned(PageBytes), Row.Name, unsigned(Row.SizeBytes));
        return Text;
    }
    return "";
}

TEepromResult EepromFailure(TEepromResult::TStatus Status, uint32_t Addr, std::string Reason)
{
    TEepromResult R;
    R.Status = Status;
    R.Address = Addr;
    R.Reason = std::move(Reason);
    return R;
}

void CheckChipRange(const TChipRow &Row, uint32_t Addr, size_t Count)
{
    if (Addr > Row.SizeBytes || Count > Row.SizeBytes - Addr)
        throw std::out_of_range("bytes " + std::to_string(Addr) + " to " + std::to_string(Addr + Count) +
                                " are outside the " + Row.Name);
}

void TEeprom::CheckRange(uint32_t Addr, size_t Count) const
{
    CheckChipRange(*ChipRow, Addr, Count);
}

uint64_t TEeprom::LongestWriteUs() const
{
    return WriteTimeoutUs(*ChipRow, ChipRow->WriteBytes / ChipRow->PageBytes);
}

TEepromResult TEeprom::NotAnswering(uint8_t Device, uint32_t Addr) const
{
    TEepromResult R;
    R.Status = Answered ? TEepromResult::StoppedAnswering : TEepromResult::NoChip;
    R.Device = Device;
    R.Address = Addr;
    return R;
}

TEepromResult TEeprom::FromTransfer(const TI2CResult &T, uint8_t Device, uint32_t Addr) const
{
    TEepromResult R;
    R.Device = Device;
    R.Address = Addr;
    R.Reason = T.Reason;
    switch (T.Status) {
    case TI2CResult::Done:
        R.Status = TEepromResult::Done;
        break;
    case TI2CResult::AddressNack:
        R.Status = TEepromResult::StoppedAnswering;
        break;
    case TI2CResult::DataNack:
        R.Status = TEepromResult::DataRefused;
        if (T.Byte > ChipRow->AddressBytes)
            R.Address = Addr + uint32_t(T.Byte - ChipRow->AddressBytes);
        break;
    case TI2CResult::BusError:
        R.Status = TEepromResult::BusError;
        break;
    case TI2CResult::SystemError:
        R.Status = TEepromResult::SystemError;
        break;
    }
    return R;
}

TEepromResult TEeprom::StoppedAt(uint32_t Addr) const
{
    TEepromResult R;
    R.Status = TEepromResult::Stopped;
    R.Device = DeviceAddress(*ChipRow, SelectAddress, Addr);
    R.Address = Addr;
    return R;
}

std::string DescribeSelectedChip(const TChipRow &Row, const std::string &BusName, const TEepromResult &R)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%X", unsigned(R.Address));
    const std::string AddressText = Text;
    const std::string Chip = std::string("the ") + Row.Name + " on " + BusName;
    switch (R.Status) {
    case TEepromResult::Done:
        return Chip + " is done";
    case TEepromResult::NoChip:
        return "no " + std::string(Row.Name) + " answers on " + BusName + ": " + R.Reason;
    case TEepromResult::StoppedAnswering:
        return Chip + " stopped answering at address " + AddressText + ": " + R.Reason;
    case TEepromResult::DataRefused:
    case TEepromResult::Protected:
    case TEepromResult::StatusLocked:
        return Chip + ": " + R.Reason;
    case TEepromResult::BusError:
        return "bus error on " + BusName + ": " + R.Reason;
    case TEepromResult::SystemError:
        return BusName + ": " + R.Reason;
    case TEepromResult::Stopped:
        return "stopped as asked at address " + AddressText + " of " + Chip;
    }
    return Chip;
}

std::string TEeprom::Describe(const TEepromResult &R) const
{
    char Text[400];
    const std::string Where = Bus.Name();
    switch (R.Status) {
    case TEepromResult::Done:
        std::snprintf(Text, sizeof Text, "the %s at 0x%02X on %s is done", ChipRow->Name, unsigned(R.Device),
                      Where.c_str());
        break;
    case TEepromResult::NoChip:
        std::snprintf(Text, sizeof Text, "no %s answers at device address 0x%02X on %s", ChipRow->Name,
                      unsigned(R.Device), Where.c_str());
        break;
    case TEepromResult::StoppedAnswering:
        std::snprintf(Text, sizeof Text, "the %s at device address 0x%02X on %s stopped answering at address 0x%X",
                      ChipRow->Name, unsigned(R.Device), Where.c_str(), unsigned(R.Address));
        break;
    case TEepromResult::DataRefused:
        std::snprintf(Text, sizeof Text,
                      "the %s at device address 0x%02X on %s refused the data for address 0x%X, as some chips "
                      "do while their write-protect (WP) pin is held high",
                      ChipRow->Name, unsigned(R.Device), Where.c_str(), unsigned(R.Address));
        break;
    case TEepromResult::BusError:
        std::snprintf(Text, sizeof Text, "bus error on %s: %s", Where.c_str(), R.Reason.c_str());
        break;
    case TEepromResult::SystemError:
        std::snprintf(Text, sizeof Text, "%s: %s", Where.c_str(), R.Reason.c_str());
        break;
    case TEepromResult::Protected:
        return R.Reason;
    case TEepromResult::Stopped:
        std::snprintf(Text, sizeof Text, "stopped as asked at address 0x%X of the %s on %s", unsigned(R.Address),
                      ChipRow->Name, Where.c_str());
        break;
    case TEepromResult::StatusLocked:
        std::snprintf(Text, sizeof Text, "the %s on %s: %s", ChipRow->Name, Where.c_str(), R.Reason.c_str());
        break;
    }
    return Text;
}
