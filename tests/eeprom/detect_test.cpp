// Detecting chips without writing: on every row of the chip table, which
// addresses answer, which rows fit and how sure that is, and that the probe
// never gives a chip anything it could store.
#include <gtest/gtest.h>

#include <algorithm>

#include "eeprom/detect.h"
#include "sim/sim_i2cdev.h"
#include "support/chip_rows.h"
#include "support/eeprom_checks.h"
#include "support/pass_through_master.h"
#include "support/sim_bus.h"

namespace {

using Events = std::vector<std::string>;

// A write transfer whose last byte before its stop is not its address byte:
// the stop would make the chip store what followed the address.
bool StopAfterAWrittenByte(const Events &E)
{
    size_t Start = 0;
    for (size_t i = 0; i < E.size(); ++i) {
        if (E[i] == "S")
            Start = i;
        if (E[i] != "P" || i < Start + 2)
            continue;
        const unsigned Address = std::stoul(E[Start + 1].substr(0, 2), nullptr, 16);
        if ((Address & 1) == 0 && i > Start + 2)
            return true;
    }
    return false;
}

// A byte after a control byte that a part could store: a second byte of a
// write, or a first one followed by a stop or by nothing (an FRAM stores
// even what a repeated start follows, so only a word address's first byte
// is safe, and only with a repeated start after it).
bool AByteThatCouldBeStored(const Events &E)
{
    for (size_t i = 0; i + 1 < E.size(); ++i) {
        if (E[i] != "S")
            continue;
        const unsigned Address = std::stoul(E[i + 1].substr(0, 2), nullptr, 16);
        if (Address & 1)
            continue;  // a read
        size_t Bytes = 0, j = i + 2;
        for (; j < E.size() && E[j] != "S" && E[j] != "P"; ++j)
            ++Bytes;
        if (Bytes > 1 || (Bytes == 1 && (j == E.size() || E[j] != "S")))
            return true;
    }
    return false;
}

class DetectEveryRow : public ::testing::TestWithParam<const TChipRow *> {};

TEST_P(DetectEveryRow, FindsItsRowFromReadsAloneAndStoresNothing)
{
    const TChipRow &Row = *GetParam();
    TSimBitBangBus Bus(Row.Name);
    Bus.Chip().Memory = Scrambled(Row.SizeBytes, 3);
    const std::vector<uint8_t> Before = Bus.Chip().Memory;

    const TDetectResult R = Detect(Bus.Master);
    ASSERT_NO_FATAL_FAILURE(ExpectFoundAlone(R, Row));
    const TDetectedChip &Chip = R.Chips[0];
    // Only the 24xx64 and 24xx65 share a layout that reads can see.
    EXPECT_LE(Chip.Rows.size(), Row.SizeBytes == 8192 && Row.AddressBytes == 2 ? 2u : 1u) << Names(Chip.Rows);

    const Events E = Bus.Decoder.Take();
    EXPECT_FALSE(StopAfterAWrittenByte(E));
    EXPECT_FALSE(AByteThatCouldBeStored(E));
    EXPECT_EQ(Bus.Chip().WriteCycles, 0u);
    EXPECT_EQ(Bus.Chip().Memory, Before);
}

// A short run (the window's look before writing) reads less and so rules
// out fewer rows, but never the chip's own; the devices that answer are
// the same, and nothing is stored.
TEST_P(DetectEveryRow, AShortRunNeverRulesOutTheChipsOwnRow)
{
    const TChipRow &Row = *GetParam();
    TSimBitBangBus Bus(Row.Name);
    Bus.Chip().Memory = Scrambled(Row.SizeBytes, 3);
    const std::vector<uint8_t> Before = Bus.Chip().Memory;
    const uint64_t Start = Bus.Sim.AccessCount();
    const TDetectResult Short = Detect(Bus.Master, 1024);
    const uint64_t ShortCost = Bus.Sim.AccessCount() - Start;
    ASSERT_EQ(Short.Chips.size(), 1u);
    const TDetectedChip &Chip = Short.Chips[0];
    EXPECT_NE(std::find(Chip.Rows.begin(), Chip.Rows.end(), &Row), Chip.Rows.end()) << Names(Chip.Rows);
    EXPECT_EQ(Bus.Chip().Memory, Before);
    EXPECT_EQ(Bus.Chip().WriteCycles, 0u);

    const uint64_t Again = Bus.Sim.AccessCount();
    const TDetectResult Full = Detect(Bus.Master);
    EXPECT_EQ(Full.Answering, Short.Answering);
    EXPECT_LE(ShortCost, Bus.Sim.AccessCount() - Again);
}

// Counts the bytes the transfers read.
class TReadCounter final : public TPassThroughMaster {
public:
    using TPassThroughMaster::TPassThroughMaster;
    TI2CResult Transfer(TI2CMsg *Msgs, size_t Count) override
    {
        for (size_t i = 0; i < Count; ++i)
            if (Msgs[i].Read)
                Bytes += Msgs[i].Len;
        return TPassThroughMaster::Transfer(Msgs, Count);
    }
    uint64_t Bytes = 0;
};

// A chip's contents are read once, however many addresses it answers at:
// the run at an M24M02's 0x50 reads on through 0x51's block and rules out
// the layouts that would end there, so 0x51-0x53 are only sampled. On any
// chip of 8 KiB and more, detect reads at most 1.05 times the chip.
TEST_P(DetectEveryRow, ReadsAChipOfSomeSizeOnceAtMost)
{
    const TChipRow &Row = *GetParam();
    if (Row.SizeBytes < 8192)
        GTEST_SKIP() << "a small chip's samples at every address outweigh it";
    TSimI2CDev Sim(&Row);
    Sim.Chip()->Memory = Scrambled(Row.SizeBytes, 3);
    TReadCounter Counted(Sim.Master());
    const TDetectResult R = Detect(Counted);
    ASSERT_NO_FATAL_FAILURE(ExpectFoundAlone(R, Row));
    EXPECT_LE(Counted.Bytes, Row.SizeBytes + Row.SizeBytes / 20);
}

// Two M24M01 strapped to 0x50 and 0x52 answer where one M24M02 does: the
// run at 0x50 wraps at 128 KiB, so the run at 0x52 is read too, and both
// are found.
TEST(DetectReadingOnce, TwoM24M01AreNotTakenForOneM24M02)
{
    const TChipRow &Row = *FindChip("M24M01");
    TSimI2CDev Sim(&Row);
    Sim.Chip()->Memory = Scrambled(Row.SizeBytes, 3);
    Sim.System().AddChip(Row, 0x52).Memory = Scrambled(Row.SizeBytes, 4);
    const TDetectResult R = Detect(Sim.Master());
    ASSERT_EQ(R.Chips.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Names(R.Chips[i].Rows), "M24M01") << R.Chips[i].Why;
        EXPECT_NE(R.Chips[i].Confidence, TDetectedChip::Unsure) << R.Chips[i].Why;
    }
    EXPECT_EQ(R.Chips[1].Select, 0x52);
}

