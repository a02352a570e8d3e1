// The 25xx driver on the simulated spidev device: every row round trip,
// reads in as few messages as spidev's buffers allow, page writes that
// never wrap, the write cycle bounded by time, protection, no chip.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <tuple>
#include <vector>

#include "eeprom/driver_25xx.h"
#include "eeprom/memory_chip.h"
#include "support/scrambled.h"
#include "support/spi_rigs.h"

namespace {

class Every25xxRow : public ::testing::TestWithParam<const TChipRow *> {};

TEST_P(Every25xxRow, ReadsWritesVerifiesErasesAndBlankChecks)
{
    const TChipRow &Row = *GetParam();
    TSimSpiDev Sim(&Row);
    TEeprom25 Chip(Sim.Master(), Row);
    const std::vector<uint8_t> Image = Scrambled(Row.SizeBytes, 7);
    TWriteStats Stats;
    ASSERT_TRUE(Chip.Write(0, Image.data(), Image.size(), {}, &Stats).Ok());
    EXPECT_EQ(Sim.Chip()->Memory, Image);
    EXPECT_EQ(Sim.Chip()->PageWraps, 0u);
    EXPECT_EQ(Stats.WriteTransactions, Row.SizeBytes / Row.PageBytes);
    EXPECT_EQ(Sim.Chip()->IgnoredWrites, 0u);

    // Verify, erase and blank check belong to the memory-chip interface,
    // over this driver.
    TMemoryChip25 Memory(std::make_unique<TEeprom25>(Sim.Master(), Row));
    std::vector<TByteMismatch> Mismatches;
    const uint64_t Before = Sim.System().Messages;
    ASSERT_TRUE(Memory.Verify(0, Image.data(), Image.size(), nullptr, Mismatches).Ok());
    EXPECT_TRUE(Mismatches.empty());
    // The readiness check (WREN, RDSR, WRDI) in one request, then one READ
    // per bufsiz bytes; the first READ in the check's request when both
    // fit spidev's buffers.
    const bool Together = Row.SizeBytes + 2 <= SpiDevDefaultBufsiz;
    EXPECT_EQ(Sim.System().Messages - Before,
              (Together ? 0 : 1) + (Row.SizeBytes + SpiDevDefaultBufsiz - 1) / SpiDevDefaultBufsiz);

    ASSERT_TRUE(Memory.Erase(0, Row.SizeBytes).Ok());
    TBlankCheck Blank;
    ASSERT_TRUE(Memory.Blank(0, Row.SizeBytes, 0xFF, Blank).Ok());
    EXPECT_EQ(Blank.Other, 0u);
    EXPECT_EQ(Sim.Chip()->Memory, std::vector<uint8_t>(Row.SizeBytes, 0xFF));
}

std::vector<const TChipRow *> SpiRows()
{
    std::vector<const TChipRow *> Out;
    for (const TChipRow &Row : ChipTable(TBus::Spi))
        Out.push_back(&Row);
    return Out;
}

INSTANTIATE_TEST_SUITE_P(ChipTable, Every25xxRow, ::testing::ValuesIn(SpiRows()),
                         [](const auto &Info) { return std::string(Info.param->Name); });

// Every row on every SPI adapter (tests/support/spi_rigs.h): the whole chip
// written, read back, verified, erased and blank-checked, with nothing the
// adapter's hardware would refuse; a write the chip ignores (/WP) and an
// empty socket are not taken for success.
class Every25xxRowOnEveryAdapter
    : public ::testing::TestWithParam<std::tuple<const TChipRow *, TSpiAdapter>> {};

TEST_P(Every25xxRowOnEveryAdapter, WholeChipRoundTrip)
{
    const TChipRow &Row = *std::get<0>(GetParam());
    auto Rig = std::get<1>(GetParam()).Make(&Row);
    const std::vector<uint8_t> Image = Scrambled(Row.SizeBytes, 5);
    TMemoryChip25 Memory(std::make_unique<TEeprom25>(Rig->Master(), Row));
    ASSERT_TRUE(Memory.Write(0, Image.data(), Image.size(), {}).Ok());
    EXPECT_EQ(Rig->Chip()->Memory, Image);
    EXPECT_EQ(Rig->Chip()->PageWraps, 0u);
    EXPECT_EQ(Rig->Chip()->IgnoredWrites, 0u);
    std::vector<uint8_t> Back(Row.SizeBytes);
    ASSERT_TRUE(Memory.Read(0, Back.data(), Back.size()).Ok());
    EXPECT_EQ(Back, Image);
    std::vector<TByteMismatch> Mismatches;
    ASSERT_TRUE(Memory.Verify(0, Image.data(), Image.size(), nullptr, Mismatches).Ok());
    EXPECT_TRUE(Mismatches.empty());
    ASSERT_TRUE(Memory.Erase(0, Row.SizeBytes).Ok());
    TBlankCheck Blank;
    ASSERT_TRUE(Memory.Blank(0, Row.SizeBytes, 0xFF, Blank).Ok());
    EXPECT_EQ(Blank.Other, 0u);
    EXPECT_EQ(Rig->ProtocolErrors(), std::vector<std::string>());
}

TEST_P(Every25xxRowOnEveryAdapter, IgnoredWritesAndEmptySocketsAreNotSuccess)
{
    const TChipRow &Row = *std::get<0>(GetParam());
    auto Rig = std::get<1>(GetParam()).Make(&Row);
    if (Row.WpPin == TWpPin::AllWrites) {
        Rig->Chip()->WpLow = true;
        TEeprom25 Chip(Rig->Master(), Row);
        const uint8_t Byte = 0x42;
        const TEepromResult Res = Chip.Write(0x10, &Byte, 1, {});
        EXPECT_EQ(Res.Status, TEepromResult::DataRefused) << Chip.Describe(Res);
    }
    for (uint8_t Level : {uint8_t(0xFF), uint8_t(0x00)}) {
        auto Empty = std::get<1>(GetParam()).Make(nullptr);
        Empty->SetMisoIdle(Level);
        TEeprom25 Chip(Empty->Master(), Row);
        std::vector<uint8_t> Out(64, 0xA5);
        EXPECT_EQ(Chip.Read(0, Out.data(), Out.size()).Status, TEepromResult::NoChip);
        EXPECT_EQ(Out, std::vector<uint8_t>(64, 0xA5));
    }
}

INSTANTIATE_TEST_SUITE_P(ChipTable, Every25xxRowOnEveryAdapter,
                         ::testing::Combine(::testing::ValuesIn(SpiRows()), ::testing::ValuesIn(SpiAdapters())),
                         [](const auto &Info) {
                             return std::string(std::get<0>(Info.param)->Name) + "_" + std::get<1>(Info.param).Name;
                         });

struct TRig {
    explicit TRig(const char *Name) : Row(*FindChip(Name)), Sim(&Row), Chip(Sim.Master(), Row)
    {
        Sim.Chip()->Memory = Scrambled(Row.SizeBytes, 3);
    }
    const TChipRow &Row;
    TSimSpiDev Sim;
    TEeprom25 Chip;
};

TEST(Driver25xx, WritesStayInsidePagesAndChangedOnlySkipsPages)
{
    TRig R("25xx040");  // 8-byte pages, A8 in the instruction
    std::vector<uint8_t> Data = Scrambled(40, 9);
    ASSERT_TRUE(R.Chip.Write(0xFB, Data.data(), Data.size(), {}).Ok());
    EXPECT_TRUE(std::equal(Data.begin(), Data.end(), R.Sim.Chip()->Memory.begin() + 0xFB));
    EXPECT_EQ(R.Sim.Chip()->PageWraps, 0u);
    EXPECT_EQ(R.Sim.Chip()->WriteCycles, 6u);  // 0xFB-0xFF, four pages, 0x120-0x122

    std::vector<uint8_t> Baseline = Data;
    Data[20] ^= 0xFF;
    TWriteOptions O;
    O.Baseline = Baseline.data();
    ASSERT_TRUE(R.Chip.Write(0xFB, Data.data(), Data.size(), O).Ok());
    EXPECT_EQ(R.Sim.Chip()->WriteCycles, 7u);
    EXPECT_EQ(R.Sim.Chip()->Memory[0xFB + 20], Data[20]);
}

// spidev's buffers, whatever bufsiz is set to, split reads and writes: the
// chip's counter runs on, so a read is whole; a write never wraps.
TEST(Driver25xx, MessagesFitSpidevsBuffers)
{
    for (size_t Bufsiz : {size_t(64), size_t(65536)}) {
        SCOPED_TRACE(Bufsiz);
        const TChipRow &Row = *FindChip("25xx512");  // 128-byte pages
        TSimSpiDevKernel Fake;
        Fake.Bufsiz = Bufsiz;
        TSimSpiEeprom &Sim = Fake.InsertChip(Row);
        Sim.Memory = Scrambled(Row.SizeBytes, 5);
        TSpiDevMaster Master("/dev/spidev0.0", &Fake);
        TEeprom25 Chip(Master, Row);
        std::vector<uint8_t> Out(Row.SizeBytes);
        const uint64_t Before = Fake.Messages;
        ASSERT_TRUE(Chip.Read(0, Out.data(), Out.size()).Ok());
        EXPECT_EQ(Out, Sim.Memory);
        // The readiness check's request, then one READ per bufsiz.
        EXPECT_EQ(Fake.Messages - Before, 1 + (Row.SizeBytes + Bufsiz - 1) / Bufsiz);
        const std::vector<uint8_t> Data = Scrambled(300, 6);
        ASSERT_TRUE(Chip.Write(0x1F0, Data.data(), Data.size(), {}).Ok());
        EXPECT_TRUE(std::equal(Data.begin(), Data.end(), Sim.Memory.begin() + 0x1F0));
        EXPECT_EQ(Sim.PageWraps, 0u);
    }
}

TEST(Driver25xx, AWriteIntoAProtectedBlockIsRefusedBeforeAnythingIsWritten)
{
    TRig R("25xx640");
    R.Sim.Chip()->SetStatus(Spi25::Bp0);  // upper quarter: 0x1800-0x1FFF
    R.Sim.System().Logging = true;
    const std::vector<uint8_t> Data(64, 0x3C);
    const TEepromResult Res = R.Chip.Write(0x17E0, Data.data(), Data.size(), {});
    EXPECT_EQ(Res.Status, TEepromResult::Protected);
    EXPECT_EQ(Res.Address, 0x1800u);
    const std::string Said = R.Chip.Describe(Res);
    EXPECT_NE(Said.find("BP1 BP0 = 01"), std::string::npos) << Said;
    EXPECT_NE(Said.find("0x1800-0x1FFF"), std::string::npos) << Said;
    EXPECT_EQ(R.Sim.Chip()->WriteCycles + R.Sim.Chip()->IgnoredWrites, 0u);
    for (const std::string &Line : R.Sim.System().Log)
        EXPECT_EQ(Line.find("T66"), std::string::npos) << "a WRITE went out: " << Line;
    // Below the protected quarter, the same write goes through.
    EXPECT_TRUE(R.Chip.Write(0x17C0, Data.data(), Data.size(), {}).Ok());
}

TEST(Driver25xx, UnprotectClearsTheBitsOrSaysWhyItCannot)
{
    const struct {
        const char *Chip;
        uint8_t Status;
        bool WpLow;
        TEepromResult::TStatus Expected;
        const char *Says;
    } Cases[] = {
        {"25xx640", 0x8C, false, TEepromResult::Done, ""},
        {"25xx640", 0x8C, true, TEepromResult::StatusLocked, "WPEN is set"},
        {"25xx640", 0x0C, true, TEepromResult::Done, ""},
        {"25xx040", 0x04, true, TEepromResult::StatusLocked, "/WP pin is held low"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(std::string(C.Chip) + " " + std::to_string(C.Status));
        TRig R(C.Chip);
        R.Sim.Chip()->SetStatus(C.Status);
        R.Sim.Chip()->WpLow = C.WpLow;
        const TEepromResult Res = R.Chip.Unprotect();
        EXPECT_EQ(Res.Status, C.Expected) << R.Chip.Describe(Res);
        EXPECT_NE(R.Chip.Describe(Res).find(C.Says), std::string::npos) << R.Chip.Describe(Res);
        TSpiStatus S;
        ASSERT_TRUE(R.Chip.ReadStatus(S).Ok());
        EXPECT_EQ(S.Bp() == 0, C.Expected == TEepromResult::Done);
    }
}

TEST(Driver25xx, AWriteTheChipIgnoresIsNotTakenForDone)
{
    TRig R("25xx020");
    R.Sim.Chip()->WpLow = true;  // the small parts ignore every write then
    const uint8_t Byte = 0x42;
    const TEepromResult Res = R.Chip.Write(0x10, &Byte, 1, {});
    EXPECT_EQ(Res.Status, TEepromResult::DataRefused);
    EXPECT_NE(R.Chip.Describe(Res).find("/WP"), std::string::npos) << R.Chip.Describe(Res);
}

TEST(Driver25xx, NoChipWhateverMisoIsStuckAt)
{
    for (uint8_t Level : {uint8_t(0xFF), uint8_t(0x00)}) {
        SCOPED_TRACE(int(Level));
        TSimSpiDev Sim(nullptr);
        Sim.System().MisoIdle = Level;
        TEeprom25 Chip(Sim.Master(), *FindChip("25xx256"));
        std::vector<uint8_t> Out(64, 0xA5);
        const TEepromResult Res = Chip.Read(0, Out.data(), Out.size());
        EXPECT_EQ(Res.Status, TEepromResult::NoChip);
        EXPECT_NE(Chip.Describe(Res).find(Level ? "FF" : "00"), std::string::npos) << Chip.Describe(Res);
        EXPECT_EQ(Out, std::vector<uint8_t>(64, 0xA5));
    }
}

// A write cycle left running by an earlier program: the command waits for
// it instead of taking the chip for absent or reading it mid-cycle.
TEST(Driver25xx, ACommandWaitsForAWriteCycleLeftRunning)
{
    TRig R("25xx040");
    const uint8_t Wren = Spi25::Wren, Write[3] = {Spi25::Write | 0x08, 0x20, 0x99};
    TSpiTransfer A{&Wren, nullptr, 1}, B{Write, nullptr, 3};
    ASSERT_TRUE(R.Sim.Master().Transfer(&A, 1).Ok());
    ASSERT_TRUE(R.Sim.Master().Transfer(&B, 1).Ok());
    uint8_t Byte = 0;
    const TEepromResult Res = R.Chip.Read(0x120, &Byte, 1);
    ASSERT_TRUE(Res.Ok()) << R.Chip.Describe(Res);
    EXPECT_EQ(Byte, 0x99);
}

TEST(Driver25xx, AWriteCycleThatNeverEndsIsBoundedByTime)
{
    TRig R("25xx128");
    const uint8_t Byte = 0x42;
    ASSERT_TRUE(R.Chip.Write(0, &Byte, 1, {}).Ok());
    R.Sim.Chip()->StuckBusy = true;
    const uint64_t Start = R.Sim.Master().Clock().NowUs();
    const TEepromResult Res = R.Chip.Write(1, &Byte, 1, {});
    EXPECT_EQ(Res.Status, TEepromResult::StoppedAnswering);
    const uint64_t Took = R.Sim.Master().Clock().NowUs() - Start;
    EXPECT_GE(Took, WriteTimeoutUs(R.Row));
    EXPECT_LT(Took, WriteTimeoutUs(R.Row) + 1000);
}

// A clock that jumps past the deadline while the program is off the
// processor: the poll that began before the deadline does not end the
// wait; one begun after it must have failed too.
class TJumpingMaster final : public TSpiMaster, public TBusClock {
public:
    explicit TJumpingMaster(TSimSpiDev &Sim) : Sim(Sim) {}
    TSpiResult Transfer(TSpiTransfer *T, size_t Count) override
    {
        const TSpiResult R = Sim.Master().Transfer(T, Count);
        if (JumpAtNextRdsr && Count == 1 && T[0].Len == 2 && T[0].Tx[0] == Spi25::Rdsr) {
            JumpAtNextRdsr = false;
            Sim.System().WaitUs(JumpUs);  // descheduled after the poll's answer
        }
        if (Count == 1 && T[0].Tx && T[0].Tx[0] == Spi25::Write)
            JumpAtNextRdsr = true;
        return R;
    }
    TSpiLimits Limits() const override { return Sim.Master().Limits(); }
    TBusClock &Clock() override { return *this; }
    std::string Name() const override { return "jumping"; }
    uint64_t NowUs() override { return Sim.System().NowUs(); }
    void WaitUs(uint64_t Us) override { Sim.System().WaitUs(Us); }
    TSimSpiDev &Sim;
    bool JumpAtNextRdsr = false;
    uint64_t JumpUs = 100000;
};

TEST(Driver25xx, APollBegunBeforeTheDeadlineDoesNotEndTheWait)
{
    const TChipRow &Row = *FindChip("25xx256");
    TSimSpiDev Sim(&Row);
    TJumpingMaster Jumping(Sim);
    TEeprom25 Chip(Jumping, Row);
    const uint8_t Byte = 0x42;
    const TEepromResult Res = Chip.Write(5, &Byte, 1, {});
    EXPECT_TRUE(Res.Ok()) << Chip.Describe(Res);
    EXPECT_EQ(Sim.Chip()->Memory[5], 0x42);
}

TEST(Driver25xx, OnlyTheRowsWithASignatureAreAskedForIt)
{
    for (const char *Name : {"25xx1024", "25xx256", "M95M01"}) {
        SCOPED_TRACE(Name);
        TRig R(Name);
        const uint64_t Before = R.Sim.System().Messages;
        uint8_t Signature = 0;
        bool Present = true;
        ASSERT_TRUE(R.Chip.ReadSignature(Signature, Present).Ok());
        EXPECT_EQ(Present, R.Row.Signature != 0);
        EXPECT_EQ(Signature, R.Row.Signature);
        if (!Present) {
            EXPECT_EQ(R.Sim.System().Messages, Before);
        }
    }
    EXPECT_EQ(FindChip("25LC1024")->Signature, 0x29);
}

// An adapter a 93xx driver left with its select active high: the 25xx
// driver takes it back low before it asks the chip.
TEST(Driver25xx, TakesTheSelectBackLowAfterAMicrowireChip)
{
    const TChipRow &Row = *FindChip("25LC640");
    TSimSpiDev Sim(&Row);
    ASSERT_TRUE(Sim.Master().SetChipSelectHigh(true).Ok());
    TEeprom25 Chip(Sim.Master(), Row);
    const uint8_t Byte = 0x5A;
    const TEepromResult R = Chip.Write(100, &Byte, 1, {});
    EXPECT_TRUE(R.Ok()) << Chip.Describe(R);
    EXPECT_EQ(Sim.Chip()->Memory[100], 0x5A);
}

TEST(Driver25xx, StopsBetweenMessagesAndRefusesI2CRows)
{
    TRig R("25xx512");
    std::atomic<bool> Stop{true};
    R.Chip.StopWhen(&Stop);
    std::vector<uint8_t> Out(4096);
    const TEepromResult Res = R.Chip.Read(0x100, Out.data(), Out.size());
    EXPECT_EQ(Res.Status, TEepromResult::Stopped);
    EXPECT_EQ(Res.Address, 0x100u);
    EXPECT_THROW(TEeprom25(R.Sim.Master(), *FindChip("24xx256")), std::invalid_argument);
    EXPECT_THROW(TSimSpiDev(FindChip("24xx256")), std::invalid_argument);
}

} // namespace
