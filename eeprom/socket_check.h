// A look at the chip in the socket before work that could store data in a
// chip of another layout: a write (a 24xx02 written into a 24xx256 changes
// its bytes wherever the 24xx02's word addresses land), and, on an adapter
// with SMBus commands only, a read with two word-address bytes, which there
// begins with a byte-data write that a one-address-byte chip stores as data.
//
// The look is Detect's, with runs of RunBytes at each address that answers:
// it stores nothing on any chip, FRAM included. Which addresses answer and
// the first KiB read at each tell a chip of another layout from the row at
// a small part of a write's time; reading less never rules out the right
// row, it only leaves larger chips among the rows that fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "eeprom/chip_table.h"
#include "eeprom/driver_24xx.h"
#include "i2c/transfer.h"

inline constexpr size_t SocketCheckRunBytes = 1024;

struct TSocketCheck {
    enum TVerdict {
        Fits,     // the chip answers as the row does, or could (a blank chip)
        Differs,  // it answers like other rows only: Found names them
        NoChip,   // nothing answers at the row's first device address
        Failed,   // the bus or the system failed: Status says how
    };
    TVerdict Verdict = Fits;
    TEepromResult Status;
    // What answers at the row's first device address: "24xx256 (answers at
    // 0x50)"; "" when nothing does.
    std::string Found;
    std::vector<const TChipRow *> Rows;  // the rows that fit it (none: it reads like no 24xx chip)
    // Every row that fits takes two word-address bytes: the reads show that
    // a byte-data write of an address stores nothing.
    bool TwoAddressBytes = false;
};

// Looks at the chip where Row strapped to Select answers (its device address
// for chip address 0), on Master.
TSocketCheck CheckChipInSocket(TI2CMaster &Master, const TChipRow &Row, uint8_t Select,
                               size_t RunBytes = SocketCheckRunBytes);
