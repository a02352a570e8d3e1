// The 93xx driver on the CH341A, for what the rigs' round trips cannot
// see: the USB packets of a READ and a WRITE at the libusb seam (each byte
// reversed, the select driven high around them through the pin stream), a
// command under a low select reaching nothing, and an empty socket.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "eeprom/driver_93xx.h"
#include "sim/sim_ch341.h"
#include "spi/ch341_spi.h"
#include "support/spi_rigs.h"

namespace {

using TBytes = std::vector<uint8_t>;

// The pin-stream packet that opens a message with the select active high:
// D5..D0 low with D1 and D2 (the board's other selects) high, all six
// outputs, then D0 high; padded with the stream's end to a whole packet.
TBytes SelectHigh()
{
    TBytes P = {0xAB, 0x86, 0x7F, 0x87};
    P.resize(32, 0x20);
    return P;
}

// ... and the one that ends it: D0 low again.
const TBytes ReleaseHigh = {0xAB, 0x86, 0x20};

// One message of fewer than 31 bytes as it leaves: the select and the SPI
// packet (bytes already reversed) in one bulk OUT, the short packet ending
// it, then the release in a bulk OUT of its own.
std::vector<TBytes> Message(const TBytes &Reversed)
{
    TBytes First = SelectHigh();
    First.push_back(0xA8);
    First.insert(First.end(), Reversed.begin(), Reversed.end());
    return {First, ReleaseHigh};
}

struct Ch341Microwire : ::testing::Test {
    Ch341Microwire()
    {
        Usb.KeepLog = true;
        Master = std::make_unique<TCh341SpiMaster>(Usb, 1, 4);
    }
    ~Ch341Microwire() override { EXPECT_EQ(Usb.ProtocolErrors, std::vector<std::string>{}); }

    const TChipRow &Row = *FindChip("93xx46B");  // 64 words of 16 bits, 6 address bits
    TSimCh341Usb Usb;
    TSimMicrowireEeprom &Chip = Usb.InsertMicrowireChip(Row);
    std::unique_ptr<TCh341SpiMaster> Master;
};

TEST_F(Ch341Microwire, ReadAndWriteGoOutAsTheseUsbPackets)
{
    Chip.Memory[0x2A] = 0x31;
    Chip.Memory[0x2B] = 0x4A;
    TEeprom93 Eeprom(*Master, Row);

    // READ of word 0x15: 0000001 1 | 0 010101 0 (start, 10, the address,
    // the dummy bit's clock), then two bytes of data.
    uint8_t Word[2] = {0, 0};
    ASSERT_TRUE(Eeprom.Read(0x2A, Word, 2).Ok());
    EXPECT_EQ(Word[0], 0x31);
    EXPECT_EQ(Word[1], 0x4A);
    EXPECT_EQ(Usb.Log, Message({0xC0, 0x54, 0x00, 0x00}));

    // WRITE of 0xA53C to word 0x15, after the probe's READ of word 0: EWEN
    // (1 00 11xxxx), WRITE (1 01 010101 and the word), READY/BUSY polled
    // with a byte of zeros while the select is high, EWDS (1 00 00xxxx).
    Usb.Log.clear();
    const uint8_t Data[2] = {0xA5, 0x3C};
    ASSERT_TRUE(Eeprom.Write(0x2A, Data, 2, {}).Ok());
    EXPECT_EQ(Chip.Memory[0x2A], 0xA5);
    EXPECT_EQ(Chip.Memory[0x2B], 0x3C);
    std::vector<TBytes> Expected;
    auto Add = [&](const TBytes &Reversed) {
        for (TBytes &T : Message(Reversed))
            Expected.push_back(std::move(T));
    };
    Add({0xC0, 0x00, 0x00, 0x00});  // 03 00: READ of word 0
    Add({0x80, 0x0C});              // 01 30: EWEN
    Add({0x80, 0xAA, 0xA5, 0x3C});  // 01 55 A5 3C: WRITE
    const size_t Polls = (Usb.Log.size() - Expected.size() - 2) / 2;
    EXPECT_GE(Polls, 2u);  // busy at the first poll: the chip began its cycle
    for (size_t I = 0; I < Polls; ++I)
        Add({0x00});
    Add({0x80, 0x00});  // 01 00: EWDS
    EXPECT_EQ(Usb.Log, Expected);
    EXPECT_EQ(Chip.WriteCycles, 1u);
}

// The 93xx sees its select only while D0 is high: a message sent with the
// select active low (as a 25xx driver sends) reaches nothing, EWEN and
// WRITE alike; the same message with the select high writes.
TEST_F(Ch341Microwire, ACommandUnderALowSelectReachesNothing)
{
    auto Send = [&](const TBytes &Tx) {
        TSpiTransfer T{Tx.data(), nullptr, Tx.size()};
        return Master->Transfer(&T, 1);
    };
    for (const bool High : {false, true}) {
        SCOPED_TRACE(High);
        ASSERT_TRUE(Master->SetChipSelectHigh(High).Ok());
        ASSERT_TRUE(Send({0x01, 0x30}).Ok());              // EWEN
        ASSERT_TRUE(Send({0x01, 0x40, 0x12, 0x34}).Ok());  // WRITE 0x1234 to word 0
        Usb.WaitUs(Row.WriteCycleUs);
    }
    // One command only: the ones under a low select never reached the chip.
    EXPECT_EQ(Chip.Commands, 2u);
    EXPECT_EQ(Chip.WriteCycles, 1u);
    EXPECT_EQ(Chip.Memory[0], 0x12);
    EXPECT_EQ(Chip.Memory[1], 0x34);
}

// An empty socket on either CH341A rig: a pulled-up DO shows no dummy 0
// bit; a DO held low never shows READY after a write.
TEST(Driver93Ch341, NoChipInTheSocket)
{
    const TChipRow &Row = *FindChip("93LC66B");
    for (const TSpiAdapter &Adapter : SpiAdapters()) {
        if (std::string(Adapter.Name).rfind("ch341", 0) != 0)
            continue;
        for (const uint8_t Idle : {0xFF, 0x00}) {
            SCOPED_TRACE(std::string(Adapter.Name) + " DO idle " + std::to_string(Idle));
            auto Rig = Adapter.Make(nullptr);
            Rig->SetMisoIdle(Idle);
            TEeprom93 Chip(Rig->Master(), Row);
            std::vector<uint8_t> Back(Row.SizeBytes);
            const TEepromResult Read = Chip.Read(0, Back.data(), Back.size());
            const uint8_t Data[2] = {1, 2};
            const TEepromResult Write = Chip.Write(0, Data, 2, {});
            EXPECT_EQ(Write.Status, TEepromResult::NoChip) << Chip.Describe(Write);
            if (Idle == 0xFF)
                EXPECT_EQ(Read.Status, TEepromResult::NoChip) << Chip.Describe(Read);
            else
                EXPECT_NE(Chip.Describe(Write).find("never shows READY"), std::string::npos) << Chip.Describe(Write);
            EXPECT_EQ(Rig->ProtocolErrors(), std::vector<std::string>{});
        }
    }
}

} // namespace
