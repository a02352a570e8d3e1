// The chip table: names users type, and the device-address layout of every
// row (block bits, bank bits, chip-select pins).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "eeprom/chip_table.h"

namespace {

TEST(ChipTable, MakerPrefixesFamilyAndSuffixLettersNameTheSameRow)
{
    const struct {
        const char *Typed;
        const char *Row;  // nullptr: not a chip we know
    } Cases[] = {
        {"24C02", "24xx02"},     {"24LC02B", "24xx02"},   {"AT24C02", "24xx02"},  {"M24C02", "24xx02"},
        {"CAT24C02", "24xx02"},  {"24xx02", "24xx02"},    {"24aa02", "24xx02"},   {"br24g02", "24xx02"},
        {"24LC65", "24xx65"},    {"24c65", "24xx65"},     {"24LC04", "24xx04"},   {"24LC16B", "24xx16"},
        {"24LC32A", "24xx32"},   {"24LC256-I/P", "24xx256"}, {"24FC512", "24xx512"}, {"24LC1025", "24xx1025"},
        {"24AA1026", "24xx1026"}, {"M24M01", "M24M01"},   {"AT24CM01", "M24M01"}, {"m24m02", "M24M02"},
        {"AT24CM02", "M24M02"},  {"24C00", "24xx00"},
        // Names as sold that the size code does not give.
        {"AT24C1024", "M24M01"}, {"at24c1024b", "M24M01"}, {"AT24C1024B-PU", "M24M01"},
        {"24AA02E48", "24xx02E48"}, {"24aa025e48-I/SN", "24xx02E48"}, {"AT24MAC402", "AT24MAC402"},
        {"AT24MAC602", "AT24MAC402"}, {"34C02", "34xx02"}, {"34AA02", "34xx02"}, {"M34C02", "34xx02"},
        {"24C1024", nullptr},    {"24AA02E49", nullptr},    {"AT24MAC40", nullptr},
        {"24C03", nullptr},      {"25LC040", "25xx040"},  {"24", nullptr},        {"", nullptr},
        {"24LC02X9", nullptr},   {"AT24XM01", nullptr},   {"24LC025", nullptr},   {"XY24C02", nullptr},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Typed);
        const TChipRow *Row = FindChip(C.Typed);
        if (!C.Row) {
            EXPECT_EQ(Row, nullptr);
            continue;
        }
        ASSERT_NE(Row, nullptr);
        EXPECT_STREQ(Row->Name, C.Row);
    }
}

TEST(ChipTable, EveryRowIsConsistent)
{
    std::set<std::string> Names;
    for (const TChipRow &Row : ChipTable()) {
        SCOPED_TRACE(Row.Name);
        EXPECT_TRUE(Names.insert(Row.Name).second);
        EXPECT_EQ(FindChip(Row.Name), &Row);
        // Sizes and pages are powers of two; a page divides the chip.
        EXPECT_EQ(Row.SizeBytes & (Row.SizeBytes - 1), 0u);
        EXPECT_EQ(Row.PageBytes & (Row.PageBytes - 1), 0u);
        EXPECT_EQ(Row.SizeBytes % Row.WriteBytes, 0u);
        EXPECT_EQ(Row.WriteBytes % Row.PageBytes, 0u);
        EXPECT_EQ(Row.SizeBytes % Row.RolloverBytes, 0u);
        // The word address and the block bits cover the whole array, and
        // block bits are used only when the word address alone cannot.
        const unsigned BlockCount = 1u << __builtin_popcount(Row.BlockBits);
        EXPECT_GE((1ull << (8 * Row.AddressBytes)) * BlockCount, Row.SizeBytes);
        if (Row.BlockBits) {
            EXPECT_EQ((1ull << (8 * Row.AddressBytes)) * BlockCount, Row.SizeBytes);
        }
        EXPECT_EQ(Row.BlockBits & Row.SelectBits, 0);
        EXPECT_GT(Row.WriteCycleUs, 0u);
        EXPECT_GT(std::string(Row.Source).size(), 10u);
    }
    EXPECT_EQ(Names.size(), 19u);
}

