// The chip transactions as they appear on the bus, against the simulated chips.
#include <gtest/gtest.h>

#include <memory>

#include "eeprom/chip_models.h"
#include "support/sim_bus.h"

namespace {

using Events = std::vector<std::string>;

std::unique_ptr<TI2CBase> MakeModel(const std::string &Name)
{
    if (Name == "24LC65")
        return std::make_unique<TI2C2465>();
    return std::make_unique<TI2C2404>();
}

// Acknowledge polling as the writers do it.
int WritePolling(TI2CBase &Model, uint16_t Addr, uint8_t Value)
{
    int Attempts = 1;
    while (!Model.WriteByte(Addr, Value)) {
        ++Attempts;
        if (Attempts > AckPollAttempts)
            ADD_FAILURE() << "chip never acknowledged address " << Addr;
    }
    return Attempts;
}

// The chip is ready once it acknowledges its control byte again.
void WaitUntilReady(TI2CBase &Model)
{
    int Attempts = 0;
    while (!Model.Select())
        ASSERT_LT(++Attempts, AckPollAttempts);
    Model.Stop();
}

TEST(ChipTransactions, RandomReadOn24LC65)
{
    TSimBus Bus("24LC65");
    Bus.Chip().Memory[0x1234] = 0x5C;
    TI2C2465 Model;
    EXPECT_EQ(Model.ReadByte(0x1234), 0x5C);
    EXPECT_EQ(Bus.Decoder.Take(), (Events{"S", "A0+", "12+", "34+", "S", "A1+", "5C-", "P"}));
}

TEST(ChipTransactions, BlockBitOf24LC04IsSetAndClearedPerCall)
{
    TSimBus Bus("24LC04");
    Bus.Chip().Memory[0x1FF] = 0x3D;
    Bus.Chip().Memory[0x010] = 0x4E;
    TI2C2404 Model;
    EXPECT_EQ(Model.ReadByte(0x1FF), 0x3D);
    EXPECT_EQ(Bus.Decoder.Take(), (Events{"S", "A2+", "FF+", "S", "A3+", "3D-", "P"}));
    EXPECT_EQ(Model.DevAddr, 0xA2);  // the bit stays until the next call
    EXPECT_EQ(Model.ReadByte(0x010), 0x4E);
    EXPECT_EQ(Bus.Decoder.Take(), (Events{"S", "A0+", "10+", "S", "A1+", "4E-", "P"}));

    EXPECT_TRUE(Model.WriteByte(0x100, 0x5A));
    EXPECT_EQ(Bus.Decoder.Take(), (Events{"S", "A2+", "00+", "5A+", "P"}));
    EXPECT_EQ(Bus.Chip().Memory[0x100], 0x5A);
    EXPECT_EQ(Bus.Chip().Memory[0x000], 0xFF);
}

TEST(ChipTransactions, ByteWriteOn24LC65)
{
    TSimBus Bus("24LC65");
    TI2C2465 Model;
    EXPECT_TRUE(Model.WriteByte(0x1ABC, 0x77));
    EXPECT_EQ(Bus.Decoder.Take(), (Events{"S", "A0+", "1A+", "BC+", "77+", "P"}));
    EXPECT_EQ(Bus.Chip().Memory[0x1ABC], 0x77);
}

class EveryChip : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryChip, WriteThenReadBack)
{
    TSimBus Bus(GetParam().c_str());
    auto Model = MakeModel(GetParam());
    const size_t N = Model->Data.size();
    std::vector<uint8_t> Image = Pattern(N);
    // Every 61st byte and the last few: crosses pages and, on the 24LC04, blocks.
    std::vector<size_t> Addresses;
    for (size_t a = 0; a < N; a += 61)
        Addresses.push_back(a);
    for (size_t a = N - 3; a < N; ++a)
        Addresses.push_back(a);
    for (size_t a : Addresses)
        WritePolling(*Model, uint16_t(a), Image[a]);
    WaitUntilReady(*Model);
    for (size_t a : Addresses)
        EXPECT_EQ(Model->ReadByte(uint16_t(a)), Image[a]) << "address " << a;
    for (size_t a : Addresses)
        EXPECT_EQ(Bus.Chip().Memory[a], Image[a]) << "address " << a;
}

TEST_P(EveryChip, WholeChipReadBlockIsOneTransaction)
{
    TSimBus Bus(GetParam().c_str());
    auto Model = MakeModel(GetParam());
    Bus.Chip().Memory = Pattern(Bus.Chip().Memory.size(), 3);
    Model->ReadBlock(0, Model->Data);
    EXPECT_EQ(Model->Data, Bus.Chip().Memory);
    Events E = Bus.Decoder.Take();
    const size_t N = Model->Data.size();
    const size_t AddressBytes = GetParam() == "24LC65" ? 2 : 1;
    // S ctrl addr.. S ctrl-read N bytes P: a repeated start between the phases
    ASSERT_EQ(E.size(), 1 + 1 + AddressBytes + 1 + 1 + N + 1);
    EXPECT_EQ(E[0], "S");
    EXPECT_EQ(E[1], "A0+");
    const size_t FirstData = AddressBytes + 4;
    EXPECT_EQ(E[FirstData - 2], "S");
    EXPECT_EQ(E[FirstData - 1], "A1+");
    for (size_t i = 0; i + 1 < N; ++i)
        ASSERT_EQ(E[FirstData + i].back(), '+') << "byte " << i << " must be acknowledged";
    EXPECT_EQ(E[FirstData + N - 1].back(), '-');
    EXPECT_EQ(E.back(), "P");
}

