// Rows of the chip table to run a test on, and contents a chip of any row
// can be filled with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "eeprom/chip_table.h"

// Every row of the chip table, as test parameters.
inline std::vector<const TChipRow *> EveryRow()
{
    std::vector<const TChipRow *> Rows;
    for (const TChipRow &Row : ChipTable())
        Rows.push_back(&Row);
    return Rows;
}

// A test on a row is named after the row.
inline std::string RowName(const ::testing::TestParamInfo<const TChipRow *> &Info)
{
    return Info.param->Name;
}

// One row of each way of addressing the array, for the adapters that carry
// whole messages: one address byte, block bits, two address bytes with a
// cache of several pages, two address bytes, a bank bit, and block bits
// above two address bytes.
inline const char *const RepresentativeRows[] = {"24xx02", "24xx16", "24xx65", "24xx256", "24xx1025", "M24M02"};

// Contents without repetitions at any power-of-two distance: a chip whose
// data repeated would look like a smaller one, to the detector as to anyone.
inline std::vector<uint8_t> Scrambled(size_t Size, uint32_t Seed)
{
    std::vector<uint8_t> Out(Size);
    uint32_t X = Seed * 2654435761u + 1;
    for (uint8_t &B : Out) {
        X ^= X << 13;
        X ^= X >> 17;
        X ^= X << 5;
        B = uint8_t(X >> 11);
    }
    return Out;
}
