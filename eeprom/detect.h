// Which 24xx chips are on the bus, found without writing anything.
//
// Every device address 0x50-0x57 is probed with an address-only write, and
// each one that answers is read after one word-address byte, always
// followed by a repeated start: every part takes a first byte after its
// control byte as the first byte of its word address, never as data, so
// nothing is stored, not even by an FRAM in the same footprint (which
// stores each data byte at its acknowledge, and has no page latch for a
// repeated start to discard). No second byte is ever sent.
//
// A one-address-byte chip then reads from that address; a two-address-byte
// chip has taken the byte as the high half of an address, which the
// repeated start dropped, and reads from wherever its counter stands. So
// the first read at each address goes on as a run of reads from the current
// address until it comes round to its start at a power of two (at the
// chip's size, or its rollover block: a 24xx1025 at 64 KiB, an M24M01 at
// 128 KiB), up to 128 KiB and a little; a run that reads all one value for
// its first 4 KiB stops there.
//
// The reads are then explained: every row of the chip table, at every
// chip-select strap whose addresses all answered, predicts which memory cell
// every byte read came from: a one-address-byte row exactly (a 24xx02
// ignores device bits and reads 0x00 after 0xFF; a 24xx16 at 0x51 gives
// cells 0x100 up), a two-address-byte row within each run only (every byte
// one rollover block further on is the same cell). A row that makes one
// cell hold two different values is ruled out; that is proof. Among the
// rows left, the one whose predicted repetitions (mirrors, wraps, the same
// cells read twice) the data actually shows is the best explanation; a
// larger chip would need the data to repeat by chance, which is likely but
// not proof.
//
// What this tells apart, given a chip whose contents are not uniform:
// one from two address bytes; the size of a one-address-byte chip (16, 128,
// 256 bytes within a block, and its blocks by which addresses answer and
// differ); the size of a two-address-byte chip by where its run wraps (4 KiB
// to 64 KiB); a 24xx1025 (0x50 and 0x54) from a 24xx1026 or an M24M01 (0x50
// and 0x51), and those two by where a run wraps. What it cannot: the 24xx64
// from the 24xx65 (they differ only in how they write); a 24xx1025 from two
// 24xx512 at 0x50 and 0x54 (it prefers the one chip); the page size of any
// chip; anything about a blank chip (all 0xFF reads the same everywhere),
// which it reports as unsure.
//
// A chip's contents are read once: at an address that every layout still
// explaining an earlier run answers at too (an M24M02's 0x51-0x53 after
// the run at 0x50 has read on through them without a wrap), only the
// short samples are read, and a layout that would put a second chip there
// is ruled out. A large chip is read about once, up to 128 KiB a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eeprom/chip_table.h"
#include "eeprom/driver_24xx.h"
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

// LongestRun bounds the run read at each address: a shorter run costs less
// and rules out fewer rows (a chip whose wrap lies beyond it stays among the
// rows that fit), but never rules out the right one.
inline constexpr size_t DetectFullRunBytes = 131072;
TDetectResult Detect(TI2CMaster &Master, size_t LongestRun = DetectFullRunBytes);

// "certain", "likely", "unsure".
const char *ConfidenceName(TDetectedChip::TConfidence Confidence);
