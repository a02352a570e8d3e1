// The CH341A's SPI master over the fake programmer, for what the contract
// suite cannot see: the bit order on the wire, where packets and bulk
// transfers end, chip select through the pin stream, an answer that comes
// short, USB failures, and sharing the programmer with its I2C master.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "eeprom/driver_25xx.h"
#include "i2c/ch341.h"
#include "port/errors.h"
#include "sim/sim_ch341.h"
#include "spi/ch341_spi.h"

namespace {

struct Ch341Spi : ::testing::Test {
    Ch341Spi()
    {
        Usb.KeepLog = true;
        Master = std::make_unique<TCh341SpiMaster>(Usb, 1, 4);
    }
    ~Ch341Spi() override { EXPECT_EQ(Usb.ProtocolErrors, std::vector<std::string>{}); }
    TSpiResult Rdsr(uint8_t &Status)
    {
        const uint8_t Tx[2] = {Spi25::Rdsr, 0};
        uint8_t Rx[2] = {0, 0};
        TSpiTransfer T{Tx, Rx, 2};
        const TSpiResult R = Master->Transfer(&T, 1);
        Status = Rx[1];
        return R;
    }

    TSimCh341Usb Usb;
    TSimSpiEeprom &Chip = Usb.InsertSpiChip(*FindChip("25xx640"));
    std::unique_ptr<TCh341SpiMaster> Master;
};

TEST(Ch341SpiBits, EveryByteIsReversed)
{
    const struct {
        uint8_t In, Out;
    } Cases[] = {{0x01, 0x80}, {0x03, 0xC0}, {0x05, 0xA0}, {0x12, 0x48}, {0xA5, 0xA5}, {0xF0, 0x0F}, {0x00, 0x00}};
    for (const auto &C : Cases) {
        EXPECT_EQ(Ch341BitReverse(C.In), C.Out);
        EXPECT_EQ(Ch341BitReverse(C.Out), C.In);
    }
}

TEST_F(Ch341Spi, BytesGoOutReversedAndComeBackStraight)
{
    const uint8_t Wren = Spi25::Wren;
    TSpiTransfer T{&Wren, nullptr, 1};
    ASSERT_TRUE(Master->Transfer(&T, 1).Ok());
    uint8_t Status = 0;
    Usb.Log.clear();
    ASSERT_TRUE(Rdsr(Status).Ok());
    EXPECT_EQ(Status, Spi25::Wel);
    // RDSR (05) goes out as A0; the select packet is whole, the SPI packet
    // short, so the release is a bulk OUT of its own.
    ASSERT_EQ(Usb.Log.size(), 2u);
    ASSERT_EQ(Usb.Log[0].size(), Ch341::PacketBytes + 3);
    EXPECT_EQ(Usb.Log[0][32], Ch341::CmdSpiStream);
    EXPECT_EQ(Usb.Log[0][33], 0xA0);
    EXPECT_EQ(Usb.Log[0][34], 0x00);
}

// Only the last packet of a bulk OUT may be short: a message whose bytes
// fill whole SPI packets carries its release in the same transfer, any
// other ends its transfer with the short SPI packet, and a message longer
// than a transfer's 128 packets goes on in the next, the select held.
TEST(Ch341SpiPacking, PacketsEndAt31BytesAndOnlyTheLastIsShort)
{
    const struct {
        size_t Bytes;
        std::vector<size_t> Transfers;  // bytes of each bulk OUT
        std::vector<size_t> Answers;    // answer bytes each waits for
    } Cases[] = {
        {1, {32 + 2, 3}, {1, 0}},
        {30, {32 + 31, 3}, {30, 0}},
        {31, {32 + 32 + 3}, {31}},
        {32, {32 + 32 + 2, 3}, {32, 0}},
        {62, {32 + 64 + 3}, {62}},
        {127 * 31, {128 * 32, 3}, {127 * 31, 0}},
        {127 * 31 + 1, {128 * 32, 2, 3}, {127 * 31, 1, 0}},
        {4096, {128 * 32, 5 * 32 + 1 + 4, 3}, {127 * 31, 4096 - 127 * 31, 0}},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Bytes);
        std::vector<uint8_t> Bytes(C.Bytes);
        for (size_t i = 0; i < Bytes.size(); ++i)
            Bytes[i] = uint8_t(i);
        const auto Outs = TCh341SpiMaster::Pack(Bytes, false);
        std::vector<size_t> Sizes, Answers;
        std::vector<uint8_t> Sent;
        for (const auto &X : Outs) {
            Sizes.push_back(X.Out.size());
            Answers.push_back(X.Answer);
            for (size_t At = 0; At < X.Out.size(); At += Ch341::PacketBytes) {
                const size_t Len = std::min(Ch341::PacketBytes, X.Out.size() - At);
                EXPECT_TRUE(Len == Ch341::PacketBytes || At + Len == X.Out.size());
                if (X.Out[At] == Ch341::CmdSpiStream)
                    for (size_t i = 1; i < Len; ++i)
                        Sent.push_back(Ch341BitReverse(X.Out[At + i]));
            }
        }
        EXPECT_EQ(Sizes, C.Transfers);
        EXPECT_EQ(Answers, C.Answers);
        EXPECT_EQ(Sent, Bytes);
    }
}

