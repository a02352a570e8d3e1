// The EEPROM driver through the Linux i2c-dev adapter, on the fake kernel
// side with simulated chips: for every way a bus driver reports a missing
// acknowledge, writes in both modes, reads, detect and every way it fails.
// The work every adapter carries alike is in adapter_contract_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <linux/i2c.h>

#include "eeprom/detect.h"
#include "eeprom/eeprom.h"
#include "i2c/i2cdev.h"
#include "sim/i2cdev_fake.h"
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

TFakeI2CDev &Configure(TFakeI2CDev &Fake, const TAdapterKind &Kind)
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

    TFakeI2CDev Fake;
    TI2CDevMaster Master;
    TEeprom Chip;
};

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
    const TChipRow &Row = *FindChip("24xx65");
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
         {"no 24xx65 answers at device address 0x50 on /dev/i2c-0"}},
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
            // its polls; a read (a poll and two 4 KiB pieces) in its second piece.
            const uint64_t After = Writing ? 20 : 2;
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

} // namespace
