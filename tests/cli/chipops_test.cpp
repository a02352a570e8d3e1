// Whole-chip writes and reads as the command-line tool does them, on the
// simulated chips, counting what goes over the bus.
#include <gtest/gtest.h>

#include "chipops.h"
#include "support/sim_bus.h"

namespace {

struct WriteCase {
    const char *Chip;
    bool Pages;
};

class ChipOpsTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ChipOpsTest, WriteReadRoundTrip)
{
    const WriteCase C = GetParam();
    TSimBus Bus(C.Chip);
    TChipOps Ops(*FindChipInfo(C.Chip));
    const std::vector<uint8_t> Image = Pattern(Ops.Info.SizeBytes, 21);
    TChipResult R = Ops.Write(Image, C.Pages, nullptr);
    ASSERT_TRUE(R.Ok);
    const uint64_t Expected = C.Pages ? Ops.Info.SizeBytes / Ops.Info.PageBytes : Ops.Info.SizeBytes;
    EXPECT_EQ(R.WriteTransactions, Expected);
    EXPECT_EQ(Bus.Chip().WriteCycles, Expected);
    EXPECT_EQ(Bus.Chip().Memory, Image);
    std::vector<uint8_t> Back;
    ASSERT_TRUE(Ops.Read(Back));
    EXPECT_EQ(Back, Image);
}

TEST_P(ChipOpsTest, ShortImageWritesOnlyItsBytesAndNoPageWraps)
{
    // 13 bytes: pages end in the middle of the image on both chips, and a
    // wrapping page write would overwrite the start of a page.
    const WriteCase C = GetParam();
    TSimBus Bus(C.Chip);
    TChipOps Ops(*FindChipInfo(C.Chip));
    const std::vector<uint8_t> Image = Pattern(13, 4);
    ASSERT_TRUE(Ops.Write(Image, C.Pages, nullptr).Ok);
    for (size_t i = 0; i < 13; ++i)
        EXPECT_EQ(Bus.Chip().Memory[i], Image[i]) << i;
    EXPECT_EQ(Bus.Chip().Memory[13], 0xFF);
    EXPECT_EQ(Bus.Chip().Memory[Ops.Info.SizeBytes - 1], 0xFF);
}

TEST_P(ChipOpsTest, ChangedOnlyWritesTheDifferingUnits)
{
    const WriteCase C = GetParam();
    TSimBus Bus(C.Chip);
    TChipOps Ops(*FindChipInfo(C.Chip));
    std::vector<uint8_t> Image = Pattern(Ops.Info.SizeBytes, 8);
    Bus.Chip().Memory = Image;
    Image[0x101] ^= 0xFF;  // two changes in one page ...
    Image[0x102] ^= 0xFF;
    Image[Image.size() - 1] ^= 0xFF;  // ... and one in the last page
    std::vector<uint8_t> Before;
    ASSERT_TRUE(Ops.Read(Before));
    TChipResult R = Ops.Write(Image, C.Pages, &Before);
    ASSERT_TRUE(R.Ok);
    EXPECT_EQ(R.WriteTransactions, C.Pages ? 2u : 3u);
    EXPECT_EQ(Bus.Chip().WriteCycles, R.WriteTransactions);
    EXPECT_EQ(Bus.Chip().Memory, Image);
}

TEST_P(ChipOpsTest, RemovedChipStopsTheWriteAtItsAddress)
{
    const WriteCase C = GetParam();
    TSimBus Bus(C.Chip);
    TChipOps Ops(*FindChipInfo(C.Chip));
    Bus.Sim.RemoveChipAfter(100000);
    TChipResult R = Ops.Write(Pattern(Ops.Info.SizeBytes, 1), C.Pages, nullptr);
    EXPECT_FALSE(R.Ok);
    const uint64_t Unit = C.Pages ? Ops.Info.PageBytes : 1;
    // The unit the removal interrupted, or the next one.
    EXPECT_GE(R.FailedAddress, Bus.Chip().WriteCycles * Unit);
    EXPECT_LE(R.FailedAddress, (Bus.Chip().WriteCycles + 1) * Unit);
    EXPECT_EQ(R.FailedAddress % Unit, 0u);
    std::vector<uint8_t> Back;
    EXPECT_FALSE(Ops.Read(Back));
}

INSTANTIATE_TEST_SUITE_P(Modes, ChipOpsTest,
                         ::testing::Values(WriteCase{"24LC65", false}, WriteCase{"24LC65", true},
                                           WriteCase{"24LC04", false}, WriteCase{"24LC04", true}),
                         [](const auto &Info) {
                             return std::string(Info.param.Chip) + (Info.param.Pages ? "_page" : "_byte");
                         });

TEST(ChipOps, ControlBytesAndPresence)
{
    TSimBus Bus("24LC04");
    TChipOps Ops(*FindChipInfo("24LC04"));
    EXPECT_EQ(Ops.ControlByte(0x0FF), 0xA0);
    EXPECT_EQ(Ops.ControlByte(0x100), 0xA2);
    EXPECT_TRUE(Ops.Present(0xA2));
    EXPECT_FALSE(Ops.Present(0x50));
    TChipOps Big(*FindChipInfo("24LC65"));
    EXPECT_EQ(Big.ControlByte(0x1FFF), 0xA0);
    EXPECT_EQ(FindChipInfo("24lc65"), nullptr);
}

TEST(ChipOps, ProbeTellsChipsEmptySocketsAndStuckLines)
{
    const struct {
        const char *Name;
        const char *Chip;   // nullptr: empty socket
        bool SdaHeldLow;
        uint8_t Acked;      // bit n: 0xA0 + 2n
        bool Stuck;
    } Cases[] = {
        {"24LC65", "24LC65", false, 0x01, false},
        {"24LC04 answers to every block and unused select bits", "24LC04", false, 0xFF, false},
        {"empty socket", nullptr, false, 0x00, false},
        {"SDA shorted low", "24LC65", true, 0xFF, true},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TSimBus Bus(C.Chip);
        Bus.Sim.HoldSdaLow(C.SdaHeldLow);
        TBusProbe P = ProbeBus();
        EXPECT_EQ(P.AckedControls, C.Acked);
        EXPECT_EQ(P.LinesLookStuck(), C.Stuck);
        EXPECT_EQ(P.SdaIdleHigh, !C.SdaHeldLow);
        EXPECT_EQ(P.Acked(0xA0), (C.Acked & 1) != 0);
    }
}

} // namespace
