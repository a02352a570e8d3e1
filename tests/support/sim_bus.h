// A simulated adapter made the current I/O space, with a decoder on its lines.
#pragma once

#include <stdexcept>
#include <string>

#include "port/portio.h"
#include "eeprom/chip_table.h"
#include "i2c/bitbang.h"
#include "sim/sim_adapter.h"
#include "support/i2c_decoder.h"

struct TSimBus {
    // ChipName: any name the chip table knows (nullptr: an empty socket).
    explicit TSimBus(const char *ChipName = "24LC65", uint8_t Select = EepromDeviceCode)
    {
        if (ChipName) {
            const TChipRow *Row = FindChip(ChipName);
            if (!Row)
                throw std::invalid_argument(std::string("no chip-table row for ") + ChipName);
            Sim.InsertChip(*Row, Select);
        }
        Sim.SetObserver(&Decoder);
        Previous = SetPortIO(&Sim);
    }
    ~TSimBus() { SetPortIO(Previous); }

    TSimEeprom &Chip() { return *Sim.Chip(); }

    TSimAdapter Sim;
    TI2CDecoder Decoder;
    TPortIO *Previous;
};

// The same bus driven by the bit-banging master, as the EEPROM driver and
// the detector drive the parallel-port adapter.
struct TSimBitBangBus : TSimBus {
    using TSimBus::TSimBus;

    TBitBangI2C Master{Sim.Clock(), "simulated adapter"};
};

// Fills with a pattern that is neither 0x00 nor 0xFF nor the no-chip filler.
inline std::vector<uint8_t> Pattern(size_t Size, unsigned Seed = 7)
{
    std::vector<uint8_t> Bytes(Size);
    for (size_t i = 0; i < Size; ++i) {
        uint8_t B = static_cast<uint8_t>((i * 37 + Seed * 11 + (i >> 8) * 5) & 0xFF);
        if (B == 0x00 || B == 0xFF || B == 0xFA)
            B = 0x5A;
        Bytes[i] = B;
    }
    return Bytes;
}
