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
#include "eeprom/driver_24xx.h"
#include "sim/sim_ch341.h"
#include "support/ch341_packets.h"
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
        if (!NackedQueueAllowed) {
            EXPECT_EQ(Usb().DataAfterNack, 0u);
        }
        EXPECT_EQ(Usb().ProtocolErrors, std::vector<std::string>{});
        if (Sim.Chip()) {
            EXPECT_EQ(Sim.Chip()->PageWraps, 0u);
        }
    }
    TSimCh341Usb &Usb() { return Sim.Usb(); }
    TSimEeprom &SimChip() { return *Sim.Chip(); }

    TSimCh341 Sim;
    TCountingMaster Counted;
    TEeprom Chip;
    // Queued page writes go out whatever the chip answered before them: a
    // chip gone (or slower than its row) leaves their data on a bus where
    // nobody listens, and the driver, seeing every acknowledge, writes them
    // again or stops.
    bool NackedQueueAllowed = false;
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
    // The page writes are queued, 1 KiB of data to a queue, each queue in
    // one bulk OUT: no transfer of their own. Transfers: the poll before the
    // command, and the poll for the last write cycle.
    EXPECT_EQ(R.Counted.Transfers, 2u);
    const uint64_t Writes = Row().SizeBytes / Row().WriteBytes;
    const uint64_t Queues = (Row().SizeBytes + 1023) / 1024;
    EXPECT_EQ(R.Usb().RoundTrips, 2 + Queues);
    // The data goes out with no status bytes: a bulk IN for each write's
    // address acknowledges at most (small pages share one), and for each
    // queue's look at whether the chip went busy.
    EXPECT_LE(R.Usb().BulkIns, 2 + Writes + 2 * Queues);
    if (Row().WriteBytes <= 8) {
        EXPECT_LT(R.Usb().BulkIns, 2 + Writes * 3 / 4);
    }

    const uint64_t TripsBefore = R.Usb().RoundTrips, InsBefore = R.Usb().BulkIns;
    R.Counted.Transfers = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectReadBack(R.Chip, 0, Image));
    // Each piece is one round trip, its word address and read together, and
    // three bulk INs at most: the status bytes, the reads (the odd-sized
    // packet first, the rest whole) and the last byte.
    EXPECT_EQ(R.Usb().RoundTrips - TripsBefore, R.Counted.Transfers);
    EXPECT_LE(R.Usb().BulkIns - InsBefore, 3 * R.Counted.Transfers);
}

INSTANTIATE_TEST_SUITE_P(Rows, Ch341EveryKindOfRow,
                         ::testing::ValuesIn(RepresentativeRows),
                         [](const ::testing::TestParamInfo<const char *> &Info) { return std::string(Info.param); });

