// The EEPROM driver on the CH341A adapter over the fake programmer: the USB
// round trips reads and writes cost, and every way a command fails on this
// adapter (the work every adapter carries alike is in
// adapter_contract_test.cpp). No test may see data sent after an
// address nobody acknowledged, a page wrap, or a packet the chip would
// not take.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>

#include "eeprom/detect.h"
#include "eeprom/eeprom.h"
#include "sim/ch341_fake.h"
#include "support/chip_rows.h"
#include "support/eeprom_checks.h"
#include "support/pass_through_master.h"
#include "support/sim_bus.h"

namespace {

// Counts the transfers the driver asks for, to weigh the round trips against.
class TCountingMaster final : public TPassThroughMaster {
public:
    using TPassThroughMaster::TPassThroughMaster;
    TI2CResult Transfer(TI2CMsg *Msgs, size_t Count) override
    {
        ++Transfers;
        return TPassThroughMaster::Transfer(Msgs, Count);
    }

    uint64_t Transfers = 0;
};

// A chip of one row (or none) in the fake programmer, and the driver for it.
struct TRig {
    explicit TRig(const TChipRow *Row, const char *DriverRow = nullptr)
        : Sim(Row), Counted(Sim.Master()), Chip(Counted, DriverRow ? *FindChip(DriverRow) : *Row)
    {
    }
    ~TRig()
    {
        EXPECT_EQ(Usb().DataAfterNack, 0u);
        EXPECT_EQ(Usb().ProtocolErrors, std::vector<std::string>{});
        if (Sim.Chip()) {
            EXPECT_EQ(Sim.Chip()->PageWraps, 0u);
        }
    }
    TCh341Fake &Usb() { return Sim.Fake(); }
    TSimEeprom &SimChip() { return *Sim.Chip(); }

    TSimCh341 Sim;
    TCountingMaster Counted;
    TEeprom Chip;
};

class Ch341EveryKindOfRow : public ::testing::TestWithParam<const char *> {
protected:
    const TChipRow &Row() const { return *FindChip(GetParam()); }
};

TEST_P(Ch341EveryKindOfRow, PageWriteAndReadRoundTripOneRoundTripPerTransfer)
{
    TRig R(&Row());
    const std::vector<uint8_t> Image = Pattern(Row().SizeBytes, 21);
    ASSERT_NO_FATAL_FAILURE(ExpectWrittenInPages(R.Chip, R.SimChip(), Row(), Image));
    // Every page write goes on from the poll that found the chip ready, so
    // each write and each poll is one round trip; but the first write of a
    // block: it has a device address of its own, which must answer first.
    const uint64_t Blocks = uint64_t(1) << std::popcount(unsigned(Row().BlockBits));
    EXPECT_EQ(R.Usb().RoundTrips, R.Counted.Transfers + Blocks - 1);

    const uint64_t TripsBefore = R.Usb().RoundTrips;
    R.Counted.Transfers = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectReadBack(R.Chip, 0, Image));
    // The poll, then each piece: its address phase (but for the first, which
    // goes on from the poll) and the rest.
    EXPECT_EQ(R.Usb().RoundTrips - TripsBefore, 2 * (R.Counted.Transfers - 1));
}

INSTANTIATE_TEST_SUITE_P(Rows, Ch341EveryKindOfRow,
                         ::testing::ValuesIn(RepresentativeRows),
                         [](const ::testing::TestParamInfo<const char *> &Info) { return std::string(Info.param); });

TEST(Ch341RoundTrips, AWhole24xx65ReadTakesAtMostEight)
{
    TRig R(FindChip("24xx65"));
    std::vector<uint8_t> Back(8192);
    ASSERT_TRUE(R.Chip.Read(0, Back.data(), Back.size()).Ok());
    EXPECT_LE(R.Usb().RoundTrips, 8u);
    EXPECT_EQ(R.Usb().BulkTransfers, R.Usb().RoundTrips + 1);  // and the speed setting at opening
}

