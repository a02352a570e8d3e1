// Intel HEX images: data records (00), end of file (01), extended segment
// (02) and extended linear (04) address records; start address records (03,
// 05) are read and ignored. Every record's checksum is checked.
//
// A data record's 16-bit offset counts from the last address record. Under
// an extended segment address (02) it wraps inside that 64 KiB segment; under
// an extended linear address (04), or none, a record that runs past offset
// 0xFFFF goes on at the next 64 KiB, as srec_cat writes and reads them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/record_text.h"

class THexError : public TRecordError {
public:
    using TRecordError::TRecordError;
};

// Addresses Begin to End - 1, given by the data record on Line.
struct THexRun {
    uint32_t Begin;
    uint32_t End;
    int Line;
};

struct THexImage {
    std::vector<uint8_t> Bytes;  // from address 0 to the highest address given; 0xFF where none is
    std::vector<THexRun> Runs;   // what each data record gives, in file order (a record whose
                                 // offset wraps inside its segment gives two runs)
};

// Parses Text; throws THexError naming the line, also for an address that
// two records give. Blank lines and line ends of CR LF are allowed.
THexImage ParseIntelHex(const std::string &Text);

// Records of 16 data bytes, Bytes[0] at address Base, then the end-of-file record.
std::string FormatIntelHex(const std::vector<uint8_t> &Bytes, uint32_t Base = 0);
