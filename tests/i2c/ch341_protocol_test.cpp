// The CH341A's I2C stream as the adapter packs it: packet boundaries, the
// sub-commands of writes with their status bytes and of reads, and the
// speed option.
#include <gtest/gtest.h>

#include <stdexcept>

#include "i2c/ch341_protocol.h"
#include "support/ch341_packets.h"

namespace {

using Packets = std::vector<std::string>;

TEST(Ch341Stream, RandomReadPacketsWithWhereEachAnswerLands)
{
    TCh341Stream S;
    S.Start();
    EXPECT_EQ(S.WriteChecked(0xA0), 0u);
    EXPECT_EQ(S.WriteChecked(0x12), 1u);
    EXPECT_EQ(S.WriteChecked(0x00), 2u);
    S.Start();
    EXPECT_EQ(S.WriteChecked(0xA1), 3u);
    EXPECT_EQ(S.Read(3), 4u);
    S.Stop();
    // Each read command begins a packet; the last byte is read alone, not acknowledged.
    EXPECT_EQ(Ch341Packets(S.Bytes()), (Packets{"AA 74 80 A0 80 12 80 00 74 80 A1 00", "AA C2 00", "AA C0 75 00"}));
    EXPECT_EQ(S.AnswerBytes(), 7u);
    EXPECT_TRUE(S.EndsWithStop());
    // Every packet but the last fills its 32-byte slot.
    const std::vector<uint8_t> Bytes = S.Bytes();
    EXPECT_EQ(Bytes.size(), 2 * 32 + 4u);
    EXPECT_EQ(Bytes[32], 0xAA);
    EXPECT_EQ(Bytes[64], 0xAA);
}

// Each read's answer is a USB packet of its own and a short one ends the
// host's bulk IN: the odd-sized read leads, so that only it and the last
// byte's packet are short.
TEST(Ch341Stream, ReadsAreSplitIntoCommandsOfAtMost32BytesTheOddOneFirst)
{
    const struct {
        size_t Count;
        Packets Expected;
    } Cases[] = {
        {1, {"AA C0 00"}},
        {2, {"AA C1 00", "AA C0 00"}},
        {33, {"AA E0 00", "AA C0 00"}},
        {34, {"AA C1 00", "AA E0 00", "AA C0 00"}},
        {70, {"AA C5 00", "AA E0 00", "AA E0 00", "AA C0 00"}},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Count);
        TCh341Stream S;
        EXPECT_EQ(S.Read(C.Count), 0u);
        EXPECT_EQ(Ch341Packets(S.Bytes()), C.Expected);
        EXPECT_EQ(S.AnswerBytes(), C.Count);
        EXPECT_EQ(S.BusBits(), 9 * C.Count);
    }
}

TEST(Ch341Stream, CheckedWritesFillPacketsFifteenAtATimeAndNeverSplitOne)
{
    TCh341Stream S;
    S.Start();
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(S.WriteChecked(uint8_t(0x30 + i)), i);
    S.Stop();
    // The start and 14 byte pairs fill 29 of the 30 bytes; the 15th pair
    // would not fit whole, so it opens the next packet.
    const Packets P = Ch341Packets(S.Bytes());
    ASSERT_EQ(P.size(), 2u);
    EXPECT_EQ(P[0].size(), std::string("AA 74").size() + 14 * 6 + 3);
    EXPECT_EQ(P[1], "AA 80 3E 80 3F 75 00");
    EXPECT_EQ(S.AnswerBytes(), 16u);
    EXPECT_EQ(S.PacketCount(), 2u);
}

TEST(Ch341Stream, SpeedSettingIsOneSubCommand)
{
    const struct {
        TCh341Speed Speed;
        const char *Packet;
    } Cases[] = {
        {TCh341Speed::Khz20, "AA 60 00"},
        {TCh341Speed::Khz100, "AA 61 00"},
        {TCh341Speed::Khz400, "AA 62 00"},
        {TCh341Speed::Khz750, "AA 63 00"},
    };
    for (const auto &C : Cases) {
        TCh341Stream S;
        S.Speed(C.Speed);
        EXPECT_EQ(Ch341Packets(S.Bytes()), Packets{C.Packet});
        EXPECT_EQ(S.AnswerBytes(), 0u);
    }
}

TEST(Ch341Speed, TheFourRatesParseAndAnythingElseIsRefused)
{
    const struct {
        const char *Text;
        TCh341Speed Speed;
        uint32_t Hz;
    } Good[] = {
        {"20k", TCh341Speed::Khz20, 20000},
        {"100k", TCh341Speed::Khz100, 100000},
        {"400K", TCh341Speed::Khz400, 400000},
        {"750k", TCh341Speed::Khz750, 750000},
    };
    for (const auto &C : Good) {
        EXPECT_EQ(ParseCh341Speed(C.Text), C.Speed) << C.Text;
        EXPECT_EQ(Ch341BusHz(C.Speed), C.Hz);
    }
    EXPECT_STREQ(Ch341SpeedName(DefaultCh341Speed), "100k");
    for (const char *Bad : {"", "50k", "100", "1m", "100k "}) {
        try {
            ParseCh341Speed(Bad);
            ADD_FAILURE() << "accepted \"" << Bad << "\"";
        } catch (const std::invalid_argument &E) {
            EXPECT_NE(std::string(E.what()).find("20k, 100k, 400k or 750k"), std::string::npos) << E.what();
        }
    }
}

} // namespace