// The figures a driver cannot get wrong without destroying data or giving
// up on a working chip, written down here a second time from the makers'
// datasheets (not from the table): a page larger than the smallest any
// maker uses wraps writes on that maker's part; a write cycle shorter than
// the longest any maker allows gives up on it.
TEST(ChipTable, FiguresAgreeWithTheDatasheets)
{
    const struct {
        const char *Row;
        uint32_t Size;
        uint8_t AddressBytes;
        uint8_t BlockBits;  // of the 7-bit device address
        uint16_t Page;      // the smallest of the makers'
        uint16_t Cache;     // most bytes one write takes from a page boundary
        uint32_t CycleUs;   // the longest of the makers' maximum write cycles
    } Datasheets[] = {
        // Microchip DS21930 fig. 5-3: no page mode, device bits don't care.
        // Write cycle not retrieved: the family's 5 ms.
        {"24xx00", 16, 1, 0x00, 1, 1, 5000},
        // DS21930; 8-byte page (24LC01B), ST M24C01 up to 16. Write cycle
        // not retrieved for this size: the family's 5 ms.
        {"24xx01", 128, 1, 0x00, 8, 8, 5000},
        // 24LC02B and AT24HC02C: 8-byte page, 5 ms; ST M24C02 up to 16.
        {"24xx02", 256, 1, 0x00, 8, 8, 5000},
        // DS21930 and ST M24C04 (1010 E2 E1 A8): A8 in the device address,
        // 16-byte page. Write cycle not retrieved: the family's 5 ms.
        {"24xx04", 512, 1, 0x01, 16, 16, 5000},
        // ST M24C08 (1010 E2 A9 A8), 16-byte page. Write cycle not
        // retrieved: the family's 5 ms.
        {"24xx08", 1024, 1, 0x03, 16, 16, 5000},
        // 24LC16B DS21703 (A10 A9 A8, 16-byte page); AT24C16C 5 ms, ST 4 ms.
        {"24xx16", 2048, 1, 0x07, 16, 16, 5000},
        // 24LC32A 32-byte page, 5 ms; the older 24AA32/24C32 8-byte page;
        // ST M24C32 10 ms at 1.6 V.
        {"24xx32", 4096, 2, 0x00, 8, 8, 10000},
        // 24LC64 32-byte page. Write cycle not retrieved: the family's 5 ms.
        {"24xx64", 8192, 2, 0x00, 32, 32, 5000},
        // DS21073K: 8-byte pages through a 64-byte cache, 5 ms per page.
        {"24xx65", 8192, 2, 0x00, 8, 64, 5000},
        // 24LC128 64-byte page. Write cycle not retrieved: the family's 5 ms.
        {"24xx128", 16384, 2, 0x00, 64, 64, 5000},
        // 24LC256, AT24C256, FM24C256 64-byte page (ST M24256-B 128);
        // 5 ms, FM24C256 6 ms.
        {"24xx256", 32768, 2, 0x00, 64, 64, 6000},
        // 24LC512, 24FC512 128-byte page. Write cycle not retrieved: the
        // family's 5 ms.
        {"24xx512", 65536, 2, 0x00, 128, 128, 5000},
        // DS21941 (1010 B0 A1 A0), 128-byte page; 3 ms typical, maximum not
        // retrieved: the family's 5 ms.
        {"24xx1025", 131072, 2, 0x04, 128, 128, 5000},
        // DS20002270 (1010 A2 A1 B0), 128-byte page; 3 ms typical, maximum
        // not retrieved: the family's 5 ms.
        {"24xx1026", 131072, 2, 0x01, 128, 128, 5000},
        // 24AA02E48 8-byte page, no pins; 24AA025E48 16-byte page; 5 ms.
        {"24xx02E48", 256, 1, 0x00, 8, 8, 5000},
        // AT24MAC402/602: 16-byte page, 5 ms.
        {"AT24MAC402", 256, 1, 0x00, 16, 16, 5000},
        // 34AA02, M34C02, AT34C02: 16-byte page; cycle not retrieved for all: 10 ms.
        {"34xx02", 256, 1, 0x00, 16, 16, 10000},
        // ST M24M01 DocID12943 (1010 E2 E1 A16), 256-byte page, 5 ms.
        {"M24M01", 131072, 2, 0x01, 256, 256, 5000},
        // ST M24M02-DR DocID18204 (1010 E2 A17 A16), 256-byte page, 10 ms.
        {"M24M02", 262144, 2, 0x03, 256, 256, 10000},
    };
    std::set<std::string> Checked;
    for (const auto &D : Datasheets) {
        SCOPED_TRACE(D.Row);
        const TChipRow *Row = FindChip(D.Row);
        ASSERT_NE(Row, nullptr);
        EXPECT_STREQ(Row->Name, D.Row);
        EXPECT_EQ(Row->SizeBytes, D.Size);
        EXPECT_EQ(Row->AddressBytes, D.AddressBytes);
        EXPECT_EQ(Row->BlockBits, D.BlockBits);
        EXPECT_EQ(Row->PageBytes, D.Page);
        EXPECT_EQ(Row->WriteBytes, D.Cache);
        EXPECT_GE(Row->WriteCycleUs, D.CycleUs);
        Checked.insert(D.Row);
    }
    for (const TChipRow &Row : ChipTable())
        EXPECT_EQ(Checked.count(Row.Name), 1u) << Row.Name << " has no datasheet figures here";
}