// A batch: between two messages one whole pin-stream packet raises the
// select and lowers it again; a short SPI packet ends its bulk OUT, and the
// next message's select packet opens the next one. Messages of whole SPI
// packets share a bulk OUT.
TEST(Ch341SpiPacking, ABatchTogglesTheSelectBetweenMessagesInFewBulkOuts)
{
    const std::vector<uint8_t> Toggle = {0xAB, 0x87, 0x86};  // D0 high, then low
    const auto Check = TCh341SpiMaster::Pack({{Spi25::Wren}, {Spi25::Rdsr, 0}, {Spi25::Wrdi}}, false);
    std::vector<size_t> Sizes, Answers;
    for (const auto &X : Check) {
        Sizes.push_back(X.Out.size());
        Answers.push_back(X.Answer);
    }
    EXPECT_EQ(Sizes, (std::vector<size_t>{32 + 2, 32 + 3, 32 + 2, 3}));
    EXPECT_EQ(Answers, (std::vector<size_t>{1, 2, 1, 0}));
    for (size_t k = 1; k < 3; ++k) {
        EXPECT_EQ(std::vector<uint8_t>(Check[k].Out.begin(), Check[k].Out.begin() + 3), Toggle);
        EXPECT_EQ(Check[k].Out[3], Ch341::UioEnd);
        EXPECT_EQ(Check[k].Out[32], Ch341::CmdSpiStream);
    }
    const auto Whole = TCh341SpiMaster::Pack({std::vector<uint8_t>(31, 1), std::vector<uint8_t>(62, 2)}, false);
    ASSERT_EQ(Whole.size(), 1u);
    EXPECT_EQ(Whole[0].Out.size(), 32 + 32 + 32 + 64 + 3);
    EXPECT_EQ(std::vector<uint8_t>(Whole[0].Out.begin() + 64, Whole[0].Out.begin() + 67), Toggle);
    EXPECT_EQ(Whole[0].Answer, 93u);
}

