// The one memory-chip interface over both families: the same round trip on
// a 24xx chip on I2C and a 25xx chip on SPI, protection as each has it, and
// a chip refused on a port of the other bus.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "open/port_open.h"
#include "support/scrambled.h"

namespace {

// Runs the same round trip, erase, blank check and protection query on one 24xx chip on a
// simulated I2C port and one 25xx chip on a simulated SPI port, and shows that a chip of one bus
// is refused on the other's port. Each test builds its port from a spec made here, then opens the
// chip for a table row on that port, and every command goes through the one memory-chip interface.
TPortSpec Simulated(TPortKind Kind, const char *Chip)
{
    TPortSpec Spec;
    Spec.Kind = Kind;
    Spec.SimChip = FindChip(Chip);
    Spec.SpiWanted = true;
    return Spec;
}

TEST(MemoryChip, EveryCommandWorksOnEitherBus)
{
    // Both rows are 32768-byte chips, so one set of expected sizes and page counts serves either
    // bus.
    for (auto [Kind, Name] : {std::pair{TPortKind::SimI2CDev, "24LC256"}, std::pair{TPortKind::SimSpiDev, "25LC256"}}) {
        SCOPED_TRACE(Name);
        auto Port = OpenPort(Simulated(Kind, Name));
        const TChipRow &Row = *FindChip(Name);
        auto Chip = OpenMemoryChip(*Port, Row);
        EXPECT_EQ(Chip->Size(), 32768u);
        // The scrambled image leaves bytes other than 0xFF, which the first blank check must
        // count.
        const std::vector<uint8_t> Image = Scrambled(Chip->Size(), 11);
        ASSERT_TRUE(Chip->Write(0, Image.data(), Image.size(), {}).Ok());
        std::vector<TByteMismatch> Mismatches;
        ASSERT_TRUE(Chip->Verify(0, Image.data(), Image.size(), nullptr, Mismatches).Ok());
        EXPECT_TRUE(Mismatches.empty());
        TBlankCheck Blank;
        ASSERT_TRUE(Chip->Blank(0, Chip->Size(), 0xFF, Blank).Ok());
        EXPECT_GT(Blank.Other, 0u);
        TWriteStats Stats;
        ASSERT_TRUE(Chip->Erase(0x100, 0x80, 0xFF, &Stats).Ok());
        EXPECT_EQ(Stats.WriteTransactions, 2u);  // two 64-byte pages
        ASSERT_TRUE(Chip->Blank(0x100, 0x80, 0xFF, Blank).Ok());
        EXPECT_EQ(Blank.Other, 0u);
        // 0xFF to 0x180 takes one byte on each side of the erased 0x100-0x17F, so two bytes of the
        // image are expected to differ, the first at 0xFF.
        ASSERT_TRUE(Chip->Blank(0xFF, 0x82, 0xFF, Blank).Ok());
        EXPECT_EQ(Blank.Other, 2u);
        EXPECT_EQ(Blank.First, 0xFFu);
        TChipProtection P;
        ASSERT_TRUE(Chip->Protection(P).Ok());
        // Only the SPI row is expected to report a protection register.
        EXPECT_EQ(P.Register, Row.Bus == TBus::Spi);
        EXPECT_TRUE(P.Range.Empty());
    }
}

TEST(MemoryChip, ProtectionOfA25xxIsReadAndCleared)
{
    auto Port = OpenPort(Simulated(TPortKind::SimSpiDev, "25LC640"));
    // Setting BP1 alone should read back as Bp 2, which the test expects to protect from 4096
    // upward.
    Port->SimSpiChip()->SetStatus(Spi25::Bp1 | Spi25::Wpen);
    auto Chip = OpenMemoryChip(*Port, *FindChip("25LC640"));
    TChipProtection P;
    ASSERT_TRUE(Chip->Protection(P).Ok());
    EXPECT_EQ(P.Bp, 2u);
    EXPECT_TRUE(P.Wpen);
    EXPECT_EQ(P.Range.First, 4096u);
    EXPECT_NE(P.Text.find("upper half"), std::string::npos) << P.Text;
    ASSERT_TRUE(Chip->Unprotect().Ok());
    ASSERT_TRUE(Chip->Protection(P).Ok());
    EXPECT_EQ(P.Bp, 0u);
    EXPECT_FALSE(P.Wpen);
}

TEST(MemoryChip, AChipOfTheOtherBusIsRefused)
{
    auto I2C = OpenPort(Simulated(TPortKind::SimI2CDev, "24LC256"));
    // Caught by hand rather than with EXPECT_THROW so the message text can be checked too.
    try {
        OpenMemoryChip(*I2C, *FindChip("25LC640"));
        ADD_FAILURE() << "a 25xx chip was opened on an I2C adapter";
    } catch (const std::invalid_argument &E) {
        EXPECT_NE(std::string(E.what()).find("25xx640 is an SPI EEPROM"), std::string::npos) << E.what();
    }
    auto Spi = OpenPort(Simulated(TPortKind::SimSpiDev, "25LC640"));
    EXPECT_THROW(OpenMemoryChip(*Spi, *FindChip("24LC256")), std::invalid_argument);
}

} // namespace