// A read costs its bus time and a few frames: a round trip for each 4 KiB,
// each with three bulk INs (its status bytes, the reads in whole 32-byte
// packets after the odd one, the last byte).
TEST(Ch341RoundTrips, AWhole24xx65ReadTakesTwoRoundTripsOfThreeBulkInsEach)
{
    TRig R(FindChip("24xx65"));
    std::vector<uint8_t> Back(8192);
    ASSERT_TRUE(R.Chip.Read(0, Back.data(), Back.size()).Ok());
    EXPECT_EQ(R.Usb().RoundTrips, 2u);
    EXPECT_EQ(R.Usb().BulkIns, 6u);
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
        // After the poll and two queues of page writes.
        {"programmer unplugged", [](TRig &R) { R.Usb().UnplugAfter(3); }, TEepromResult::SystemError,
         "simulated CH341A: the programmer was unplugged", false},
        {"chip taken out",
         [](TRig &R) {
             R.Usb().RemoveChipAfter(3);
             R.NackedQueueAllowed = true;
         },
         TEepromResult::StoppedAnswering,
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

// The sub-commands of one bulk transfer, without the packets' 0xAA and end.
std::string Commands(const std::vector<uint8_t> &Transfer)
{
    std::string Out;
    for (std::string P : Ch341Packets(Transfer)) {
        P = P.substr(3, P.size() - 6);
        Out += (Out.empty() ? "" : " ") + P;
    }
    return Out;
}

TEST(Ch341Queue, PageWritesGoOutBackToBackWithTheChipsOwnDelayAndTheirAddressesChecked)
{
    TRig R(FindChip("24xx02"));
    R.Usb().KeepLog = true;
    std::vector<uint8_t> Image(16);
    for (size_t i = 0; i < Image.size(); ++i)
        Image[i] = uint8_t(0x10 + i);
    TWriteStats Stats;
    ASSERT_TRUE(R.Chip.Write(0, Image.data(), Image.size(), {}, &Stats).Ok());
    EXPECT_EQ(R.SimChip().Memory[15], 0x1F);
    // The poll before, both pages in one bulk OUT, the poll for the last cycle.
    ASSERT_EQ(R.Usb().Log.size(), 3u);
    EXPECT_EQ(R.Counted.Transfers, 2u);
    // The device and word address with their acknowledges reported (0x80 b),
    // the data in 0x80|n commands that report none, the stop, a look at
    // whether the chip went busy (first page only), 5 ms in the programmer.
    EXPECT_EQ(Commands(R.Usb().Log[1]),
              "75 74 80 A0 80 00 88 10 11 12 13 14 15 16 17 75 74 80 A0 75 55 "
              "74 80 A0 80 08 83 18 19 1A 85 1B 1C 1D 1E 1F 75 55");
    // All five status bytes fall in its first packet: one bulk IN, and one
    // for each poll.
    EXPECT_EQ(R.Usb().BulkIns, 3u);
    EXPECT_FALSE(Stats.AllReadyAtOnce);
    EXPECT_EQ(Stats.WriteTransactions, 2u);
}

TEST(Ch341Queue, AChipSlowerThanItsRowHasEveryPageItMissedWrittenAgainAfterAPoll)
{
    // A 24xx64 that takes 9 ms where its row says 5: the queued pages that
    // reach it busy are not acknowledged, and are written again.
    TChipRow Slow = *FindChip("24xx64");
    Slow.WriteCycleUs = 9000;
    TRig R(&Slow, "24xx64");
    R.NackedQueueAllowed = true;
    const std::vector<uint8_t> Image = Pattern(Slow.SizeBytes, 8);
    TWriteStats Stats;
    ASSERT_TRUE(R.Chip.Write(0, Image.data(), Image.size(), {}, &Stats).Ok());
    EXPECT_EQ(R.SimChip().Memory, Image);
    EXPECT_GT(R.Usb().DataAfterNack, 0u);
    // Each page stored once: by the queue, or written again on its own.
    EXPECT_EQ(Stats.WriteTransactions, Slow.SizeBytes / Slow.PageBytes);
    EXPECT_EQ(R.SimChip().WriteCycles, Stats.WriteTransactions);
    // Round trips beyond the poll before, one a queue and the poll after:
    // the pages written again, each after polling.
    const uint64_t Queues = (Slow.SizeBytes + 1023) / 1024;
    EXPECT_GT(R.Usb().RoundTrips, 2 + Queues);
    EXPECT_EQ(R.SimChip().PageWraps, 0u);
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

// Ready at once after a write is how a write-protected chip looks, but only
// where the look came before a write cycle could have ended: a writable chip
// must never be taken for a protected one, however long a USB transfer
// takes. The programmer looks in the device itself, right after the first
// stop of its queue, so the USB time hides nothing there.
TEST(Ch341Failures, ReadyAtOncePointsToWriteProtectOnlyWhenThePollBeatTheWriteCycle)
{
    const struct {
        uint64_t LatencyUs;  // of one USB transfer
        bool Protected;
        bool LooksProtected;
    } Cases[] = {
        {1000, false, false},
        {1000, true, true},
        {8000, false, false},  // 8 ms per transfer, 6 ms write cycle
        {8000, true, true},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(std::to_string(C.LatencyUs) + " us per transfer" + (C.Protected ? ", WP high" : ""));
        TRig R(FindChip("24xx256"));
        R.Usb().LatencyUs = C.LatencyUs;
        if (C.Protected)
            R.SimChip().WriteProtect = TSimEeprom::TWriteProtect::IgnoresData;
        const std::vector<uint8_t> Image = Pattern(512, 6);
        TWriteStats Stats;
        ASSERT_TRUE(R.Chip.Write(0, Image.data(), Image.size(), {}, &Stats).Ok());
        EXPECT_EQ(Stats.WriteTransactions, 8u);
        EXPECT_EQ(Stats.AllReadyAtOnce, C.LooksProtected);
        EXPECT_EQ(std::equal(Image.begin(), Image.end(), R.SimChip().Memory.begin()), !C.Protected);
    }
}

} // namespace

namespace {

// A stop asked for while writes are queued ends the write between two
// queues, after the last one's write cycle: whole pages before the address
// it names, nothing from there on.
TEST(Ch341Stop, EndsAQueuedWriteBetweenQueues)
{
    TRig R(FindChip("24xx256"));
    std::atomic<bool> Stop{false};
    R.Chip.StopWhen(&Stop);
    const std::vector<uint8_t> Image = Pattern(8192, 13);
    TWriteOptions Options;
    Options.Progress = [&](size_t Done, size_t) { Stop = Done > 0; };
    const TEepromResult W = R.Chip.Write(0, Image.data(), Image.size(), Options);
    ASSERT_EQ(W.Status, TEepromResult::Stopped);
    ASSERT_GT(W.Address, 0u);
    ASSERT_LT(W.Address, Image.size());
    EXPECT_EQ(W.Address % R.Chip.PageBytes(), 0u);
    EXPECT_TRUE(std::equal(Image.begin(), Image.begin() + W.Address, R.SimChip().Memory.begin()));
    EXPECT_EQ(R.SimChip().Memory[W.Address], 0xFF);
}

} // namespace