// A batch's bulk OUTs go one behind another, with no round trip for each:
// WREN, RDSR and WRDI cost a frame for the first OUT and one for each SPI
// packet's answer, where one message at a time costs a round trip each.
// The same goes through the USB seam's default (one exchange at a time)
// for a device that has no chain of its own, with the same answers.
TEST_F(Ch341Spi, ABatchsBulkOutsGoOneBehindAnother)
{
    const uint8_t Wren = Spi25::Wren, Wrdi = Spi25::Wrdi, Rdsr[2] = {Spi25::Rdsr, 0};
    uint8_t Status[2] = {0, 0};
    TSpiTransfer T[3] = {{&Wren, nullptr, 1}, {Rdsr, Status, 2}, {&Wrdi, nullptr, 1}};
    TSpiMessage M[3] = {{&T[0], 1}, {&T[1], 1}, {&T[2], 1}};
    uint64_t Start = Usb.NowUs();
    const uint64_t Outs = Usb.BulkTransfers;
    ASSERT_TRUE(Master->TransferBatch(M, 3).Ok());
    const uint64_t BatchUs = Usb.NowUs() - Start;
    EXPECT_EQ(Status[1], Spi25::Wel);
    EXPECT_EQ(Usb.BulkTransfers - Outs, 4u);
    EXPECT_LE(BatchUs, 4 * Usb.LatencyUs + 100);
    Start = Usb.NowUs();
    for (TSpiMessage &One : M)
        ASSERT_TRUE(Master->Transfer(One.Transfers, One.Count).Ok());
    EXPECT_GE(Usb.NowUs() - Start, 6 * Usb.LatencyUs);

    // The seam's default: each OUT an exchange of its own, the release
    // behind the last.
    struct TPlain final : TUsbDevice {
        explicit TPlain(std::unique_ptr<TUsbDevice> D) : D(std::move(D)) {}
        int KernelDriverActive(int I) override { return D->KernelDriverActive(I); }
        int DetachKernelDriver(int I) override { return D->DetachKernelDriver(I); }
        int AttachKernelDriver(int I) override { return D->AttachKernelDriver(I); }
        int GetConfiguration(int &C) override { return D->GetConfiguration(C); }
        int SetConfiguration(int C) override { return D->SetConfiguration(C); }
        int ClaimInterface(int I) override { return D->ClaimInterface(I); }
        int ReleaseInterface(int I) override { return D->ReleaseInterface(I); }
        int BulkExchange(uint8_t OutEp, const uint8_t *Out, size_t OutLen, uint8_t InEp, uint8_t *In, size_t InLen,
                         size_t &InDone, unsigned TimeoutMs) override
        {
            return D->BulkExchange(OutEp, Out, OutLen, InEp, In, InLen, InDone, TimeoutMs);
        }
        std::unique_ptr<TUsbDevice> D;
    };
    std::unique_ptr<TUsbDevice> Device;
    ASSERT_EQ(Usb.Open(1, 4, Device), UsbOk);
    TPlain Plain(std::move(Device));
    const auto Packed = TCh341SpiMaster::Pack({{Spi25::Wren}, {Spi25::Rdsr, 0}, {Spi25::Wrdi}}, false);
    std::vector<TUsbOut> Chain;
    for (const auto &X : Packed)
        Chain.push_back({X.Out.data(), X.Out.size(), X.Answer});
    Master.reset();  // the interface is the plain handle's now
    ASSERT_EQ(Plain.ClaimInterface(Ch341::Interface), UsbOk);
    uint8_t Answer[4] = {0xA5, 0xA5, 0xA5, 0xA5};
    size_t Got = 0;
    const uint64_t OutsBefore = Usb.BulkTransfers;
    EXPECT_EQ(Plain.BulkExchangeChain(Ch341::BulkOut, Chain.data(), Chain.size(), Ch341::BulkIn, Answer, Got, 1000),
              UsbOk);
    EXPECT_EQ(Got, 4u);
    EXPECT_EQ(Ch341BitReverse(Answer[2]), Spi25::Wel);
    EXPECT_EQ(Usb.BulkTransfers - OutsBefore, 4u);
    EXPECT_EQ(Plain.ReleaseInterface(Ch341::Interface), UsbOk);
}

// Chip select is D0 through the pin stream: the pins become outputs at the
// inactive level before the select goes active; between messages D0 rests
// inactive, high for a 25xx, low when the select is active high (93xx).
TEST_F(Ch341Spi, ChipSelectIsD0ThroughThePinStream)
{
    uint8_t Status = 0;
    EXPECT_EQ(Usb.PinOutputs(), 0u);  // nothing driven before the first message
    ASSERT_TRUE(Rdsr(Status).Ok());
    const std::vector<uint8_t> Select(Usb.Log[0].begin(), Usb.Log[0].begin() + 5);
    EXPECT_EQ(Select, (std::vector<uint8_t>{0xAB, 0x87, 0x7F, 0x86, 0x20}));
    EXPECT_EQ(Usb.Log[1], (std::vector<uint8_t>{0xAB, 0x87, 0x20}));
    EXPECT_EQ(Usb.PinOutputs(), 0x3F);
    EXPECT_EQ(Usb.PinLevels() & Ch341::PinCs, Ch341::PinCs);
    EXPECT_EQ(Usb.SpiSelects, 1u);

    ASSERT_TRUE(Master->SetChipSelectHigh(true).Ok());
    Usb.Log.clear();
    ASSERT_TRUE(Rdsr(Status).Ok());
    EXPECT_EQ(Usb.Log[0][3], 0x87);  // D0 high: active
    EXPECT_EQ(Usb.PinLevels() & Ch341::PinCs, 0u);
    // A 25xx (active low) sees the select the other way round: selected
    // between the messages, not during them.
    EXPECT_EQ(Status, 0xFF);
}

