#include "eeprom/chip_table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// Where makers differ on a figure, the row holds the one that is safe for
// all of them: the smallest page, the longest write cycle.
constexpr TChipRow Rows[] = {
    // Name      Sizes   Size    Addr Page WriteBytes Cycle  Block Select Ignored Rollover
    {"24xx00", "00", 16, 1, 1, 1, 5000, 0x00, 0x00, 0x07, 16,
     "Microchip DS21930 fig. 5-3 (device bits don't care, no page mode); Linux at24 24c00 (takes 8 "
     "addresses); write cycle: the family's 5 ms, not confirmed for this part"},
    {"24xx01", "01", 128, 1, 8, 8, 5000, 0x00, 0x07, 0x07, 128,
     "Microchip DS21930 (24LC01B: device bits don't care); 8-byte page (ch341eeprom's table) where "
     "ST's M24C01 takes 16; write cycle: the family's 5 ms"},
    {"24xx02", "02", 256, 1, 8, 8, 5000, 0x00, 0x07, 0x07, 256,
     "Microchip DS21709 (24LC02B: 8-byte page, device bits don't care); AT24HC02C (8-byte page, "
     "5 ms); ST M24C02 takes 16"},
    {"24xx04", "04", 512, 1, 16, 16, 5000, 0x01, 0x06, 0x06, 512,
     "Microchip DS21930 (A8 in the device address, B2 B1 don't care); ST M24C04 (1010 E2 E1 A8, "
     "16-byte page); write cycle: the family's 5 ms"},
    {"24xx08", "08", 1024, 1, 16, 16, 5000, 0x03, 0x04, 0x04, 1024,
     "Microchip DS21930; ST M24C08 (1010 E2 A9 A8, 16-byte page); write cycle: the family's 5 ms"},
    {"24xx16", "16", 2048, 1, 16, 16, 5000, 0x07, 0x00, 0x00, 2048,
     "Microchip DS21703 (24LC16B: 16-byte page, A10-A8 in the device address, no chip-select "
     "pins); AT24C16C (5 ms)"},
    {"24xx32", "32", 4096, 2, 8, 8, 10000, 0x00, 0x07, 0x00, 4096,
     "24LC32A (32-byte page, 5 ms); the older 24AA32/24C32 (DS21124) has 8-byte pages, so 8; "
     "ST M24C32 takes 10 ms at 1.6 V, so 10 ms"},
    {"24xx64", "64", 8192, 2, 32, 32, 5000, 0x00, 0x07, 0x00, 8192,
     "24LC64 (32-byte page buffer); write cycle: the family's 5 ms"},
    {"24xx65", "65", 8192, 2, 8, 64, 5000, 0x00, 0x07, 0x00, 8192,
     "Microchip DS21073K: 8-byte pages through a 64-byte input cache, 5 ms for each page written"},
    {"24xx128", "128", 16384, 2, 64, 64, 5000, 0x00, 0x07, 0x00, 16384,
     "24AA128/24LC128/24FC128 (64-byte page); write cycle: the family's 5 ms"},
    {"24xx256", "256", 32768, 2, 64, 64, 6000, 0x00, 0x07, 0x00, 32768,
     "24LC256, AT24C256 and FM24C256 (64-byte page; FM24C256 6 ms); ST M24256-B takes 128"},
    {"24xx512", "512", 65536, 2, 128, 128, 5000, 0x00, 0x07, 0x00, 65536,
     "24LC512, 24FC512 (128-byte page); write cycle: the family's 5 ms"},
    {"24xx1025", "1025", 131072, 2, 128, 128, 5000, 0x04, 0x03, 0x00, 65536,
     "Microchip DS21941 (1010 B0 A1 A0: A16 as the bank bit, 128-byte page, sequential reads stay "
     "in one 64 KiB half); 3 ms typical, the family's 5 ms as the limit"},
    {"24xx1026", "1026", 131072, 2, 128, 128, 5000, 0x01, 0x06, 0x00, 65536,
     "Microchip DS20002270 (1010 A2 A1 B0, 128-byte page, reads stay in one 64 KiB half); the "
     "family's 5 ms as the limit"},
    {"M24M01", "M01", 131072, 2, 256, 256, 5000, 0x01, 0x06, 0x00, 131072,
     "ST M24M01 DocID12943 (256-byte page, 5 ms, 1010 E2 E1 A16, reads roll over the whole "
     "array); AT24CM01 DS20006170A"},
    {"M24M02", "M02", 262144, 2, 256, 256, 10000, 0x03, 0x04, 0x00, 262144,
     "ST M24M02-DR DocID18204 (256-byte page, 10 ms, 1010 E2 A17 A16); AT24CM02"},
};

// Maker prefixes seen before the "24" of a part number.
constexpr const char *MakerPrefixes[] = {"CAT", "AT", "BR", "FM", "GT", "HT", "KS", "S-", "M"};

std::string Upper(const std::string &Text)
{
    std::string Out;
    for (char C : Text)
        if (!std::isspace(static_cast<unsigned char>(C)))
            Out += char(std::toupper(static_cast<unsigned char>(C)));
    return Out;
}

