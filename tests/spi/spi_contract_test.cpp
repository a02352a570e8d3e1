// What every SPI adapter must do, run against each (tests/support/spi_rigs.h):
// a message is one chip select, its transfers full duplex in order; chip
// select rises between messages and only there, and between the messages
// of a batch; a message or batch beyond the adapter's limits is refused
// whole, with nothing on the bus; time passes
// on the adapter's clock at least as the SPI clock says.
#include <gtest/gtest.h>

#include <vector>

#include "support/spi_rigs.h"

namespace {

class SpiContract : public ::testing::TestWithParam<TSpiAdapter> {
protected:
    void SetUp() override
    {
        Rig = GetParam().Make(FindChip("25xx640"));
        for (size_t I = 0; I < Rig->Chip()->Memory.size(); ++I)
            Rig->Chip()->Memory[I] = uint8_t(0x5A ^ I ^ (I >> 8));  // neither 00 nor FF
    }
    void TearDown() override { EXPECT_EQ(Rig->ProtocolErrors(), std::vector<std::string>()); }
    uint8_t Status()
    {
        const uint8_t Tx[2] = {Spi25::Rdsr, 0};
        uint8_t Rx[2] = {0xA5, 0xA5};
        TSpiTransfer T{Tx, Rx, 2};
        EXPECT_TRUE(Rig->Master().Transfer(&T, 1).Ok());
        return Rx[1];
    }
    std::unique_ptr<TSpiRig> Rig;
};

TEST_P(SpiContract, TransfersOfAMessageShareOneChipSelect)
{
    // READ's address and its data in two transfers of one message.
    const uint8_t Command[3] = {Spi25::Read, 0x01, 0x00};
    std::vector<uint8_t> Data(300, 0xA5);
    TSpiTransfer T[2] = {{Command, nullptr, 3}, {nullptr, Data.data(), Data.size()}};
    ASSERT_TRUE(Rig->Master().Transfer(T, 2).Ok());
    EXPECT_EQ(Data, std::vector<uint8_t>(Rig->Chip()->Memory.begin() + 0x100, Rig->Chip()->Memory.begin() + 0x100 + 300));
    // Full duplex in one transfer: the status comes back in the byte after RDSR.
    EXPECT_EQ(Status(), 0x00);
}

TEST_P(SpiContract, ChipSelectRisesBetweenMessages)
{
    // WREN acts when chip select rises after it: a message of its own.
    const uint8_t Wren = Spi25::Wren;
    TSpiTransfer T{&Wren, nullptr, 1};
    ASSERT_TRUE(Rig->Master().Transfer(&T, 1).Ok());
    EXPECT_EQ(Status(), Spi25::Wel);
    // A READ whose data comes in a second message: chip select rose, so the
    // chip answers nothing then.
    const uint8_t Command[3] = {Spi25::Read, 0x00, 0x10};
    TSpiTransfer A{Command, nullptr, 3};
    ASSERT_TRUE(Rig->Master().Transfer(&A, 1).Ok());
    uint8_t Byte = 0xA5;
    TSpiTransfer B{nullptr, &Byte, 1};
    ASSERT_TRUE(Rig->Master().Transfer(&B, 1).Ok());
    EXPECT_NE(Byte, Rig->Chip()->Memory[0x10]);
}

TEST_P(SpiContract, AMessageBeyondTheLimitsIsRefusedWhole)
{
    const TSpiLimits L = Rig->Master().Limits();
    ASSERT_GT(L.MaxRxBytes, 0u);
    const uint8_t Command[3] = {Spi25::Read, 0x00, 0x00};
    std::vector<uint8_t> Data(L.MaxRxBytes, 0xA5);
    TSpiTransfer T[2] = {{Command, nullptr, 3}, {nullptr, Data.data(), Data.size()}};
    ASSERT_TRUE(Rig->Master().Transfer(T, 2).Ok());
    EXPECT_EQ(Data[L.MaxRxBytes - 1], Rig->Chip()->Memory[(L.MaxRxBytes - 1) % 8192]);

    const uint64_t Before = Rig->Messages();
    std::vector<uint8_t> More(L.MaxRxBytes + 1, 0xA5);
    TSpiTransfer U[2] = {{Command, nullptr, 3}, {nullptr, More.data(), More.size()}};
    const TSpiResult R = Rig->Master().Transfer(U, 2);
    EXPECT_EQ(R.Status, TSpiResult::SystemError);
    EXPECT_NE(R.Reason.find(std::to_string(L.MaxRxBytes)), std::string::npos) << R.Reason;
    EXPECT_EQ(Rig->Messages(), Before);
    EXPECT_EQ(More[0], 0xA5);
}

TEST_P(SpiContract, EachMessageOfABatchHasAChipSelectOfItsOwn)
{
    // WREN, RDSR, WRDI, RDSR, a READ, then WREN and a WRITE: the latch is
    // set only as WREN's select rises, cleared as WRDI's does, the READ's
    // data follows its own command, and the WRITE is taken only behind a
    // WREN whose select rose.
    const uint8_t Wren = Spi25::Wren, Wrdi = Spi25::Wrdi;
    const uint8_t Rdsr[2] = {Spi25::Rdsr, 0};
    uint8_t First[2] = {0xA5, 0xA5}, Second[2] = {0xA5, 0xA5};
    const uint8_t Read[3] = {Spi25::Read, 0x01, 0x00};
    uint8_t Data[40];
    const uint8_t Write[5] = {Spi25::Write, 0x00, 0x40, 0x11, 0x22};
    TSpiTransfer T[] = {{&Wren, nullptr, 1}, {Rdsr, First, 2},  {&Wrdi, nullptr, 1}, {Rdsr, Second, 2},
                        {Read, nullptr, 3},  {nullptr, Data, 40}, {&Wren, nullptr, 1}, {Write, nullptr, 5}};
    TSpiMessage M[] = {{&T[0], 1}, {&T[1], 1}, {&T[2], 1}, {&T[3], 1}, {&T[4], 2}, {&T[6], 1}, {&T[7], 1}};
    ASSERT_TRUE(Rig->Master().TransferBatch(M, 7).Ok());
    EXPECT_EQ(First[1], Spi25::Wel);
    EXPECT_EQ(Second[1], 0x00);
    EXPECT_EQ(std::vector<uint8_t>(Data, Data + 40),
              std::vector<uint8_t>(Rig->Chip()->Memory.begin() + 0x100, Rig->Chip()->Memory.begin() + 0x128));
    // The WRITE's cycle started at its select's rise.
    Rig->Master().Clock().WaitUs(20000);
    EXPECT_EQ(Rig->Chip()->Memory[0x40], 0x11);
    EXPECT_EQ(Rig->Chip()->Memory[0x41], 0x22);
    EXPECT_EQ(Status(), 0x00);
}

TEST_P(SpiContract, ABatchBeyondTheLimitsIsRefusedWhole)
{
    // Each message within the limits, the batch as a whole beyond them.
    const TSpiLimits L = Rig->Master().Limits();
    ASSERT_GT(L.MaxRxBytes, 0u);
    const uint8_t Command[3] = {Spi25::Read, 0x00, 0x00};
    std::vector<uint8_t> A(L.MaxRxBytes / 2 + 1, 0xA5), B(L.MaxRxBytes / 2 + 1, 0xA5);
    TSpiTransfer T[4] = {{Command, nullptr, 3}, {nullptr, A.data(), A.size()}, {Command, nullptr, 3},
                         {nullptr, B.data(), B.size()}};
    TSpiMessage M[2] = {{&T[0], 2}, {&T[2], 2}};
    const uint64_t Before = Rig->Messages();
    const TSpiResult R = Rig->Master().TransferBatch(M, 2);
    EXPECT_EQ(R.Status, TSpiResult::SystemError);
    EXPECT_EQ(Rig->Messages(), Before);
    EXPECT_EQ(A[0], 0xA5);
}

TEST_P(SpiContract, TimePassesAtLeastAsTheClockSays)
{
    const TSpiLimits L = Rig->Master().Limits();
    ASSERT_GT(L.ClockHz, 0u);
    const uint64_t Start = Rig->Master().Clock().NowUs();
    std::vector<uint8_t> Data(1000);
    const uint8_t Command[3] = {Spi25::Read, 0x00, 0x00};
    TSpiTransfer T[2] = {{Command, nullptr, 3}, {nullptr, Data.data(), Data.size()}};
    ASSERT_TRUE(Rig->Master().Transfer(T, 2).Ok());
    EXPECT_GE(Rig->Master().Clock().NowUs() - Start, 1003ull * 8 * 1000000 / L.ClockHz);
}

TEST_P(SpiContract, AnEmptySocketReadsAsTheIdleLine)
{
    for (uint8_t Level : {uint8_t(0xFF), uint8_t(0x00)}) {
        auto Empty = GetParam().Make(nullptr);
        Empty->SetMisoIdle(Level);
        const uint8_t Tx[2] = {Spi25::Rdsr, 0};
        uint8_t Rx[2] = {0xA5, 0xA5};
        TSpiTransfer T{Tx, Rx, 2};
        ASSERT_TRUE(Empty->Master().Transfer(&T, 1).Ok());
        EXPECT_EQ(Rx[1], Level);
    }
}

INSTANTIATE_TEST_SUITE_P(Adapters, SpiContract, ::testing::ValuesIn(SpiAdapters()),
                         [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
