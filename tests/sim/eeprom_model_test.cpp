// The EEPROM model alone, driven by bus events the way a message-level
// adapter drives it: what every row answers, where its bytes go, and the
// hazards (page wrap, write cycle, rollover, abandoned writes, WP).
#include <gtest/gtest.h>

#include <vector>

#include "sim/eeprom_model.h"
#include "support/chip_rows.h"
#include "support/sim_bus.h"

namespace {

// Transfers as events, with time standing still unless told.
struct TEvents {
    TSimEeprom &Chip;
    uint64_t NowUs = 0;

    bool Write(uint8_t Device, const std::vector<uint8_t> &Bytes, bool Stop = true)
    {
        Chip.Start(NowUs);
        if (!Chip.Address(Device, false, NowUs))
            return false;
        for (uint8_t B : Bytes)
            if (!Chip.WriteByte(B, NowUs))
                return false;
        if (Stop)
            Chip.Stop(NowUs);
        return true;
    }
    // A random read: the word address, a repeated start, Count bytes.
    std::vector<uint8_t> Read(uint8_t Device, const std::vector<uint8_t> &Word, size_t Count)
    {
        std::vector<uint8_t> Out;
        if (!Write(Device, Word, false))
            return Out;
        Chip.Start(NowUs);
        if (!Chip.Address(Device, true, NowUs))
            return Out;
        for (size_t i = 0; i < Count; ++i) {
            Out.push_back(Chip.ReadByte(NowUs));
            Chip.MasterAck(i + 1 < Count, NowUs);
        }
        Chip.Stop(NowUs);
        return Out;
    }
};

std::vector<uint8_t> Word(const TChipRow &Row, uint32_t Addr)
{
    uint8_t W[2];
    return std::vector<uint8_t>(W, W + WordAddress(Row, Addr, W));
}

class ModelEveryRow : public ::testing::TestWithParam<const TChipRow *> {};

TEST_P(ModelEveryRow, AnswersExactlyTheAddressesItsRowAndStrapGive)
{
    const TChipRow &Row = *GetParam();
    for (unsigned Select = 0x50; Select <= 0x57; ++Select) {
        if (!SelectAddressProblem(Row, Select).empty())
            continue;
        TSimEeprom Chip(Row, uint8_t(Select));
        uint8_t Used[8];
        const size_t N = DeviceAddressesUsed(Row, uint8_t(Select), Used);
        for (unsigned Device = 0x48; Device < 0x60; ++Device) {
            const bool Expected = std::find(Used, Used + N, Device) != Used + N;
            Chip.Start(0);
            EXPECT_EQ(Chip.Address(uint8_t(Device), false, 0), Expected) << std::hex << Select << " " << Device;
            Chip.Stop(0);
        }
    }
}

TEST_P(ModelEveryRow, APageWriteWrapsInsideItsPageAndIsCounted)
{
    const TChipRow &Row = *GetParam();
    TSimEeprom Chip(Row);
    TEvents E{Chip};
    const uint32_t Page = Row.SizeBytes / 2;  // a page boundary on every row
    std::vector<uint8_t> Bytes = Word(Row, Page);
    const std::vector<uint8_t> Data = Pattern(Row.WriteBytes + 1, 3);
    Bytes.insert(Bytes.end(), Data.begin(), Data.end());
    ASSERT_TRUE(E.Write(DeviceAddress(Row, 0x50, Page), Bytes));
    EXPECT_EQ(Chip.PageWraps, 1u);
    // The byte after the last one the latch holds went round to the start.
    EXPECT_EQ(Chip.Memory[Page], Data.back());
    if (Row.WriteBytes > 1) {
        EXPECT_EQ(Chip.Memory[Page + 1], Data[1]);
    }
    if (Page + Row.WriteBytes < Row.SizeBytes) {
        EXPECT_EQ(Chip.Memory[Page + Row.WriteBytes], 0xFF);
    }
    EXPECT_EQ(Chip.WriteCycles, 1u);
}

TEST_P(ModelEveryRow, WriteCycleOfEachPageWrittenAndNoAcknowledgeMeanwhile)
{
    const TChipRow &Row = *GetParam();
    TSimEeprom Chip(Row);
    TEvents E{Chip};
    std::vector<uint8_t> Bytes = Word(Row, 0);
    const std::vector<uint8_t> Data = Pattern(Row.WriteBytes, 4);
    Bytes.insert(Bytes.end(), Data.begin(), Data.end());
    ASSERT_TRUE(E.Write(0x50, Bytes));
    const uint64_t Busy = uint64_t(Row.WriteCycleUs) * (Row.WriteBytes / Row.PageBytes);
    E.NowUs = Busy - 1;
    EXPECT_FALSE(E.Write(0x50, {}));
    E.NowUs = Busy;
    EXPECT_TRUE(E.Write(0x50, {}));
    EXPECT_EQ(E.Read(0x50, Word(Row, 0), Data.size()), Data);
}

TEST_P(ModelEveryRow, SequentialReadRollsOverWhereItsRowSays)
{
    const TChipRow &Row = *GetParam();
    TSimEeprom Chip(Row);
    Chip.Memory = Pattern(Row.SizeBytes, 2);
    TEvents E{Chip};
    const uint32_t Last = Row.SizeBytes - 1;  // the last byte of the last rollover block
    const std::vector<uint8_t> Got = E.Read(DeviceAddress(Row, 0x50, Last), Word(Row, Last), 2);
    ASSERT_EQ(Got.size(), 2u);
    EXPECT_EQ(Got[0], Chip.Memory[Last]);
    EXPECT_EQ(Got[1], Chip.Memory[Row.SizeBytes - Row.RolloverBytes]);
}

INSTANTIATE_TEST_SUITE_P(ChipTable, ModelEveryRow, ::testing::ValuesIn(EveryRow()), RowName);

TEST(Model, BlockBitsOfTheDeviceAddressAreTheHighAddressBits)
{
    const struct {
        const char *Chip;
        uint8_t Device;
        std::vector<uint8_t> Word;
        uint32_t Addr;
    } Cases[] = {
        {"24xx16", 0x55, {0x10}, 0x510},
        {"24xx04", 0x53, {0xFF}, 0x1FF},  // A2 A1 ignored, block bit 1
        {"24xx1025", 0x54, {0x12, 0x34}, 0x11234},
        {"24xx1026", 0x51, {0x12, 0x34}, 0x11234},
        {"M24M02", 0x53, {0xFF, 0xFF}, 0x3FFFF},
        {"24xx32", 0x50, {0xF0, 0x01}, 0x0001},  // address bits above the size are not decoded
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Chip);
        TSimEeprom Chip(*FindChip(C.Chip));
        TEvents E{Chip};
        std::vector<uint8_t> Bytes = C.Word;
        Bytes.push_back(0x6D);
        ASSERT_TRUE(E.Write(C.Device, Bytes));
        EXPECT_EQ(Chip.Memory[C.Addr], 0x6D);
        EXPECT_EQ(std::count(Chip.Memory.begin(), Chip.Memory.end(), 0xFF), long(Chip.Memory.size() - 1));
    }
}