// FRAM parts in the 24xx footprint, with one address byte (and block bits)
// or two: found by the reads as their EEPROM twins are, and not a byte of
// theirs changed, though they store every data byte they acknowledge.
TEST(DetectFram, FindsTheLayoutAndStoresNothing)
{
    for (const char *Name : {"24xx04", "24xx16", "24xx02", "24xx64", "24xx256"}) {
        SCOPED_TRACE(Name);
        const TChipRow &Row = *FindChip(Name);
        TSimBitBangBus Bus(Name);
        Bus.Chip().StoresAtAck = true;
        Bus.Chip().Memory = Scrambled(Row.SizeBytes, 6);
        const std::vector<uint8_t> Before = Bus.Chip().Memory;
        const TDetectResult R = Detect(Bus.Master);
        EXPECT_EQ(Bus.Chip().Memory, Before);
        EXPECT_EQ(Bus.Chip().WriteCycles, 0u);
        ASSERT_NO_FATAL_FAILURE(ExpectFoundAlone(R, Row));
    }
}

INSTANTIATE_TEST_SUITE_P(ChipTable, DetectEveryRow, ::testing::ValuesIn(EveryRow()), RowName);

struct Detecting : ::testing::Test {
    TSimBitBangBus Bus{nullptr};
    TBitBangI2C &Master = Bus.Master;
};

