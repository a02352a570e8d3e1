// What can be learnt of a 25xx chip on SPI without writing it: the
// counterpart of detect.h, which finds 24xx chips by their device
// addresses. SPI has no addresses and a 25xx has no ID: whether a chip
// answers at all (its write-enable latch set and read back), its status
// register, and the electronic signature of the parts that have one (RDID,
// a read) are all there is. Its size, page and maker cannot be read; the
// user gives them with the chip's name.
#pragma once

#include <cstdint>
#include <vector>

#include "eeprom/chip_table.h"
#include "eeprom/driver_25xx.h"
#include "spi/transfer.h"

struct TSpiDetectResult {
    // NoChip when nothing answers (MISO stuck at FF or 00, no latch);
    // SystemError when the adapter failed.
    TEepromResult Status;
    TSpiStatus Register;         // the status register, once a chip answered
    bool SignatureRead = false;  // RDID was sent
    uint8_t Signature = 0;       // what it read
    // The rows whose parts answer RDID with that signature (none: the chip
    // has none, or one this table does not know).
    std::vector<const TChipRow *> SignatureRows;
};

// Row: the chip the user named, or nullptr. The signature is read when Row
// has one, and with no Row at all (RDID stores nothing; a part without it
// ignores the instruction and leaves MISO floating).
TSpiDetectResult DetectSpi(TSpiMaster &Master, const TChipRow *Row);
