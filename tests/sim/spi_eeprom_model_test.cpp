// The 25xx model on its pins: as strict as the datasheets (WREN before each
// write, chip select rising ends an instruction, nothing but RDSR during
// the write cycle, the page latch wrapping, BP protection, /WP and WPEN).
#include <gtest/gtest.h>

#include <vector>

#include "sim/spi_eeprom_model.h"

namespace {

struct TPins {
    explicit TPins(const char *Chip) : Chip(*FindChip(Chip)) {}
    // One message: chip select low, the bytes, chip select high.
    std::vector<uint8_t> Message(std::vector<uint8_t> Out)
    {
        Chip.Select(NowUs);
        std::vector<uint8_t> In;
        for (uint8_t B : Out)
            In.push_back(Chip.Exchange(B, NowUs += 8));
        Chip.Deselect(NowUs += 1);
        return In;
    }
    uint8_t Status() { return Message({Spi25::Rdsr, 0})[1]; }
    void Wren() { Message({Spi25::Wren}); }
    void WaitCycle() { NowUs += Chip.Model().WriteCycleUs; }
    TSimSpiEeprom Chip;
    uint64_t NowUs = 1000;
};

TEST(SpiEepromModel, EveryWriteNeedsItsOwnWren)
{
    TPins P("25xx640");
    P.Message({Spi25::Write, 0x00, 0x10, 0x11});
    EXPECT_EQ(P.Chip.Memory[0x10], 0xFF);  // no WREN: ignored
    P.Wren();
    EXPECT_EQ(P.Status(), Spi25::Wel);
    P.Message({Spi25::Write, 0x00, 0x10, 0x11});
    EXPECT_EQ(P.Status(), Spi25::Wel | Spi25::Wip);
    P.WaitCycle();
    EXPECT_EQ(P.Status(), 0x00);  // WEL cleared at the end of the cycle
    EXPECT_EQ(P.Chip.Memory[0x10], 0x11);
    P.Message({Spi25::Write, 0x00, 0x10, 0x22});  // the latch was spent
    EXPECT_EQ(P.Chip.Memory[0x10], 0x11);
    // WREN and WRITE under one chip select: WREN never acted.
    P.Message({Spi25::Wren, Spi25::Write, 0x00, 0x10, 0x33});
    EXPECT_EQ(P.Chip.Memory[0x10], 0x11);
    EXPECT_EQ(P.Chip.WriteCycles, 1u);
}

TEST(SpiEepromModel, DuringTheWriteCycleOnlyRdsrIsTaken)
{
    TPins P("25xx640");
    P.Chip.Memory[0x20] = 0x5A;
    P.Wren();
    P.Message({Spi25::Write, 0x00, 0x10, 0x11});
    EXPECT_EQ(P.Message({Spi25::Read, 0x00, 0x20, 0})[3], 0xFF);  // ignored, MISO floats
    P.Wren();
    P.Message({Spi25::Write, 0x00, 0x30, 0x12});
    P.WaitCycle();
    EXPECT_EQ(P.Chip.Memory[0x30], 0xFF);
    EXPECT_EQ(P.Message({Spi25::Read, 0x00, 0x20, 0})[3], 0x5A);
}

TEST(SpiEepromModel, BytesPastThePageEndWrapToItsStart)
{
    TPins P("25xx640");  // 32-byte pages
    P.Wren();
    std::vector<uint8_t> Msg = {Spi25::Write, 0x00, 0x3E};
    for (int I = 0; I < 4; ++I)
        Msg.push_back(uint8_t(0xA0 + I));
    P.Message(Msg);
    EXPECT_EQ(P.Chip.Memory[0x3E], 0xA0);
    EXPECT_EQ(P.Chip.Memory[0x3F], 0xA1);
    EXPECT_EQ(P.Chip.Memory[0x20], 0xA2);
    EXPECT_EQ(P.Chip.Memory[0x40], 0xFF);
    EXPECT_EQ(P.Chip.PageWraps, 1u);
}

TEST(SpiEepromModel, A8TravelsInTheInstructionAndReadsRollOver)
{
    TPins P("25xx040");
    P.Chip.Memory[0x1A5] = 0x42;
    P.Chip.Memory[0x0A5] = 0x24;
    EXPECT_EQ(P.Message({Spi25::Read | 0x08, 0xA5, 0})[2], 0x42);
    EXPECT_EQ(P.Message({Spi25::Read, 0xA5, 0})[2], 0x24);
    P.Chip.Memory[0] = 0x77;
    EXPECT_EQ(P.Message({Spi25::Read | 0x08, 0xFF, 0, 0})[3], 0x77);
}

TEST(SpiEepromModel, BlockProtectionAndWp)
{
    const struct {
        const char *Chip;
        uint8_t Status;  // non-volatile bits set beforehand
        bool WpLow;
        uint32_t Addr;
        bool Written;
        bool StatusWritable;
    } Cases[] = {
        {"25xx640", 0x04, false, 0x1800, false, true},  // upper quarter
        {"25xx640", 0x04, false, 0x17E0, true, true},
        {"25xx640", 0x08, false, 0x1000, false, true},  // upper half
        {"25xx640", 0x0C, false, 0x0000, false, true},  // all
        {"25xx640", 0x80, true, 0x0000, true, false},   // WPEN, /WP low: status locked, array not
        {"25xx640", 0x00, true, 0x0000, true, true},    // /WP low without WPEN: nothing locked
        {"25xx040", 0x00, true, 0x0000, false, false},  // small parts: /WP guards every write
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(std::string(C.Chip) + " " + std::to_string(C.Status) + " " + std::to_string(C.Addr));
        TPins P(C.Chip);
        P.Chip.SetStatus(C.Status);
        P.Chip.WpLow = C.WpLow;
        P.Wren();
        if (P.Chip.Model().AddressBytes == 2)
            P.Message({Spi25::Write, uint8_t(C.Addr >> 8), uint8_t(C.Addr), 0x11});
        else
            P.Message({Spi25::Write, uint8_t(C.Addr), 0x11});
        P.WaitCycle();
        EXPECT_EQ(P.Chip.Memory[C.Addr] == 0x11, C.Written);
        P.Wren();
        P.Message({Spi25::Wrsr, 0x0C});
        P.WaitCycle();
        EXPECT_EQ((P.Status() & 0x0C) == 0x0C, C.StatusWritable);
    }
}

} // namespace