TEST_P(EveryChip, ReadBlockOfOneElementReadsOneByteWithoutAcknowledge)
{
    TSimBus Bus(GetParam().c_str());
    auto Model = MakeModel(GetParam());
    Bus.Chip().Memory[0x42] = 0x24;
    uint8_t One = 0;
    Model->ReadBlock(0x42, &One, 1);
    EXPECT_EQ(One, 0x24);
    Events E = Bus.Decoder.Take();
    ASSERT_GE(E.size(), 3u);
    EXPECT_EQ(E[E.size() - 3], "A1+");
    EXPECT_EQ(E[E.size() - 2], "24-");
    EXPECT_EQ(E.back(), "P");
}

TEST_P(EveryChip, NoChipGivesFillerFalseAndStopEveryTime)
{
    TSimBus Bus(nullptr);
    auto Model = MakeModel(GetParam());
    EXPECT_EQ(Model->ReadByte(5), NoChipFiller);
    EXPECT_EQ(Bus.Decoder.Take(), (Events{"S", "A0-", "P"}));
    EXPECT_FALSE(Model->WriteByte(5, 1));
    EXPECT_EQ(Bus.Decoder.Take(), (Events{"S", "A0-", "P"}));
    Model->Data.assign(Model->Data.size(), 0x11);
    Model->ReadBlock(0, Model->Data);
    EXPECT_EQ(Model->Data, std::vector<uint8_t>(Model->Data.size(), NoChipFiller));
    EXPECT_EQ(Bus.Decoder.Take(), (Events{"S", "A0-", "P"}));
    EXPECT_TRUE(Model->NoAck);
}

TEST_P(EveryChip, BusyChipRefusesSelectUntilItsWriteCycleEnds)
{
    TSimBus Bus(GetParam().c_str());
    auto Model = MakeModel(GetParam());
    ASSERT_TRUE(Model->WriteByte(0x20, 0x99));
    const uint64_t WrittenAt = Bus.Sim.NowUs();
    EXPECT_FALSE(Model->Select());
    EXPECT_TRUE(Model->NoAck);
    EXPECT_EQ(Model->ReadByte(0x20), NoChipFiller);

    // Polling with the same byte succeeds once, and only once, the cycle is over.
    int Attempts = WritePolling(*Model, 0x21, 0x98);
    EXPECT_GT(Attempts, 10);
    EXPECT_GE(Bus.Sim.NowUs() - WrittenAt, uint64_t(Bus.Chip().Model().WriteCycleUs));
    EXPECT_LT(Bus.Sim.NowUs() - WrittenAt, uint64_t(Bus.Chip().Model().WriteCycleUs) + 1000);
    WaitUntilReady(*Model);
    EXPECT_EQ(Model->ReadByte(0x20), 0x99);
    EXPECT_EQ(Model->ReadByte(0x21), 0x98);
    EXPECT_EQ(Bus.Chip().WriteCycles, 2u);
}

TEST_P(EveryChip, ClearZeroesTheBufferOnly)
{
    TSimBus Bus(GetParam().c_str());
    auto Model = MakeModel(GetParam());
    Model->Data.assign(Model->Data.size(), 0x6B);
    uint64_t Before = Bus.Sim.AccessCount();
    Model->Clear();
    EXPECT_EQ(Model->Data, std::vector<uint8_t>(Model->Data.size(), 0));
    EXPECT_EQ(Bus.Sim.AccessCount(), Before);
}

INSTANTIATE_TEST_SUITE_P(Chips, EveryChip, ::testing::Values("24LC65", "24LC04"));

// A read never writes, even with the other chip type in the socket: a 24LC04
// takes a 24LC65 read's second address byte for data, and a stop after it
// would start the write cycle of that byte.
class ModelOnOtherChip : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(ModelOnOtherChip, ReadsLeaveTheChipUntouched)
{
    const auto &[ModelName, ChipName] = GetParam();
    TSimBus Bus(ChipName.c_str());
    const std::vector<uint8_t> Image = Pattern(Bus.Chip().Memory.size(), 9);
    Bus.Chip().Memory = Image;
    auto Model = MakeModel(ModelName);
    Model->ReadBlock(0, Model->Data);
    for (size_t a = 0; a < Model->Data.size(); ++a)
        Model->ReadByte(uint16_t(a));
    EXPECT_EQ(Bus.Chip().WriteCycles, 0u);
    EXPECT_EQ(Bus.Chip().Memory, Image);
}

INSTANTIATE_TEST_SUITE_P(Chips, ModelOnOtherChip,
                         ::testing::Values(std::pair<std::string, std::string>{"24LC65", "24LC04"},
                                           std::pair<std::string, std::string>{"24LC04", "24LC65"}));

} // namespace
