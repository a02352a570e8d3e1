// The spidev adapter on the simulated kernel side: what it checks when it
// opens, how it sets the bus up, spidev's buffers, and a device that goes.
#include <gtest/gtest.h>

#include <cerrno>
#include <linux/spi/spidev.h>
#include <vector>

#include "eeprom/chip_table.h"
#include "port/errors.h"
#include "sim/sim_spidev.h"
#include "spi/spidev.h"

namespace {

std::string OpenError(TSimSpiDevKernel &Fake, const std::string &Path = "/dev/spidev0.0")
{
    try {
        TSpiDevMaster M(Path, &Fake);
    } catch (const TPortError &E) {
        return E.what();
    }
    return "";
}

TEST(SpiDev, RefusesWhatIsNoSpidevDevice)
{
    const struct {
        TSimSpiDevKernel::TNode Node;
        int OpenErrno;
        const char *Says;
    } Cases[] = {
        {TSimSpiDevKernel::TNode::Missing, 0, "is SPI enabled"},
        {TSimSpiDevKernel::TNode::RegularFile, 0, "not a character device"},
        {TSimSpiDevKernel::TNode::OtherCharDevice, 0, "spidev devices are 153:N"},
        {TSimSpiDevKernel::TNode::Device, EACCES, "spi group"},
    };
    for (const auto &C : Cases) {
        TSimSpiDevKernel Fake;
        Fake.Node = C.Node;
        Fake.OpenErrno = C.OpenErrno;
        const std::string Error = OpenError(Fake);
        EXPECT_NE(Error.find("/dev/spidev0.0"), std::string::npos) << Error;
        EXPECT_NE(Error.find(C.Says), std::string::npos) << Error;
        EXPECT_FALSE(Fake.IsOpen());
    }
}

// A Microwire chip's select is active high: SPI_CS_HIGH through
// SPI_IOC_WR_MODE, once, and back; a controller that refuses it leaves the
// mode as it was and says why.
TEST(SpiDev, DrivesTheChipSelectActiveHighThroughTheMode)
{
    for (const bool Supported : {true, false}) {
        SCOPED_TRACE(Supported);
        TSimSpiDevKernel Fake;
        Fake.CsHighSupported = Supported;
        TSpiDevMaster M("/dev/spidev0.0", &Fake);
        EXPECT_TRUE(M.SetChipSelectHigh(false).Ok());
        const TSpiResult R = M.SetChipSelectHigh(true);
        EXPECT_EQ(R.Ok(), Supported) << R.Reason;
        EXPECT_EQ(Fake.Mode, Supported ? SPI_CS_HIGH : 0);
        if (!Supported) {
            EXPECT_NE(R.Reason.find("SPI_CS_HIGH"), std::string::npos) << R.Reason;
            EXPECT_NE(R.Reason.find("/dev/spidev0.0"), std::string::npos) << R.Reason;
            continue;
        }
        // Set once: the mode is not asked again while it holds.
        Fake.Mode = SPI_CS_HIGH | SPI_CPHA;
        EXPECT_TRUE(M.SetChipSelectHigh(true).Ok());
        EXPECT_EQ(Fake.Mode, SPI_CS_HIGH | SPI_CPHA);
        EXPECT_TRUE(M.SetChipSelectHigh(false).Ok());
        EXPECT_EQ(Fake.Mode, 0);
    }
}

TEST(SpiDev, SetsModeZeroAndReadsBufsizAndTheClock)
{
    TSimSpiDevKernel Fake;
    Fake.Mode = 3;
    Fake.LsbFirst = true;
    Fake.Bufsiz = 65536;
    {
        TSpiDevMaster M("/dev/spidev0.0", &Fake, "", 2000000);
        EXPECT_EQ(Fake.Mode, 0);
        EXPECT_FALSE(Fake.LsbFirst);
        EXPECT_EQ(M.Limits().MaxRxBytes, 65536u);
        EXPECT_EQ(M.Limits().ClockHz, 2000000u);
    }
    EXPECT_FALSE(Fake.IsOpen());
    // Without sysfs, the kernel's default.
    Fake.BufsizReadable = false;
    TSpiDevMaster M("/dev/spidev0.0", &Fake);
    EXPECT_EQ(M.Bufsiz(), SpiDevDefaultBufsiz);
}

TEST(SpiDev, TheKernelsBufferLimitIsEnforcedOnEitherSide)
{
    // The adapter's own check and the kernel's (EMSGSIZE) agree: a message
    // that sends bufsiz bytes and keeps bufsiz bytes fits; one byte more on
    // either side does not, and reaches no bus.
    TSimSpiDevKernel Fake;
    Fake.Bufsiz = 64;
    TSpiDevMaster M("/dev/spidev0.0", &Fake);
    std::vector<uint8_t> Tx(65, 0), Rx(65);
    TSpiTransfer Fits[2] = {{Tx.data(), nullptr, 64}, {nullptr, Rx.data(), 64}};
    EXPECT_TRUE(M.Transfer(Fits, 2).Ok());
    TSpiTransfer TooMuchTx{Tx.data(), nullptr, 65};
    TSpiTransfer TooMuchRx{nullptr, Rx.data(), 65};
    EXPECT_EQ(M.Transfer(&TooMuchTx, 1).Status, TSpiResult::SystemError);
    EXPECT_EQ(M.Transfer(&TooMuchRx, 1).Status, TSpiResult::SystemError);
    EXPECT_EQ(Fake.Messages, 1u);

    // The kernel says so too, for a caller that does not check first.
    struct spi_ioc_transfer Raw = {};
    Raw.tx_buf = uint64_t(uintptr_t(Tx.data()));
    Raw.len = 65;
    errno = 0;
    EXPECT_EQ(Fake.Ioctl(3, SPI_IOC_MESSAGE(1), &Raw), -1);
    EXPECT_EQ(errno, EMSGSIZE);
}

// A batch is one request; cs_change marks the last transfer of every
// message but the last (on the last it would leave the chip selected).
TEST(SpiDev, ABatchIsOneRequestWithCsChangeEndingEachMessage)
{
    TSimSpiDevKernel Fake;
    Fake.InsertChip(*FindChip("25xx040"));
    Fake.Logging = true;
    TSpiDevMaster M("/dev/spidev0.0", &Fake);
    const uint8_t Wren = Spi25::Wren, Rdsr[2] = {Spi25::Rdsr, 0}, Read[2] = {Spi25::Read, 0};
    uint8_t Status[2], Data[8];
    TSpiTransfer T[] = {{&Wren, nullptr, 1}, {Rdsr, Status, 2}, {Read, nullptr, 2}, {nullptr, Data, 8}};
    TSpiMessage Batch[] = {{&T[0], 1}, {&T[1], 1}, {&T[2], 2}};
    ASSERT_TRUE(M.TransferBatch(Batch, 3).Ok());
    ASSERT_TRUE(M.Transfer(&T[1], 1).Ok());
    EXPECT_EQ(Fake.Log, (std::vector<std::string>{"MSG T1+cs TR2+cs T2 R8", "MSG TR2"}));
    EXPECT_EQ(Fake.Messages, 2u);
}

// The simulated chip sees what the pins show: a WREN takes effect only as
// its select rises, so a WREN and a WRITE under one select (a batch sent
// without cs_change) write nothing, and the same two with cs_change between
// them do.
TEST(SimSpiDev, AWrenTakesEffectOnlyAtItsSelectsRise)
{
    TSimSpiDevKernel Fake;
    TSimSpiEeprom &Chip = Fake.InsertChip(*FindChip("25xx040"));
    TSpiDevMaster M("/dev/spidev0.0", &Fake);  // mode 0, as the chip takes it
    const uint8_t Wren = Spi25::Wren, Write[3] = {Spi25::Write, 0x10, 0x42};
    TSpiTransfer T[2] = {{&Wren, nullptr, 1}, {Write, nullptr, 3}};
    for (bool CsChange : {false, true}) {
        SCOPED_TRACE(CsChange);
        struct spi_ioc_transfer Raw[2] = {};
        for (int i = 0; i < 2; ++i) {
            Raw[i].tx_buf = uint64_t(uintptr_t(T[i].Tx));
            Raw[i].len = uint32_t(T[i].Len);
        }
        Raw[0].cs_change = CsChange;
        ASSERT_EQ(Fake.Ioctl(3, SPI_IOC_MESSAGE(2), Raw), 4);
        Fake.WaitUs(20000);
        EXPECT_EQ(Chip.Memory[0x10], CsChange ? 0x42 : 0xFF);
    }
}

TEST(SpiDev, ADeviceThatGoesIsSaidOnceAndForAll)
{
    TSimSpiDevKernel Fake;
    TSpiDevMaster M("/dev/spidev0.0", &Fake);
    Fake.UnplugAfter(1);
    uint8_t B = 0;
    TSpiTransfer T{&B, nullptr, 1};
    EXPECT_TRUE(M.Transfer(&T, 1).Ok());
    const TSpiResult R = M.Transfer(&T, 1);
    EXPECT_EQ(R.Status, TSpiResult::SystemError);
    EXPECT_NE(R.Reason.find("gone"), std::string::npos) << R.Reason;
    EXPECT_NE(M.Transfer(&T, 1).Reason.find("gone"), std::string::npos);
}

TEST(SpiDev, PortWords)
{
    EXPECT_EQ(SpiDevPath("/dev/spidev0.1"), "/dev/spidev0.1");
    EXPECT_EQ(SpiDevPath("spi:1.0"), "/dev/spidev1.0");
    EXPECT_EQ(SpiDevPath("spi:1"), "");
    EXPECT_EQ(SpiDevPath("/dev/spidev0"), "");
    EXPECT_EQ(SpiDevPath("/dev/spidev0.x"), "");
    EXPECT_EQ(SpiDevPath("/dev/i2c-1"), "");
    EXPECT_TRUE(IsSpiDevPort("spi:0.0"));
    EXPECT_FALSE(IsSpiDevPort("sim-spidev"));
}

} // namespace