// An answer that comes a byte short ends the message as a failure naming
// what happened, within the time bound, keeps nothing of it, and retires
// the programmer: its answers would be out of step with the next message.
TEST_F(Ch341Spi, AShortAnswerFailsAndRetiresTheProgrammer)
{
    Chip.Memory.assign(Chip.Memory.size(), 0x42);
    Usb.ShortenAnswerAfter(1);
    const uint8_t Command[3] = {Spi25::Read, 0, 0};
    std::vector<uint8_t> Data(100, 0xA5);
    TSpiTransfer T[2] = {{Command, nullptr, 3}, {nullptr, Data.data(), Data.size()}};
    const uint64_t Start = Usb.NowUs();
    const TSpiResult R = Master->Transfer(T, 2);
    EXPECT_EQ(R.Status, TSpiResult::SystemError);
    EXPECT_NE(R.Reason.find("102 of the 103 answer bytes came"), std::string::npos) << R.Reason;
    EXPECT_LT(Usb.NowUs() - Start, 3000000u);
    EXPECT_EQ(Data, std::vector<uint8_t>(100, 0xA5));
    EXPECT_EQ(Usb.PinLevels() & Ch341::PinCs, Ch341::PinCs);  // released all the same

    uint8_t Status = 0;
    const TSpiResult Next = Rdsr(Status);
    EXPECT_EQ(Next.Status, TSpiResult::SystemError);
    EXPECT_NE(Next.Reason.find("earlier failure"), std::string::npos) << Next.Reason;
}

TEST_F(Ch341Spi, AnUnpluggedProgrammerIsASystemError)
{
    Usb.UnplugAfter(1);
    std::vector<uint8_t> Data(200);
    const uint8_t Command[3] = {Spi25::Read, 0, 0};
    TSpiTransfer T[2] = {{Command, nullptr, 3}, {nullptr, Data.data(), Data.size()}};
    ASSERT_TRUE(Master->Transfer(T, 2).Ok());  // one exchange, its release sent behind it
    const TSpiResult R = Master->Transfer(T, 2);
    EXPECT_EQ(R.Status, TSpiResult::SystemError);
    EXPECT_NE(R.Reason.find("unplugged"), std::string::npos) << R.Reason;
}

TEST(Ch341SpiOpen, RefusalsNameTheProgrammerAndTheReason)
{
    const struct {
        void (*Set)(TSimCh341Usb &);
        const char *Says;
    } Cases[] = {
        {[](TSimCh341Usb &U) { U.AccessDenied = true; }, "permission denied opening the CH341A at USB 1:4"},
        {[](TSimCh341Usb &U) { U.HeldElsewhere = true; }, "busy: another program is using it"},
        {[](TSimCh341Usb &U) { U.Connected = false; }, "the CH341A at USB 1:4 was unplugged while opening it"},
    };
    for (const auto &C : Cases) {
        TSimCh341Usb Usb;
        C.Set(Usb);
        try {
            TCh341SpiMaster Master(Usb, 1, 4);
            ADD_FAILURE() << C.Says;
        } catch (const TPortError &E) {
            EXPECT_NE(std::string(E.what()).find(C.Says), std::string::npos) << E.what();
        }
        EXPECT_EQ(Usb.OpenHandles(), 0);
    }
}

// The I2C and SPI masters of one programmer share its one claim: a second
// claim of the interface would be refused as busy. The interface goes back,
// and to the kernel driver it was taken from, when the last of them closes.
TEST(Ch341SpiOpen, TheI2CAndSpiMastersShareOneClaim)
{
    TSimCh341Usb Usb;
    Usb.KernelDriverAttached = true;
    Usb.InsertSpiChip(*FindChip("25xx640"));
    {
        TUsbShare Share(Usb);
        auto I2C = std::make_unique<TCh341Master>(Share, "ch341", DefaultCh341Speed);
        EXPECT_THROW(TCh341SpiMaster(Usb, 1, 4), TPortError);  // a claim of its own is refused
        TCh341SpiMaster Spi(Share, 1, 4);
        EXPECT_EQ(Usb.OpenHandles(), 1);
        I2C.reset();
        EXPECT_TRUE(Usb.Claimed());
        EXPECT_FALSE(Usb.KernelDriverAttached);
        TEeprom25 Chip(Spi, *FindChip("25xx640"));
        uint8_t Byte = 0;
        EXPECT_TRUE(Chip.Read(0, &Byte, 1).Ok());
    }
    EXPECT_FALSE(Usb.Claimed());
    EXPECT_TRUE(Usb.KernelDriverAttached);
    EXPECT_EQ(Usb.OpenHandles(), 0);
    EXPECT_EQ(Usb.ProtocolErrors, std::vector<std::string>{});
}

} // namespace

