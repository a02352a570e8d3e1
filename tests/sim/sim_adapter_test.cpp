// The simulated chips and adapter on their own: the datasheet behaviours the
// drivers rely on, and the hazards a writer must get right.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>

#include "eeprom/chip_models.h"
#include "open/port_open.h"
#include "files/fileio.h"
#include "support/sim_bus.h"

namespace {

using Events = std::vector<std::string>;

class SimChip : public ::testing::Test {
protected:
    void Use(const char *Name)
    {
        Bus.reset();  // gives the I/O space back before the next one takes it
        Bus = std::make_unique<TSimBus>(Name);
        Low.Port = LptBase;
        Low.DevAddr = 0xA0;
    }

    // One write transaction: control byte, address bytes, data, stop.
    bool RawWrite(uint8_t Control, std::vector<uint8_t> AddressAndData)
    {
        Low.DevAddr = Control;
        if (!Low.Select())
            return false;
        for (uint8_t B : AddressAndData)
            Low.SendByte(B);
        Low.Stop();
        return true;
    }

    std::vector<uint8_t> CurrentAddressRead(uint8_t Control, size_t Count)
    {
        std::vector<uint8_t> Out(Count);
        Low.Start();
        Low.SendByte(Control | 1);
        for (size_t i = 0; i < Count; ++i) {
            Out[i] = Low.RecvByte(i + 1 == Count);
            if (i + 1 < Count)
                Low.SdaHigh();
        }
        Low.Stop();
        return Out;
    }

    void WaitWriteCycle()
    {
        uint64_t Until = Bus->Sim.NowUs() + Bus->Chip().Model().WriteCycleUs * 8;
        while (Bus->Sim.NowUs() < Until)
            Low.SclLow();
    }

