// The fake CH341A on its own, fed raw bulk transfers: how it decodes the
// I2C stream, that it clocks on after a missing acknowledge as the chip
// does (and counts it), the packet rules it enforces, its simulated time
// and its USB faults.
#include <gtest/gtest.h>

#include "sim/sim_ch341.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The packets (each without its padding) in one bulk transfer, and Answer
// bytes read back.
Bytes Send(TUsbDevice &Device, const std::vector<Bytes> &Packets, size_t Answer, int *Error = nullptr)
{
    Bytes Out;
    for (const Bytes &P : Packets) {
        Out.resize(Out.size() % 32 ? Out.size() + 32 - Out.size() % 32 : Out.size(), 0x00);
        Out.insert(Out.end(), P.begin(), P.end());
    }
    Bytes In(Answer, 0xA5);
    size_t Got = 0;
    const int E = Device.BulkExchange(0x02, Out.data(), Out.size(), 0x82, In.data(), In.size(), Got, 500);
    if (Error)
        *Error = E;
    else
        EXPECT_EQ(E, UsbOk);
    In.resize(Got);
    return In;
}

// A 24xx65 at 0x50 in the socket, the programmer opened and claimed.
struct SimCh341Usb : ::testing::Test {
    SimCh341Usb()
    {
        Chip.Memory[0x10] = 0x3C;
        Chip.Memory[0x11] = 0xC3;
        EXPECT_EQ(Usb.Open(1, 4, Device), UsbOk);
        EXPECT_EQ(Device->ClaimInterface(Ch341::Interface), UsbOk);
    }
    Bytes Send(const std::vector<Bytes> &Packets, size_t Answer, int *Error = nullptr)
    {
        return ::Send(*Device, Packets, Answer, Error);
    }

    TSimCh341Usb Usb;
    TSimEeprom &Chip = Usb.InsertChip(*FindChip("24xx65"));
    std::unique_ptr<TUsbDevice> Device;
};

constexpr uint8_t Ack = TSimCh341Usb::AckStatus;
constexpr uint8_t Nack = TSimCh341Usb::NackStatus;

TEST_F(SimCh341Usb, AnAddressSentAloneAnswersAStatusByteWithBit7ForNoAcknowledge)
{
    EXPECT_EQ(Send({{0xAA, 0x74, 0x80, 0xA0, 0x75, 0x00}}, 1), Bytes{Ack});
    EXPECT_EQ(Send({{0xAA, 0x74, 0x80, 0xA2, 0x75, 0x00}}, 1), Bytes{Nack});
    EXPECT_EQ(Ack & 0x80, 0);
    EXPECT_EQ(Nack & 0x80, 0x80);
    EXPECT_EQ(Usb.ProtocolErrors, std::vector<std::string>{});
}

TEST_F(SimCh341Usb, RandomReadAndBlockWriteReachTheChip)
{
    EXPECT_EQ(Send({{0xAA, 0x74, 0x83, 0xA0, 0x00, 0x10, 0x74, 0x81, 0xA1, 0x00}, {0xAA, 0xC2, 0x00},
                    {0xAA, 0xC0, 0x75, 0x00}},
                   3),
              (Bytes{0x3C, 0xC3, 0xFF}));
    Send({{0xAA, 0x74, 0x84, 0xA0, 0x01, 0x00, 0x5A, 0x75, 0x00}}, 0);
    EXPECT_EQ(Chip.Memory[0x100], 0x5A);
    EXPECT_EQ(Chip.WriteCycles, 1u);
    EXPECT_EQ(Usb.ProtocolErrors, std::vector<std::string>{});
}

