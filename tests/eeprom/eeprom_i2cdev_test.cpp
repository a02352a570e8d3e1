// The EEPROM driver through the Linux i2c-dev adapter, on the fake kernel
// side with simulated chips: for every way a bus driver reports a missing
// acknowledge, writes in both modes, reads, detect and every way it fails.
// The work every adapter carries alike is in adapter_contract_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <linux/i2c.h>

#include "eeprom/detect.h"
#include "eeprom/driver_24xx.h"
#include "i2c/i2cdev.h"
#include "sim/sim_i2cdev.h"
#include "support/chip_rows.h"
#include "support/eeprom_checks.h"
#include "support/sim_bus.h"

namespace {

// What a bus driver and its adapter do differently, as far as it shows
// through i2c-dev.
struct TAdapterKind {
    const char *Name;
    int AddressNack;
    int DataNack;
    bool Quick;            // SMBus quick write
    bool TwoMessagesOnly;  // one message, or a write and a read of one address
    uint64_t RequestUs;    // a USB bridge's round trip is about a millisecond
};

const TAdapterKind Kinds[] = {
    {"AlgoBit_ENXIO_EIO", ENXIO, EIO, true, false, 50},
    {"Soc_EREMOTEIO", EREMOTEIO, EREMOTEIO, true, false, 50},
    {"UsbBridge_ETIMEDOUT_TwoMessages", ETIMEDOUT, EIO, false, true, 1000},
    {"UsbBridge_ENXIO_TwoMessages", ENXIO, ETIMEDOUT, true, true, 1000},
    {"UsbBridge_EIO_ForEverything", EIO, EIO, false, false, 1000},
    {"Stub_ENODEV", ENODEV, ENODEV, true, false, 50},
};

void PrintTo(const TAdapterKind &Kind, std::ostream *Out)
{
    *Out << Kind.Name;
}

TSimI2CDevKernel &Configure(TSimI2CDevKernel &Fake, const TAdapterKind &Kind)
{
    Fake.AddressNackErrno = Kind.AddressNack;
    Fake.DataNackErrno = Kind.DataNack;
    Fake.Funcs = I2C_FUNC_I2C | (Kind.Quick ? I2C_FUNC_SMBUS_QUICK : 0);
    Fake.TwoMessagesOnly = Kind.TwoMessagesOnly;
    Fake.RequestUs = Kind.RequestUs;
    return Fake;
}

// A simulated chip of one row at 0x50 (or none) behind /dev/i2c-0, and the driver for it.
struct TRig {
    explicit TRig(const TChipRow &Row, const TAdapterKind &Kind = Kinds[0], bool WithChip = true)
        : Master("/dev/i2c-0", &Configure(Fake, Kind)), Chip(Master, Row)
    {
        if (WithChip)
            Fake.AddChip(Row);
    }
    TSimEeprom &Sim() { return *Fake.Chip(); }

