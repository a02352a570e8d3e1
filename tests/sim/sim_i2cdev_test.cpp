// The fake i2c-dev kernel side on its own: the requests it refuses as the
// kernel and bus drivers do, and the bus time a request takes.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include "sim/sim_i2cdev.h"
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
    TSimI2CDevKernel Fake;
    int Fd;
};

TEST(SimI2CDevKernel, RefusesWhatTheKernelAndBusDriversRefuse)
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

TEST(SimI2CDevKernel, ARequestTakesItsOverheadAndNineBitsAByte)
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

TEST(SimI2CDevKernel, AQuickWriteGoesToTheAddressSetAndOnlyWhereOffered)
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

TEST(SimI2CDevKernel, AnSmbusOnlyAdapterTakesItsCommandsAsTheBusWouldCarryThem)
{
    // The 24xx65 at 0x50 takes two word-address bytes.
    TOpened O;
    O.Fake.Funcs = TSimI2CDevKernel::SmbusOnlyFuncs;
    ASSERT_EQ(O.Fake.Ioctl(O.Fd, I2C_SLAVE, reinterpret_cast<void *>(uintptr_t(0x50))), 0);
    auto Smbus = [&](char ReadWrite, uint8_t Command, int Size, union i2c_smbus_data *Data) {
        struct i2c_smbus_ioctl_data Args = {uint8_t(ReadWrite), Command, uint32_t(Size), Data};
        return O.Fake.Ioctl(O.Fd, I2C_SMBUS, &Args) < 0 ? -errno : 0;
    };
    const std::vector<uint8_t> &Memory = O.Fake.Chip()->Memory;
    union i2c_smbus_data D;

    // No plain I2C at all.
    uint8_t Buf[4] = {0x00, 0x10};
    EXPECT_EQ(O.ReadWrite({{0x50, 0, 2, Buf}, {0x50, I2C_M_RD, 2, Buf + 2}}), -EOPNOTSUPP);
    // A byte-data write of the low byte with the high byte as command sets
    // the address counter and writes nothing; receive byte reads on.
    D.byte = 0x34;
    EXPECT_EQ(Smbus(I2C_SMBUS_WRITE, 0x12, I2C_SMBUS_BYTE_DATA, &D), 0);
    EXPECT_EQ(O.Fake.Chip()->WriteCycles, 0u);
    for (uint32_t a = 0x1234; a < 0x1237; ++a) {
        EXPECT_EQ(Smbus(I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &D), 0);
        EXPECT_EQ(D.byte, Memory[a]);
    }
    // An I2C block write: the command, then the block on the bus.
    D.block[0] = 3;
    D.block[1] = 0x40;
    D.block[2] = 0xAB;
    D.block[3] = 0xCD;
    EXPECT_EQ(Smbus(I2C_SMBUS_WRITE, 0x00, I2C_SMBUS_I2C_BLOCK_DATA, &D), 0);
    EXPECT_EQ(Memory[0x40], 0xAB);
    EXPECT_EQ(Memory[0x41], 0xCD);
    EXPECT_EQ(O.Fake.Chip()->WriteCycles, 1u);
    // In its write cycle the chip acknowledges nothing.
    EXPECT_EQ(Smbus(I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr), -ENXIO);
    O.Fake.WaitUs(5000);
    EXPECT_EQ(Smbus(I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr), 0);
    // An I2C block read: command, repeated start, the block.
    D.block[0] = 4;
    EXPECT_EQ(Smbus(I2C_SMBUS_READ, 0x00, I2C_SMBUS_I2C_BLOCK_DATA, &D), 0);
    // The 24xx65 took 0x00 as the high byte, the repeated start dropped the
    // low one: it reads on from its counter, after 0x41.
    EXPECT_EQ(std::vector<uint8_t>(D.block + 1, D.block + 5),
              std::vector<uint8_t>(Memory.begin() + 0x42, Memory.begin() + 0x46));

    // What i2c-dev and the bus driver refuse.
    D.block[0] = 33;
    EXPECT_EQ(Smbus(I2C_SMBUS_READ, 0, I2C_SMBUS_I2C_BLOCK_DATA, &D), -EINVAL);
    D.block[0] = 0;
    EXPECT_EQ(Smbus(I2C_SMBUS_WRITE, 0, I2C_SMBUS_I2C_BLOCK_DATA, &D), -EINVAL);
    EXPECT_EQ(Smbus(I2C_SMBUS_READ, 0, I2C_SMBUS_QUICK, nullptr), -EOPNOTSUPP);
    EXPECT_EQ(Smbus(I2C_SMBUS_READ, 0, I2C_SMBUS_BLOCK_DATA, &D), -EOPNOTSUPP);
    O.Fake.Funcs = I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_READ_BYTE;
    D.byte = 0;
    EXPECT_EQ(Smbus(I2C_SMBUS_WRITE, 0, I2C_SMBUS_BYTE_DATA, &D), -EOPNOTSUPP);
    EXPECT_EQ(O.Fake.Chip()->WriteCycles, 1u);
    // Nobody at 0x51.
    ASSERT_EQ(O.Fake.Ioctl(O.Fd, I2C_SLAVE, reinterpret_cast<void *>(uintptr_t(0x51))), 0);
    EXPECT_EQ(Smbus(I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &D), -ENXIO);
}

} // namespace
