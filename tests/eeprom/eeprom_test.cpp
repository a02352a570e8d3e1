// The EEPROM driver on the simulated adapter through the bit-bang master,
// for every row of the chip table: round trips, the device address of every
// block and bank, page boundaries, polling, and every way a command fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "eeprom/driver_24xx.h"
#include "eeprom/protected_range.h"
#include "support/chip_rows.h"
#include "support/eeprom_checks.h"
#include "support/pass_through_master.h"
#include "support/sim_bus.h"

namespace {

using Events = std::vector<std::string>;

// A simulated chip of one row at 0x50, its bus, and the driver for it.
struct TRig {
    explicit TRig(const TChipRow &Row, uint32_t PageBytes = 0)
        : Bus(Row.Name), Chip(Bus.Master, Row, EepromDeviceCode, PageBytes)
    {
    }
    TSimEeprom &Sim() { return Bus.Chip(); }

    TSimBitBangBus Bus;
    TEeprom Chip;
};

class EveryRowTest : public ::testing::TestWithParam<const TChipRow *> {};

TEST_P(EveryRowTest, UnalignedPageWriteStaysInsideEveryPage)
{
    // Starts and ends in the middle of pages: the first and last writes are
    // short, none runs over a page end.
    const TChipRow &Row = *GetParam();
    TRig R(Row);
    const uint32_t Start = std::min<uint32_t>(3, Row.SizeBytes / 4);
    const uint32_t Count = std::min<uint32_t>(Row.SizeBytes - 2 * Start, 3 * 256 + 5);
    const std::vector<uint8_t> Image = Pattern(Count, 5);
    ASSERT_TRUE(R.Chip.Write(Start, Image.data(), Count, {}).Ok());
    EXPECT_EQ(R.Sim().PageWraps, 0u);
    EXPECT_TRUE(std::equal(Image.begin(), Image.end(), R.Sim().Memory.begin() + Start));
    EXPECT_EQ(R.Sim().Memory[Start - 1], 0xFF);
    EXPECT_EQ(R.Sim().Memory[Start + Count], 0xFF);
}

TEST_P(EveryRowTest, WriteProtectedChipAcknowledgesAndStoresNothing)
{
    const TChipRow &Row = *GetParam();
    TRig R(Row);
    R.Sim().WriteProtect = TSimEeprom::TWriteProtect::IgnoresData;
    const uint32_t Count = std::min<uint32_t>(Row.SizeBytes, 64);
    const std::vector<uint8_t> Image = Pattern(Count, 6);
    TWriteStats Stats;
    ASSERT_TRUE(R.Chip.Write(0, Image.data(), Count, {}, &Stats).Ok());
    EXPECT_GT(Stats.WriteTransactions, 0u);
    EXPECT_TRUE(Stats.AllReadyAtOnce);
    EXPECT_EQ(R.Sim().Memory, std::vector<uint8_t>(Row.SizeBytes, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(ChipTable, EveryRowTest, ::testing::ValuesIn(EveryRow()), RowName);

// ---- Device addresses of blocks and banks --------------------------------------

// The control bytes of every transaction's first message, in order.
std::vector<std::string> ControlBytes(const Events &E)
{
    std::vector<std::string> Out;
    for (size_t i = 0; i + 1 < E.size(); ++i)
        if (E[i] == "S")
            Out.push_back(E[i + 1]);
    return Out;
}

TEST(DeviceAddresses, EveryBlockAndBankIsWrittenAndReadAtItsOwnAddress)
{
    const struct {
        const char *Chip;
        uint32_t Addr;
        const char *Write;  // the control byte in its write form, acknowledged
        const char *Read;
    } Cases[] = {
        {"24xx04", 0x0F0, "A0+", "A1+"},   {"24xx04", 0x100, "A2+", "A3+"},
        {"24xx16", 0x000, "A0+", "A1+"},   {"24xx16", 0x1F0, "A2+", "A3+"},
        {"24xx16", 0x3F0, "A6+", "A7+"},   {"24xx16", 0x7F0, "AE+", "AF+"},
        {"24xx1025", 0xFF80, "A0+", "A1+"}, {"24xx1025", 0x10000, "A8+", "A9+"},
        {"24xx1026", 0x1FF00, "A2+", "A3+"},
        {"M24M01", 0x10000, "A2+", "A3+"},
        {"M24M02", 0x0FF00, "A0+", "A1+"}, {"M24M02", 0x10000, "A2+", "A3+"},
        {"M24M02", 0x20000, "A4+", "A5+"}, {"M24M02", 0x3FF00, "A6+", "A7+"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(std::string(C.Chip) + " at " + std::to_string(C.Addr));
        TRig R(*FindChip(C.Chip));
        const std::vector<uint8_t> Page = Pattern(16, 9);
        ASSERT_TRUE(R.Chip.WritePage(C.Addr, Page.data(), Page.size()).Ok());
        std::vector<uint8_t> Back(16);
        ASSERT_TRUE(R.Chip.Read(C.Addr, Back.data(), Back.size()).Ok());
        EXPECT_EQ(Back, Page);
        EXPECT_TRUE(std::equal(Page.begin(), Page.end(), R.Sim().Memory.begin() + C.Addr));
        EXPECT_EQ(std::count(R.Sim().Memory.begin(), R.Sim().Memory.end(), 0xFF),
                  long(R.Sim().Memory.size() - Page.size()));
        const std::vector<std::string> Controls = ControlBytes(R.Bus.Decoder.Take());
        // The write, its polls, the first poll of the read, then the read's
        // address and data messages: all of one block or bank.
        ASSERT_GE(Controls.size(), 4u);
        EXPECT_EQ(Controls.front(), C.Write);
        EXPECT_EQ(Controls[Controls.size() - 2], C.Write);
        EXPECT_EQ(Controls.back(), C.Read);
    }
}

// The control bytes of the transfers that carried data (not the polls).
std::vector<unsigned> WritesWithData(const Events &E)
{
    std::vector<unsigned> Out;
    for (size_t i = 0; i + 2 < E.size(); ++i)
        if (E[i] == "S" && E[i + 2] != "P")
            Out.push_back(unsigned(std::stoul(E[i + 1].substr(0, 2), nullptr, 16)));
    return Out;
}

TEST(DeviceAddresses, EveryBlockBoundaryIsCrossedWithTheNextDeviceAddress)
{
    const struct {
        const char *Chip;
        uint32_t BlockBytes;
        unsigned Blocks;
        unsigned Control[8];  // of each block, in the write form
    } Cases[] = {
        {"24xx16", 256, 8, {0xA0, 0xA2, 0xA4, 0xA6, 0xA8, 0xAA, 0xAC, 0xAE}},
        {"24xx1025", 65536, 2, {0xA0, 0xA8}},
        {"M24M02", 65536, 4, {0xA0, 0xA2, 0xA4, 0xA6}},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Chip);
        TRig R(*FindChip(C.Chip));
        const uint32_t Page = R.Chip.PageBytes();
        const std::vector<uint8_t> Data = Pattern(2 * Page, 7);
        for (unsigned b = 1; b < C.Blocks; ++b) {
            const uint32_t Boundary = b * C.BlockBytes;
            R.Bus.Decoder.Take();
            ASSERT_TRUE(R.Chip.Write(Boundary - Page, Data.data(), Data.size(), {}).Ok());
            EXPECT_EQ(WritesWithData(R.Bus.Decoder.Take()), (std::vector<unsigned>{C.Control[b - 1], C.Control[b]}));
            EXPECT_TRUE(std::equal(Data.begin(), Data.end(), R.Sim().Memory.begin() + Boundary - Page));
            std::vector<uint8_t> Back(Data.size());
            ASSERT_TRUE(R.Chip.Read(Boundary - Page, Back.data(), Back.size()).Ok());
            EXPECT_EQ(Back, Data);
        }
    }
}

TEST(SequentialRead, The24xx1025ReadIsSplitAtTheBankBoundary)
{
    TRig R(*FindChip("24xx1025"));
    R.Sim().Memory = Pattern(R.Sim().Memory.size(), 4);
    std::vector<uint8_t> Back(32);
    ASSERT_TRUE(R.Chip.Read(0xFFF0, Back.data(), Back.size()).Ok());
    EXPECT_TRUE(std::equal(Back.begin(), Back.end(), R.Sim().Memory.begin() + 0xFFF0));
    // No poll first: the read's address is acknowledged.
    const Events E = R.Bus.Decoder.Take();
    ASSERT_EQ(E.size(), 2 * (6 + 16 + 1));
    EXPECT_EQ(Events(E.begin(), E.begin() + 6), (Events{"S", "A0+", "FF+", "F0+", "S", "A1+"}));
    EXPECT_EQ(E[21].back(), '-');  // the last byte of the lower bank is not acknowledged
    EXPECT_EQ(E[22], "P");    // a new transfer for the upper bank
    EXPECT_EQ(Events(E.begin() + 23, E.begin() + 29), (Events{"S", "A8+", "00+", "00+", "S", "A9+"}));
    EXPECT_EQ(E.back(), "P");
}

// ---- Polling and failures -------------------------------------------------------

TEST(Polling, ACommandWaitsForTheWriteCycleAPreviousOneLeftRunning)
{
    TRig R(*FindChip("M24M02"));
    const std::vector<uint8_t> Page = Pattern(256, 1);
    ASSERT_TRUE(R.Chip.WritePage(0x100, Page.data(), Page.size()).Ok());
    // A raw write leaves the chip busy for 10 ms.
    TI2C_Low Line;
    Line.Port = LptBase;
    Line.DevAddr = 0xA0;
    ASSERT_TRUE(Line.Select());
    Line.SendByte(0x00);
    Line.SendByte(0x10);
    Line.SendByte(0x42);
    Line.Stop();
    const uint64_t Written = R.Bus.Sim.NowUs();
    uint8_t Back = 0;
    ASSERT_TRUE(R.Chip.Read(0x10, &Back, 1).Ok());
    EXPECT_EQ(Back, 0x42);
    EXPECT_GE(R.Bus.Sim.NowUs() - Written, R.Sim().Model().WriteCycleUs);
}

TEST(Polling, EveryWriteIsPolledWithTheAddressThatStartedItAndEndsSoonAfterItsCycle)
{
    TRig R(*FindChip("24xx16"));
    const std::vector<uint8_t> Page = Pattern(16, 1);
    R.Bus.Decoder.Take();
    const uint64_t Start = R.Bus.Sim.NowUs();
    ASSERT_TRUE(R.Chip.WritePage(0x530, Page.data(), Page.size()).Ok());
    const uint64_t Took = R.Bus.Sim.NowUs() - Start;
    const Events E = R.Bus.Decoder.Take();
    // The write, then polls that are address-only writes to 0x55 (A10 A9 A8 = 101).
    ASSERT_EQ(Events(E.begin(), E.begin() + 3), (Events{"S", "AA+", "30+"}));
    size_t Polls = 0;
    for (size_t i = 20; i < E.size(); i += 3) {
        ASSERT_EQ(E[i], "S");
        ASSERT_EQ(E[i + 1].substr(0, 2), "AA");
        ASSERT_EQ(E[i + 2], "P");
        ++Polls;
    }
    EXPECT_GT(Polls, 10u);
    EXPECT_EQ(E.back(), "P");
    EXPECT_EQ(E[E.size() - 2], "AA+");
    // One poll (about 0.1 ms) past the write cycle at most.
    EXPECT_GE(Took, R.Sim().Model().WriteCycleUs);
    EXPECT_LT(Took, R.Sim().Model().WriteCycleUs + 2 * 1700 + 300);
}

// An adapter whose program is not always on the processor, and a target
// that sometimes does not answer a transfer although it answered the poll
// before it.
class TUnevenMaster final : public TPassThroughMaster {
public:
    using TPassThroughMaster::TPassThroughMaster;
    TI2CResult Transfer(TI2CMsg *Msgs, size_t Count) override
    {
        if (Msgs[0].Len > 0 && ++DataTransfers >= RefuseFrom && Refused < RefuseCount) {
            // Not passed on: the address alone went out, unanswered.
            ++Refused;
            Clock().WaitUs(100);
            TI2CResult R;
            R.Status = TI2CResult::AddressNack;
            return R;
        }
        const TI2CResult R = TPassThroughMaster::Transfer(Msgs, Count);
        if (Count == 1 && Msgs[0].Len == 0 && R.Status == TI2CResult::AddressNack && Descheduled > 0) {
            // Off the processor between the unanswered poll and the clock.
            --Descheduled;
            Clock().WaitUs(30000);
        }
        return R;
    }

    unsigned Descheduled = 0;   // unanswered polls after which 30 ms pass
    unsigned RefuseFrom = ~0u;  // the first transfer with data (counted from 1) that finds no answer
    unsigned RefuseCount = 0;   // ... and how many in a row
    unsigned DataTransfers = 0, Refused = 0;
};

// A wait bounded by time ends only with an attempt that began after its
// deadline and failed: time lost off the processor (a loaded machine, a
// slow USB frame) between a probe and the clock is no reason to give up on
// a chip that has long been ready; nor is a chip that answers its poll and
// then, once, not the transfer after it.
TEST(Polling, AChipIsGivenUpOnlyWhenAnAttemptBegunAfterTheDeadlineFails)
{
    const struct {
        const char *Name;
        bool BusyBefore;        // a raw write leaves the chip busy before the command
        unsigned Descheduled;
        unsigned RefuseFrom, RefuseCount;
        TEepromResult::TStatus Status;
    } Cases[] = {
        {"descheduled while polling after a write", false, 1, ~0u, 0, TEepromResult::Done},
        {"descheduled while polling before a command", true, 1, ~0u, 0, TEepromResult::Done},
        {"descheduled after every poll", true, 100, ~0u, 0, TEepromResult::Done},
        {"the second byte's write refused once after its poll", false, 0, 2, 1, TEepromResult::Done},
        {"the second byte's write refused twice after its polls", false, 0, 2, 2, TEepromResult::Done},
        {"the second byte's write refused for good", false, 0, 2, ~0u, TEepromResult::StoppedAnswering},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TSimBitBangBus Bus("24xx02");
        TUnevenMaster Master(Bus.Master);
        TEeprom Chip(Master, *FindChip("24xx02"));
        if (C.BusyBefore) {
            uint8_t Raw[2] = {0x20, 0x99};
            TI2CMsg Msg{0x50, false, Raw, 2};
            ASSERT_TRUE(Bus.Master.Transfer(&Msg, 1).Ok());
        }
        Master.Descheduled = C.Descheduled;
        Master.RefuseFrom = C.RefuseFrom;
        Master.RefuseCount = C.RefuseCount;
        const uint8_t Bytes[2] = {0x5A, 0xA5};
        TWriteOptions Options;
        Options.Pages = false;
        const uint64_t Start = Bus.Sim.NowUs();
        const TEepromResult R = Chip.Write(0x10, Bytes, 2, Options);
        EXPECT_EQ(R.Status, C.Status) << Chip.Describe(R);
        if (C.Status == TEepromResult::Done) {
            EXPECT_EQ(Bus.Chip().Memory[0x10], 0x5A);
            EXPECT_EQ(Bus.Chip().Memory[0x11], 0xA5);
        } else {
            EXPECT_EQ(R.Address, 0x11u);
            // Still bounded: the longest write cycle, and one try past it.
            EXPECT_LT(Bus.Sim.NowUs() - Start, 3 * WriteTimeoutUs(Chip.Row()));
        }
        if (C.BusyBefore) {
            EXPECT_EQ(Bus.Chip().Memory[0x20], 0x99);
        }
    }
}

TEST(Failures, NoChipAnswersNamesTheDeviceAddress)
{
    TSimBitBangBus Bus(nullptr);
    TEeprom Chip(Bus.Master, *FindChip("24LC65"), 0x53);
    uint8_t Byte;
    const uint64_t Start = Bus.Sim.NowUs();
    const TEepromResult R = Chip.Read(0, &Byte, 1);
    EXPECT_EQ(R.Status, TEepromResult::NoChip);
    EXPECT_EQ(R.Device, 0x53);
    EXPECT_EQ(Chip.Describe(R), "no 24xx65 answers at device address 0x53 on simulated adapter");
    // Given up after the longest write cycle the row allows, not at once.
    EXPECT_GE(Bus.Sim.NowUs() - Start, WriteTimeoutUs(Chip.Row(), 8));
    EXPECT_LT(Bus.Sim.NowUs() - Start, WriteTimeoutUs(Chip.Row(), 8) + 1000);
}

TEST(Failures, ChipStrappedElsewhereIsNotFoundAtTheAddressGiven)
{
    TSimBitBangBus Bus("24xx65", 0x53);
    uint8_t Byte;
    EXPECT_EQ(TEeprom(Bus.Master, *FindChip("24xx65"), 0x50).Read(0, &Byte, 1).Status, TEepromResult::NoChip);
    Bus.Chip().Memory[7] = 0x77;
    EXPECT_TRUE(TEeprom(Bus.Master, *FindChip("24xx65"), 0x53).Read(7, &Byte, 1).Ok());
    EXPECT_EQ(Byte, 0x77);
}

TEST(Failures, ChipRemovedInTheMiddleStoppedAnsweringAtAnAddress)
{
    TRig R(*FindChip("24xx256"));
    const std::vector<uint8_t> Image = Pattern(4096, 3);
    R.Bus.Sim.RemoveChipAfter(500000);  // several pages into the write
    const TEepromResult Res = R.Chip.Write(0, Image.data(), Image.size(), {});
    EXPECT_EQ(Res.Status, TEepromResult::StoppedAnswering);
    EXPECT_GT(Res.Address, 0u);
    EXPECT_LT(Res.Address, 4096u);
    EXPECT_NE(R.Chip.Describe(Res).find("stopped answering at address 0x"), std::string::npos);
}

TEST(Failures, WriteCycleThatNeverEndsIsBoundedByTheWriteTimeout)
{
    TRig R(*FindChip("24xx02"));
    R.Sim().StuckBusy = false;
    const uint8_t Byte = 0x5A;
    ASSERT_TRUE(R.Chip.WriteByte(0x10, Byte).Ok());
    R.Sim().StuckBusy = true;
    const uint64_t Start = R.Bus.Sim.NowUs();
    const TEepromResult Res = R.Chip.WriteByte(0x11, Byte);
    EXPECT_EQ(Res.Status, TEepromResult::StoppedAnswering);
    EXPECT_EQ(Res.Address, 0x11u);
    EXPECT_GE(R.Bus.Sim.NowUs() - Start, WriteTimeoutUs(R.Chip.Row()));
    EXPECT_LT(R.Bus.Sim.NowUs() - Start, 3 * WriteTimeoutUs(R.Chip.Row()));
}

TEST(Failures, RefusedDataNamesItsAddress)
{
    TRig R(*FindChip("24xx256"));
    R.Sim().WriteProtect = TSimEeprom::TWriteProtect::RefusesData;
    const std::vector<uint8_t> Image = Pattern(16, 3);
    const TEepromResult Res = R.Chip.Write(0x120, Image.data(), Image.size(), {});
    EXPECT_EQ(Res.Status, TEepromResult::DataRefused);
    EXPECT_EQ(Res.Address, 0x120u);
    EXPECT_EQ(Res.Device, 0x50);
    EXPECT_NE(R.Chip.Describe(Res).find("write-protect (WP) pin"), std::string::npos);
}

TEST(Failures, SdaHeldLowIsABusError)
{
    TRig R(*FindChip("24xx02"));
    R.Bus.Sim.HoldSdaLow(true);
    uint8_t Byte;
    const TEepromResult Res = R.Chip.Read(0, &Byte, 1);
    EXPECT_EQ(Res.Status, TEepromResult::BusError);
    EXPECT_NE(R.Chip.Describe(Res).find("bus error on simulated adapter: SDA is held low"), std::string::npos);
}

// ---- Whole-image writes -----------------------------------------------------------

TEST(ImageWrite, GapsOfTheMaskAreNeverWritten)
{
    TRig R(*FindChip("24xx32"));
    R.Sim().Memory.assign(R.Sim().Memory.size(), 0xA5);
    const std::vector<uint8_t> Image = Pattern(64, 1);
    std::vector<bool> Mask(64, true);
    for (size_t i = 10; i < 20; ++i)
        Mask[i] = false;  // a gap across the page boundary at 16
    Mask[40] = false;     // a one-byte gap inside a page
    TWriteOptions Options;
    Options.Mask = &Mask;
    TWriteStats Stats;
    ASSERT_TRUE(R.Chip.Write(0, Image.data(), Image.size(), Options, &Stats).Ok());
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(R.Sim().Memory[i], Mask[i] ? Image[i] : 0xA5) << i;
    // Pages of 8: 0-7, 8-9, 20-23, 24-31, 32-39, 41-47, 48-55, 56-63.
    EXPECT_EQ(Stats.WriteTransactions, 8u);
}

TEST(ImageWrite, ChangedOnlyLoadsOnlyTheCachePagesThatHoldAChange)
{
    // The 24xx65's 64-byte cache holds eight 8-byte pages, each costing a
    // page of write cycle: a page without a change is not loaded.
    const struct {
        const char *Name;
        std::vector<size_t> Changed;  // bytes that differ from the chip
        std::vector<std::pair<size_t, size_t>> Writes;  // first byte and count of each write
    } Cases[] = {
        {"pages 0 and 2 of a line", {0, 17}, {{0, 1}, {17, 1}}},
        {"pages 0, 1 and 3", {0, 7, 8, 30}, {{0, 9}, {30, 1}}},
        {"every page of a line", {0, 9, 18, 27, 36, 45, 54, 63}, {{0, 64}}},
        {"a cache write across lines", {56, 70, 200}, {{56, 15}, {200, 1}}},
    };
    const TChipRow &Row = *FindChip("24xx65");
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TRig R(Row);
        std::vector<uint8_t> Image = Pattern(256, 9);
        R.Sim().Memory.assign(Row.SizeBytes, 0x00);
        std::copy(Image.begin(), Image.end(), R.Sim().Memory.begin());
        const std::vector<uint8_t> Baseline = Image;
        size_t Bytes = 0;
        for (size_t i : C.Changed)
            Image[i] ^= 0xFF;
        for (const auto &W : C.Writes) {
            Bytes += W.second;
            // Every byte between two changes of one write is in a page that holds one.
            for (size_t i = W.first; i < W.first + W.second; i += 8)
                EXPECT_TRUE(std::any_of(C.Changed.begin(), C.Changed.end(),
                                        [&](size_t k) { return k / 8 == i / 8 && k >= W.first; }));
        }
        TWriteOptions Options;
        Options.Baseline = Baseline.data();
        TWriteStats Stats;
        ASSERT_TRUE(R.Chip.Write(0, Image.data(), Image.size(), Options, &Stats).Ok());
        EXPECT_TRUE(std::equal(Image.begin(), Image.end(), R.Sim().Memory.begin()));
        EXPECT_EQ(Stats.WriteTransactions, C.Writes.size());
        EXPECT_EQ(Stats.BytesWritten, Bytes);
        EXPECT_EQ(R.Sim().WriteCycles, C.Writes.size());
        EXPECT_EQ(R.Sim().PageWraps, 0u);
    }
}

TEST(ImageWrite, ProgressRisesToTheTotal)
{
    TRig R(*FindChip("24xx04"));
    const std::vector<uint8_t> Image = Pattern(512, 1);
    std::vector<size_t> Seen;
    TWriteOptions Options;
    Options.Progress = [&](size_t Done, size_t Total) {
        EXPECT_EQ(Total, 512u);
        Seen.push_back(Done);
    };
    ASSERT_TRUE(R.Chip.Write(0, Image.data(), Image.size(), Options).Ok());
    ASSERT_GE(Seen.size(), 32u);
    EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end()));
    EXPECT_EQ(Seen.back(), 512u);
}

TEST(ImageWrite, PageSizeOverrideIsUsedAndChecked)
{
    TRig R(*FindChip("24xx256"), 32);
    const std::vector<uint8_t> Image = Pattern(1024, 1);
    TWriteStats Stats;
    ASSERT_TRUE(R.Chip.Write(0, Image.data(), Image.size(), {}, &Stats).Ok());
    EXPECT_EQ(Stats.WriteTransactions, 1024u / 32);
    EXPECT_NE(TEeprom::PageSizeProblem(*FindChip("24xx256"), 48).find("not a power of two"), std::string::npos);
    EXPECT_NE(TEeprom::PageSizeProblem(*FindChip("24xx00"), 32).find("larger than"), std::string::npos);
    EXPECT_EQ(TEeprom::PageSizeProblem(*FindChip("24xx00"), 16), "");
}

TEST(ImageWrite, AWriteThatDoesNotFitItsPageIsRefusedBeforeTheBus)
{
    TRig R(*FindChip("24xx65"));
    const std::vector<uint8_t> Bytes = Pattern(64, 1);
    const uint64_t Before = R.Bus.Sim.AccessCount();
    EXPECT_THROW(R.Chip.WritePage(4, Bytes.data(), 5), std::invalid_argument);
    EXPECT_THROW(R.Chip.WritePage(0, Bytes.data(), 65), std::invalid_argument);
    EXPECT_THROW(R.Chip.WritePage(8190, Bytes.data(), 4), std::out_of_range);
    EXPECT_EQ(R.Bus.Sim.AccessCount(), Before);
    EXPECT_TRUE(R.Chip.WritePage(8, Bytes.data(), 64).Ok());  // the cache from a page boundary
    EXPECT_EQ(R.Sim().PageWraps, 0u);
    EXPECT_THROW(TEeprom(R.Bus.Master, *FindChip("24xx16"), 0x52), std::invalid_argument);
}

// A chip that keeps part of its array to itself (the 24AA02E48's EUI-48 half):
// a write that would change a byte there is refused whole, before the bus is
// touched; one that leaves those bytes alone (masked out, or equal to the
// chip's) goes ahead.
TEST(ImageWrite, AWriteIntoAProtectedRangeIsRefusedBeforeTheBus)
{
    TRig R(*FindChip("24AA02E48"));
    const std::vector<uint8_t> Bytes = Pattern(256, 3);
    const uint64_t Before = R.Bus.Sim.AccessCount();
    TEepromResult W = R.Chip.Write(0, Bytes.data(), 256, TWriteOptions{});
    EXPECT_EQ(W.Status, TEepromResult::Protected);
    EXPECT_EQ(W.Address, 0x80u);
    EXPECT_NE(R.Chip.Describe(W).find("0x0080-0x00FF of the 24xx02E48 are write-protected"), std::string::npos)
        << R.Chip.Describe(W);
    EXPECT_EQ(R.Chip.WritePage(0xF8, Bytes.data(), 8).Status, TEepromResult::Protected);
    EXPECT_EQ(R.Chip.WriteByte(0xFF, 0x12).Status, TEepromResult::Protected);
    EXPECT_EQ(R.Bus.Sim.AccessCount(), Before);

    // The lower half alone, by the mask.
    std::vector<bool> Lower(256, false);
    std::fill(Lower.begin(), Lower.begin() + 0x80, true);
    TWriteOptions Masked;
    Masked.Mask = &Lower;
    EXPECT_TRUE(R.Chip.Write(0, Bytes.data(), 256, Masked).Ok());
    // Changed-only, the upper half as the chip holds it.
    std::vector<uint8_t> Chip(256);
    ASSERT_TRUE(R.Chip.Read(0, Chip.data(), 256).Ok());
    std::vector<uint8_t> Next = Chip;
    Next[0x7F] ^= 0xFF;
    TWriteOptions Changed;
    Changed.Baseline = Chip.data();
    TWriteStats Stats;
    EXPECT_TRUE(R.Chip.Write(0, Next.data(), 256, Changed, &Stats).Ok());
    EXPECT_EQ(Stats.WriteTransactions, 1u);
    Next[0x80] ^= 0xFF;
    W = R.Chip.Write(0, Next.data(), 256, Changed, &Stats);
    EXPECT_EQ(W.Status, TEepromResult::Protected);
    EXPECT_EQ(W.Address, 0x80u);
    // Rows without a protected range take every address.
    EXPECT_EQ(ProtectedWriteProblem(*FindChip("24xx02"), 0, 256), "");
}

// ---- An adapter that carries short messages only ---------------------------------

class TShortMessages final : public TPassThroughMaster {
public:
    using TPassThroughMaster::TPassThroughMaster;
    TI2CResult Transfer(TI2CMsg *Msgs, size_t Count) override
    {
        for (size_t i = 0; i < Count; ++i)
            Longest = std::max(Longest, Msgs[i].Len);
        return TPassThroughMaster::Transfer(Msgs, Count);
    }
    TI2CLimits Limits() const override { return {0, 16, 0}; }

