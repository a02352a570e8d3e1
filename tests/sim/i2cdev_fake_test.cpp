// The fake i2c-dev kernel side on its own: the requests it refuses as the
// kernel and bus drivers do, and the bus time a request takes.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include "sim/i2cdev_fake.h"
#include "support/sim_bus.h"

namespace {

struct TOpened {
    TOpened() : Fd(Fake.Open("/dev/i2c-0", O_RDWR))
    {
        Fake.AddChip(*FindChip("24xx65")).Memory = Pattern(8192, 3);
    }
    // The request's result, or -errno.
    int ReadWrite(std::vector<struct i2c_msg> Msgs)
    {
        struct i2c_rdwr_ioctl_data Data = {Msgs.data(), uint32_t(Msgs.size())};
        return Fake.Ioctl(Fd, I2C_RDWR, &Data) < 0 ? -errno : 0;
    }
    TFakeI2CDev Fake;
    int Fd;
};

TEST(I2CDevFake, RefusesWhatTheKernelAndBusDriversRefuse)
{
    uint8_t Buf[8200] = {0x00, 0x10};
    const uint16_t R = I2C_M_RD;
    const struct {
        const char *Name;
        std::vector<struct i2c_msg> Msgs;
        bool TwoMessagesOnly;
        int Result;
    } Cases[] = {
        {"random read", {{0x50, 0, 2, Buf}, {0x50, R, 4, Buf + 2}}, false, 0},
        {"no messages", {}, false, -EINVAL},
        {"43 messages", std::vector<struct i2c_msg>(43, {0x50, R, 1, Buf}), false, -EINVAL},
        {"8193 bytes", {{0x50, R, 8193, Buf}}, false, -EINVAL},
        {"no bytes", {{0x50, 0, 0, Buf}}, false, -EOPNOTSUPP},
        {"bridge: write then read", {{0x50, 0, 2, Buf}, {0x50, R, 4, Buf + 2}}, true, 0},
        {"bridge: other addresses", {{0x50, 0, 2, Buf}, {0x51, R, 4, Buf + 2}}, true, -EOPNOTSUPP},
        {"bridge: read then write", {{0x50, R, 2, Buf}, {0x50, 0, 4, Buf + 2}}, true, -EOPNOTSUPP},
        {"bridge: three messages", {{0x50, 0, 2, Buf}, {0x50, R, 1, Buf}, {0x50, R, 1, Buf}}, true, -EOPNOTSUPP},
        {"nobody at 0x51", {{0x51, R, 1, Buf}}, false, -ENXIO},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TOpened O;
        O.Fake.TwoMessagesOnly = C.TwoMessagesOnly;
        EXPECT_EQ(O.ReadWrite(C.Msgs), C.Result);
        EXPECT_EQ(O.Fake.BusRequests, C.Result == 0 || C.Result == -ENXIO ? 1u : 0u);
    }
}

TEST(I2CDevFake, ARequestTakesItsOverheadAndNineBitsAByte)
{
    for (uint32_t Hz : {100000u, 400000u}) {
        SCOPED_TRACE(Hz);
        TOpened O;
        O.Fake.BusHz = Hz;
        O.Fake.RequestUs = 1000;
        uint8_t Word[2] = {0x01, 0x00};
        uint8_t In[16];
        ASSERT_EQ(O.ReadWrite({{0x50, 0, 2, Word}, {0x50, I2C_M_RD, 16, In}}), 0);
        EXPECT_EQ(std::vector<uint8_t>(In, In + 16),
                  std::vector<uint8_t>(O.Fake.Chip()->Memory.begin() + 0x100, O.Fake.Chip()->Memory.begin() + 0x110));
        // Two starts, 2 + 2 + 16 bytes, one stop.
        const uint64_t Bits = 2 + 20 * 9 + 1;
        EXPECT_EQ(O.Fake.NowNs(), 1000000u + Bits * (1000000000u / Hz));
        O.Fake.WaitUs(250);
        EXPECT_EQ(O.Fake.NowUs(), (1000000u + Bits * (1000000000u / Hz)) / 1000 + 250);
    }
}

TEST(I2CDevFake, AQuickWriteGoesToTheAddressSetAndOnlyWhereOffered)
{
    TOpened O;
    struct i2c_smbus_ioctl_data Quick = {I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr};
    ASSERT_EQ(O.Fake.Ioctl(O.Fd, I2C_SLAVE_FORCE, reinterpret_cast<void *>(uintptr_t(0x50))), 0);
    EXPECT_EQ(O.Fake.Ioctl(O.Fd, I2C_SMBUS, &Quick), 0);
    ASSERT_EQ(O.Fake.Ioctl(O.Fd, I2C_SLAVE, reinterpret_cast<void *>(uintptr_t(0x51))), 0);
    EXPECT_EQ(O.Fake.Ioctl(O.Fd, I2C_SMBUS, &Quick), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(O.Fake.QuickWrites, 2u);
    O.Fake.Funcs = I2C_FUNC_I2C;
    EXPECT_EQ(O.Fake.Ioctl(O.Fd, I2C_SMBUS, &Quick), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_EQ(O.Fake.QuickWrites, 2u);
    EXPECT_EQ(O.Fake.Chip()->WriteCycles, 0u);
}

} // namespace