namespace {

// A device that records its bulk exchanges, for the USB seam's own default.
class TRecordingDevice final : public TUsbDevice {
public:
    int KernelDriverActive(int) override { return 0; }
    int DetachKernelDriver(int) override { return UsbOk; }
    int AttachKernelDriver(int) override { return UsbOk; }
    int GetConfiguration(int &C) override { C = 1; return UsbOk; }
    int SetConfiguration(int) override { return UsbOk; }
    int ClaimInterface(int) override { return UsbOk; }
    int ReleaseInterface(int) override { return UsbOk; }
    int BulkExchange(uint8_t, const uint8_t *Out, size_t OutLen, uint8_t, uint8_t *, size_t InLen, size_t &InDone,
                     unsigned) override
    {
        Sent.emplace_back(Out, Out + OutLen);
        Asked.push_back(InLen);
        InDone = Fail ? 0 : InLen;
        return Fail ? UsbErrorTimeout : UsbOk;
    }
    std::vector<std::vector<uint8_t>> Sent;
    std::vector<size_t> Asked;
    bool Fail = false;
};

// A device without its own way sends the second bulk OUT after the
// exchange, asking it no answer, and not at all when the exchange failed.
TEST(UsbSeam, ABulkOutBehindAnotherGoesAfterItOrNotAtAll)
{
    const uint8_t First[2] = {1, 2}, Then[1] = {3};
    uint8_t In[4];
    size_t Got = 0;
    TRecordingDevice D;
    EXPECT_EQ(D.BulkExchangeThen(0x02, First, 2, Then, 1, 0x82, In, 4, Got, 100), UsbOk);
    EXPECT_EQ(D.Sent, (std::vector<std::vector<uint8_t>>{{1, 2}, {3}}));
    EXPECT_EQ(D.Asked, (std::vector<size_t>{4, 0}));
    EXPECT_EQ(Got, 4u);
    TRecordingDevice Failing;
    Failing.Fail = true;
    EXPECT_EQ(Failing.BulkExchangeThen(0x02, First, 2, Then, 1, 0x82, In, 4, Got, 100), UsbErrorTimeout);
    EXPECT_EQ(Failing.Sent.size(), 1u);
}

// The fake programmer runs a bulk OUT sent behind another after it, and
// notes one that asks an answer, which nobody would read.
TEST(UsbSeam, TheFakeRunsTheSecondOutAfterTheFirstAndWantsNoAnswerFromIt)
{
    TSimCh341Usb Usb;
    Usb.InsertSpiChip(*FindChip("25xx640"));
    TCh341Claim Claim = ClaimCh341(Usb, 1, 4, "CH341A");
    const auto Outs = TCh341SpiMaster::Pack({Spi25::Rdsr, 0}, false);
    ASSERT_EQ(Outs.size(), 2u);
    uint8_t In[2];
    size_t Got = 0;
    ASSERT_EQ(Claim.Device->BulkExchangeThen(Ch341::BulkOut, Outs[0].Out.data(), Outs[0].Out.size(),
                                             Outs[1].Out.data(), Outs[1].Out.size(), Ch341::BulkIn, In, 2, Got, 1000),
              UsbOk);
    EXPECT_EQ(Got, 2u);
    EXPECT_EQ(Usb.PinLevels() & Ch341::PinCs, Ch341::PinCs);
    EXPECT_EQ(Usb.SpiSelects, 1u);
    EXPECT_EQ(Usb.ProtocolErrors, std::vector<std::string>{});

    const uint8_t Answered[3] = {Ch341::CmdSpiStream, 0xA0, 0x00};
    Claim.Device->BulkExchangeThen(Ch341::BulkOut, Outs[0].Out.data(), Outs[0].Out.size(), Answered, 3,
                                   Ch341::BulkIn, In, 2, Got, 1000);
    ASSERT_EQ(Usb.ProtocolErrors.size(), 1u);
    EXPECT_NE(Usb.ProtocolErrors[0].find("nobody reads"), std::string::npos) << Usb.ProtocolErrors[0];
    ReleaseCh341(Claim);
}

} // namespace
