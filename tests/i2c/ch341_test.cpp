// The CH341A adapter over the fake programmer: what each transfer sends in
// which bulk transfer, that no data follows an address nobody acknowledged,
// what it reports, and opening, closing and listing the programmer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "port/errors.h"
#include "i2c/ch341.h"
#include "sim/sim_ch341.h"
#include "support/ch341_packets.h"
#include "support/sim_bus.h"

namespace {

using Packets = std::vector<std::string>;

// A 24xx65 at 0x50 in the fake programmer's socket, and the adapter opened on it.
struct Ch341 : ::testing::Test {
    Ch341()
    {
        Usb.KeepLog = true;
        Master = std::make_unique<TCh341Master>(Usb);
        Usb.Log.clear();
    }
    ~Ch341() override
    {
        EXPECT_EQ(Usb.DataAfterNack, 0u);
        EXPECT_EQ(Usb.ProtocolErrors, std::vector<std::string>{});
    }
    // The packets of every bulk transfer since the last call.
    std::vector<Packets> Take()
    {
        std::vector<Packets> Out;
        for (const auto &T : Usb.Log)
            Out.push_back(Ch341Packets(T));
        Usb.Log.clear();
        return Out;
    }

    TSimCh341Usb Usb;
    TSimEeprom &Chip = Usb.InsertChip(*FindChip("24xx65"));
    std::unique_ptr<TCh341Master> Master;
};

TEST_F(Ch341, AcknowledgedPollIsOneRoundTripLeftOpenForThePageWriteThatFollows)
{
    TI2CMsg Poll{0x50, false, nullptr, 0};
    ASSERT_TRUE(Master->Transfer(&Poll, 1).Ok());
    uint8_t Page[5] = {0x01, 0x20, 0x11, 0x22, 0x33};
    TI2CMsg Write{0x50, false, Page, 5};
    ASSERT_TRUE(Master->Transfer(&Write, 1).Ok());
    // No stop after the poll: the write goes on from its address, every byte
    // with its acknowledge reported, in one bulk transfer.
    EXPECT_EQ(Take(), (std::vector<Packets>{{"AA 74 80 A0 00"}, {"AA 80 01 80 20 80 11 80 22 80 33 75 00"}}));
    EXPECT_EQ(Usb.RoundTrips, 2u);
    EXPECT_EQ(Chip.Memory[0x120], 0x11);
    EXPECT_EQ(Chip.Memory[0x122], 0x33);
    EXPECT_EQ(Chip.PageWraps, 0u);
}

TEST_F(Ch341, WriteOnAnIdleBusWaitsForItsAddressBeforeTheData)
{
    uint8_t Page[3] = {0x00, 0x40, 0x5C};
    TI2CMsg Write{0x50, false, Page, 3};
    ASSERT_TRUE(Master->Transfer(&Write, 1).Ok());
    EXPECT_EQ(Take(), (std::vector<Packets>{{"AA 74 80 A0 00"}, {"AA 80 00 80 40 80 5C 75 00"}}));
    EXPECT_EQ(Chip.Memory[0x40], 0x5C);
}

TEST_F(Ch341, OnlyAWriteToTheSameAddressGoesOnFromAnOpenPoll)
{
    TI2CMsg Poll{0x50, false, nullptr, 0};
    ASSERT_TRUE(Master->Transfer(&Poll, 1).Ok());
    ASSERT_TRUE(Master->Transfer(&Poll, 1).Ok());
    uint8_t Byte = 0xA5;
    TI2CMsg Read{0x50, true, &Byte, 1};
    ASSERT_TRUE(Master->Transfer(&Read, 1).Ok());
    // A second poll and a read each stop the open poll first.
    EXPECT_EQ(Take(), (std::vector<Packets>{
                          {"AA 74 80 A0 00"}, {"AA 75 74 80 A0 00"}, {"AA 75 74 80 A1 00", "AA C0 75 00"}}));
    EXPECT_EQ(Byte, 0xFF);  // an erased chip
}

TEST_F(Ch341, RandomReadAfterAPollIsOneRoundTrip)
{
    for (size_t i = 0; i < 40; ++i)
        Chip.Memory[0x1230 + i] = uint8_t(0x40 + i);
    TI2CMsg Poll{0x50, false, nullptr, 0};
    ASSERT_TRUE(Master->Transfer(&Poll, 1).Ok());
    uint8_t Word[2] = {0x12, 0x30};
    uint8_t In[40];
    std::fill(std::begin(In), std::end(In), 0xA5);
    TI2CMsg Msgs[2] = {{0x50, false, Word, 2}, {0x50, true, In, 40}};
    ASSERT_TRUE(Master->Transfer(Msgs, 2).Ok());
    for (size_t i = 0; i < 40; ++i)
        EXPECT_EQ(In[i], 0x40 + i);
    EXPECT_EQ(Take(), (std::vector<Packets>{{"AA 74 80 A0 00"},
                                            {"AA 80 12 80 30 74 80 A1 00", "AA C7 00", "AA E0 00", "AA C0 75 00"}}));
}

TEST_F(Ch341, UnansweredAddressSendsNothingMoreAndItsStopOpensTheNextTransfer)
{
    Usb.EmptySocket();
    uint8_t Page[3] = {0x00, 0x10, 0x77};
    TI2CMsg Write{0x50, false, Page, 3};
    const TI2CResult R = Master->Transfer(&Write, 1);
    EXPECT_EQ(R.Status, TI2CResult::AddressNack);
    EXPECT_EQ(R.Msg, 0u);
    TI2CMsg Poll{0x50, false, nullptr, 0};
    EXPECT_EQ(Master->Transfer(&Poll, 1).Status, TI2CResult::AddressNack);
    EXPECT_EQ(Take(), (std::vector<Packets>{{"AA 74 80 A0 00"}, {"AA 75 74 80 A0 00"}}));
}

TEST_F(Ch341, UnansweredReadAddressIsReportedAndItsBytesAreNotPassedOn)
{
    // The 24xx65 answers 0x50 only: the read from 0x51 is clocked in from
    // nobody and comes back as 0xFF, which must not reach the caller.
    uint8_t Word[2] = {0x00, 0x10};
    uint8_t In[4] = {0xA5, 0xA5, 0xA5, 0xA5};
    TI2CMsg Msgs[2] = {{0x50, false, Word, 2}, {0x51, true, In, 4}};
    const TI2CResult R = Master->Transfer(Msgs, 2);
    EXPECT_EQ(R.Status, TI2CResult::AddressNack);
    EXPECT_EQ(R.Msg, 1u);
    for (uint8_t B : In)
        EXPECT_EQ(B, 0xA5);
    EXPECT_EQ(Usb.ReadsAfterNack, 4u);
}

// A random read's word address goes with the read, in one round trip: with
// nobody at the address it reaches nobody, the repeated start drops it, and
// nothing read is passed on.
TEST_F(Ch341, RandomReadFromNobodyIsOneRoundTripAndPassesNothingOn)
{
    Usb.EmptySocket();
    uint8_t Word[2] = {0x00, 0x10};
    uint8_t In[2] = {0xA5, 0xA5};
    TI2CMsg Msgs[2] = {{0x50, false, Word, 2}, {0x50, true, In, 2}};
    const TI2CResult R = Master->Transfer(Msgs, 2);
    EXPECT_EQ(R.Status, TI2CResult::AddressNack);
    EXPECT_EQ(R.Msg, 0u);
    EXPECT_EQ(In[0], 0xA5);
    EXPECT_EQ(In[1], 0xA5);
    EXPECT_EQ(Take(), (std::vector<Packets>{{"AA 74 80 A0 80 00 80 10 74 80 A1 00", "AA C1 00", "AA C0 75 00"}}));
}

TEST_F(Ch341, RefusedDataByteIsNamed)
{
    Chip.WriteProtect = TSimEeprom::TWriteProtect::RefusesData;
    uint8_t Out[5] = {0x00, 0x20, 0x11, 0x22, 0x33};
    TI2CMsg Msg{0x50, false, Out, 5};
    const TI2CResult R = Master->Transfer(&Msg, 1);
    EXPECT_EQ(R.Status, TI2CResult::DataNack);
    EXPECT_EQ(R.Msg, 0u);
    EXPECT_EQ(R.Byte, 2u);
    EXPECT_EQ(Chip.Memory[0x20], 0xFF);
}

TEST_F(Ch341, MessagesItCannotCarryAreRefusedBeforeUsb)
{
    std::vector<uint8_t> Big(TCh341Master::MaxMsgBytes + 1);
    TI2CMsg Cases[] = {{0x50, true, nullptr, 0}, {0x50, true, Big.data(), Big.size()}};
    for (TI2CMsg &Msg : Cases) {
        const TI2CResult R = Master->Transfer(&Msg, 1);
        EXPECT_EQ(R.Status, TI2CResult::SystemError);
        EXPECT_NE(R.Reason.find("CH341A"), std::string::npos) << R.Reason;
    }
    EXPECT_TRUE(Usb.Log.empty());
    EXPECT_EQ(Master->Limits().MaxMsgBytes, TCh341Master::MaxMsgBytes);
}

TEST_F(Ch341, UnpluggedProgrammerIsASystemErrorThatSaysSo)
{
    Usb.UnplugAfter(0);
    uint8_t In = 0xA5;
    TI2CMsg Read{0x50, true, &In, 1};
    const TI2CResult R = Master->Transfer(&Read, 1);
    EXPECT_EQ(R.Status, TI2CResult::SystemError);
    EXPECT_NE(R.Reason.find("unplugged"), std::string::npos) << R.Reason;
    EXPECT_EQ(In, 0xA5);
}

struct Ch341Queued : Ch341 {
    ~Ch341Queued() override { Usb.DataAfterNack = 0; }  // checked in each test
};

// A page write of a run: Bytes to Device, with a two-byte word address.
TI2CPageWrite PageWrite(uint8_t Device, uint8_t *Bytes, size_t Len, uint64_t CycleUs)
{
    TI2CPageWrite W;
    W.Msg = {Device, false, Bytes, Len};
    W.AddressBytes = 2;
    W.CycleUs = CycleUs;
    W.TimeoutUs = 2 * CycleUs;
    return W;
}

TEST_F(Ch341Queued, EveryWritesAcknowledgesComeBackAndAWriteNobodyTookIsWrittenAgainThePlainWay)
{
    uint8_t A[3] = {0x00, 0x10, 0x11};
    uint8_t B[3] = {0x00, 0x20, 0x22};  // to 0x51, where nobody answers
    uint8_t C[3] = {0x00, 0x30, 0x33};
    TI2CPageWrite Q[3] = {PageWrite(0x50, A, 3, 5000), PageWrite(0x51, B, 3, 1500), PageWrite(0x50, C, 3, 5000)};
    // The write nobody took is not reported Done, and ends the run's results.
    EXPECT_EQ(Master->WritePages(Q, 3), 2u);
    EXPECT_TRUE(Q[0].Result.Ok());
    EXPECT_TRUE(Q[0].Answered);
    EXPECT_EQ(Q[0].Look, TI2CPageWrite::NotAtOnce);  // the chip went into its write cycle
    EXPECT_FALSE(Q[0].CycleSeenOver);                 // paused for, not polled
    EXPECT_EQ(Q[1].Result.Status, TI2CResult::AddressNack);
    EXPECT_FALSE(Q[1].Answered);
    EXPECT_EQ(Chip.Memory[0x10], 0x11);
    EXPECT_EQ(Chip.Memory[0x30], 0x33);  // the queue went on all the same
    // One round trip for the run; the delays rounded up to whole
    // milliseconds; the device and word addresses with their acknowledges,
    // the data with none; the data for 0x51 went out unanswered, and was
    // reported so. Then 0x51 on its own, the plain way: its address first,
    // and a poll, with nothing sent after the address nobody took.
    const std::vector<Packets> Trips = Take();
    ASSERT_EQ(Trips.size(), 3u);
    EXPECT_EQ(Trips[0], (Packets{"AA 74 80 A0 80 00 80 10 81 11 75 74 80 A0 75 55 74 80 A2 80 00 80 20 81 22 75 "
                                 "52 74 80 A0 00",
                                 "AA 80 00 80 30 81 33 75 55 00"}));
    EXPECT_EQ(Usb.DataAfterNack, 3u);
}

TEST_F(Ch341Queued, AWriteThatCannotBeQueuedEndsTheQueueAfterWhatWentBefore)
{
    uint8_t A[3] = {0x00, 0x10, 0x11};
    uint8_t In = 0;
    TI2CPageWrite Q[3] = {PageWrite(0x50, A, 3, 5000), PageWrite(0x50, &In, 1, 5000), PageWrite(0x50, A, 3, 5000)};
    Q[1].Msg.Read = true;
    EXPECT_EQ(Master->WritePages(Q, 3), 2u);
    EXPECT_TRUE(Q[0].Result.Ok());
    EXPECT_EQ(Q[1].Result.Status, TI2CResult::SystemError);
    EXPECT_EQ(Chip.Memory[0x10], 0x11);
    // A programmer gone in the middle: the queue's first write says so.
    Usb.UnplugAfter(0);
    Q[0].Msg.Buf[2] = 0x99;
    EXPECT_EQ(Master->WritePages(Q, 1), 1u);
    EXPECT_EQ(Q[0].Result.Status, TI2CResult::SystemError);
    EXPECT_NE(Q[0].Result.Reason.find("unplugged"), std::string::npos) << Q[0].Result.Reason;
    EXPECT_EQ(Usb.DataAfterNack, 0u);
}

TEST_F(Ch341, ItsClockIsTheProgrammersSimulatedTime)
{
    const uint64_t Before = Master->Clock().NowUs();
    TI2CMsg Poll{0x50, false, nullptr, 0};
    Master->Transfer(&Poll, 1);
    // A bulk OUT, a bulk IN, and a start and a byte at 100 kHz.
    EXPECT_EQ(Master->Clock().NowUs() - Before, 2 * Usb.LatencyUs + 100);
    Master->Clock().WaitUs(5000);
    EXPECT_EQ(Master->Clock().NowUs(), Usb.NowUs());
    EXPECT_EQ(Master->Name(), "CH341A at USB 1:4");
}

TEST_F(Ch341, ClosingStopsTheBusAndGivesTheProgrammerBack)
{
    TI2CMsg Poll{0x50, false, nullptr, 0};
    ASSERT_TRUE(Master->Transfer(&Poll, 1).Ok());
    Take();
    Master.reset();
    EXPECT_EQ(Take(), (std::vector<Packets>{{"AA 75 00"}}));
    EXPECT_FALSE(Usb.Claimed());
    EXPECT_EQ(Usb.OpenHandles(), 0);
}

// ---- Opening -----------------------------------------------------------------------

TEST(Ch341Open, EachSpeedIsSetOnOpening)
{
    for (TCh341Speed Speed : {TCh341Speed::Khz20, TCh341Speed::Khz100, TCh341Speed::Khz400, TCh341Speed::Khz750}) {
        TSimCh341Usb Usb;
        Usb.KeepLog = true;
        TCh341Master Master(Usb, "ch341", Speed);
        ASSERT_EQ(Usb.Log.size(), 1u);
        EXPECT_EQ(Ch341Packets(Usb.Log[0]), Packets{std::string("AA 6") + char('0' + int(Speed)) + " 00"});
        EXPECT_TRUE(Usb.SpeedSet);
        EXPECT_EQ(Usb.Speed, Speed);
        EXPECT_EQ(Master.Speed(), Speed);
    }
}

TEST(Ch341Open, AProgrammerHeldByAKernelDriverIsTakenAndGivenBack)
{
    TSimCh341Usb Usb;
    Usb.KernelDriverAttached = true;
    {
        TCh341Master Master(Usb, "ch341:001:004");
        EXPECT_FALSE(Usb.KernelDriverAttached);
        EXPECT_TRUE(Usb.Claimed());
    }
    EXPECT_TRUE(Usb.KernelDriverAttached);
    EXPECT_FALSE(Usb.Claimed());
}

TEST(Ch341Open, AnUnconfiguredProgrammerIsConfigured)
{
    TSimCh341Usb Usb;
    Usb.Configuration = 0;
    TCh341Master Master(Usb, "ch341:1:4");
    EXPECT_EQ(Usb.Configuration, 1);
}

TEST(Ch341Open, EveryFailureIsOneSentenceThatSaysWhatToDo)
{
    const TUsbDeviceId Mouse{1, 9, 0x046D, 0xC52B};
    const TUsbDeviceId SerialMode{1, 7, 0x1A86, 0x5523};
    const struct {
        const char *Name;
        const char *Port;
        std::function<void(TSimCh341Usb &)> Setup;
        const char *Expected;
    } Cases[] = {
        {"none", "ch341", [](TSimCh341Usb &U) { U.Connected = false; },
         "no CH341A programmer (USB id 1a86:5512) is connected; \"lsusb -d 1a86:5512\" lists it when it is"},
        {"serial mode", "ch341", [&](TSimCh341Usb &U) { U.Connected = false; U.OtherDevices = {Mouse, SerialMode}; },
         "the CH341 at USB 1:7 is in serial (UART) mode (1a86:5523), not in the I2C mode (1a86:5512) a programmer "
         "needs; set the board's mode jumper to I2C/SPI and plug it in again"},
        {"permission", "ch341", [](TSimCh341Usb &U) { U.AccessDenied = true; },
         "permission denied opening the CH341A at USB 1:4 (/dev/bus/usb/001/004); install the udev rule (sudo cp "
         "udev/70-ch341a.rules /etc/udev/rules.d/ && sudo udevadm control --reload), then plug the programmer in "
         "again"},
        {"busy", "ch341", [](TSimCh341Usb &U) { U.HeldElsewhere = true; },
         "the CH341A at USB 1:4 is busy: another program is using it; close that program and try again"},
        {"unplugged", "ch341", [](TSimCh341Usb &U) { U.UnplugAfter(0); },
         "the CH341A at USB 1:4 was unplugged while setting its bus speed"},
        {"nothing there", "ch341:2:3", [](TSimCh341Usb &) {},
         "no USB device is at bus 2 device 3; \"lsusb -d 1a86:5512\" lists the CH341A programmers with their "
         "numbers"},
        {"not a programmer", "ch341:1:9", [&](TSimCh341Usb &U) { U.OtherDevices = {Mouse}; },
         "the USB device at bus 1 device 9 (046d:c52b) is not a CH341A programmer (1a86:5512)"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TSimCh341Usb Usb;
        Usb.KernelDriverAttached = true;
        C.Setup(Usb);
        try {
            TCh341Master Master(Usb, C.Port);
            ADD_FAILURE() << "opened";
        } catch (const TPortError &E) {
            EXPECT_EQ(std::string(E.what()), C.Expected);
        }
        // Whatever was done before the failure is undone (an unplugged
        // programmer has no driver to give back).
        EXPECT_EQ(Usb.OpenHandles(), 0);
        EXPECT_FALSE(Usb.Claimed());
        if (std::string(C.Name) != "unplugged") {
            EXPECT_TRUE(Usb.KernelDriverAttached);
        }
    }
}

TEST(Ch341Open, PortTextOfAnotherFormIsAUsageError)
{
    TSimCh341Usb Usb;
    for (const char *Port : {"ch341:", "ch341:1", "ch341:1:4:5", "ch341:a:b", "ch341:0:4", "ch341:1:-4", "CH341"}) {
        EXPECT_THROW({ TCh341Master Master(Usb, Port); }, std::invalid_argument) << Port;
        EXPECT_EQ(IsCh341Port(Port), std::string(Port).rfind("ch341:", 0) == 0) << Port;
    }
    EXPECT_TRUE(IsCh341Port("ch341"));
    EXPECT_FALSE(IsCh341Port("/dev/i2c-1"));
    EXPECT_FALSE(IsCh341Port("sim-ch341"));
}

// ---- Listing ---------------------------------------------------------------------

TEST(Ch341List, EachProgrammerSaysWhetherItCanBeUsed)
{
    const struct {
        const char *Name;
        std::function<void(TSimCh341Usb &)> Setup;
        bool CanOpen;
        const char *Note;  // the start of it; "": none
    } Cases[] = {
        {"free", [](TSimCh341Usb &) {}, true, ""},
        {"kernel driver", [](TSimCh341Usb &U) { U.KernelDriverAttached = true; }, true, "a kernel driver holds it"},
        {"permission", [](TSimCh341Usb &U) { U.AccessDenied = true; }, false, "permission denied; install the udev rule"},
        {"busy", [](TSimCh341Usb &U) { U.HeldElsewhere = true; }, false, "busy: another program is using it"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TSimCh341Usb Usb;
        C.Setup(Usb);
        const bool Attached = Usb.KernelDriverAttached;
        const std::vector<TCh341PortInfo> Ports = ListCh341Ports(Usb);
        ASSERT_EQ(Ports.size(), 1u);
        EXPECT_EQ(Ports[0].Port, "ch341:1:4");
        EXPECT_EQ(Ports[0].CanOpen, C.CanOpen);
        if (*C.Note) {
            EXPECT_EQ(Ports[0].Note.rfind(C.Note, 0), 0u) << Ports[0].Note;
        } else {
            EXPECT_EQ(Ports[0].Note, "");
        }
        // Listing takes nothing from anyone.
        EXPECT_EQ(Usb.OpenHandles(), 0);
        EXPECT_FALSE(Usb.Claimed());
        EXPECT_EQ(Usb.KernelDriverAttached, Attached);
        EXPECT_EQ(Usb.BulkTransfers, 0u);
    }
}

TEST(Ch341List, OtherDevicesAreLeftOutAndAChipInSerialModeIsExplained)
{
    TSimCh341Usb Usb;
    Usb.Connected = false;
    Usb.OtherDevices = {{1, 9, 0x046D, 0xC52B}};
    EXPECT_TRUE(ListCh341Ports(Usb).empty());
    Usb.OtherDevices.push_back({3, 2, 0x1A86, 0x5523});
    const std::vector<TCh341PortInfo> Ports = ListCh341Ports(Usb);
    ASSERT_EQ(Ports.size(), 1u);
    EXPECT_EQ(Ports[0].Port, "ch341:3:2");
    EXPECT_FALSE(Ports[0].CanOpen);
    EXPECT_NE(Ports[0].Note.find("serial (UART) mode"), std::string::npos) << Ports[0].Note;
}

} // namespace
