// What the EEPROM driver does alike over every adapter, checked on one
// simulated chip of a row: Chip is the driver, Sim the simulated chip it
// reaches, blank (every byte 0xFF) when a check starts. Each adapter's tests
// run these and add what only that adapter shows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "eeprom/detect.h"
#include "eeprom/driver_24xx.h"
#include "support/chip_rows.h"
#include "support/sim_bus.h"

// Reads Expected.size() bytes from Start into sentinels, none of which may stay.
inline void ExpectReadBack(TEeprom &Chip, uint32_t Start, const std::vector<uint8_t> &Expected)
{
    std::vector<uint8_t> Back(Expected.size(), 0xA5);
    ASSERT_TRUE(Chip.Read(Start, Back.data(), Back.size()).Ok());
    EXPECT_EQ(Back, Expected);
}

// Image, the size of the chip, written in pages: the whole cache (the
// 24xx65's eight pages) from each page boundary, a write cycle each, and no
// page wrapped.
inline void ExpectWrittenInPages(TEeprom &Chip, TSimEeprom &Sim, const TChipRow &Row,
                                 const std::vector<uint8_t> &Image)
{
    TWriteStats Stats;
    ASSERT_TRUE(Chip.Write(0, Image.data(), Image.size(), {}, &Stats).Ok());
    EXPECT_EQ(Stats.WriteTransactions, Row.SizeBytes / Row.WriteBytes);
    EXPECT_EQ(Sim.WriteCycles, Stats.WriteTransactions);
    EXPECT_FALSE(Stats.AllReadyAtOnce);
    EXPECT_EQ(Sim.Memory, Image);
    EXPECT_EQ(Sim.PageWraps, 0u);
}

inline void ExpectPageWriteAndReadBack(TEeprom &Chip, TSimEeprom &Sim, const TChipRow &Row)
{
    const std::vector<uint8_t> Image = Pattern(Row.SizeBytes, 21);
    ASSERT_NO_FATAL_FAILURE(ExpectWrittenInPages(Chip, Sim, Row, Image));
    ExpectReadBack(Chip, 0, Image);
}

// Byte writes of 40 bytes (all of a smaller chip) around the middle of the
// chip, a block or bank boundary on the parts that have them (24xx04 0x100,
// 24xx16 0x400, 24xx1025 0x10000, M24M02 0x20000): a write cycle each, and
// the bytes on either side untouched.
inline void ExpectByteWritesAcrossTheMiddle(TEeprom &Chip, TSimEeprom &Sim, const TChipRow &Row)
{
    const uint32_t Count = std::min<uint32_t>(Row.SizeBytes, 40);
    const uint32_t Start = Row.SizeBytes / 2 - Count / 2;
    const std::vector<uint8_t> Image = Pattern(Count, 3);
    TWriteOptions Bytes;
    Bytes.Pages = false;
    TWriteStats Stats;
    ASSERT_TRUE(Chip.Write(Start, Image.data(), Count, Bytes, &Stats).Ok());
    EXPECT_EQ(Stats.WriteTransactions, Count);
    EXPECT_EQ(Sim.WriteCycles, Count);
    EXPECT_TRUE(std::equal(Image.begin(), Image.end(), Sim.Memory.begin() + Start));
    if (Start > 0) {
        EXPECT_EQ(Sim.Memory[Start - 1], 0xFF);
    }
    if (Start + Count < Row.SizeBytes) {
        EXPECT_EQ(Sim.Memory[Start + Count], 0xFF);
    }
    ExpectReadBack(Chip, Start, Image);
}

// A changed-only write over contents that differ in bytes 1, 2 and the last.
inline void ExpectChangedOnlyWritesTheUnitsThatDiffer(TEeprom &Chip, TSimEeprom &Sim, const TChipRow &Row)
{
    const std::vector<uint8_t> Before = Pattern(Row.SizeBytes, 8);
    Sim.Memory = Before;
    std::vector<uint8_t> Target = Before;
    for (uint32_t Addr : {1u, 2u, Row.SizeBytes - 1})
        Target[Addr] ^= 0x3C;
    TWriteOptions Changed;
    Changed.Baseline = Before.data();
    TWriteStats Stats;
    ASSERT_TRUE(Chip.Write(0, Target.data(), Target.size(), Changed, &Stats).Ok());
    EXPECT_EQ(Sim.Memory, Target);
    // Bytes 1 and 2 share a page except on the 24xx00, whose pages are bytes.
    EXPECT_EQ(Stats.WriteTransactions, Row.PageBytes >= 4 ? 2u : 3u);
    EXPECT_EQ(Sim.PageWraps, 0u);
}