TEST_F(Detecting, ABlankChipIsFoundButItsSizeIsUnsure)
{
    Bus.Sim.InsertChip(*FindChip("24xx256"));
    const TDetectResult R = Detect(Master);
    ASSERT_EQ(R.Chips.size(), 1u);
    EXPECT_EQ(R.Chips[0].Confidence, TDetectedChip::Unsure);
    EXPECT_NE(R.Chips[0].Why.find("blank"), std::string::npos);
    EXPECT_NE(std::find(R.Chips[0].Rows.begin(), R.Chips[0].Rows.end(), FindChip("24xx256")), R.Chips[0].Rows.end());
    EXPECT_GT(R.Chips[0].Rows.size(), 3u);
}

TEST_F(Detecting, ABlankChipBesideAWrittenOneIsStillUnsure)
{
    Bus.Sim.InsertChip(*FindChip("24xx65"), 0x50).Memory = Scrambled(8192, 1);
    Bus.Sim.AddChip(*FindChip("24xx256"), 0x53);
    const TDetectResult R = Detect(Master);
    ASSERT_EQ(R.Chips.size(), 2u);
    EXPECT_NE(R.Chips[0].Confidence, TDetectedChip::Unsure) << R.Chips[0].Why;
    EXPECT_EQ(R.Chips[1].Devices, std::vector<uint8_t>{0x53});
    EXPECT_EQ(R.Chips[1].Confidence, TDetectedChip::Unsure);
    EXPECT_NE(R.Chips[1].Why.find("blank"), std::string::npos) << R.Chips[1].Why;
}

TEST_F(Detecting, TwoChipsOnOneBusAreTwoFindings)
{
    Bus.Sim.InsertChip(*FindChip("24xx65"), 0x50).Memory = Scrambled(8192, 1);
    Bus.Sim.AddChip(*FindChip("24xx256"), 0x53).Memory = Scrambled(32768, 2);
    const TDetectResult R = Detect(Master);
    ASSERT_EQ(R.Chips.size(), 2u);
    EXPECT_EQ(R.Chips[0].Devices, std::vector<uint8_t>{0x50});
    EXPECT_EQ(Names(R.Chips[0].Rows), "24xx64 24xx65");
    EXPECT_EQ(R.Chips[1].Devices, std::vector<uint8_t>{0x53});
    EXPECT_EQ(R.Chips[1].Select, 0x53);
    EXPECT_EQ(Names(R.Chips[1].Rows), "24xx256");
}

TEST_F(Detecting, OneBankedChipIsPreferredToTwoHalvesButTheAlternativeIsNamed)
{
    Bus.Sim.InsertChip(*FindChip("24xx1025")).Memory = Scrambled(131072, 4);
    const TDetectResult R = Detect(Master);
    ASSERT_EQ(R.Chips.size(), 1u);
    EXPECT_EQ(R.Chips[0].Devices, (std::vector<uint8_t>{0x50, 0x54}));
    EXPECT_EQ(R.Chips[0].Confidence, TDetectedChip::Likely);
    EXPECT_NE(R.Chips[0].Why.find("24xx512 at 0x54"), std::string::npos) << R.Chips[0].Why;
}

TEST_F(Detecting, AOneByteChipWithChipSelectPinsAnswersAtItsStrapOnly)
{
    // ST's M24C02 has E2 E1 E0 pins where Microchip's 24LC02B has none.
    TChipRow WithPins = *FindChip("24xx02");
    WithPins.IgnoredBits = 0;
    Bus.Sim.InsertChip(WithPins, 0x56).Memory = Scrambled(256, 5);
    const TDetectResult R = Detect(Master);
    EXPECT_EQ(R.Answering, std::vector<uint8_t>{0x56});
    ASSERT_EQ(R.Chips.size(), 1u);
    EXPECT_EQ(R.Chips[0].Select, 0x56);
    EXPECT_EQ(Names(R.Chips[0].Rows), "24xx02");
}

TEST_F(Detecting, NothingOnTheBusIsNoAnswerAndNoChip)
{
    const TDetectResult R = Detect(Master);
    EXPECT_TRUE(R.Status.Ok());
    EXPECT_TRUE(R.Answering.empty());
    EXPECT_TRUE(R.Chips.empty());
}

TEST_F(Detecting, SdaHeldLowIsABusError)
{
    Bus.Sim.InsertChip(*FindChip("24xx65"));
    Bus.Sim.HoldSdaLow(true);
    const TDetectResult R = Detect(Master);
    EXPECT_EQ(R.Status.Status, TEepromResult::BusError);
    EXPECT_TRUE(R.Chips.empty());
}

} // namespace
