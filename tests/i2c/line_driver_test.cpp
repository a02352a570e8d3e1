// The register traffic of the line driver, access by access.
#include <gtest/gtest.h>

#include <functional>

#include "eeprom/chip_models.h"
#include "port/recorder.h"
#include "support/fake_port.h"

namespace {

constexpr uint16_t Data = 0x378, Status = 0x379, Control = 0x37A;

class LineDriver : public ::testing::Test {
protected:
    LineDriver() : Recorder(Port), Scope(&Recorder) { Bus.Port = Data; }

    // The SDA level the master had set (from the control register) at each
    // rising edge of SCL in the log.
    std::vector<int> SdaAtRisingEdges() const
    {
        std::vector<int> Levels;
        uint8_t ControlValue = 0x10, DataValue = 0x02;
        for (const TPortAccess &A : Recorder.Log) {
            if (!A.IsOut)
                continue;
            if (A.Addr == Control)
                ControlValue = A.Value;
            if (A.Addr == Data) {
                if (!(DataValue & 1) && (A.Value & 1))
                    Levels.push_back((ControlValue & 1) ? 0 : 1);
                DataValue = A.Value;
            }
        }
        return Levels;
    }

    std::vector<TPortAccess> Writes(std::initializer_list<std::pair<uint16_t, uint8_t>> Lines)
    {
        std::vector<TPortAccess> Out;
        for (auto [Addr, Value] : Lines)
            for (int i = 0; i < 3; ++i)
                Out.push_back({true, Addr, Value});
        return Out;
    }

    TFakePort Port;
    TRecordingPortIO Recorder;
    TScopedPortIO Scope;
    TI2C_Low Bus;
};

struct PinCase {
    const char *Name;
    std::function<void(TI2C_Low &)> Op;
    uint16_t Register;
    uint8_t Value;
};

TEST_F(LineDriver, EachPinOperationIsThreeIdenticalWrites)
{
    const PinCase Cases[] = {
        {"SclHigh", [](TI2C_Low &B) { B.SclHigh(); }, Data, 0x03},
        {"SclLow", [](TI2C_Low &B) { B.SclLow(); }, Data, 0x02},
        {"SdaHigh", [](TI2C_Low &B) { B.SdaHigh(); }, Control, 0x10},
        {"SdaLow", [](TI2C_Low &B) { B.SdaLow(); }, Control, 0x11},
    };
    for (const PinCase &C : Cases) {
        SCOPED_TRACE(C.Name);
        Recorder.Log.clear();
        C.Op(Bus);
        EXPECT_EQ(Recorder.Log, Writes({{C.Register, C.Value}}));
    }
}

TEST_F(LineDriver, SdaInReadsStatusBit7InvertedOnce)
{
    const std::pair<uint8_t, uint8_t> Cases[] = {{0x00, 1}, {0x7F, 1}, {0x80, 0}, {0xFF, 0}};
    for (auto [StatusValue, Expected] : Cases) {
        SCOPED_TRACE(StatusValue);
        Recorder.Log.clear();
        Port.Status = StatusValue;
        EXPECT_EQ(Bus.SdaIn(), Expected);
        ASSERT_EQ(Recorder.Log.size(), 1u);
        EXPECT_EQ(Recorder.Log[0], (TPortAccess{false, Status, StatusValue}));
    }
}

TEST_F(LineDriver, StartAndStopSequences)
{
    Bus.Start();
    EXPECT_EQ(Recorder.Log, Writes({{Control, 0x10}, {Data, 0x03}, {Control, 0x11}, {Data, 0x02}}));
    Recorder.Log.clear();
    Bus.Stop();
    // Ends with SDA high (0x10 to control), then SCL low (0x02 to data).
    EXPECT_EQ(Recorder.Log, Writes({{Control, 0x11}, {Data, 0x03}, {Control, 0x10}, {Data, 0x02}}));
}

TEST_F(LineDriver, SendByteCountsLevelsAndAcknowledge)
{
    Port.Status = 0x80;  // a receiver pulls SDA low: acknowledge
    EXPECT_EQ(Bus.SendByte(0xA0), 0);
    EXPECT_EQ(Recorder.Writes(), 81u);
    EXPECT_EQ(Recorder.Reads(), 1u);
    EXPECT_EQ(SdaAtRisingEdges(), (std::vector<int>{1, 0, 1, 0, 0, 0, 0, 0, 1}));

    // The acknowledge is sampled while SCL is high on the ninth clock:
    // after its SclHigh writes, before its SclLow writes.
    const auto &Log = Recorder.Log;
    ASSERT_EQ(Log.size(), 82u);
    EXPECT_FALSE(Log[78].IsOut);
    EXPECT_EQ(Log[77], (TPortAccess{true, Data, 0x03}));
    EXPECT_EQ(Log[79], (TPortAccess{true, Data, 0x02}));
    EXPECT_EQ(Log[72], (TPortAccess{true, Control, 0x10}));  // released first

    Port.Status = 0x00;  // nobody pulls SDA low
    EXPECT_EQ(Bus.SendByte(0x55), 1);
}

TEST_F(LineDriver, RecvByteCountsAndLevels)
{
    const struct {
        uint8_t StatusValue;
        bool Nack;
        uint8_t Expected;
        uint8_t AckByte;
    } Cases[] = {
        {0x00, false, 0xFF, 0x11},  // SDA high throughout; acknowledge drives SDA low
        {0x80, true, 0x00, 0x10},   // SDA low throughout; no acknowledge releases SDA
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Nack);
        Recorder.Log.clear();
        Port.Status = C.StatusValue;
        EXPECT_EQ(Bus.RecvByte(C.Nack), C.Expected);
        EXPECT_EQ(Recorder.Writes(), 63u);
        EXPECT_EQ(Recorder.Reads(), 8u);
        std::vector<TPortAccess> Tail(Recorder.Log.end() - 15, Recorder.Log.end());
        EXPECT_EQ(Tail, Writes({{Control, C.AckByte}, {Data, 0x03}, {Data, 0x03}, {Data, 0x02}, {Data, 0x02}}));
        // SDA is never released before sampling: the first write is SCL high.
        EXPECT_EQ(Recorder.Log[0], (TPortAccess{true, Data, 0x03}));
    }
}

