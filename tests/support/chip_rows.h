// Rows of the chip table to run a test on, and contents a chip of any row
// can be filled with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "eeprom/chip_table.h"
#include "support/scrambled.h"

// Every row of the chip table that detect can tell apart, as test
// parameters. The others (the 24xx02E48, the AT24MAC402, the 34xx02) read
// as the 24xx02 and are tested on their own: the 24xx02E48 refuses whole-chip
// writes, which these tests make.
inline std::vector<const TChipRow *> EveryRow()
{
    std::vector<const TChipRow *> Rows;
    for (const TChipRow &Row : ChipTable())
        if (Row.Detectable)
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