TEST(Model, OnlyAStopCommitsAWrite)
{
    TSimEeprom Chip(*FindChip("24xx02"));
    TEvents E{Chip};
    ASSERT_TRUE(E.Write(0x50, {0x10, 0x77}, false));
    Chip.Start(0);  // a repeated start abandons it
    Chip.Stop(0);
    EXPECT_EQ(Chip.Memory[0x10], 0xFF);
    EXPECT_EQ(Chip.WriteCycles, 0u);
    ASSERT_TRUE(E.Write(0x50, {0x10}));  // a word address alone writes nothing either
    EXPECT_EQ(Chip.WriteCycles, 0u);
    EXPECT_TRUE(E.Write(0x50, {}));
}

// An FRAM stores each data byte at its acknowledge: a repeated start after
// the bytes keeps them, the counter runs on past page ends, and there is
// no write cycle to wait for.
TEST(Model, AnFramStoresEachByteAtItsAcknowledge)
{
    const struct {
        const char *Row;
        uint8_t Device;
        std::vector<uint8_t> Bytes;  // the word address, then data
        uint32_t Addr;               // where the data goes
    } Cases[] = {
        {"24xx02", 0x50, {0x0E, 0x11, 0x22, 0x33}, 0x0E},
        {"24xx16", 0x53, {0xFF, 0x11, 0x22, 0x33}, 0x3FF},
        {"24xx64", 0x50, {0x01, 0xFE, 0x11, 0x22, 0x33}, 0x1FE},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Row);
        TSimEeprom Chip(*FindChip(C.Row));
        Chip.StoresAtAck = true;
        TEvents E{Chip};
        ASSERT_TRUE(E.Write(C.Device, C.Bytes, false));
        Chip.Start(0);  // a repeated start, which an EEPROM's latch would not survive
        Chip.Stop(0);
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(Chip.Memory[C.Addr + i], 0x11 * (i + 1)) << i;
        EXPECT_EQ(std::count(Chip.Memory.begin(), Chip.Memory.end(), 0xFF), long(Chip.Memory.size() - 3));
        EXPECT_EQ(Chip.WriteCycles, 1u);
        EXPECT_EQ(Chip.PageWraps, 0u);
        EXPECT_TRUE(E.Write(C.Device, {}));  // no write cycle
    }
}

TEST(Model, WriteProtectEitherIgnoresOrRefusesTheData)
{
    TSimEeprom Ignoring(*FindChip("24xx256"));
    Ignoring.WriteProtect = TSimEeprom::TWriteProtect::IgnoresData;
    TEvents E{Ignoring};
    EXPECT_TRUE(E.Write(0x50, {0x00, 0x10, 0x01, 0x02}));
    EXPECT_EQ(Ignoring.Memory[0x10], 0xFF);
    EXPECT_TRUE(E.Write(0x50, {}));  // ready at once: no write cycle

    TSimEeprom Refusing(*FindChip("24xx256"));
    Refusing.WriteProtect = TSimEeprom::TWriteProtect::RefusesData;
    Refusing.Start(0);
    ASSERT_TRUE(Refusing.Address(0x50, false, 0));
    EXPECT_TRUE(Refusing.WriteByte(0x00, 0));
    EXPECT_TRUE(Refusing.WriteByte(0x10, 0));
    EXPECT_FALSE(Refusing.WriteByte(0x01, 0));
    Refusing.Stop(0);
    EXPECT_EQ(Refusing.Memory[0x10], 0xFF);
}

TEST(Model, ACurrentAddressReadGoesOnFromTheCounter)
{
    TSimEeprom Chip(*FindChip("24xx65"));
    Chip.Memory = Pattern(8192, 1);
    TEvents E{Chip};
    EXPECT_EQ(E.Read(0x50, {0x01, 0x00}, 2).size(), 2u);
    Chip.Start(0);
    ASSERT_TRUE(Chip.Address(0x50, true, 0));
    EXPECT_EQ(Chip.ReadByte(0), Chip.Memory[0x102]);
    Chip.Stop(0);
}

TEST(Model, ARemovedChipAnswersNothing)
{
    TSimEeprom Chip(*FindChip("24xx65"));
    Chip.Remove();
    TEvents E{Chip};
    EXPECT_FALSE(E.Write(0x50, {}));
    EXPECT_FALSE(Chip.Present());
}

} // namespace