// An unknown name suggests the names nearest to it, one per row; a pattern
// finds rows by any name they are sold under.
TEST(ChipTable, NearestNamesAndPatterns)
{
    EXPECT_EQ(NearestChipNames("24C1024"), (std::vector<std::string>{"24C1025", "24C1026", "AT24C1024"}));
    EXPECT_EQ(NearestChipNames("24AA02E4").front(), "24AA02E48");
    EXPECT_EQ(NearestChipNames("34C04").front(), "34C02");
    EXPECT_TRUE(NearestChipNames("25LC1024-I/SM").empty() || FindChip(NearestChipNames("25LC1024").front()));
    EXPECT_TRUE(NearestChipNames("hello").empty());
    EXPECT_TRUE(NearestChipNames("").empty());

    const struct {
        const char *Pattern;
        std::vector<std::string> Rows;
    } Cases[] = {
        {"24c02", {"24xx02"}},
        {"e48", {"24xx02E48"}},
        {"AT24MAC*", {"AT24MAC402"}},
        {"*1024*", {"M24M01"}},
        {"34", {"34xx02"}},
        {"m24m0?", {"M24M01", "M24M02"}},
        {"nothing", {}},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Pattern);
        std::vector<std::string> Rows;
        for (const TChipRow &Row : ChipTable())
            if (ChipMatches(Row, C.Pattern))
                Rows.push_back(Row.Name);
        EXPECT_EQ(Rows, C.Rows);
    }
}

// Rows that reading cannot tell apart name the plain row of their size, so
// that detect has one answer for a 2 Kbit chip.
TEST(ChipTable, RowsDetectCannotTellApartReadAsThePlainRow)
{
    for (const TChipRow &Row : ChipTable()) {
        if (Row.Detectable)
            continue;
        SCOPED_TRACE(Row.Name);
        const TChipRow *Plain = FindChip("24xx02");
        EXPECT_EQ(Row.SizeBytes, Plain->SizeBytes);
        EXPECT_EQ(Row.AddressBytes, Plain->AddressBytes);
        EXPECT_EQ(Row.BlockBits, Plain->BlockBits);
        EXPECT_NE(Row.Note, nullptr);
    }
}

