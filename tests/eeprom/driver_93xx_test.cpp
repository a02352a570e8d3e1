// The 93xx driver on the SPI rigs: every row of both organisations round
// trip, the bits of its commands as the datasheets draw them, the byte
// order of a x16 image and its option, reads in as few messages as the
// adapter allows, changed-only and partial words, ERAL, no chip, and the
// write cycle bounded by time on a clock that jumps.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "eeprom/driver_93xx.h"
#include "eeprom/memory_chip.h"
#include "support/scrambled.h"
#include "support/spi_rigs.h"

namespace {

std::vector<const TChipRow *> FixedRows()
{
    std::vector<const TChipRow *> Out;
    for (const TChipRow &Row : ChipTable(TBus::Microwire))
        if (Row.WordBits)
            Out.push_back(&Row);
    return Out;
}

// A rig of one adapter with a 93xx chip, or a skip where the adapter
// carries none.
std::unique_ptr<TSpiRig> MicrowireRig(const TSpiAdapter &Adapter, const TChipRow &Row)
{
    try {
        auto Rig = Adapter.Make(&Row);
        if (Rig->MicrowireChip())
            return Rig;
    } catch (const std::exception &) {
        // An adapter whose simulator takes no Microwire row.
    }
    return nullptr;
}

class Every93xxRow : public ::testing::TestWithParam<std::tuple<TSpiAdapter, const TChipRow *>> {};

TEST_P(Every93xxRow, ReadsWritesVerifiesErasesAndBlankChecks)
{
    const auto &[Adapter, RowPtr] = GetParam();
    const TChipRow &Row = *RowPtr;
    auto Rig = MicrowireRig(Adapter, Row);
    if (!Rig)
        GTEST_SKIP() << Adapter.Name << " carries no 93xx chip";
    TSimMicrowireEeprom &Sim = *Rig->MicrowireChip();
    TMemoryChip93 Chip(std::make_unique<TEeprom93>(Rig->Master(), Row));
    const std::vector<uint8_t> Image = Scrambled(Row.SizeBytes, 9);
    TWriteStats Stats;
    ASSERT_TRUE(Chip.Write(0, Image.data(), Image.size(), {}, &Stats).Ok());
    EXPECT_EQ(Sim.Memory, Image);
    EXPECT_EQ(Stats.WriteTransactions, Row.SizeBytes * 8 / Row.WordBits);
    EXPECT_EQ(Sim.IgnoredWrites, 0u);
    // EWDS after every write: the chip is left refusing writes.
    EXPECT_FALSE(Sim.WriteEnabled());

    // The whole chip in one READ message.
    std::vector<TByteMismatch> Mismatches;
    const uint64_t Before = Rig->Messages();
    ASSERT_TRUE(Chip.Verify(0, Image.data(), Image.size(), nullptr, Mismatches).Ok());
    EXPECT_TRUE(Mismatches.empty());
    EXPECT_EQ(Rig->Messages() - Before, 1u);

    // Erase is one ERAL.
    ASSERT_TRUE(Chip.Erase(0, Row.SizeBytes).Ok());
    EXPECT_EQ(Sim.EraseAlls, 1u);
    TBlankCheck Blank;
    ASSERT_TRUE(Chip.Blank(0, Row.SizeBytes, 0xFF, Blank).Ok());
    EXPECT_EQ(Blank.Other, 0u);
    EXPECT_EQ(Sim.Memory, std::vector<uint8_t>(Row.SizeBytes, 0xFF));
    EXPECT_FALSE(Sim.WriteEnabled());
}

INSTANTIATE_TEST_SUITE_P(ChipTable, Every93xxRow,
                         ::testing::Combine(::testing::ValuesIn(SpiAdapters()), ::testing::ValuesIn(FixedRows())),
                         [](const auto &Info) {
                             return std::string(std::get<0>(Info.param).Name) + "_" + std::get<1>(Info.param)->Name;
                         });

// The bytes of every message, as a wrapper of the adapter sees them.
class TRecordingMaster final : public TSpiMaster {
public:
    explicit TRecordingMaster(TSpiMaster &Inner) : Inner(Inner) {}
    TSpiResult Transfer(TSpiTransfer *T, size_t Count) override
    {
        std::vector<uint8_t> Sent;
        for (size_t I = 0; I < Count; ++I)
            for (size_t B = 0; B < T[I].Len; ++B)
                Sent.push_back(T[I].Tx ? T[I].Tx[B] : 0);
        Messages.push_back(Sent);
        return Inner.Transfer(T, Count);
    }
    TSpiLimits Limits() const override { return Inner.Limits(); }
    TBusClock &Clock() override { return Jumping ? *Jumping : Inner.Clock(); }
    std::string Name() const override { return Inner.Name(); }
    TSpiResult SetChipSelectHigh(bool High) override { return Inner.SetChipSelectHigh(High); }

