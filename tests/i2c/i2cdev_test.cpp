// The Linux i2c-dev adapter on the fake kernel side: opening and what it
// refuses, the requests a transfer becomes, where a failed transfer went
// wrong under every bus driver's error numbers, an unplugged adapter, and
// the listing of adapters.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <linux/i2c.h>

#include "port/errors.h"
#include "i2c/i2cdev.h"
#include "sim/sim_i2cdev.h"
#include "support/file_faults.h"
#include "support/sim_bus.h"

namespace fs = std::filesystem;

namespace {

const std::string Dev = "/dev/i2c-7";

std::string OpenError(TSimI2CDevKernel &Fake)
{
    try {
        TI2CDevMaster Master(Dev, &Fake);
    } catch (const TPortError &E) {
        return E.what();
    }
    return "";
}

TEST(I2CDevOpen, RefusesWhatIsNoUsableAdapterWithOneSentenceNamingIt)
{
    const struct {
        const char *Name;
        TSimI2CDevKernel::TNode Node;
        int OpenErrno;
        int FuncsErrno;
        unsigned long Funcs;  // 0: the fake's own
        bool Opened;          // open() may be tried
        std::vector<std::string> Has;
    } Cases[] = {
        {"missing", TSimI2CDevKernel::TNode::Missing, 0, 0, 0, false,
         {"cannot open I2C adapter /dev/i2c-7", "ENOENT", "i2c-dev module"}},
        {"permission", TSimI2CDevKernel::TNode::Adapter, EACCES, 0, 0, true,
         {"cannot open I2C adapter /dev/i2c-7", "EACCES", "i2c group", "i2c-tools", "60-i2c-tools.rules"}},
        {"regular file", TSimI2CDevKernel::TNode::RegularFile, 0, 0, 0, false,
         {"/dev/i2c-7 is not an I2C adapter", "a regular file"}},
        {"other driver", TSimI2CDevKernel::TNode::OtherCharDevice, 0, 0, 0, false,
         {"/dev/i2c-7 is not an I2C adapter", "character device 1:3", "89:N"}},
        {"no I2C_FUNCS", TSimI2CDevKernel::TNode::Adapter, 0, ENOTTY, 0, true,
         {"/dev/i2c-7 is not an I2C adapter", "I2C_FUNCS", "ENOTTY"}},
        // SMBus-only adapters are refused only when they cannot find or read a chip.
        {"SMBus, no way to find a chip", TSimI2CDevKernel::TNode::Adapter, 0, 0,
         I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_I2C_BLOCK, true,
         {"/dev/i2c-7", "neither plain I2C transfers (I2C_FUNC_I2C)", "I2C_FUNC_SMBUS_QUICK",
          "I2C_FUNC_SMBUS_READ_BYTE"}},
        {"SMBus, no way to read", TSimI2CDevKernel::TNode::Adapter, 0, 0, I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_WRITE_BYTE_DATA,
         true, {"/dev/i2c-7", "neither plain I2C transfers (I2C_FUNC_I2C)", "I2C_FUNC_SMBUS_READ_I2C_BLOCK"}},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TSimI2CDevKernel Fake(Dev, 7);
        Fake.Node = C.Node;
        Fake.OpenErrno = C.OpenErrno;
        Fake.FuncsErrno = C.FuncsErrno;
        if (C.Funcs)
            Fake.Funcs = C.Funcs;
        const std::string Error = OpenError(Fake);
        for (const std::string &Part : C.Has)
            EXPECT_NE(Error.find(Part), std::string::npos) << Error;
        EXPECT_EQ(Error.find('\n'), std::string::npos) << Error;
        // Another driver's device is never opened: opening may set it going.
        EXPECT_EQ(Fake.Opens, C.Opened ? 1u : 0u);
        EXPECT_FALSE(Fake.IsOpen());
        EXPECT_EQ(Fake.BusRequests, 0u);
    }
}

TEST(I2CDevOpen, AnAdapterIsOpenedChecksItsFunctionsAndClosesWithTheMaster)
{
    TSimI2CDevKernel Fake(Dev, 7);
    {
        TI2CDevMaster Master(Dev, &Fake);
        EXPECT_TRUE(Fake.IsOpen());
        EXPECT_EQ(Master.Name(), Dev);
        EXPECT_EQ(Master.Functionality(), Fake.Funcs);
        const TI2CLimits L = Master.Limits();
        EXPECT_EQ(L.MaxMsgs, 42u);
        EXPECT_EQ(L.MaxMsgBytes, 8192u);
        EXPECT_EQ(L.PollIntervalUs, 1000u);
        EXPECT_EQ(&Master.Clock(), static_cast<TBusClock *>(&Fake));
    }
    EXPECT_FALSE(Fake.IsOpen());
}

TEST(I2CDevPort, WhichPortTextsNameAnAdapter)
{
    const struct {
        const char *Text;
        bool Is;
    } Cases[] = {
        {"/dev/i2c-1", true}, {"/dev/i2c-12", true}, {"i2c-3", true},     {"/dev/i2c/0", true},
        {"/dev/i2c-eeprom", true}, {"i2c-", false}, {"i2c-x", false},  {"/dev/parport0", false},
        {"sim", false},       {"ch341", false},     {"/tmp/i2c-1", false}, {"", false},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(IsI2CDevPort(C.Text), C.Is) << C.Text;
}

TEST(I2CDevPort, OpeningAMissingAdapterNamesIt)
{
    // Whatever this machine has, it has no adapter 999.
    try {
        OpenI2CDevPort("i2c-999");
        FAIL() << "opened i2c-999";
    } catch (const TPortError &E) {
        EXPECT_NE(std::string(E.what()).find("/dev/i2c-999"), std::string::npos) << E.what();
    }
}

// ---- Transfers and the requests they become ----------------------------------

// How bus drivers report a byte nobody acknowledged.
struct TDriverErrors {
    const char *Name;
    int Address;
    int Data;
    const char *AddressName;
};
const TDriverErrors DriverErrors[] = {
    {"i2c-algo-bit", ENXIO, EIO, "ENXIO"},
    {"Raspberry Pi", EREMOTEIO, EIO, "EREMOTEIO"},
    {"DesignWare", EREMOTEIO, EREMOTEIO, "EREMOTEIO"},
    {"CP2112", ETIMEDOUT, EIO, "ETIMEDOUT"},
    {"FT260", EIO, EIO, "EIO"},
    {"i2c-stub", ENODEV, ENODEV, "ENODEV"},
};

// A 24xx256 at 0x50 behind the fake, with the log on, and the errors one
// bus driver gives for a missing acknowledge (by default i2c-algo-bit's,
// the fake's own).
struct TRig {
    explicit TRig(const TDriverErrors &Driver = DriverErrors[0])
    {
        Fake.AddChip(*FindChip("24xx256")).Memory = Pattern(32768, 4);
        Fake.Logging = true;
        Fake.AddressNackErrno = Driver.Address;
        Fake.DataNackErrno = Driver.Data;
    }
    TI2CDevMaster &Open()
    {
        Master = std::make_unique<TI2CDevMaster>(Dev, &Fake);
        Fake.Log.clear();
        return *Master;
    }
    TSimEeprom &Chip() { return *Fake.Chip(); }

    TSimI2CDevKernel Fake{Dev, 7};
    std::unique_ptr<TI2CDevMaster> Master;
};

std::string OneByteReads(int Count)
{
    std::string Out;
    for (int i = 0; i < Count; ++i)
        Out += " R50:1";
    return Out;
}

TEST(I2CDevTransfer, MessagesBecomeRequestsWithinTheKernelsLimits)
{
    // Reads past 8192 bytes go on in further read messages (the chip's
    // counter continues); past 42 messages, in a further request.
    const struct {
        const char *Name;
        std::vector<size_t> Reads;  // read messages after a two-byte word address of 0
        std::vector<std::string> Log;
    } Cases[] = {
        {"random read", {32}, {"RDWR W50:2 R50:32"}},
        {"long read", {20000}, {"RDWR W50:2 R50:8192 R50:8192 R50:3616"}},
        {"exactly the limit", {8192}, {"RDWR W50:2 R50:8192"}},
        {"43 messages", std::vector<size_t>(42, 1),
         {"RDWR W50:2" + OneByteReads(41), "RDWR R50:1"}},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TRig R;
        TI2CMaster &Master = R.Open();
        size_t Total = 0;
        for (size_t N : C.Reads)
            Total += N;
        std::vector<uint8_t> Out(Total, 0xA5);
        uint8_t Word[2] = {0, 0};
        std::vector<TI2CMsg> Msgs{{0x50, false, Word, 2}};
        size_t At = 0;
        for (size_t N : C.Reads) {
            Msgs.push_back({0x50, true, Out.data() + At, N});
            At += N;
        }
        ASSERT_TRUE(Master.Transfer(Msgs.data(), Msgs.size()).Ok());
        EXPECT_EQ(R.Fake.Log, C.Log);
        for (size_t i = 0; i < Total; ++i)
            ASSERT_EQ(Out[i], R.Chip().Memory[i % 32768]) << "byte " << i;
    }
}

TEST(I2CDevTransfer, AWriteLongerThanAKernelMessageIsRefusedBeforeTheBus)
{
    TRig R;
    TI2CMaster &Master = R.Open();
    std::vector<uint8_t> Bytes(8193, 0x5A);
    TI2CMsg Msg{0x50, false, Bytes.data(), Bytes.size()};
    const TI2CResult T = Master.Transfer(&Msg, 1);
    EXPECT_EQ(T.Status, TI2CResult::SystemError);
    EXPECT_NE(T.Reason.find("8192"), std::string::npos) << T.Reason;
    EXPECT_TRUE(R.Fake.Log.empty());
    EXPECT_EQ(R.Chip().WriteCycles, 0u);
}

TEST(I2CDevTransfer, AnAddressOnlyWriteIsAQuickWriteOrElseAOneByteRead)
{
    // Bus drivers refuse messages of no bytes (the fake does too).
    for (bool Quick : {true, false}) {
        SCOPED_TRACE(Quick ? "SMBus quick" : "no SMBus quick");
        TRig R;
        if (!Quick)
            R.Fake.Funcs = I2C_FUNC_I2C;
        TI2CMaster &Master = R.Open();
        TI2CMsg Poll{0x50, false, nullptr, 0};
        ASSERT_TRUE(Master.Transfer(&Poll, 1).Ok());
        ASSERT_TRUE(Master.Transfer(&Poll, 1).Ok());
        Poll.Addr = 0x51;
        EXPECT_EQ(Master.Transfer(&Poll, 1).Status, TI2CResult::AddressNack);
        const std::vector<std::string> Expected =
            Quick ? std::vector<std::string>{"SLAVE 50", "QUICK 50", "QUICK 50", "SLAVE 51", "QUICK 51", "FUNCS"}
                  : std::vector<std::string>{"RDWR R50:1", "RDWR R50:1", "RDWR R51:1", "FUNCS"};
        EXPECT_EQ(R.Fake.Log, Expected);
        EXPECT_EQ(R.Chip().WriteCycles, 0u);
    }
}

TEST(I2CDevTransfer, WhereATransferWentUnansweredUnderEveryDriversErrors)
{
    for (const TDriverErrors &D : DriverErrors) {
        SCOPED_TRACE(D.Name);
        TRig R(D);
        R.Fake.AddChip(*FindChip("24xx256"), 0x52).WriteProtect = TSimEeprom::TWriteProtect::RefusesData;
        TI2CMaster &Master = R.Open();
        uint8_t Word[3] = {0x00, 0x10, 0x77};
        uint8_t Out[4] = {0xA5, 0xA5, 0xA5, 0xA5};

        // Nobody at 0x53: message 0, which makes the driver poll.
        TI2CMsg Read[2] = {{0x53, false, Word, 2}, {0x53, true, Out, 4}};
        TI2CResult T = Master.Transfer(Read, 2);
        EXPECT_EQ(T.Status, TI2CResult::AddressNack);
        EXPECT_EQ(T.Msg, 0u);
        EXPECT_NE(T.Reason.find(D.AddressName), std::string::npos) << T.Reason;
        EXPECT_EQ(Out[0], 0xA5);

        // The chip at 0x50 answers, 0x53 does not: the second message's.
        TI2CMsg Mixed[2] = {{0x50, false, Word, 2}, {0x53, true, Out, 4}};
        T = Master.Transfer(Mixed, 2);
        EXPECT_EQ(T.Status, TI2CResult::AddressNack);
        EXPECT_EQ(T.Msg, 1u);

        // A write-protected ST part refuses the data but answers its address.
        TI2CMsg Write{0x52, false, Word, 3};
        T = Master.Transfer(&Write, 1);
        EXPECT_EQ(T.Status, TI2CResult::DataNack);
        EXPECT_EQ(T.Msg, 0u);

        // A chip in its write cycle answers nothing: message 0 again.
        Write.Addr = 0x50;
        ASSERT_TRUE(Master.Transfer(&Write, 1).Ok());
        Read[0].Addr = Read[1].Addr = 0x50;
        T = Master.Transfer(Read, 2);
        EXPECT_EQ(T.Status, TI2CResult::AddressNack);
        EXPECT_EQ(T.Msg, 0u);
        EXPECT_EQ(Out[0], 0xA5);
    }
}

TEST(I2CDevTransfer, AnErrorThatIsNoMissingAcknowledgeIsASystemErrorWithItsName)
{
    // An MCP2221 or CP2112 takes a write and a read of one address, nothing more.
    TRig R;
    R.Fake.TwoMessagesOnly = true;
    TI2CMaster &Master = R.Open();
    uint8_t Word[2] = {0, 0};
    uint8_t Out[2];
    TI2CMsg Three[3] = {{0x50, false, Word, 2}, {0x50, true, Out, 1}, {0x50, true, Out + 1, 1}};
    const TI2CResult T = Master.Transfer(Three, 3);
    EXPECT_EQ(T.Status, TI2CResult::SystemError);
    EXPECT_NE(T.Reason.find("EOPNOTSUPP"), std::string::npos) << T.Reason;
    TI2CMsg Two[2] = {{0x50, false, Word, 2}, {0x50, true, Out, 2}};
    EXPECT_TRUE(Master.Transfer(Two, 2).Ok());
}

TEST(I2CDevTransfer, AnUnpluggedAdapterIsGoneNotAChipThatStoppedAnswering)
{
    // Its transfers fail with ENODEV, which i2c-stub gives for a missing
    // acknowledge too; but the device node has gone.
    for (const TDriverErrors &D : DriverErrors) {
        SCOPED_TRACE(D.Name);
        TRig R(D);
        TI2CMaster &Master = R.Open();
        TI2CMsg Poll{0x50, false, nullptr, 0};
        ASSERT_TRUE(Master.Transfer(&Poll, 1).Ok());
        R.Fake.UnplugAfter(0);
        TI2CResult T = Master.Transfer(&Poll, 1);
        EXPECT_EQ(T.Status, TI2CResult::SystemError);
        EXPECT_NE(T.Reason.find("the adapter is gone"), std::string::npos) << T.Reason;
        EXPECT_NE(T.Reason.find("ENODEV"), std::string::npos) << T.Reason;
        // And stays gone, without asking the kernel again.
        const size_t Asked = R.Fake.Log.size();
        uint8_t Byte = 0x11;
        TI2CMsg Write{0x50, false, &Byte, 1};
        EXPECT_EQ(Master.Transfer(&Write, 1).Status, TI2CResult::SystemError);
        EXPECT_EQ(R.Fake.Log.size(), Asked);
    }
}

// ---- Listing ------------------------------------------------------------------

class I2CDevList : public ::testing::Test {
protected:
    void SetUp() override
    {
        Root = OpenTempDir("i2cdev-list");
        fs::create_directories(Root + "/sys/class/i2c-dev");
        fs::create_directories(Root + "/dev");
    }
    void TearDown() override { fs::remove_all(Root); }

    void Adapter(const std::string &Node, const std::string &Name)
    {
        fs::create_directories(Root + "/sys/class/i2c-dev/" + Node);
        std::ofstream(Root + "/sys/class/i2c-dev/" + Node + "/name") << Name << "\n";
    }
    void DevNode(const std::string &Node, fs::perms Mode = fs::perms(0666))
    {
        std::ofstream(Root + "/dev/" + Node).put('\0');
        fs::permissions(Root + "/dev/" + Node, Mode);
    }

    std::string Root;
};

TEST_F(I2CDevList, AdaptersByNumberWithTheirNamesAndWhatIsMissing)
{
    Adapter("i2c-10", "Synopsys DesignWare I2C adapter");
    Adapter("i2c-1", "i2c-tiny-usb at bus 001 device 005");
    Adapter("i2c-4", "MCP2221 usb-i2c bridge");
    Adapter("i2c-x", "not an adapter");
    DevNode("i2c-1");
    DevNode("i2c-10");
    DevNode("i2c-3");
    DevNode("parport0");

    const std::vector<TI2CDevInfo> List = ListI2CDevs(Root);
    ASSERT_EQ(List.size(), 4u);
    const struct {
        unsigned Number;
        const char *Path;
        const char *Adapter;
        bool Node;
    } Expected[] = {
        {1, "/dev/i2c-1", "i2c-tiny-usb at bus 001 device 005", true},
        {3, "/dev/i2c-3", "", true},
        {4, "/dev/i2c-4", "MCP2221 usb-i2c bridge", false},
        {10, "/dev/i2c-10", "Synopsys DesignWare I2C adapter", true},
    };
    for (size_t i = 0; i < List.size(); ++i) {
        SCOPED_TRACE(Expected[i].Path);
        EXPECT_EQ(List[i].Number, Expected[i].Number);
        EXPECT_EQ(List[i].Path, Expected[i].Path);
        EXPECT_EQ(List[i].Adapter, Expected[i].Adapter);
        EXPECT_EQ(List[i].NodeExists, Expected[i].Node);
        EXPECT_EQ(List[i].Usable, Expected[i].Node);
    }
    EXPECT_EQ(DescribeI2CDev(List[0]), "/dev/i2c-1  i2c-tiny-usb at bus 001 device 005");
    EXPECT_NE(DescribeI2CDev(List[2]).find("no device node"), std::string::npos);
}

TEST_F(I2CDevList, ADeviceTheUserMayNotOpenIsListedAsSuch)
{
    Adapter("i2c-2", "bcm2835 (i2c@7e804000)");
    DevNode("i2c-2", fs::perms::none);
    WithUnreadableFile(Root + "/dev/i2c-2", [&] {
        const std::vector<TI2CDevInfo> List = ListI2CDevs(Root);
        ASSERT_EQ(List.size(), 1u);
        EXPECT_TRUE(List[0].NodeExists);
        EXPECT_FALSE(List[0].Usable);
        EXPECT_NE(DescribeI2CDev(List[0]).find("join the i2c group"), std::string::npos);
    });
}

TEST_F(I2CDevList, NoAdaptersAndNoSysfsAreAnEmptyList)
{
    EXPECT_TRUE(ListI2CDevs(Root).empty());
    EXPECT_TRUE(ListI2CDevs(Root + "/nowhere").empty());
}

// The kernel's name says whether a bus is one a chip is plugged into, or a
// PC's SMBus or a graphics card's display bus, which are only read.
TEST_F(I2CDevList, TheKernelsNameTellsAProgrammersBusFromAPCs)
{
    const struct {
        const char *Node, *Name;
        bool Programmer;
    } Buses[] = {
        {"i2c-0", "SMBus I801 adapter at f040", false},
        {"i2c-1", "SMBus PIIX4 adapter port 0 at 0b00", false},
        {"i2c-2", "i915 gmbus dpb", false},
        {"i2c-3", "AMDGPU DM i2c hw bus 0", false},
        {"i2c-4", "NVIDIA i2c adapter 0 at 1:00.0", false},
        {"i2c-5", "i2c-tiny-usb at bus 001 device 005", true},
        {"i2c-6", "MCP2221 usb-i2c bridge", true},
        {"i2c-7", "CP2112 SMBus Bridge on hidraw3", true},
        {"i2c-8", "bcm2835 (i2c@7e804000)", true},
    };
    for (const auto &B : Buses) {
        SCOPED_TRACE(B.Name);
        Adapter(B.Node, B.Name);
        EXPECT_EQ(I2CDevKernelName(std::string("/dev/") + B.Node, Root), B.Name);
        EXPECT_EQ(I2CDevKernelName(B.Node, Root), B.Name);
        EXPECT_EQ(IsProgrammerBus(B.Name), B.Programmer);
    }
    // Not known: not known to be a programmer's.
    EXPECT_EQ(I2CDevKernelName("/dev/i2c-9", Root), "");
    EXPECT_FALSE(IsProgrammerBus(""));
}

} // namespace