TEST(ChipTable, DeviceAddressPerBlockAndBank)
{
    const struct {
        const char *Chip;
        uint8_t Select;
        uint32_t Addr;
        uint8_t Device;
    } Cases[] = {
        {"24xx16", 0x50, 0x000, 0x50}, {"24xx16", 0x50, 0x1FF, 0x51}, {"24xx16", 0x50, 0x7FF, 0x57},
        {"24xx04", 0x50, 0x0FF, 0x50}, {"24xx04", 0x50, 0x100, 0x51}, {"24xx04", 0x54, 0x100, 0x55},
        {"24xx08", 0x54, 0x3FF, 0x57},
        {"24xx65", 0x53, 0x1FFF, 0x53},
        {"24xx1025", 0x50, 0xFFFF, 0x50}, {"24xx1025", 0x50, 0x10000, 0x54}, {"24xx1025", 0x53, 0x1FFFF, 0x57},
        {"24xx1026", 0x56, 0x10000, 0x57},
        {"M24M01", 0x52, 0x1ABCD, 0x53},
        {"M24M02", 0x50, 0x20000, 0x52}, {"M24M02", 0x50, 0x3FFFF, 0x53}, {"M24M02", 0x54, 0x10000, 0x55},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(std::string(C.Chip) + " " + std::to_string(C.Addr));
        EXPECT_EQ(DeviceAddress(*FindChip(C.Chip), C.Select, C.Addr), C.Device);
    }
    uint8_t Word[2];
    ASSERT_EQ(WordAddress(*FindChip("24xx1025"), 0x1ABCD, Word), 2u);
    EXPECT_EQ(Word[0], 0xAB);
    EXPECT_EQ(Word[1], 0xCD);
    ASSERT_EQ(WordAddress(*FindChip("24xx16"), 0x7A5, Word), 1u);
    EXPECT_EQ(Word[0], 0xA5);
}

TEST(ChipTable, SelectAddressesAndTheAddressesAChipOccupies)
{
    const struct {
        const char *Chip;
        unsigned Select;
        const char *ProblemHas;       // "" when the address can be used
        std::vector<uint8_t> Used;
    } Cases[] = {
        {"24xx65", 0x53, "", {0x53}},
        {"24xx16", 0x50, "", {0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57}},
        {"24xx16", 0x52, "as address bits", {}},
        {"24xx1025", 0x54, "as address bits", {}},
        {"24xx1025", 0x53, "", {0x53, 0x57}},
        {"M24M02", 0x54, "", {0x54, 0x55, 0x56, 0x57}},
        {"M24M02", 0x51, "as address bits", {}},
        {"24xx00", 0x50, "", {0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57}},
        {"24xx65", 0x48, "not a 24xx device address", {}},
        {"24xx65", 0x58, "not a 24xx device address", {}},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(std::string(C.Chip) + " " + std::to_string(C.Select));
        const TChipRow &Row = *FindChip(C.Chip);
        const std::string Problem = SelectAddressProblem(Row, C.Select);
        if (!*C.ProblemHas) {
            EXPECT_EQ(Problem, "");
            uint8_t Out[8];
            const size_t N = DeviceAddressesUsed(Row, uint8_t(C.Select), Out);
            EXPECT_EQ(std::vector<uint8_t>(Out, Out + N), C.Used);
        } else {
            EXPECT_NE(Problem.find(C.ProblemHas), std::string::npos) << Problem;
        }
    }
}

TEST(ChipTable, SpiNamesUsersTypeNameTheSameRow)
{
    const struct {
        const char *Typed;
        const char *Row;  // nullptr: not a chip we know
    } Cases[] = {
        {"25LC010A", "25xx010"},  {"25AA020A", "25xx020"},  {"AT25010B", "25xx010"}, {"M95040", "25xx040"},
        {"25LC040A", "25xx040"},  {"AT25080B", "25xx080"},  {"25LC160B", "25xx160"}, {"M95320-W", "25xx320"},
        {"25LC640", "25xx640"},   {"AT25640B-SSHL", "25xx640"}, {"CAT25640", "25xx640"}, {"BR25G640", "25xx640"},
        {"m95128", "25xx128"},    {"AT25256B", "25xx256"},  {"25AA512", "25xx512"},  {"M95512-R", "25xx512"},
        {"25LC1024", "25xx1024"}, {"M95M01", "M95M01"},     {"AT25M01", "M95M01"},   {"M95M02-DR", "M95M02"},
        {"AT25M02", "M95M02"},    {"25xx040", "25xx040"},
        {"25LC02", nullptr},      {"M95041", nullptr},      {"25LC640X1", nullptr},  {"M95", nullptr},
        {"25", nullptr},          {"XY25640", nullptr},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Typed);
        const TChipRow *Row = FindChip(C.Typed);
        if (!C.Row) {
            EXPECT_EQ(Row, nullptr);
            continue;
        }
        ASSERT_NE(Row, nullptr);
        EXPECT_STREQ(Row->Name, C.Row);
        EXPECT_EQ(Row->Bus, TBus::Spi);
    }
}