// ---- Failures ----------------------------------------------------------------------

TEST(Ch341Failures, NoChipIsSaidSoAndNoByteIsMadeUp)
{
    TRig R(nullptr, "24xx65");
    std::vector<uint8_t> Back(64, 0xA5);
    const TEepromResult Res = R.Chip.Read(0, Back.data(), Back.size());
    EXPECT_EQ(Res.Status, TEepromResult::NoChip);
    EXPECT_EQ(R.Chip.Describe(Res), "no 24xx65 answers at device address 0x50 on simulated CH341A");
    EXPECT_EQ(Back, std::vector<uint8_t>(64, 0xA5));
    // Given up after the longest write cycle the row allows, polling all along.
    EXPECT_GT(R.Usb().RoundTrips, 10u);
    EXPECT_EQ(R.Usb().RoundTrips, R.Counted.Transfers);

    // A write that does not wait for the chip first: its address goes
    // unanswered, and its data must not follow.
    const std::vector<uint8_t> Image = Pattern(64, 1);
    EXPECT_EQ(R.Chip.WritePage(0, Image.data(), 8).Status, TEepromResult::NoChip);
    EXPECT_EQ(R.Chip.Write(0, Image.data(), Image.size(), {}).Status, TEepromResult::NoChip);
}

TEST(Ch341Failures, EveryFaultInTheMiddleOfAWriteEndsItWithoutClaimingItDone)
{
    const struct {
        const char *Name;
        std::function<void(TRig &)> Fault;
        TEepromResult::TStatus Status;
        const char *Says;
        bool StartsAtZero;  // the fault shows at the very first data byte
    } Cases[] = {
        {"chip refuses data",
         [](TRig &R) { R.SimChip().WriteProtect = TSimEeprom::TWriteProtect::RefusesData; },
         TEepromResult::DataRefused, "refused the data for address 0x0, as some chips do while their write-protect",
         true},
        {"programmer unplugged", [](TRig &R) { R.Usb().UnplugAfter(60); }, TEepromResult::SystemError,
         "simulated CH341A: the programmer was unplugged", false},
        {"chip taken out", [](TRig &R) { R.Usb().RemoveChipAfter(60); }, TEepromResult::StoppedAnswering,
         "the 24xx256 at device address 0x50 on simulated CH341A stopped answering at address 0x", false},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TRig R(FindChip("24xx256"));
        C.Fault(R);
        const std::vector<uint8_t> Image = Pattern(4096, 3);
        size_t Reported = 0;
        TWriteOptions Options;
        Options.Progress = [&](size_t Done, size_t) { Reported = Done; };
        const TEepromResult Res = R.Chip.Write(0, Image.data(), Image.size(), Options);
        EXPECT_EQ(Res.Status, C.Status);
        const std::string Text = R.Chip.Describe(Res);
        EXPECT_NE(Text.find(C.Says), std::string::npos) << Text;
        EXPECT_LT(Reported, Image.size());
        if (C.StartsAtZero) {
            EXPECT_EQ(Reported, 0u);
            EXPECT_EQ(Res.Address, 0u);
        } else {
            // Some pages went in before the fault, and the report is not past them.
            EXPECT_GT(Reported, 0u);
            EXPECT_GE(Res.Address, Reported);
        }
    }
}

TEST(Ch341Failures, AChipThatIgnoresWritesLooksReadyAtOnce)
{
    TRig R(FindChip("24xx65"));
    R.SimChip().WriteProtect = TSimEeprom::TWriteProtect::IgnoresData;
    const std::vector<uint8_t> Image = Pattern(256, 6);
    TWriteStats Stats;
    ASSERT_TRUE(R.Chip.Write(0, Image.data(), Image.size(), {}, &Stats).Ok());
    EXPECT_EQ(Stats.WriteTransactions, 4u);
    EXPECT_TRUE(Stats.AllReadyAtOnce);
    EXPECT_EQ(R.SimChip().Memory, std::vector<uint8_t>(8192, 0xFF));
}

} // namespace
