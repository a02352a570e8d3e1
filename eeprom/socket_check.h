// A look at the chip in the socket before work that could store data in a
// chip of another layout: a write (a 24xx02 written into a 24xx256 changes
// its bytes wherever the 24xx02's word addresses land), and, on an adapter
// with SMBus commands only, a read with two word-address bytes, which there
// begins with a byte-data write that a one-address-byte chip stores as data.
//
// The look is Detect's, which stores nothing on any chip, FRAM included:
// which addresses answer, and at each the short reads after one word-address
// byte. Those alone tell the layouts that matter apart: one address byte from
// two, and one-address-byte layouts by their blocks, mirrors and wraps. A
// long run (as detect reads it) would only tell two-address-byte chips'
// sizes apart past 4 KiB, and costs most of the look. RunBytes reads
// further where wanted.
//
// For a row with one word-address byte even the short reads at every
// address (a 24xx02 answers at eight) would cost half of writing it. So
// such a row is first looked at by a few bytes at its first address (and
// the start of its other blocks): enough to show that the chip takes one
// address byte and that nothing read contradicts the row, or that it reads
// all one value (blank). Only when that does not show the row fits is the
// full look made, which refuses or explains what answers.
// (socket_check_bench has the costs against the write.)
//
// A row is refused when what was read contradicts it, or when detect's
// explanation of it (certain or likely) takes the other number of address
// bytes, so that the row's addresses would be stored as data. Among rows of
// one width a likely explanation is no reason: a chip blank but for a few
// bytes can read like a smaller one. A blank chip fits every row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "eeprom/chip_table.h"
#include "eeprom/driver_24xx.h"
#include "i2c/transfer.h"

inline constexpr size_t SocketCheckRunBytes = 0;  // the short reads alone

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

// Why a byte-data write of a two-byte word address would be stored as data
// by the chip C found (which does not show two address bytes), in a clause
// that begins with Subject: "the chip there answers like a 24xx02 (...),
// which takes one word-address byte and would store the other as data".
std::string AddressAsDataReason(const TSocketCheck &C, const std::string &Subject);

// Looks at the chip where Row strapped to Select answers (its device address
// for chip address 0), on Master.
TSocketCheck CheckChipInSocket(TI2CMaster &Master, const TChipRow &Row, uint8_t Select,
                               size_t RunBytes = SocketCheckRunBytes);