// Callers that iterate the table for one bus see only that bus's rows; the
// two spans make up the whole table.
TEST(ChipTable, EachBusHasItsOwnRows)
{
    const auto I2C = ChipTable(TBus::I2C), Spi = ChipTable(TBus::Spi), Mw = ChipTable(TBus::Microwire),
               All = AllChips();
    EXPECT_EQ(ChipTable().data(), I2C.data());
    EXPECT_EQ(ChipTable().size(), I2C.size());
    EXPECT_EQ(I2C.size() + Spi.size() + Mw.size(), All.size());
    // In that order: I2C, SPI, Microwire.
    EXPECT_EQ(Spi.data(), All.data() + I2C.size());
    EXPECT_EQ(Mw.data(), Spi.data() + Spi.size());
    EXPECT_EQ(Mw.size(), 15u);
    for (const TChipRow &Row : Mw)
        EXPECT_EQ(Row.Bus, TBus::Microwire) << Row.Name;
    EXPECT_EQ(ChipNames(TBus::Spi).find("93xx"), std::string::npos);
    for (const TChipRow &Row : I2C)
        EXPECT_EQ(Row.Bus, TBus::I2C) << Row.Name;
    for (const TChipRow &Row : Spi)
        EXPECT_EQ(Row.Bus, TBus::Spi) << Row.Name;
    EXPECT_EQ(ChipNames().find("25xx"), std::string::npos);
    EXPECT_EQ(ChipNames(TBus::Spi).rfind("25xx010", 0), 0u);
    // A 24xx-only caller handed an SPI row is told so, not given an address.
    EXPECT_NE(SelectAddressProblem(*FindChip("25LC640"), 0x50).find("is an SPI EEPROM"), std::string::npos);
    EXPECT_NE(SelectAddressProblem(*FindChip("93LC46B"), 0x50).find("is a Microwire EEPROM"), std::string::npos);
}

