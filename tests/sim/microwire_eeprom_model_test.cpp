// The 93xx model's protocol rules, clocked bit by bit as the datasheets
// draw them (Microchip DS21749, AT93C56B): leading zeros, the start bit,
// READ's dummy bit and running counter, EWEN/EWDS, the self-timed cycle
// with READY/BUSY on DO, ERASE, ERAL, WRAL, commands of the wrong length;
// and the simulated spidev, which refuses a 93xx message on an active-low
// select.
#include <gtest/gtest.h>

#include <string>

#include "sim/microwire_eeprom_model.h"
#include "sim/sim_spidev.h"

namespace {

// Drives the pins: each '0' or '1' of Bits is one clock; returns DO at
// each clock ('z' high impedance). Time advances 1 us a clock.
struct TPins {
    explicit TPins(const char *Chip, unsigned Org = 16) : Chip(*FindChip(Chip), Org) {}
    std::string Command(const std::string &Bits, bool Deselect = true)
    {
        Chip.Select(Now);
        std::string Out;
        for (char B : Bits) {
            if (B == ' ')
                continue;
            const int Level = Chip.Clock(B == '1', ++Now);
            Out += Level < 0 ? 'z' : char('0' + Level);
        }
        if (Deselect)
            Chip.Deselect(++Now);
        return Out;
    }
    TSimMicrowireEeprom Chip;
    uint64_t Now = 0;
};

TEST(Microwire93, ReadSendsTheDummyBitThenEveryWordMostSignificantBitFirst)
{
    TPins P("93LC46B");  // x16, 6 address bits
    P.Chip.Memory[2] = 0xA5;  // word 1: 0xA53C
    P.Chip.Memory[3] = 0x3C;
    P.Chip.Memory[4] = 0x80;  // word 2: 0x8001
    P.Chip.Memory[5] = 0x01;
    // Leading zeros, 1 10 000001, then 33 clocks: dummy 0, word 1, word 2.
    const std::string Out = P.Command("000 1 10 000001 " + std::string(33, '0'));
    EXPECT_EQ(Out.substr(0, 12), std::string(12, 'z'));
    EXPECT_EQ(Out.substr(12), "0" "1010010100111100" "1000000000000001");

    // The counter runs round the end of the array.
    P.Chip.Memory[0] = 0x12;
    P.Chip.Memory[1] = 0x34;
    EXPECT_EQ(P.Command("1 10 111111 " + std::string(33, '0')).substr(9),
              "0" "1111111111111111" "0001001000110100");
}

TEST(Microwire93, TheUndecodedTopAddressBitIsDropped)
{
    TPins P("93xx56A", 8);  // x8, 9 address bits for 256 bytes
    P.Chip.Memory[0x42] = 0x5A;
    EXPECT_EQ(P.Command("1 10 001000010 000000000").substr(12), "001011010");
    EXPECT_EQ(P.Command("1 10 101000010 000000000").substr(12), "001011010");
}

TEST(Microwire93, WritesNeedEwenAndShowBusyThenReady)
{
    TPins P("93xx46A", 8);  // x8, 7 address bits
    // Without EWEN, a WRITE is ignored: no cycle, DO stays high impedance.
    P.Command("1 01 0000011 11000011");
    EXPECT_EQ(P.Chip.Memory[3], 0xFF);
    EXPECT_EQ(P.Chip.IgnoredWrites, 1u);
    EXPECT_EQ(P.Command("0000"), "zzzz");

    P.Command("1 00 11 00000");  // EWEN
    EXPECT_TRUE(P.Chip.WriteEnabled());
    P.Command("1 01 0000011 11000011");
    EXPECT_EQ(P.Chip.Memory[3], 0xC3);
    // Select high again: BUSY (0) while the cycle runs, commands ignored.
    EXPECT_EQ(P.Command("0000"), "0000");
    P.Command("1 01 0000100 00000000");
    EXPECT_EQ(P.Chip.Memory[4], 0xFF);
    P.Now += P.Chip.Model().WriteCycleUs;
    EXPECT_EQ(P.Command("0000"), "1111");
    // A start bit ends the status on DO.
    EXPECT_EQ(P.Command("0 1 10 0000011 000000000").substr(0, 3), "11z");

    P.Command("1 00 00 00000");  // EWDS
    EXPECT_FALSE(P.Chip.WriteEnabled());
    P.Command("1 01 0000011 00000000");
    EXPECT_EQ(P.Chip.Memory[3], 0xC3);
}

TEST(Microwire93, EraseEraseAllWriteAllAndCommandsOfTheWrongLength)
{
    TPins P("93xx66B");  // x16, 8 address bits
    auto Wait = [&] { P.Now += 100000; };
    P.Command("1 00 11 000000");  // EWEN
    P.Command("1 01 00000001 0001001000110100");
    Wait();
    EXPECT_EQ(P.Chip.Memory[2], 0x12);
    EXPECT_EQ(P.Chip.Memory[3], 0x34);
    // One data bit too many or too few: nothing written.
    P.Command("1 01 00000001 00000000000000000");
    P.Command("1 01 00000001 000000000000000");
    EXPECT_EQ(P.Chip.IgnoredWrites, 2u);
    EXPECT_EQ(P.Chip.Memory[2], 0x12);
    P.Command("1 11 00000001");  // ERASE word 1
    Wait();
    EXPECT_EQ(P.Chip.Memory[2], 0xFF);
    P.Command("1 00 01 000000 1010101111001101");  // WRAL 0xABCD
    Wait();
    EXPECT_EQ(P.Chip.Memory[100], 0xAB);
    EXPECT_EQ(P.Chip.Memory[101], 0xCD);
    P.Command("1 00 10 000000");  // ERAL
    Wait();
    EXPECT_EQ(P.Chip.Memory, std::vector<uint8_t>(512, 0xFF));
    EXPECT_EQ(P.Chip.EraseAlls, 1u);
    EXPECT_EQ(P.Chip.WriteCycles, 4u);
}

// A C part's organisation is its ORG pin; an unconnected pin is x16.
TEST(Microwire93, TheOrgPinChoosesTheOrganisation)
{
    EXPECT_EQ(TSimMicrowireEeprom(*FindChip("93C46")).WordBits(), 16u);
    EXPECT_EQ(TSimMicrowireEeprom(*FindChip("93C46"), 8).WordBits(), 8u);
    EXPECT_EQ(TSimMicrowireEeprom(*FindChip("93LC46A"), 16).WordBits(), 8u);
    EXPECT_THROW(TSimMicrowireEeprom(*FindChip("93C46"), 12), std::invalid_argument);
}

// On hardware a 93xx chip behind an active-low select is selected between
// messages and deselected during them: the simulated spidev refuses the
// message rather than give a result.
TEST(Microwire93, TheSimulatedSpidevRefusesAnActiveLowSelect)
{
    TSimSpiDev Sim(FindChip("93LC66B"));
    uint8_t Tx[3] = {0x03, 0x00, 0x00}, Rx[3];
    TSpiTransfer T{Tx, Rx, 3};
    const TSpiResult R = Sim.Master().Transfer(&T, 1);
    EXPECT_FALSE(R.Ok());
    EXPECT_EQ(Sim.System().ActiveLowRefusals, 1u);
    ASSERT_TRUE(Sim.Master().SetChipSelectHigh(true).Ok());
    EXPECT_TRUE(Sim.Master().Transfer(&T, 1).Ok());
    EXPECT_EQ(Sim.MicrowireChip()->Commands, 1u);
    EXPECT_THROW(TSimSpiDev(FindChip("24LC65")), std::invalid_argument);
}

} // namespace
