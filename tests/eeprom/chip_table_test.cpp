// The chip table: names users type, and the device-address layout of every
// row (block bits, bank bits, chip-select pins).
#include <gtest/gtest.h>

#include <set>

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
        {"24C03", nullptr},      {"25LC040", nullptr},    {"24", nullptr},        {"", nullptr},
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
    EXPECT_EQ(Names.size(), 16u);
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

TEST(ChipTable, WriteTimeoutHasMarginAndAt24sFloor)
{
    EXPECT_EQ(WriteTimeoutUs(*FindChip("24xx02")), 25000u);
    EXPECT_EQ(WriteTimeoutUs(*FindChip("24xx65"), 8), 80000u);
    EXPECT_EQ(WriteTimeoutUs(*FindChip("M24M02")), 25000u);
    EXPECT_EQ(WriteTimeoutUs(*FindChip("M24M02"), 2), 40000u);
}

} // namespace