// The 25xx figures, written down a second time from the datasheets: the
// smallest page of the makers, the longest write cycle, the address layout.
TEST(ChipTable, SpiFiguresAgreeWithTheDatasheets)
{
    const struct {
        const char *Row;
        uint32_t Size;
        uint8_t AddressBytes;
        uint8_t A8Bit;     // A8 in the instruction
        uint16_t Page;
        uint32_t CycleUs;
        TWpPin Wp;
    } Datasheets[] = {
        // AT25010B-040B: 8-byte page (Microchip 25AA0x0A, ST M950x0: 16), 5 ms.
        {"25xx010", 128, 1, 0, 8, 5000, TWpPin::AllWrites},
        {"25xx020", 256, 1, 0, 8, 5000, TWpPin::AllWrites},
        // 25AA040A DS21204E, AT25040B: A8 in bit 3 of the instruction.
        {"25xx040", 512, 1, 0x08, 8, 5000, TWpPin::AllWrites},
        // 25AA080A/160A 16-byte page (AT25080B/160B, M95080/160: 32).
        {"25xx080", 1024, 2, 0, 16, 5000, TWpPin::StatusWithWpen},
        {"25xx160", 2048, 2, 0, 16, 5000, TWpPin::StatusWithWpen},
        {"25xx320", 4096, 2, 0, 32, 5000, TWpPin::StatusWithWpen},
        {"25xx640", 8192, 2, 0, 32, 5000, TWpPin::StatusWithWpen},
        // AT25128/256 sheet 0872O: 64-byte page.
        {"25xx128", 16384, 2, 0, 64, 5000, TWpPin::StatusWithWpen},
        {"25xx256", 32768, 2, 0, 64, 5000, TWpPin::StatusWithWpen},
        {"25xx512", 65536, 2, 0, 128, 5000, TWpPin::StatusWithWpen},
        // 25LC1024 DS21836D: three address bytes, 256-byte page, 6 ms.
        {"25xx1024", 131072, 3, 0, 256, 6000, TWpPin::StatusWithWpen},
        {"M95M01", 131072, 3, 0, 256, 5000, TWpPin::StatusWithWpen},
        // M95M02-DR: 10 ms.
        {"M95M02", 262144, 3, 0, 256, 10000, TWpPin::StatusWithWpen},
    };
    std::set<std::string> Checked;
    for (const auto &D : Datasheets) {
        SCOPED_TRACE(D.Row);
        const TChipRow *Row = FindChip(D.Row);
        ASSERT_NE(Row, nullptr);
        EXPECT_STREQ(Row->Name, D.Row);
        EXPECT_EQ(FindChip(Row->Name), Row);
        EXPECT_EQ(Row->SizeBytes, D.Size);
        EXPECT_EQ(Row->AddressBytes, D.AddressBytes);
        EXPECT_EQ(Row->InstructionA8Bit, D.A8Bit);
        EXPECT_EQ(Row->PageBytes, D.Page);
        EXPECT_EQ(Row->WriteBytes, D.Page);
        EXPECT_GE(Row->WriteCycleUs, D.CycleUs);
        EXPECT_EQ(Row->WpPin, D.Wp);
        EXPECT_EQ(Row->Protect, TBlockProtect::Quarters);
        EXPECT_EQ(Row->RolloverBytes, Row->SizeBytes);
        // The address bytes and the A8 bit reach every byte, and no more.
        const uint64_t Reach = (1ull << (8 * Row->AddressBytes)) * (Row->InstructionA8Bit ? 2 : 1);
        EXPECT_GE(Reach, Row->SizeBytes);
        EXPECT_LT(Reach / 256, Row->SizeBytes);
        EXPECT_GT(std::string(Row->Source).size(), 10u);
        Checked.insert(D.Row);
    }
    for (const TChipRow &Row : ChipTable(TBus::Spi))
        EXPECT_EQ(Checked.count(Row.Name), 1u) << Row.Name << " has no datasheet figures here";
}

TEST(ChipTable, SpiCommandBytesAndProtectedBlocks)
{
    const struct {
        const char *Chip;
        uint8_t Instruction;
        uint32_t Addr;
        std::vector<uint8_t> Bytes;
    } Cases[] = {
        {"25xx010", Spi25::Read, 0x7F, {0x03, 0x7F}},
        {"25xx040", Spi25::Read, 0x0A5, {0x03, 0xA5}},
        {"25xx040", Spi25::Read, 0x1A5, {0x0B, 0xA5}},
        {"25xx040", Spi25::Write, 0x1F0, {0x0A, 0xF0}},
        {"25xx640", Spi25::Write, 0x1234, {0x02, 0x12, 0x34}},
        {"25xx1024", Spi25::Read, 0x1ABCD, {0x03, 0x01, 0xAB, 0xCD}},
        {"M95M02", Spi25::Write, 0x3FF00, {0x02, 0x03, 0xFF, 0x00}},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(std::string(C.Chip) + " " + std::to_string(C.Addr));
        uint8_t Out[4];
        const size_t N = SpiCommand(*FindChip(C.Chip), C.Instruction, C.Addr, Out);
        EXPECT_EQ(std::vector<uint8_t>(Out, Out + N), C.Bytes);
    }
    const TChipRow &Row = *FindChip("25xx640");
    EXPECT_TRUE(ProtectedRange(Row, 0).Empty());
    EXPECT_EQ(ProtectedRange(Row, 1).First, 6144u);
    EXPECT_EQ(ProtectedRange(Row, 2).First, 4096u);
    EXPECT_EQ(ProtectedRange(Row, 3).First, 0u);
    EXPECT_EQ(ProtectedRange(Row, 3).End, 8192u);
    EXPECT_TRUE(ProtectedRange(*FindChip("24xx02"), 3).Empty());
}

