// Which 24xx chips are on the bus, found without writing anything.
//
// Every device address 0x50-0x57 is probed with an address-only write, and
// each one that answers is read at a few word addresses. Each read is a
// random read whose address message is followed by a repeated start, never
// by a stop: a chip that takes fewer address bytes than were sent takes the
// rest as data, and a stop would store them.
//
// The reads are then explained: every row of the chip table, at every
// chip-select strap whose addresses all answered, predicts which memory cell
// every byte read came from (a 24xx02 ignores word-address bits above 0xFF,
// so reading 0x100 gives cell 0x00; a 24xx16 at 0x51 gives cells 0x100 up;
// a 24xx1025 reads on from 0xFFFF to 0x0000, an M24M01 to 0x10000). A row
// that makes one cell hold two different values is ruled out; that is
// proof. Among the rows left, the one whose predicted repetitions (mirrors,
// wraps) the data actually shows is the best explanation; a larger chip
// would need the data to repeat by chance, which is likely but not proof.
//
// What this tells apart, given a chip whose contents are not uniform:
// one from two address bytes; the size of a one-address-byte chip (16, 128,
// 256 bytes within a block, and its blocks by which addresses answer and
// differ); the size of a two-address-byte chip by where its word address
// wraps (4 KiB to 64 KiB); a 24xx1025 (0x50 and 0x54) from a 24xx1026 or an
// M24M01 (0x50 and 0x51), and those two by where a read rolls over.
// What it cannot: the 24xx64 from the 24xx65 (they differ only in how they
// write); a 24xx1025 from two 24xx512 at 0x50 and 0x54 (it prefers the one
// chip); the page size of any chip; anything about a blank chip (all 0xFF
// reads the same everywhere), which it reports as unsure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eeprom/chip_table.h"
#include "eeprom/eeprom.h"
#include "i2c/transfer.h"

struct TDetectedChip {
    enum TConfidence {
        Certain,  // every other layout contradicts what was read
        Likely,   // others fit only if the data repeats by chance
        Unsure,   // others fit as well (a blank chip, too few differences)
    };
    std::vector<uint8_t> Devices;       // the device addresses it answers at
    uint8_t Select = EepromDeviceCode;  // its chip-select address
    std::vector<const TChipRow *> Rows; // the rows that fit it equally well, smallest first
    TConfidence Confidence = Unsure;
    std::string Why;
};

struct TDetectResult {
    TEepromResult Status;            // a bus or system error; otherwise done
    std::vector<uint8_t> Answering;  // the device addresses 0x50-0x57 that acknowledged
    // An address that no device may have (0x03, reserved) acknowledged: SDA
    // reads low whatever is sent, and nothing else can be told.
    bool PhantomAck = false;
    std::vector<TDetectedChip> Chips;
};

TDetectResult Detect(TI2CMaster &Master);

// "certain", "likely", "unsure".
const char *ConfidenceName(TDetectedChip::TConfidence Confidence);