    size_t Longest = 0;
};

TEST(AdapterLimits, NoMessageIsLongerThanTheAdapterCarries)
{
    TSimBitBangBus Bus("24xx512");
    TShortMessages Master(Bus.Master);
    TEeprom Chip(Master, *FindChip("24xx512"));
    const std::vector<uint8_t> Image = Pattern(300, 1);
    ASSERT_TRUE(Chip.Write(100, Image.data(), Image.size(), {}).Ok());
    std::vector<uint8_t> Back(300);
    ASSERT_TRUE(Chip.Read(100, Back.data(), Back.size()).Ok());
    EXPECT_EQ(Back, Image);
    EXPECT_EQ(Master.Longest, 16u);
    EXPECT_EQ(Bus.Chip().PageWraps, 0u);
}

} // namespace

namespace {

// A stop asked for during a command ends it between two transactions: the
// chip holds whole pages, nothing after the address the result names.
TEST(StopAsked, EndsReadAndWriteBetweenTransactions)
{
    TRig R(*FindChip("24xx256"));
    std::atomic<bool> Stop{false};
    R.Chip.StopWhen(&Stop);
    const std::vector<uint8_t> Image = Pattern(R.Chip.Size(), 9);

    TWriteOptions Options;
    Options.Progress = [&](size_t Done, size_t) { Stop = Done >= 200; };
    const TEepromResult W = R.Chip.Write(0, Image.data(), Image.size(), Options);
    ASSERT_EQ(W.Status, TEepromResult::Stopped);
    EXPECT_EQ(W.Address % R.Chip.PageBytes(), 0u) << "stopped inside a page";
    EXPECT_GE(W.Address, 200u);
    EXPECT_TRUE(std::equal(Image.begin(), Image.begin() + W.Address, R.Sim().Memory.begin()));
    EXPECT_EQ(R.Sim().Memory[W.Address], 0xFF);
    EXPECT_NE(R.Chip.Describe(W).find("stopped as asked at address 0x"), std::string::npos) << R.Chip.Describe(W);

    Stop = 0;
    std::vector<uint8_t> Out(R.Chip.Size());
    const TEepromResult Rd = R.Chip.Read(0, Out.data(), Out.size(), [&](size_t Done, size_t) { Stop = Done > 0; });
    ASSERT_EQ(Rd.Status, TEepromResult::Stopped);
    EXPECT_EQ(Rd.Address, TEeprom::ReadPieceBytes);

    Stop = 0;
    EXPECT_TRUE(R.Chip.Read(0, Out.data(), Out.size()).Ok()) << "a cleared flag lets commands run again";
}

} // namespace