    TSpiMaster &Inner;
    TBusClock *Jumping = nullptr;
    std::vector<std::vector<uint8_t>> Messages;
};

// The bit streams of the datasheets (Microchip DS21749 figures 2-x,
// AT93C56B table 5-1): leading zeros, the start bit, the opcode, the
// address most significant bit first, then the data, D15 first.
TEST(Driver93, CommandsGoOutInTheDatasheetsBitOrder)
{
    const TChipRow &Row = *FindChip("93LC46B");  // x16, 6 address bits
    TSimSpiDev Sim(&Row);
    TRecordingMaster Rec(Sim.Master());
    TEeprom93 Chip(Rec, Row);
    const uint8_t Word[2] = {0xA5, 0x3C};  // word 0x2A (bytes 0x54, 0x55): 0xA53C
    ASSERT_TRUE(Chip.Write(0x54, Word, 2, {}).Ok());
    // The probe's READ of word 0, EWEN, WRITE, polls, EWDS.
    ASSERT_GE(Rec.Messages.size(), 5u);
    // READ 1 10 000000 and the dummy bit's clock, right-aligned in 2 bytes.
    EXPECT_EQ(Rec.Messages[0], (std::vector<uint8_t>{0b0000001'1, 0b0'000000'0, 0, 0}));
    // EWEN: 1 00 11xxxx, in 9 bits.
    EXPECT_EQ(Rec.Messages[1], (std::vector<uint8_t>{0b0000000'1, 0b00'110000}));
    // WRITE 1 01 101010 then 1010 0101 0011 1100: 25 bits in 4 bytes.
    EXPECT_EQ(Rec.Messages[2], (std::vector<uint8_t>{0b0000000'1, 0b01'101010, 0xA5, 0x3C}));
    // EWDS: 1 00 00xxxx.
    EXPECT_EQ(Rec.Messages.back(), (std::vector<uint8_t>{0b0000000'1, 0b00'000000}));
    EXPECT_EQ(Sim.MicrowireChip()->Memory[0x54], 0xA5);
    EXPECT_EQ(Sim.MicrowireChip()->Memory[0x55], 0x3C);

    // x8 with the undecoded top bit: 93xx56A, 9 address bits: 000, then
    // 1 10 011000011, then the dummy bit's clock end the second byte.
    const TChipRow &Row8 = *FindChip("93LC56A");
    TSimSpiDev Sim8(&Row8);
    TRecordingMaster Rec8(Sim8.Master());
    TEeprom93 Chip8(Rec8, Row8);
    Sim8.MicrowireChip()->Memory[0xC3] = 0x96;
    uint8_t Byte = 0;
    ASSERT_TRUE(Chip8.Read(0xC3, &Byte, 1).Ok());
    EXPECT_EQ(Byte, 0x96);
    EXPECT_EQ(Rec8.Messages[0], (std::vector<uint8_t>{0b000'1'10'01, 0b1000011'0, 0}));
}

// A x16 chip's word 0x314A (bits 15-8 are 0x31, as DO sends them first):
// high byte first by default, as the files users compare with; the other
// order on request, for reading and for writing.
TEST(Driver93, ByteOrderOfAWordChip)
{
    const TChipRow &Row = *FindChip("93xx56B");
    TSimSpiDev Sim(&Row);
    TSimMicrowireEeprom &Mw = *Sim.MicrowireChip();
    Mw.Memory[0] = 0x31;  // word 0, bits 15-8
    Mw.Memory[1] = 0x4A;  // bits 7-0
    Mw.Memory[2] = 0x34;
    Mw.Memory[3] = 0x46;
    uint8_t High[4], Low[4], Odd[2];
    TEeprom93 Default(Sim.Master(), Row);
    ASSERT_TRUE(Default.Read(0, High, 4).Ok());
    EXPECT_EQ(std::vector<uint8_t>(High, High + 4), (std::vector<uint8_t>{0x31, 0x4A, 0x34, 0x46}));
    TEeprom93 Swapped(Sim.Master(), Row, TWordOrder::LowByteFirst);
    ASSERT_TRUE(Swapped.Read(0, Low, 4).Ok());
    EXPECT_EQ(std::vector<uint8_t>(Low, Low + 4), (std::vector<uint8_t>{0x4A, 0x31, 0x46, 0x34}));
    // Odd ends: a read from the middle of a word.
    ASSERT_TRUE(Swapped.Read(1, Odd, 2).Ok());
    EXPECT_EQ(std::vector<uint8_t>(Odd, Odd + 2), (std::vector<uint8_t>{0x31, 0x46}));

    // Writing in the other order stores the word as the chip's bits say.
    const uint8_t Image[2] = {0xCD, 0xAB};  // word 0xABCD, low byte first
    ASSERT_TRUE(Swapped.Write(4, Image, 2, {}).Ok());
    EXPECT_EQ(Mw.Memory[4], 0xAB);
    EXPECT_EQ(Mw.Memory[5], 0xCD);
    // One byte of a word: the other keeps what the chip holds.
    const uint8_t One = 0x77;
    ASSERT_TRUE(Default.Write(5, &One, 1, {}).Ok());
    EXPECT_EQ(Mw.Memory[4], 0xAB);
    EXPECT_EQ(Mw.Memory[5], 0x77);
}

// Changed-only: words already holding the data are not written; a mask
// leaves its bytes as the chip holds them.
TEST(Driver93, ChangedOnlyAndMaskWriteOnlyTheWordsThatNeedIt)
{
    const TChipRow &Row = *FindChip("93xx66B");
    TSimSpiDev Sim(&Row);
    TSimMicrowireEeprom &Mw = *Sim.MicrowireChip();
    Mw.Memory = Scrambled(Row.SizeBytes, 3);
    std::vector<uint8_t> Image = Mw.Memory;
    Image[10] ^= 1;
    Image[101] ^= 0x80;
    TEeprom93 Chip(Sim.Master(), Row);
    TWriteOptions Options;
    const std::vector<uint8_t> Baseline = Mw.Memory;
    Options.Baseline = Baseline.data();
    TWriteStats Stats;
    ASSERT_TRUE(Chip.Write(0, Image.data(), Image.size(), Options, &Stats).Ok());
    EXPECT_EQ(Stats.WriteTransactions, 2u);
    EXPECT_EQ(Mw.WriteCycles, 2u);
    EXPECT_EQ(Mw.Memory, Image);

    std::vector<bool> Mask(Row.SizeBytes, false);
    Mask[20] = true;  // word 10's high byte only
    std::vector<uint8_t> Other(Row.SizeBytes, 0x00);
    TWriteOptions Masked;
    Masked.Mask = &Mask;
    ASSERT_TRUE(Chip.Write(0, Other.data(), Other.size(), Masked, &Stats).Ok());
    EXPECT_EQ(Stats.WriteTransactions, 1u);
    EXPECT_EQ(Mw.Memory[20], 0x00);
    EXPECT_EQ(Mw.Memory[21], Image[21]);
}

// The whole chip goes in as few READs as the adapter's buffers allow.
TEST(Driver93, ReadsInAsFewMessagesAsTheBuffersAllow)
{
    const TChipRow &Row = *FindChip("93xx86A");
    TSimSpiDev Sim(&Row);
    Sim.System().Bufsiz = 512;  // read when the adapter opens: a new one
    TSpiDevMaster Small("/dev/spidev0.0", &Sim.System());
    Sim.MicrowireChip()->Memory = Scrambled(Row.SizeBytes, 5);
    TEeprom93 Chip(Small, Row);
    std::vector<uint8_t> Back(Row.SizeBytes);
    const uint64_t Before = Sim.System().Messages;
    ASSERT_TRUE(Chip.Read(0, Back.data(), Back.size()).Ok());
    EXPECT_EQ(Back, Sim.MicrowireChip()->Memory);
    // 2048 bytes, at most 510 a message after the 2 command bytes.
    EXPECT_EQ(Sim.System().Messages - Before, 5u);
}

// An empty socket: a pulled-up DO shows no dummy 0 bit; a DO held low
// never shows READY after a write.
TEST(Driver93, NoChipWhenDoIsNotDriven)
{
    const TChipRow &Row = *FindChip("93LC66B");
    for (const uint8_t Idle : {0xFF, 0x00}) {
        SCOPED_TRACE(int(Idle));
        TSimSpiDev Sim(nullptr);
        Sim.System().MisoIdle = Idle;
        TEeprom93 Chip(Sim.Master(), Row);
        std::vector<uint8_t> Back(Row.SizeBytes);
        const TEepromResult Read = Chip.Read(0, Back.data(), Back.size());
        const uint8_t Data[2] = {1, 2};
        const TEepromResult Write = Chip.Write(0, Data, 2, {});
        EXPECT_EQ(Write.Status, TEepromResult::NoChip) << Chip.Describe(Write);
        if (Idle == 0xFF) {
            EXPECT_EQ(Read.Status, TEepromResult::NoChip);
            EXPECT_NE(Chip.Describe(Read).find("nothing drives DO"), std::string::npos) << Chip.Describe(Read);
        } else {
            // Reading alone cannot tell a DO held low from a chip of zeros.
            EXPECT_TRUE(Read.Ok());
            EXPECT_NE(Chip.Describe(Write).find("never shows READY"), std::string::npos) << Chip.Describe(Write);
        }
    }
}

// A clock that jumps past the deadline while the driver waits between
// polls (the program kept off the processor): the chip is asked once more
// before the driver gives up, and a chip whose cycle ended is done; one
// that stays busy stops the write, in bounded time.
class TJumpingClock final : public TBusClock {
public:
    explicit TJumpingClock(TBusClock &Inner) : Inner(Inner) {}
    uint64_t NowUs() override { return Inner.NowUs(); }
    void WaitUs(uint64_t Us) override
    {
        Inner.WaitUs(Us + (Jumps-- > 0 ? 1000000 : 0));
    }
    TBusClock &Inner;
    int Jumps = 1;
};

TEST(Driver93, BusyIsBoundedByTimeOnAClockThatJumps)
{
    const TChipRow &Row = *FindChip("93xx46A");
    TSimSpiDev Sim(&Row);
    TRecordingMaster Rec(Sim.Master());
    TJumpingClock Jumping(Sim.Master().Clock());
    Rec.Jumping = &Jumping;
    TEeprom93 Chip(Rec, Row);
    const uint8_t Byte = 0x42;
    const TEepromResult R = Chip.Write(7, &Byte, 1, {});
    EXPECT_TRUE(R.Ok()) << Chip.Describe(R);
    EXPECT_EQ(Sim.MicrowireChip()->Memory[7], 0x42);

    // A chip that stays busy: stopped answering after a good write, in
    // about the timeout.
    Sim.MicrowireChip()->StuckBusy = true;
    const uint64_t Start = Sim.System().NowUs();
    const TEepromResult Stuck = Chip.Write(8, &Byte, 1, {});
    EXPECT_EQ(Stuck.Status, TEepromResult::StoppedAnswering) << Chip.Describe(Stuck);
    EXPECT_EQ(Stuck.Address, 8u);
    const uint64_t Took = Sim.System().NowUs() - Start;
    EXPECT_GE(Took, WriteTimeoutUs(Row));
    EXPECT_LT(Took, WriteTimeoutUs(Row) + 1000);
}

// An erase of the whole chip: nothing when it is blank already; one ERAL;
// a chip that ignores its ERAL gets the words ERAL left, one by one.
TEST(Driver93, EraseIsOneEralReadBackAndWordWritesWhereItDidNothing)
{
    const TChipRow &Row = *FindChip("93xx66B");
    for (const bool Ignores : {false, true}) {
        SCOPED_TRACE(Ignores);
        TSimSpiDev Sim(&Row);
        TSimMicrowireEeprom &Mw = *Sim.MicrowireChip();
        TMemoryChip93 Chip(std::make_unique<TEeprom93>(Sim.Master(), Row));
        ASSERT_TRUE(Chip.Erase(0, Row.SizeBytes).Ok());
        EXPECT_EQ(Mw.WriteCycles, 0u);
        Mw.Memory[10] = Mw.Memory[301] = 0x00;
        Mw.IgnoresBulk = Ignores;
        TWriteStats Stats;
        const TEepromResult R = Chip.Erase(0, Row.SizeBytes, 0xFF, &Stats);
        EXPECT_TRUE(R.Ok()) << Chip.Describe(R);
        EXPECT_EQ(Mw.Memory, std::vector<uint8_t>(Row.SizeBytes, 0xFF));
        EXPECT_EQ(Mw.EraseAlls, Ignores ? 0u : 1u);
        EXPECT_EQ(Mw.WriteCycles, Ignores ? 2u : 1u);
        EXPECT_FALSE(Mw.WriteEnabled());
    }
}

// A C part is driven in the organisation chosen for it; the driver refuses
// the C row itself.
TEST(Driver93, ACPartNeedsItsOrganisation)
{
    const TChipRow &C = *FindChip("93C66");
    TSimSpiDev Sim(&C);  // the ORG pin left open: x16
    EXPECT_THROW(TEeprom93(Sim.Master(), C), std::invalid_argument);
    TEeprom93 Chip(Sim.Master(), *MicrowireOrganised(C, 16));
    const uint8_t Data[2] = {0x12, 0x34};
    ASSERT_TRUE(Chip.Write(510, Data, 2, {}).Ok());
    EXPECT_EQ(Sim.MicrowireChip()->Memory[510], 0x12);
    EXPECT_EQ(Sim.MicrowireChip()->Memory[511], 0x34);
    EXPECT_THROW(TEeprom93(Sim.Master(), *FindChip("25LC640")), std::invalid_argument);
}

} // namespace