    TSimI2CDevKernel Fake;
    TI2CDevMaster Master;
    TEeprom Chip;
};

// ---- Acknowledge polling ---------------------------------------------------------

// Polls a millisecond apart while the write cycle runs, finer from when the
// row's cycle is due to end: the chip is found ready within one fine pause
// (and the poll's own request) of its cycle's end, not most of a
// millisecond later on every page.
TEST(I2CDevPolling, TheEndOfAWriteCycleIsFoundWithinAFinePauseOfIt)
{
    for (const char *Name : {"24xx32", "24xx256", "M24M02"}) {
        SCOPED_TRACE(Name);
        const TChipRow &Row = *FindChip(Name);
        TRig R(Row);
        const std::vector<uint8_t> Page = Pattern(Row.PageBytes, 3);
        const uint64_t BitUs = 1000000 / R.Fake.BusHz;
        for (uint32_t At : {0u, Row.PageBytes * 3u}) {
            const uint64_t Before = R.Fake.NowUs();
            ASSERT_TRUE(R.Chip.WritePage(At, Page.data(), Page.size()).Ok());
            // The write's request and bits; its cycle; then a fine pause and
            // the poll that finds the chip ready, at most two requests late.
            const uint64_t WriteUs = Kinds[0].RequestUs + (2 + 9 * (1 + Row.AddressBytes + Row.PageBytes)) * BitUs;
            const uint64_t PollUs = Kinds[0].RequestUs + 11 * BitUs;
            EXPECT_LE(R.Fake.NowUs() - Before, WriteUs + Row.WriteCycleUs + I2CDevFinePollIntervalUs + 2 * PollUs);
            EXPECT_EQ(R.Sim().Memory[At + 1], Page[1]);
        }
    }
}

// ---- Every way of reporting a missing acknowledge ---------------------------------

class I2CDevEveryAdapterKind : public ::testing::TestWithParam<TAdapterKind> {};

TEST_P(I2CDevEveryAdapterKind, WritesInBothModesReadsAndDetects)
{
    const TChipRow &Row = *FindChip("24xx16");
    TRig R(Row, GetParam());
    const std::vector<uint8_t> Image = Pattern(Row.SizeBytes, 12);
    for (bool Pages : {true, false}) {
        SCOPED_TRACE(Pages ? "pages" : "bytes");
        R.Sim().Memory.assign(Row.SizeBytes, 0xFF);
        TWriteOptions Options;
        Options.Pages = Pages;
        const uint32_t Start = 0x3F5;  // across the 0x400 block boundary
        const uint32_t Count = Pages ? 0x300 : 24;
        ASSERT_TRUE(R.Chip.Write(Start, Image.data() + Start, Count, Options).Ok());
        EXPECT_TRUE(std::equal(Image.begin() + Start, Image.begin() + Start + Count, R.Sim().Memory.begin() + Start));
        EXPECT_EQ(R.Sim().PageWraps, 0u);
        std::vector<TByteMismatch> Found;
        ASSERT_TRUE(R.Chip.Verify(Start, Image.data() + Start, Count, nullptr, Found).Ok());
        EXPECT_TRUE(Found.empty());
    }
    R.Sim().Memory = Scrambled(Row.SizeBytes, 5);
    const TDetectResult D = Detect(R.Master);
    ASSERT_TRUE(D.Status.Ok()) << D.Status.Reason;
    ASSERT_EQ(D.Chips.size(), 1u);
    EXPECT_EQ(D.Chips[0].Rows, std::vector<const TChipRow *>{&Row});
}

TEST_P(I2CDevEveryAdapterKind, FailuresAreClearAndNothingIsReportedDone)
{
    const TChipRow &Row = *FindChip("24xx128");
    const std::vector<uint8_t> Image = Pattern(Row.SizeBytes, 17);
    enum TFault { NoChip, RefusesData, AdapterUnplugged, ChipRemoved };
    const struct {
        const char *Name;
        TFault Fault;
        TEepromResult::TStatus Write;
        TEepromResult::TStatus Read;
        std::vector<std::string> Says;
    } Cases[] = {
        {"no chip", NoChip, TEepromResult::NoChip, TEepromResult::NoChip,
         {"no 24xx128 answers at device address 0x50 on /dev/i2c-0"}},
        {"data refused", RefusesData, TEepromResult::DataRefused, TEepromResult::Done,
         {"refused the data for address 0x0", "/dev/i2c-0"}},
        {"adapter unplugged", AdapterUnplugged, TEepromResult::SystemError, TEepromResult::SystemError,
         {"/dev/i2c-0: the adapter is gone"}},
        {"chip removed", ChipRemoved, TEepromResult::StoppedAnswering, TEepromResult::StoppedAnswering,
         {"stopped answering", "/dev/i2c-0"}},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        for (bool Writing : {true, false}) {
            SCOPED_TRACE(Writing ? "write" : "read");
            TRig R(Row, GetParam(), C.Fault != NoChip);
            const std::vector<uint8_t> Before = Pattern(Row.SizeBytes, 4);
            if (C.Fault != NoChip)
                R.Sim().Memory = Before;
            if (C.Fault == RefusesData)
                R.Sim().WriteProtect = TSimEeprom::TWriteProtect::RefusesData;
            // In the middle: a write after its first page write and some of
            // its polls; a read (two 8 KiB pieces) in its second piece.
            const uint64_t After = Writing ? 20 : 1;
            if (C.Fault == AdapterUnplugged)
                R.Fake.UnplugAfter(After);
            if (C.Fault == ChipRemoved)
                R.Fake.RemoveChipAfter(After);

            size_t Reported = 0;
            auto Progress = [&](size_t Done, size_t) { Reported = Done; };
            std::vector<uint8_t> Out(Row.SizeBytes, 0xA5);
            TEepromResult Result;
            if (Writing) {
                TWriteOptions Options;
                Options.Progress = Progress;
                Result = R.Chip.Write(0, Image.data(), Image.size(), Options);
                EXPECT_EQ(Result.Status, C.Write);
            } else {
                Result = R.Chip.Read(0, Out.data(), Out.size(), Progress);
                EXPECT_EQ(Result.Status, C.Read);
            }
            if (Result.Ok())
                continue;
            EXPECT_LT(Reported, Row.SizeBytes);
            const std::string Text = R.Chip.Describe(Result);
            for (const std::string &Part : C.Says)
                EXPECT_NE(Text.find(Part), std::string::npos) << Text;
            // Nothing past what was reported read: an absent chip never
            // reads as a buffer of 0xFF.
            for (size_t i = Reported; i < Out.size(); ++i)
                ASSERT_EQ(Out[i], 0xA5) << "byte " << i;
            if (C.Fault == RefusesData) {
                EXPECT_EQ(R.Sim().Memory, Before);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, I2CDevEveryAdapterKind, ::testing::ValuesIn(Kinds),
                         [](const ::testing::TestParamInfo<TAdapterKind> &Info) { return Info.param.Name; });

// ---- Adapters with SMBus commands only ----------------------------------------------

// A simulated chip of one row at 0x50 behind an SMBus-only /dev/i2c-0.
struct TSmbusRig {
    TSmbusRig(const TChipRow &Row, unsigned long Funcs) : Master("/dev/i2c-0", &Set(Funcs)), Chip(Master, Row)
    {
        Fake.AddChip(Row);
    }
    TSimI2CDevKernel &Set(unsigned long Funcs)
    {
        Fake.Funcs = Funcs;
        Fake.Logging = true;
        return Fake;
    }
    TSimEeprom &Sim() { return *Fake.Chip(); }
    bool Logged(const std::string &Prefix) const
    {
        return std::any_of(Fake.Log.begin(), Fake.Log.end(),
                           [&](const std::string &L) { return L.rfind(Prefix, 0) == 0; });
    }

    TSimI2CDevKernel Fake;
    TI2CDevMaster Master;
    TEeprom Chip;
};

class I2CDevSmbusOnly : public ::testing::TestWithParam<const char *> {
protected:
    const TChipRow &Row() const { return *FindChip(GetParam()); }
};

TEST_P(I2CDevSmbusOnly, WritesReadsVerifiesAndDetectsWithItsCommands)
{
    TSmbusRig R(Row(), TSimI2CDevKernel::SmbusOnlyFuncs);
    EXPECT_TRUE(R.Master.SmbusOnly());
    EXPECT_NE(R.Master.Mode().find("SMBus only"), std::string::npos);
    const std::vector<uint8_t> Image = Pattern(Row().SizeBytes, 21);
    TWriteStats Stats;
    ASSERT_TRUE(R.Chip.Write(0, Image.data(), Image.size(), {}, &Stats).Ok());
    EXPECT_EQ(R.Sim().Memory, Image);
    EXPECT_EQ(R.Sim().PageWraps, 0u);
    // A block takes at most 32 bytes after its command: pages of more than
    // 31 bytes take more than one write each.
    const uint64_t Units = Row().SizeBytes / Row().WriteBytes;
    if (Row().WriteBytes <= 31) {
        EXPECT_EQ(Stats.WriteTransactions, Units);
    } else if (Row().WriteBytes > Row().PageBytes) {
        // The 24xx65's cache filled with whole pages, three (24 bytes) a
        // write: no page costs two write cycles.
        EXPECT_EQ(Stats.WriteTransactions, (Row().SizeBytes + 23) / 24);
    } else {
        EXPECT_GT(Stats.WriteTransactions, Units);
    }
    EXPECT_EQ(R.Sim().WriteCycles, Stats.WriteTransactions);
    ExpectReadBack(R.Chip, 0, Image);
    EXPECT_TRUE(R.Logged("SMBUS W50 I2C_BLOCK"));
    EXPECT_TRUE(R.Logged(Row().AddressBytes == 1 ? "SMBUS R50 I2C_BLOCK" : "SMBUS R50 BYTE 00"));
    EXPECT_FALSE(R.Logged("RDWR"));

    {
        TSmbusRig Fresh(Row(), TSimI2CDevKernel::SmbusOnlyFuncs);
        ExpectByteWritesAcrossTheMiddle(Fresh.Chip, Fresh.Sim(), Row());
    }
    {
        TSmbusRig Fresh(Row(), TSimI2CDevKernel::SmbusOnlyFuncs);
        ExpectVerifyListsTheMismatchesTheMaskSelects(Fresh.Chip, Fresh.Sim(), Row());
    }
    // Detection never writes, though a word address and its read are two
    // commands here.
    R.Sim().Memory = Scrambled(Row().SizeBytes, 3);
    const std::vector<uint8_t> Before = R.Sim().Memory;
    const uint64_t Cycles = R.Sim().WriteCycles;
    const TDetectResult D = Detect(R.Master);
    ASSERT_TRUE(D.Status.Ok()) << D.Status.Reason;
    EXPECT_EQ(D.Answering.empty(), false);
    EXPECT_EQ(R.Sim().Memory, Before);
    EXPECT_EQ(R.Sim().WriteCycles, Cycles);
}

INSTANTIATE_TEST_SUITE_P(Rows, I2CDevSmbusOnly, ::testing::Values("24xx02", "24xx16", "24xx65", "24xx256", "M24M02"),
                         [](const ::testing::TestParamInfo<const char *> &Info) { return std::string(Info.param); });

TEST(I2CDevSmbus, ByteCommandsAloneDoTheWorkAByteAtATime)
{
    // No quick write and no blocks: polls are receive-byte commands, writes
    // byte-data (one word-address byte) or word-data (two).
    const unsigned long Funcs = I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WRITE_WORD_DATA;
    for (const char *Name : {"24xx02", "24xx64"}) {
        SCOPED_TRACE(Name);
        const TChipRow &Row = *FindChip(Name);
        TSmbusRig R(Row, Funcs);
        const std::vector<uint8_t> Image = Pattern(200, 7);
        TWriteStats Stats;
        ASSERT_TRUE(R.Chip.Write(40, Image.data(), Image.size(), {}, &Stats).Ok());
        EXPECT_EQ(Stats.WriteTransactions, Image.size());
        EXPECT_TRUE(std::equal(Image.begin(), Image.end(), R.Sim().Memory.begin() + 40));
        ExpectReadBack(R.Chip, 40, Image);
        EXPECT_FALSE(R.Logged("QUICK"));
        EXPECT_FALSE(R.Logged("SMBUS W50 I2C_BLOCK"));
        EXPECT_TRUE(R.Logged(Row.AddressBytes == 1 ? "SMBUS W50 BYTE_DATA" : "SMBUS W50 WORD_DATA"));
    }
}

TEST(I2CDevSmbus, WhatCannotBeDoneIsRefusedNamingTheMissingFunctionality)
{
    const struct {
        const char *Name;
        const char *Chip;
        unsigned long Funcs;
        bool Writing;
        std::string Says;
    } Cases[] = {
        {"two-byte read without receive byte", "24xx64", I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_I2C_BLOCK, false,
         "I2C_FUNC_SMBUS_WRITE_BYTE_DATA and I2C_FUNC_SMBUS_READ_BYTE"},
        {"write without block or byte-data write", "24xx02",
         I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_READ_I2C_BLOCK, true, "I2C_FUNC_SMBUS_WRITE_I2C_BLOCK"},
        {"two-byte write without block or word write", "24xx64",
         I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA, true,
         "I2C_FUNC_SMBUS_WRITE_I2C_BLOCK"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        const TChipRow &Row = *FindChip(C.Chip);
        TSmbusRig R(Row, C.Funcs);
        const std::vector<uint8_t> Before = R.Sim().Memory;
        uint8_t Bytes[4] = {1, 2, 3, 4};
        const TEepromResult Res = C.Writing ? R.Chip.Write(0, Bytes, 4, {}) : R.Chip.Read(0, Bytes, 4);
        EXPECT_EQ(Res.Status, TEepromResult::SystemError);
        const std::string Text = R.Chip.Describe(Res);
        EXPECT_NE(Text.find("SMBus commands only"), std::string::npos) << Text;
        EXPECT_NE(Text.find(C.Says), std::string::npos) << Text;
        EXPECT_EQ(R.Sim().Memory, Before);
        EXPECT_EQ(R.Sim().WriteCycles, 0u);
    }
}

} // namespace