TEST_F(SimCh341Usb, ItClocksOnAfterAMissingAcknowledgeAndCountsWhatWentOut)
{
    // 0x51 is nobody: the block write still goes out, the reads read 0xFF.
    EXPECT_EQ(Send({{0xAA, 0x74, 0x80, 0xA2, 0x83, 0x00, 0x10, 0x77, 0x75, 0x00}}, 1), Bytes{Nack});
    EXPECT_EQ(Usb.DataAfterNack, 3u);
    EXPECT_EQ(Send({{0xAA, 0x74, 0x80, 0xA3, 0x00}, {0xAA, 0xC2, 0x00}, {0xAA, 0xC0, 0x75, 0x00}}, 4),
              (Bytes{Nack, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Usb.ReadsAfterNack, 3u);
    EXPECT_EQ(Chip.WriteCycles, 0u);
}

TEST_F(SimCh341Usb, TheChipIsBusyForItsWriteCycleInSimulatedTime)
{
    Send({{0xAA, 0x74, 0x80, 0xA0, 0x80, 0x00, 0x80, 0x20, 0x80, 0x42, 0x75, 0x00}}, 4);
    const Bytes Probe[] = {{0xAA, 0x74, 0x80, 0xA0, 0x75, 0x00}};
    EXPECT_EQ(Send({Probe[0]}, 1), Bytes{Nack});
    Usb.WaitUs(Chip.Model().WriteCycleUs);
    EXPECT_EQ(Send({Probe[0]}, 1), Bytes{Ack});
    EXPECT_EQ(Chip.Memory[0x20], 0x42);
}

TEST_F(SimCh341Usb, PacketRuleBreachesAreNoted)
{
    const struct {
        std::vector<Bytes> Packets;
        size_t Answer;
        const char *Error;
    } Cases[] = {
        {{{0x55, 0x74, 0x00}}, 0, "not the I2C stream command 0xAA"},
        {{{0xAA, 0x74, 0x80, 0xA1, 0xC1, 0x00}}, 3, "does not begin its packet"},
        {{{0xAA, 0xE1, 0x00}}, 33, "more than 32 bytes"},
        {{{0xAA, 0x74}}, 0, "without its 0x00 end"},
        {{{0xAA, 0x83, 0x01}}, 0, "runs past the end of its packet"},
        {{{0xAA, 0x01, 0x00}}, 0, "unknown sub-command 0x01"},
        // 32 bytes clocked in from nobody, then a status byte: 33 bytes of answer.
        {{{0xAA, 0x74, 0x80, 0xA3, 0x00}, {0xAA, 0xE0, 0x74, 0x80, 0xA3, 0x00}}, 34,
         "longer than one 32-byte USB packet"},
        {{{0xAA, 0x74, 0x80, 0xA1, 0x00}, {0xAA, 0xC1, 0x75, 0x00}}, 3, "a stop after a read whose last byte"},
        {{{0xAA, 0x74, 0x80, 0xA0, 0x00}, {0xAA, 0xC0, 0x00}}, 2, "a byte read in a write message"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Error);
        Usb.ProtocolErrors.clear();
        int Error;
        Send(C.Packets, C.Answer, &Error);
        ASSERT_FALSE(Usb.ProtocolErrors.empty());
        EXPECT_NE(Usb.ProtocolErrors[0].find(C.Error), std::string::npos) << Usb.ProtocolErrors[0];
        Send({{0xAA, 0x75, 0x00}}, 0);
    }
}

TEST_F(SimCh341Usb, AnAnswerShorterThanAskedForTimesOut)
{
    int Error;
    const uint64_t Before = Usb.NowUs();
    EXPECT_EQ(Send({{0xAA, 0x74, 0x80, 0xA0, 0x75, 0x00}}, 2, &Error), Bytes{Ack});
    EXPECT_EQ(Error, UsbErrorTimeout);
    EXPECT_GE(Usb.NowUs() - Before, 500000u);
}

TEST(Ch341FakeTime, EachTransferTakesItsLatencyAndNineBitTimesAByteAtTheSpeedSet)
{
    const struct {
        uint8_t Set;
        uint64_t Us;  // a start, one byte and a stop: 11 bit times, and a bulk OUT and a bulk IN
    } Cases[] = {{0x60, 2000 + 550}, {0x61, 2000 + 110}, {0x62, 2000 + 27}, {0x63, 2000 + 14}};
    for (const auto &C : Cases) {
        TSimCh341Usb Usb;
        std::unique_ptr<TUsbDevice> Device;
        ASSERT_EQ(Usb.Open(1, 4, Device), UsbOk);
        ASSERT_EQ(Device->ClaimInterface(0), UsbOk);
        Send(*Device, {{0xAA, C.Set, 0x00}}, 0);
        const uint64_t Before = Usb.NowUs();
        Send(*Device, {{0xAA, 0x74, 0x80, 0xA0, 0x75, 0x00}}, 1);
        EXPECT_EQ(Usb.NowUs() - Before, C.Us) << int(C.Set);
    }
}

// Each packet's answer is a USB packet of its own, a short one ends the bulk
// IN, and the host takes the next packet a frame later; the programmer holds
// one answer and waits with the next until it is taken. Bulk INs the
// programmer's own delays run over cost nothing more.
TEST(Ch341FakeTime, DelaySubCommandsTakeTheirTimeAndEveryShortAnswerPacketEndsABulkIn)
{
    // 130 packets of 32 bytes clocked in after an address nobody takes.
    std::vector<Bytes> LongRead = {{0xAA, 0x74, 0x80, 0xA1, 0x00}};
    LongRead.insert(LongRead.end(), 130, Bytes{0xAA, 0xE0, 0x00});
    LongRead.push_back({0xAA, 0x75, 0x00});
    const Bytes Probe = {0xAA, 0x74, 0x80, 0xA0, 0x75, 0x00};  // 11 bit times
    const struct {
        const char *Name;
        std::vector<Bytes> Packets;
        size_t Answer;
        uint64_t Us;   // USB, bus and delays
        uint64_t Ins;  // bulk IN transfers
        uint64_t SerialUs;
    } Cases[] = {
        {"no answer: the OUT alone", {{0xAA, 0x75, 0x00}}, 0, 1000 + 10, 0, 1000 + 10},
        {"15 ms and 3 ms", {{0xAA, 0x5F, 0x53, 0x00}}, 0, 1000 + 18000, 0, 1000 + 18000},
        {"7 us", {{0xAA, 0x47, 0x00}}, 0, 1000 + 7, 0, 1000 + 7},
        {"one status byte", {Probe}, 1, 2000 + 110, 1, 2000 + 110},
        // The second answer waits in the programmer for the second bulk IN,
        // the third until the second is taken.
        {"three packets of one status byte", {Probe, Probe, Probe}, 3, 1000 + 110 + 3000, 3, 4000 + 330},
        // The first bulk IN is over while the programmer waits 10 ms.
        {"a status byte, 10 ms, a status byte", {Probe, {0xAA, 0x5A, 0x00}, Probe}, 2, 1000 + 10000 + 220 + 1000,
         2, 3000 + 10000 + 220},
        // ... but a packet's answer leaves only once the whole packet is done.
        {"a status byte and 10 ms in one packet", {{0xAA, 0x74, 0x80, 0xA0, 0x75, 0x5A, 0x00}, Probe}, 2,
         1000 + 110 + 10000 + 1000 + 1000, 2, 3000 + 10000 + 220},
        // The status byte's short packet, then 130 full ones in a second bulk
        // IN that ends when all that was asked for has come.
        {"4161 bytes in", LongRead, 4161, 1000 + (1 + 9 + 4160 * 9) * 10 + 1000, 2,
         3000 + (1 + 9 + 4160 * 9 + 1) * 10},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TSimCh341Usb Usb;
        std::unique_ptr<TUsbDevice> Device;
        ASSERT_EQ(Usb.Open(1, 4, Device), UsbOk);
        ASSERT_EQ(Device->ClaimInterface(0), UsbOk);
        const uint64_t Before = Usb.NowUs();
        Send(*Device, C.Packets, C.Answer);
        EXPECT_EQ(Usb.NowUs() - Before, C.Us);
        EXPECT_EQ(Usb.BulkIns, C.Ins);
        EXPECT_EQ(Usb.SerialUs(), C.SerialUs);
        EXPECT_EQ(Usb.ProtocolErrors, std::vector<std::string>{});
    }
}

TEST_F(SimCh341Usb, UnpluggedAfterSomeTransfersItIsGoneForGood)
{
    Usb.UnplugAfter(2);
    int Error;
    Send({{0xAA, 0x75, 0x00}}, 0, &Error);
    Send({{0xAA, 0x75, 0x00}}, 0, &Error);
    EXPECT_EQ(Error, UsbOk);
    Send({{0xAA, 0x75, 0x00}}, 0, &Error);
    EXPECT_EQ(Error, UsbErrorNoDevice);
    std::vector<TUsbDeviceId> Devices;
    Usb.Devices(Devices);
    EXPECT_TRUE(Devices.empty());
    std::unique_ptr<TUsbDevice> Again;
    EXPECT_EQ(Usb.Open(1, 4, Again), UsbErrorNoDevice);
    EXPECT_EQ(Usb.BulkTransfers, 2u);
}

TEST(Ch341FakeUsb, WhoHoldsTheInterfaceDecidesWhetherItCanBeClaimed)
{
    TSimCh341Usb Usb;
    std::unique_ptr<TUsbDevice> A, B;
    Usb.AccessDenied = true;
    EXPECT_EQ(Usb.Open(1, 4, A), UsbErrorAccess);
    Usb.AccessDenied = false;
    ASSERT_EQ(Usb.Open(1, 4, A), UsbOk);
    ASSERT_EQ(Usb.Open(1, 4, B), UsbOk);
    Usb.KernelDriverAttached = true;
    EXPECT_EQ(A->KernelDriverActive(0), 1);
    EXPECT_EQ(A->ClaimInterface(0), UsbErrorBusy);
    EXPECT_EQ(A->DetachKernelDriver(0), UsbOk);
    EXPECT_EQ(A->ClaimInterface(0), UsbOk);
    EXPECT_EQ(B->ClaimInterface(0), UsbErrorBusy);
    A.reset();
    EXPECT_EQ(B->ClaimInterface(0), UsbOk);
    Usb.HeldElsewhere = true;
    std::unique_ptr<TUsbDevice> C;
    ASSERT_EQ(Usb.Open(1, 4, C), UsbOk);
    EXPECT_EQ(C->ClaimInterface(0), UsbErrorBusy);
}

} // namespace