TEST(ChipTable, MicrowireNamesUsersTypeNameTheSameRow)
{
    const struct {
        const char *Typed;
        const char *Row;  // nullptr: not a chip we know
    } Cases[] = {
        {"93LC46B", "93xx46B"},   {"93AA46A", "93xx46A"},   {"93C46C", "93xx46C"},    {"93C46", "93xx46C"},
        {"93AA66C", "93xx66C"},   {"93aa66c-i/p", "93xx66C"}, {"93LC56BX", "93xx56B"}, {"AT93C56", "93xx56C"},
        {"AT93C46D", "93xx46C"},  {"AT93C46A", "93xx46B"},  {"M93C66", "93xx66C"},    {"M93C66-W", "93xx66C"},
        {"CAT93C46", "93xx46C"},  {"FM93C56", "93xx56B"},   {"NM93C46", "93xx46B"},   {"BR93L46", "93xx46B"},
        {"93LC76C", "93xx76C"},   {"93C86A", "93xx86A"},    {"93xx86B", "93xx86B"},   {"93LC66", "93xx66C"},
        {"93C36", nullptr},       {"93C466", nullptr},      {"93LC46Z9", nullptr},    {"93", nullptr},
        {"9346", nullptr},        {"XY93C46", nullptr},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Typed);
        const TChipRow *Row = FindChip(C.Typed);
        if (!C.Row) {
            EXPECT_EQ(Row, nullptr);
            continue;
        }
        ASSERT_NE(Row, nullptr);
        EXPECT_STREQ(Row->Name, C.Row);
        EXPECT_EQ(Row->Bus, TBus::Microwire);
    }
    for (const TChipRow &Row : ChipTable(TBus::Microwire))
        for (const std::string &Form : ChipNameForms(Row))
            EXPECT_EQ(FindChip(Form), &Row) << Form;
}

// The 93xx figures, written down a second time from the datasheets
// (Microchip 93AA46/56/66/76/86 A/B/C, AT93C46D/56B/66B/86A, ST M93Cx6):
// the size, the word width, the address bits of each organisation (the
// 93xx56 and 93xx76 with their undecoded top bit), the longest write cycle
// of the makers and the supply every part of the row takes.
TEST(ChipTable, MicrowireFiguresAgreeWithTheDatasheets)
{
    const struct {
        const char *Row;
        uint32_t Size;
        uint8_t WordBits;  // 0: the ORG pin
        uint8_t Bits8, Bits16;
        uint32_t CycleUs;
    } Datasheets[] = {
        {"93xx46A", 128, 8, 7, 6, 6000},    {"93xx46B", 128, 16, 7, 6, 6000},   {"93xx46C", 128, 0, 7, 6, 6000},
        {"93xx56A", 256, 8, 9, 8, 6000},    {"93xx56B", 256, 16, 9, 8, 6000},   {"93xx56C", 256, 0, 9, 8, 6000},
        {"93xx66A", 512, 8, 9, 8, 6000},    {"93xx66B", 512, 16, 9, 8, 6000},   {"93xx66C", 512, 0, 9, 8, 6000},
        {"93xx76A", 1024, 8, 11, 10, 5000}, {"93xx76B", 1024, 16, 11, 10, 5000}, {"93xx76C", 1024, 0, 11, 10, 5000},
        {"93xx86A", 2048, 8, 11, 10, 5000}, {"93xx86B", 2048, 16, 11, 10, 5000}, {"93xx86C", 2048, 0, 11, 10, 5000},
    };
    std::set<std::string> Checked;
    for (const auto &D : Datasheets) {
        SCOPED_TRACE(D.Row);
        const TChipRow *Row = FindChip(D.Row);
        ASSERT_NE(Row, nullptr);
        EXPECT_STREQ(Row->Name, D.Row);
        EXPECT_EQ(Row->Bus, TBus::Microwire);
        EXPECT_EQ(Row->SizeBytes, D.Size);
        EXPECT_EQ(Row->WordBits, D.WordBits);
        EXPECT_EQ(Row->AddressBits8, D.Bits8);
        EXPECT_EQ(Row->AddressBits16, D.Bits16);
        EXPECT_GE(Row->WriteCycleUs, D.CycleUs);
        // The 93C parts take 4.5 V to 5.5 V, the lowest of the family.
        EXPECT_EQ(Row->SupplyMinMv, 4500);
        EXPECT_EQ(Row->SupplyMaxMv, 5500);
        EXPECT_NE(Row->Note, nullptr);
        // The address reaches every word and at most one bit more.
        const unsigned Words8 = D.Size, Words16 = D.Size / 2;
        EXPECT_GE(1u << D.Bits8, Words8);
        EXPECT_LE(1u << D.Bits8, 2 * Words8);
        EXPECT_GE(1u << D.Bits16, Words16);
        EXPECT_LE(1u << D.Bits16, 2 * Words16);
        // One WRITE takes one word.
        if (D.WordBits) {
            EXPECT_EQ(Row->PageBytes, D.WordBits / 8);
        }
        Checked.insert(D.Row);
    }
    for (const TChipRow &Row : ChipTable(TBus::Microwire))
        EXPECT_EQ(Checked.count(Row.Name), 1u) << Row.Name << " has no datasheet figures here";
}