// The size code a part number names ("02", "1025", "M01"), or "".
std::string SizeCode(const std::string &Name)
{
    std::string S = Upper(Name);
    if (S.rfind("24", 0) != 0) {
        for (const char *Prefix : MakerPrefixes) {
            const std::string P = Prefix;
            if (S.rfind(P + "24", 0) == 0) {
                S.erase(0, P.size());
                break;
            }
        }
    }
    if (S.rfind("24", 0) != 0)
        return "";
    size_t I = 2;
    std::string Letters;
    while (I < S.size() && std::isalpha(static_cast<unsigned char>(S[I])) && Letters.size() < 3)
        Letters += S[I++];
    std::string Digits;
    while (I < S.size() && std::isdigit(static_cast<unsigned char>(S[I])))
        Digits += S[I++];
    if (Digits.empty())
        return "";
    // Suffix letters (24LC02B, 24LC32A), then an optional package or grade
    // code after a dash or slash (24LC256-I/P).
    while (I < S.size() && std::isalpha(static_cast<unsigned char>(S[I])))
        ++I;
    if (I < S.size() && S[I] != '-' && S[I] != '/')
        return "";
    // The 1-Mbit and 2-Mbit parts: M24M01, AT24CM01.
    if (!Letters.empty() && Letters.back() == 'M') {
        Letters.pop_back();
        if (!Letters.empty() && Letters != "C")
            return "";
        return "M" + Digits;
    }
    return Digits;
}

} // namespace

std::span<const TChipRow> ChipTable()
{
    return Rows;
}

const TChipRow *FindChip(const std::string &Name)
{
    const std::string Code = SizeCode(Name);
    if (Code.empty())
        return nullptr;
    for (const TChipRow &Row : Rows)
        if (Code == Row.Sizes)
            return &Row;
    return nullptr;
}

std::string ChipNames()
{
    std::string Out;
    for (const TChipRow &Row : Rows) {
        if (!Out.empty())
            Out += ", ";
        Out += Row.Name;
    }
    return Out;
}

uint8_t DeviceAddress(const TChipRow &Row, uint8_t Select, uint32_t Addr)
{
    // The address bits above the word address, deposited into the block
    // bits from the lowest up (24xx16: A10 A9 A8 into b2 b1 b0; 24xx1025:
    // A16 into b2; M24M02: A17 A16 into b1 b0).
    uint32_t High = Addr >> (8 * Row.AddressBytes);
    uint8_t Bits = 0;
    for (uint8_t Bit = 1; Bit <= 4; Bit <<= 1) {
        if (!(Row.BlockBits & Bit))
            continue;
        if (High & 1)
            Bits |= Bit;
        High >>= 1;
    }
    return uint8_t((Select & ~Row.BlockBits) | Bits);
}

uint32_t BlockBase(const TChipRow &Row, uint8_t Device)
{
    uint32_t High = 0;
    unsigned Next = 0;
    for (uint8_t Bit = 1; Bit <= 4; Bit <<= 1) {
        if (!(Row.BlockBits & Bit))
            continue;
        if (Device & Bit)
            High |= 1u << Next;
        ++Next;
    }
    return High << (8 * Row.AddressBytes);
}

bool DeviceAnswers(const TChipRow &Row, uint8_t Select, uint8_t Device)
{
    const uint8_t Compared = uint8_t(0x7F & ~(Row.BlockBits | Row.IgnoredBits));
    return (Device & Compared) == ((EepromDeviceCode | (Select & EepromDeviceBits)) & Compared);
}

size_t WordAddress(const TChipRow &Row, uint32_t Addr, uint8_t Out[2])
{
    if (Row.AddressBytes == 2) {
        Out[0] = uint8_t(Addr >> 8);
        Out[1] = uint8_t(Addr);
        return 2;
    }
    Out[0] = uint8_t(Addr);
    return 1;
}

std::string SelectAddressProblem(const TChipRow &Row, unsigned Address)
{
    char Text[200];
    if ((Address & ~unsigned(EepromDeviceBits)) != EepromDeviceCode) {
        std::snprintf(Text, sizeof Text, "0x%X is not a 24xx device address (0x50 to 0x57)", Address);
        return Text;
    }
    const unsigned Bits = Address & EepromDeviceBits;
    if (Bits & Row.BlockBits) {
        std::snprintf(Text, sizeof Text,
                      "the %s uses device-address bits 0x%X as address bits, not as chip-select pins, "
                      "so 0x%02X cannot select a chip",
                      Row.Name, unsigned(Row.BlockBits), Address);
        return Text;
    }
    if (Bits & ~unsigned(Row.SelectBits | Row.IgnoredBits)) {
        std::snprintf(Text, sizeof Text, "the %s has no chip-select pin for device-address bits 0x%X", Row.Name,
                      Bits & ~unsigned(Row.SelectBits | Row.IgnoredBits));
        return Text;
    }
    return "";
}

size_t DeviceAddressesUsed(const TChipRow &Row, uint8_t Select, uint8_t Out[8])
{
    const uint8_t Free = Row.BlockBits | Row.IgnoredBits;
    const uint8_t Base = uint8_t(Select & ~Free);
    size_t Count = 0;
    // Every subset of the free bits, in ascending order of the address.
    for (unsigned Bits = 0; Bits <= EepromDeviceBits; ++Bits)
        if ((Bits & ~unsigned(Free)) == 0)
            Out[Count++] = uint8_t(Base | Bits);
    return Count;
}

uint64_t WriteTimeoutUs(const TChipRow &Row, uint32_t Pages)
{
    constexpr uint64_t At24TimeoutUs = 25000;  // Linux at24's write_timeout
    return std::max<uint64_t>(At24TimeoutUs, 2 * uint64_t(Row.WriteCycleUs) * std::max<uint32_t>(Pages, 1));
}