// Verify over a chip that matches, then over one that differs in byte 5
// and the last, then with byte 5 left out of the mask.
inline void ExpectVerifyListsTheMismatchesTheMaskSelects(TEeprom &Chip, TSimEeprom &Sim, const TChipRow &Row)
{
    const std::vector<uint8_t> Image = Pattern(Row.SizeBytes, 2);
    Sim.Memory = Image;
    std::vector<TByteMismatch> Found;
    ASSERT_TRUE(Chip.Verify(0, Image.data(), Image.size(), nullptr, Found).Ok());
    EXPECT_TRUE(Found.empty());

    const uint32_t Last = Row.SizeBytes - 1;
    Sim.Memory[5] = 0x11;
    Sim.Memory[Last] = 0x22;
    ASSERT_TRUE(Chip.Verify(0, Image.data(), Image.size(), nullptr, Found).Ok());
    ASSERT_EQ(Found.size(), 2u);
    EXPECT_EQ(Found[0].Address, 5u);
    EXPECT_EQ(Found[0].Expected, Image[5]);
    EXPECT_EQ(Found[0].Chip, 0x11);
    EXPECT_EQ(Found[1].Address, Last);
    EXPECT_EQ(Found[1].Expected, Image[Last]);
    EXPECT_EQ(Found[1].Chip, 0x22);

    std::vector<bool> Mask(Image.size(), true);
    Mask[5] = false;
    ASSERT_TRUE(Chip.Verify(0, Image.data(), Image.size(), &Mask, Found).Ok());
    ASSERT_EQ(Found.size(), 1u);
    EXPECT_EQ(Found[0].Address, Last);
}

// The names of rows found, for messages and comparisons.
inline std::string Names(const std::vector<const TChipRow *> &Rows)
{
    std::string Out;
    for (const TChipRow *R : Rows)
        Out += std::string(Out.empty() ? "" : " ") + R->Name;
    return Out;
}

// What detection reports with one chip of Row on the bus, strapped to 0x50
// and holding Scrambled contents: the device addresses its row uses answer,
// as one chip, and its row is among the rows that fit, surely.
inline void ExpectFoundAlone(const TDetectResult &D, const TChipRow &Row)
{
    ASSERT_TRUE(D.Status.Ok()) << D.Status.Reason;
    EXPECT_FALSE(D.PhantomAck);
    uint8_t Used[8];
    const std::vector<uint8_t> Devices(Used, Used + DeviceAddressesUsed(Row, EepromDeviceCode, Used));
    EXPECT_EQ(D.Answering, Devices);
    ASSERT_EQ(D.Chips.size(), 1u);
    const TDetectedChip &Chip = D.Chips[0];
    EXPECT_EQ(Chip.Devices, Devices);
    EXPECT_EQ(Chip.Select, EepromDeviceCode);
    EXPECT_NE(std::find(Chip.Rows.begin(), Chip.Rows.end(), &Row), Chip.Rows.end())
        << Names(Chip.Rows) << ": " << Chip.Why;
    EXPECT_NE(Chip.Confidence, TDetectedChip::Unsure) << Chip.Why;
}

// Detection through Master finds the row of the chip Sim, and stores nothing.
inline void ExpectDetectFindsTheRowAndStoresNothing(TI2CMaster &Master, TSimEeprom &Sim, const TChipRow &Row)
{
    Sim.Memory = Scrambled(Row.SizeBytes, 3);
    const std::vector<uint8_t> Before = Sim.Memory;
    ExpectFoundAlone(Detect(Master), Row);
    EXPECT_EQ(Sim.Memory, Before);
    EXPECT_EQ(Sim.WriteCycles, 0u);
}
