// The I2C target engine alone: line changes in, bus events out to a
// recording target, and SDA driven for it; and the engine listening only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/i2c_target.h"

namespace {

// A target that writes down every event and answers as told.
class TRecorder final : public TI2CTarget {
public:
    uint8_t Own = 0x50;
    std::string ToSend = "\x5A\xC3\x81";
    bool AckData = true;
    std::vector<std::string> Log;

    void Start(uint64_t) override { Log.push_back("start"); }
    bool Address(uint8_t Addr, bool Read, uint64_t) override
    {
        Log.push_back(Hex(Addr) + (Read ? " R" : " W"));
        return Addr == Own;
    }
    bool WriteByte(uint8_t Byte, uint64_t) override
    {
        Log.push_back("w " + Hex(Byte));
        return AckData;
    }
    uint8_t ReadByte(uint64_t) override
    {
        const uint8_t B = uint8_t(ToSend[Sent++ % ToSend.size()]);
        Log.push_back("r " + Hex(B));
        return B;
    }
    void MasterAck(bool Ack, uint64_t) override { Log.push_back(Ack ? "ack" : "nack"); }
    void Stop(uint64_t) override { Log.push_back("stop"); }

private:
    static std::string Hex(uint8_t B)
    {
        char Text[4];
        std::snprintf(Text, sizeof Text, "%02X", B);
        return Text;
    }
    size_t Sent = 0;
};

// A master on the engine's lines, with SDA the wired-AND of both sides.
struct TLines {
    TI2CTargetEngine Engine;
    bool Scl = true, MasterSda = true;

    bool Sda() const { return MasterSda && !Engine.PullsSdaLow(); }
    void Set(bool NewScl, bool NewMasterSda)
    {
        Scl = NewScl;
        MasterSda = NewMasterSda;
        Engine.Lines(Scl, Sda(), 0);
        Engine.Lines(Scl, Sda(), 0);  // what the target changed in answer
    }
    void Start()
    {
        Set(Scl, true);
        Set(true, true);
        Set(true, false);
        Set(false, false);
    }
    void Stop()
    {
        Set(false, false);
        Set(true, false);
        Set(true, true);
    }
    // The ninth bit as the bus has it: true when acknowledged.
    bool Send(uint8_t Byte)
    {
        for (int Bit = 7; Bit >= 0; --Bit) {
            Set(false, (Byte >> Bit) & 1);
            Set(true, MasterSda);
        }
        Set(false, true);
        Set(true, true);
        const bool Ack = !Sda();
        Set(false, true);
        return Ack;
    }
    uint8_t Receive(bool Ack)
    {
        uint8_t Byte = 0;
        Set(false, true);
        for (int Bit = 0; Bit < 8; ++Bit) {
            Set(true, true);
            Byte = uint8_t(Byte << 1 | (Sda() ? 1 : 0));
            Set(false, true);
        }
        Set(false, !Ack);
        Set(true, !Ack);
        Set(false, !Ack);
        return Byte;
    }
};

struct TargetEngine : ::testing::Test {
    // The recording target on the lines, and the start of a transfer.
    void StartWithRecorder()
    {
        L.Engine.Attach(T);
        L.Start();
    }

    TLines L;
    TRecorder T;
};

TEST_F(TargetEngine, WriteToTheTargetsAddress)
{
    StartWithRecorder();
    EXPECT_TRUE(L.Send(0xA0));
    EXPECT_TRUE(L.Send(0x12));
    T.AckData = false;
    EXPECT_FALSE(L.Send(0x34));
    EXPECT_FALSE(L.Send(0x56));  // refused: the target hears nothing more until a start
    L.Stop();
    EXPECT_EQ(T.Log, (std::vector<std::string>{"start", "50 W", "w 12", "w 34", "stop"}));
}

TEST_F(TargetEngine, AnotherAddressIsNotAcknowledgedAndItsBytesAreNotDelivered)
{
    StartWithRecorder();
    EXPECT_FALSE(L.Send(0xA2));
    EXPECT_FALSE(L.Send(0x12));
    L.Stop();
    EXPECT_EQ(T.Log, (std::vector<std::string>{"start", "51 W", "stop"}));
    EXPECT_TRUE(L.Sda());
}

TEST_F(TargetEngine, ReadWithRepeatedStartAndTheMastersAcknowledges)
{
    StartWithRecorder();
    EXPECT_TRUE(L.Send(0xA0));
    EXPECT_TRUE(L.Send(0x07));
    L.Start();  // repeated start
    EXPECT_TRUE(L.Send(0xA1));
    EXPECT_EQ(L.Receive(true), 0x5A);
    EXPECT_EQ(L.Receive(false), 0xC3);
    EXPECT_TRUE(L.Sda());  // after the last byte the target lets go
    L.Stop();
    EXPECT_EQ(T.Log, (std::vector<std::string>{"start", "50 W", "w 07", "start", "50 R", "r 5A", "ack", "r C3",
                                               "nack", "stop"}));
}

TEST_F(TargetEngine, DetachedTargetLetsGoOfSdaAtOnce)
{
    T.ToSend = std::string(1, '\0');
    StartWithRecorder();
    ASSERT_TRUE(L.Send(0xA1));
    ASSERT_FALSE(L.Sda());  // the first bit of 0x00
    L.Engine.Detach(T);
    EXPECT_TRUE(L.Sda());
}

TEST_F(TargetEngine, TwoTargetsSendingAtOnceMeetAsAWiredAnd)
{
    TRecorder A, B;
    A.ToSend = "\xF0";
    B.ToSend = "\x3C";
    L.Engine.Attach(A);
    L.Engine.Attach(B);
    L.Start();
    ASSERT_TRUE(L.Send(0xA1));
    EXPECT_EQ(L.Receive(false), 0x30);
}

class TListened final : public TI2CListener {
public:
    std::string Seen;
    void OnStart(uint64_t) override { Seen += "S "; }
    void OnStop(uint64_t) override { Seen += "P"; }
    void OnByte(uint8_t Byte, bool Acked, uint64_t) override
    {
        char Text[8];
        std::snprintf(Text, sizeof Text, "%02X%c ", Byte, Acked ? '+' : '-');
        Seen += Text;
    }
};

TEST_F(TargetEngine, ListeningOnlyDrivesNothingAndHearsEveryByte)
{
    TListened Listener;
    L.Engine.SetListener(&Listener);
    L.Start();
    EXPECT_FALSE(L.Send(0xA0));  // nobody acknowledges
    L.Stop();
    L.Start();
    L.Send(0x3C);
    L.Stop();
    EXPECT_EQ(Listener.Seen, "S A0- PS 3C- P");
}

} // namespace