// A C part (the ORG pin) has no organisation of its own: the user's choice
// gives the A or B row of its size.
TEST(ChipTable, MicrowireOrganisationAndCommandBits)
{
    const TChipRow &C66 = *FindChip("93C66");
    EXPECT_EQ(MicrowireOrganised(C66, 8), FindChip("93xx66A"));
    EXPECT_EQ(MicrowireOrganised(C66, 16), FindChip("93xx66B"));
    EXPECT_EQ(MicrowireOrganised(C66, 12), nullptr);
    EXPECT_EQ(MicrowireOrganised(*FindChip("93LC46B"), 16), FindChip("93LC46B"));
    EXPECT_EQ(MicrowireOrganised(*FindChip("93LC46B"), 8), nullptr);
    EXPECT_EQ(MicrowireOrganised(*FindChip("25LC640"), 8), nullptr);
    EXPECT_EQ(MicrowireAddressBits(C66), 0u);
    EXPECT_EQ(MicrowireAddressBits(*FindChip("93xx56A")), 9u);

    // AT93C56B table 5-1 and Microchip DS21749: 1, the opcode, the address.
    const struct {
        const char *Chip;
        uint8_t Opcode;
        uint32_t Addr;
        unsigned Bits;
        uint32_t Command;
    } Cases[] = {
        {"93xx46A", Mw93::Read, 0x55, 10, 0b1'10'1010101},
        {"93xx46B", Mw93::Write, 0x3F, 9, 0b1'01'111111},
        {"93xx46B", Mw93::Special, Mw93::Ewen, 9, 0b1'00'110000},
        {"93xx46A", Mw93::Special, Mw93::Ewds, 10, 0b1'00'0000000},
        {"93xx66B", Mw93::Special, Mw93::Eral, 11, 0b1'00'10000000},
        {"93xx86A", Mw93::Special, Mw93::Wral, 14, 0b1'00'01000000000},
        {"93xx86B", Mw93::Erase, 0x3FF, 13, 0b1'11'1111111111},
        {"93xx56B", Mw93::Read, 0x7F, 11, 0b1'10'01111111},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(std::string(C.Chip) + " " + std::to_string(C.Addr));
        uint32_t Out = 0;
        EXPECT_EQ(MicrowireCommand(*FindChip(C.Chip), C.Opcode, C.Addr, Out), C.Bits);
        EXPECT_EQ(Out, C.Command);
    }
}

TEST(ChipTable, WriteTimeoutHasMarginAndAt24sFloor)
{
    EXPECT_EQ(WriteTimeoutUs(*FindChip("24xx02")), 25000u);
    EXPECT_EQ(WriteTimeoutUs(*FindChip("24xx65"), 8), 80000u);
    EXPECT_EQ(WriteTimeoutUs(*FindChip("M24M02")), 25000u);
    EXPECT_EQ(WriteTimeoutUs(*FindChip("M24M02"), 2), 40000u);
}

} // namespace