    std::unique_ptr<TSimBus> Bus;
    TI2C_Low Low;
};

TEST_F(SimChip, PageWriteWrapsInsideThe24LC04Page)
{
    Use("24LC04");
    std::vector<uint8_t> Tx{0x0E};  // address 0x00E, two bytes before the page end
    for (uint8_t i = 0; i < 18; ++i)
        Tx.push_back(0x30 + i);
    ASSERT_TRUE(RawWrite(0xA0, Tx));
    const auto &M = Bus->Chip().Memory;
    // After 0x00E and 0x00F the low four bits wrap to the start of the
    // same page, and the 17th and 18th bytes overwrite the first two.
    EXPECT_EQ(M[0x00], 0x32);
    EXPECT_EQ(M[0x0D], 0x3F);
    EXPECT_EQ(M[0x0E], 0x40);
    EXPECT_EQ(M[0x0F], 0x41);
    EXPECT_EQ(M[0x10], 0xFF);  // the next page is untouched
    EXPECT_EQ(Bus->Chip().WriteCycles, 1u);
}

TEST_F(SimChip, WriteIsCommittedAtTheStopOnly)
{
    Use("24LC65");
    ASSERT_TRUE(Low.Select());
    Low.SendByte(0x00);
    Low.SendByte(0x40);
    Low.SendByte(0x12);
    Low.Start();  // a start instead of the stop abandons the write
    Low.SendByte(0xA0);
    Low.Stop();
    EXPECT_EQ(Bus->Chip().Memory[0x40], 0xFF);
    EXPECT_EQ(Bus->Chip().WriteCycles, 0u);
    // An address phase alone, closed by a stop, writes nothing either.
    ASSERT_TRUE(RawWrite(0xA0, {0x00, 0x40}));
    EXPECT_EQ(Bus->Chip().WriteCycles, 0u);
    EXPECT_TRUE(Low.Select());  // and leaves the chip ready
    Low.Stop();
}

TEST_F(SimChip, The24LC65CacheSpansPagesAndTakesAWriteCycleEach)
{
    Use("24LC65");
    std::vector<uint8_t> Tx{0x01, 0x05};  // address 0x105, three bytes before a page end
    for (uint8_t i = 0; i < 11; ++i)
        Tx.push_back(0x50 + i);
    ASSERT_TRUE(RawWrite(0xA0, Tx));
    const uint64_t Stop = Bus->Sim.NowUs();
    const auto &M = Bus->Chip().Memory;
    EXPECT_EQ(M[0x105], 0x50);
    EXPECT_EQ(M[0x107], 0x52);
    EXPECT_EQ(M[0x108], 0x53);  // rolled over into the next page of the cache
    EXPECT_EQ(M[0x10F], 0x5A);
    EXPECT_EQ(M[0x104], 0xFF);
    // Two pages: 10 ms from the stop (a few accesses before the call returned).
    EXPECT_TRUE(Bus->Chip().Busy(Stop + 2 * 5000 - 10));
    EXPECT_FALSE(Bus->Chip().Busy(Stop + 2 * 5000));
}

TEST_F(SimChip, SequentialReadWrapsAtTheEndOfTheArray)
{
    const struct {
        const char *Chip;
        std::vector<uint8_t> AddressBytes;
        uint32_t Last;
    } Cases[] = {{"24LC65", {0x1F, 0xFE}, 0x1FFF}, {"24LC04", {0xFE}, 0x1FF}};
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Chip);
        Use(C.Chip);
        auto &M = Bus->Chip().Memory;
        M[C.Last - 1] = 0x11;
        M[C.Last] = 0x22;
        M[0] = 0x33;
        M[1] = 0x44;
        uint8_t Control = C.AddressBytes.size() == 1 ? 0xA2 : 0xA0;  // block 1 for 0x1FE
        ASSERT_TRUE(RawWrite(Control, C.AddressBytes));  // sets the pointer only
        EXPECT_EQ(CurrentAddressRead(0xA0, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
        // The counter has moved on past the last byte read.
        EXPECT_EQ(Bus->Chip().AddressPointer(), 2u);
        EXPECT_EQ(CurrentAddressRead(0xA0, 1), (std::vector<uint8_t>{M[2]}));
    }
}

TEST_F(SimChip, ControlByteMatching)
{
    const struct {
        const char *Chip;
        uint8_t Control;
        bool Acked;
    } Cases[] = {
        {"24LC65", 0xA0, true},
        {"24LC65", 0xA2, false},  // chip select 001: another chip's address
        {"24LC65", 0xAE, false},
        {"24LC65", 0xB0, false},  // not the EEPROM device code
        {"24LC04", 0xA0, true},
        {"24LC04", 0xA2, true},   // block 1
        {"24LC04", 0xAC, true},   // A2 and A1 are not used by this chip
        {"24LC04", 0x50, false},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(std::string(C.Chip) + " " + std::to_string(C.Control));
        Use(C.Chip);
        Low.DevAddr = C.Control;
        EXPECT_EQ(Low.Select(), C.Acked);
        if (C.Acked)
            Low.Stop();
    }
}

TEST_F(SimChip, TimeIsCountedInPortAccesses)
{
    Use("24LC65");
    Low.SclHigh();
    Low.SdaIn();
    EXPECT_EQ(Bus->Sim.AccessCount(), 4u);
    EXPECT_EQ(Bus->Sim.NowUs(), 4u * TSimAdapter::AccessCostUs);
    Bus->Sim.Out(0x300, 0x00);  // not our port: ignored, but it takes time
    EXPECT_EQ(Bus->Sim.In(0x300), 0xFF);
    EXPECT_EQ(Bus->Sim.AccessCount(), 6u);
}

TEST_F(SimChip, FollowingTheWallClockLetsAWriteCycleEndWhileTheBusIsIdle)
{
    Use("24LC65");
    TI2C2465 Model;
    ASSERT_TRUE(Model.WriteByte(0x10, 0x42));
    EXPECT_FALSE(Model.Select());  // busy: the bus alone is far from 5 ms
    Bus->Sim.FollowWallClock(true);
    const uint64_t Before = Bus->Sim.NowUs();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(Model.Select());  // the pause counted
    Model.Stop();
    EXPECT_GE(Bus->Sim.NowUs() - Before, 20000u);
    // A busy bus still runs on its own clock, ahead of the wall clock.
    const uint64_t Start = Bus->Sim.NowUs();
    for (int i = 0; i < 1000; ++i)
        Model.ReadByte(0x10);
    EXPECT_GE(Bus->Sim.NowUs() - Start, 1000u * 400u);  // about 450 accesses a read
}

TEST_F(SimChip, StuckBusyChipNeverAnswers)
{
    Use("24LC65");
    Bus->Chip().StuckBusy = true;
    TI2C2465 Model;
    for (int i = 0; i < 100; ++i)
        ASSERT_FALSE(Model.WriteByte(0, 1));
    EXPECT_EQ(Bus->Chip().Memory[0], 0xFF);
}

TEST_F(SimChip, ChipRemovedAfterAGivenNumberOfAccesses)
{
    Use("24LC65");
    TI2C2465 Model;
    ASSERT_TRUE(Model.WriteByte(0, 0x12));
    WaitWriteCycle();
    Bus->Sim.RemoveChipAfter(200);  // in the middle of the next transaction (352 accesses)
    EXPECT_TRUE(Model.WriteByte(1, 0x34));
    EXPECT_FALSE(Bus->Chip().Present());
    WaitWriteCycle();
    EXPECT_FALSE(Model.WriteByte(1, 0x34));
    EXPECT_EQ(Model.ReadByte(0), NoChipFiller);
}

TEST_F(SimChip, SdaHeldLowReadsAsAcknowledgeAndZeros)
{
    // A shorted SDA line fools the presence test: every acknowledge reads
    // low and every data bit is 0.
    Use("24LC65");
    Bus->Sim.HoldSdaLow(true);
    TI2C2465 Model;
    EXPECT_TRUE(Model.Select());
    Model.Stop();
    EXPECT_EQ(Model.ReadByte(0x10), 0x00);
    EXPECT_FALSE(Bus->Sim.Sda());
    Bus->Sim.HoldSdaLow(false);
    EXPECT_TRUE(Bus->Sim.Sda());
}

TEST_F(SimChip, ImageFileRoundTripAndShortFile)
{
    Use("24LC04");
    const std::string Path = testing::TempDir() + "sim_image_test.bin";
    Bus->Chip().Memory = Pattern(512, 9);
    Bus->Chip().SaveImage(Path);
    EXPECT_EQ(std::filesystem::file_size(Path), 512u);

    TSimEeprom Other(*FindChip("24LC04"));
    Other.FillFromFile(Path);
    EXPECT_EQ(Other.Memory, Bus->Chip().Memory);

    WriteFileReplacing(Path, {1, 2, 3});
    TSimEeprom Fresh(*FindChip("24LC04"));
    Fresh.FillFromFile(Path);
    EXPECT_EQ(Fresh.Memory[2], 3);
    EXPECT_EQ(Fresh.Memory[3], 0xFF);  // the rest stays erased
    std::remove(Path.c_str());

    try {
        Fresh.FillFromFile(Path);
        FAIL() << "loading a missing image must throw";
    } catch (const TFileError &E) {
        EXPECT_NE(std::string(E.what()).find(Path), std::string::npos);
        EXPECT_NE(std::string(E.what()).find("No such file"), std::string::npos);
    }
}

TEST(SimulatedPort, HoldsAnyChipWithItsWriteProtectPin)
{
    TPortSpec O;
    O.Kind = TPortKind::Sim;
    O.SimChip = FindChip("m24m02");
    O.SimWp = true;
    auto Port = OpenPort(O);
    ASSERT_NE(Port->Sim()->Chip(), nullptr);
    EXPECT_STREQ(Port->Sim()->Chip()->Model().Name, "M24M02");
    EXPECT_EQ(Port->Sim()->Chip()->WriteProtect, TSimEeprom::TWriteProtect::IgnoresData);
}

} // namespace
