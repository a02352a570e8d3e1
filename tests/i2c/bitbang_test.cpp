// Transfers bit-banged over the line driver, on the simulated adapter: the
// conditions and bytes they put on the bus, and what they report.
#include <gtest/gtest.h>

#include "port/errors.h"
#include "i2c/bitbang.h"
#include "support/sim_bus.h"

namespace {

using Events = std::vector<std::string>;

struct BitBang : ::testing::Test {
    TSimBitBangBus Bus{"24xx65"};
    TBitBangI2C &Master = Bus.Master;
};

TEST_F(BitBang, RandomReadHasARepeatedStartAndOneStop)
{
    Bus.Chip().Memory[0x1234] = 0x5C;
    Bus.Chip().Memory[0x1235] = 0xC5;
    uint8_t Word[2] = {0x12, 0x34};
    uint8_t In[2] = {0xA5, 0xA5};
    TI2CMsg Msgs[2] = {{0x50, false, Word, 2}, {0x50, true, In, 2}};
    const TI2CResult R = Master.Transfer(Msgs, 2);
    ASSERT_TRUE(R.Ok()) << R.Reason;
    EXPECT_EQ(In[0], 0x5C);
    EXPECT_EQ(In[1], 0xC5);
    // Every read byte acknowledged but the last.
    EXPECT_EQ(Bus.Decoder.Take(), (Events{"S", "A0+", "12+", "34+", "S", "A1+", "5C+", "C5-", "P"}));
}

TEST_F(BitBang, AddressOnlyWriteIsStartAddressStop)
{
    TI2CMsg Probe{0x50, false, nullptr, 0};
    EXPECT_TRUE(Master.Transfer(&Probe, 1).Ok());
    EXPECT_EQ(Bus.Decoder.Take(), (Events{"S", "A0+", "P"}));
    EXPECT_EQ(Bus.Chip().WriteCycles, 0u);
}

TEST_F(BitBang, UnansweredAddressNamesItsMessageAndStops)
{
    uint8_t Word[2] = {0x00, 0x10};
    uint8_t In[4];
    TI2CMsg Msgs[2] = {{0x50, false, Word, 2}, {0x51, true, In, 4}};
    const TI2CResult R = Master.Transfer(Msgs, 2);
    EXPECT_EQ(R.Status, TI2CResult::AddressNack);
    EXPECT_EQ(R.Msg, 1u);
    EXPECT_EQ(Bus.Decoder.Take(), (Events{"S", "A0+", "00+", "10+", "S", "A3-", "P"}));
}

TEST_F(BitBang, RefusedDataByteIsNamedAndNothingFollowsIt)
{
    Bus.Chip().WriteProtect = TSimEeprom::TWriteProtect::RefusesData;
    uint8_t Out[5] = {0x00, 0x20, 0x11, 0x22, 0x33};
    TI2CMsg Msg{0x50, false, Out, 5};
    const TI2CResult R = Master.Transfer(&Msg, 1);
    EXPECT_EQ(R.Status, TI2CResult::DataNack);
    EXPECT_EQ(R.Msg, 0u);
    EXPECT_EQ(R.Byte, 2u);
    EXPECT_EQ(Bus.Decoder.Take(), (Events{"S", "A0+", "00+", "20+", "11-", "P"}));
}

TEST_F(BitBang, SdaHeldLowIsABusErrorWithItsReason)
{
    Bus.Sim.HoldSdaLow(true);
    TI2CMsg Probe{0x50, false, nullptr, 0};
    const TI2CResult R = Master.Transfer(&Probe, 1);
    EXPECT_EQ(R.Status, TI2CResult::BusError);
    EXPECT_NE(R.Reason.find("SDA is held low"), std::string::npos) << R.Reason;
}

TEST_F(BitBang, ATargetLeftInTheMiddleOfAReadIsClockedFree)
{
    // A master that died after three bits of a read byte of 0x00: the chip
    // holds SDA low for the rest of the byte.
    Bus.Chip().Memory.assign(Bus.Chip().Memory.size(), 0x00);
    TI2C_Low Line;
    Line.Port = LptBase;
    Line.Start();
    ASSERT_EQ(Line.SendByte(0xA1), 0);
    for (int i = 0; i < 3; ++i) {
        Line.SclHigh();
        Line.SclLow();
    }
    ASSERT_FALSE(Bus.Sim.Sda());

    Bus.Chip().Memory[0x0042] = 0x3C;
    uint8_t Word[2] = {0x00, 0x42};
    uint8_t In = 0;
    TI2CMsg Msgs[2] = {{0x50, false, Word, 2}, {0x50, true, &In, 1}};
    const TI2CResult R = Master.Transfer(Msgs, 2);
    ASSERT_TRUE(R.Ok()) << R.Reason;
    EXPECT_EQ(In, 0x3C);
}

TEST_F(BitBang, ReadOfNoBytesIsRefusedBeforeTheBusIsTouched)
{
    TI2CMsg Msg{0x50, true, nullptr, 0};
    const uint64_t Before = Bus.Sim.AccessCount();
    EXPECT_EQ(Master.Transfer(&Msg, 1).Status, TI2CResult::SystemError);
    EXPECT_EQ(Bus.Sim.AccessCount(), Before);
}

TEST_F(BitBang, ItsClockIsTheSimulatedBusTime)
{
    const uint64_t Before = Master.Clock().NowUs();
    TI2CMsg Probe{0x50, false, nullptr, 0};
    Master.Transfer(&Probe, 1);
    EXPECT_EQ(Master.Clock().NowUs(), Bus.Sim.NowUs());
    EXPECT_GT(Master.Clock().NowUs(), Before + 100);  // start, a byte and a stop: about 106 accesses
    Master.Clock().WaitUs(5000);
    EXPECT_EQ(Master.Clock().NowUs(), Bus.Sim.NowUs());
    EXPECT_EQ(Master.Name(), "simulated adapter");
}

// A port that fails the way a ppdev port does when its device goes away.
class TFailingPort final : public TPortIO {
public:
    void Out(uint16_t, uint8_t) override { throw TPortError("/dev/parport0: Input/output error"); }
    uint8_t In(uint16_t) override { throw TPortError("/dev/parport0: Input/output error"); }
};

TEST(BitBangOnAFailingPort, PortErrorsBecomeSystemErrors)
{
    TFailingPort Port;
    TScopedPortIO Scope(&Port);
    TBitBangI2C Master(SystemClock(), "/dev/parport0");
    TI2CMsg Probe{0x50, false, nullptr, 0};
    const TI2CResult R = Master.Transfer(&Probe, 1);
    EXPECT_EQ(R.Status, TI2CResult::SystemError);
    EXPECT_NE(R.Reason.find("Input/output error"), std::string::npos);
}

} // namespace