TEST_F(LineDriver, SelectWithoutAcknowledgeSendsStop)
{
    Port.Status = 0x00;
    Bus.DevAddr = 0xA0;
    EXPECT_FALSE(Bus.Select());
    EXPECT_TRUE(Bus.NoAck);
    EXPECT_EQ(Recorder.Writes(), 12u + 81u + 12u);
    std::vector<TPortAccess> Tail(Recorder.Log.end() - 12, Recorder.Log.end());
    EXPECT_EQ(Tail, Writes({{Control, 0x11}, {Data, 0x03}, {Control, 0x10}, {Data, 0x02}}));
}

TEST_F(LineDriver, SelectWithAcknowledgeStaysInTheTransaction)
{
    Bus.DevAddr = 0xA0;
    Bus.NoAck = true;
    Port.Status = 0x80;
    EXPECT_TRUE(Bus.Select());
    EXPECT_FALSE(Bus.NoAck);
    EXPECT_EQ(Recorder.Writes(), 12u + 81u);
    EXPECT_EQ(Recorder.Log.back(), (TPortAccess{true, Data, 0x02}));  // SCL low, no stop
}

// The read transactions on the registers: the address phase ends with the
// writes of a repeated start, and no transaction loses or gains an access.
TEST_F(LineDriver, RandomReadEndsItsAddressPhaseWithARepeatedStart)
{
    Port.Status = 0x80;  // every byte acknowledged
    const std::vector<TPortAccess> StartWrites =
        Writes({{Control, 0x10}, {Data, 0x03}, {Control, 0x11}, {Data, 0x02}});
    const struct {
        const char *Name;
        std::function<void()> Read;
        size_t AddressBytes;
        size_t Received;
    } Cases[] = {
        {"24LC65 ReadByte", [] { TI2C2465().ReadByte(0x1234); }, 2, 1},
        {"24LC04 ReadByte", [] { TI2C2404().ReadByte(0x1FF); }, 1, 1},
        {"24LC65 ReadBlock", [] { uint8_t B[3]; TI2C2465().ReadBlock(0x10, B, 3); }, 2, 3},
        {"24LC04 ReadBlock", [] { uint8_t B[3]; TI2C2404().ReadBlock(0x10, B, 3); }, 1, 3},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        Recorder.Log.clear();
        C.Read();
        // Start, control byte and address bytes, then the start of the read.
        const size_t ReadStart = 12 + 82 * (1 + C.AddressBytes);
        ASSERT_GT(Recorder.Log.size(), ReadStart + 12);
        std::vector<TPortAccess> Next(Recorder.Log.begin() + ptrdiff_t(ReadStart),
                                      Recorder.Log.begin() + ptrdiff_t(ReadStart + 12));
        EXPECT_EQ(Next, StartWrites);
        // Start, the bytes sent, the bytes received (an SdaHigh after each
        // acknowledged one), the final stop.
        const size_t Sent = 2 + C.AddressBytes;
        EXPECT_EQ(Recorder.Writes(), 12 + 81 * Sent + 12 + 63 * C.Received + 3 * (C.Received - 1) + 12);
        EXPECT_EQ(Recorder.Reads(), Sent + 8 * C.Received);
    }
}

} // namespace
