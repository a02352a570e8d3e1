// Motorola S-record images.
//
// Reading takes every record type: S0 (header), S1, S2 and S3 (data with 16-,
// 24- and 32-bit addresses), S5 and S6 (the number of data records so far, in
// 16 and 24 bits) and S7, S8 and S9 (the start address, 32, 24 and 16 bits,
// which ends the file). Every record's hex digits, length and checksum are
// checked, and so is every count record against the data records before it.
// Start addresses mean nothing to an EEPROM and are kept only for show.
//
// Writing picks the smallest address size that reaches the last byte (S19
// up to 64 KiB, S28 up to 16 MiB, S37 beyond), and writes an S0 header, data
// records of SRecordDataBytes bytes, a count record and the terminator that
// matches the data records.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/record_text.h"

class TSRecordError : public TRecordError {
public:
    using TRecordError::TRecordError;
};

// The bytes of one data record: Data at Address onwards, given on Line.
struct TSRecordData {
    uint32_t Address;
    std::vector<uint8_t> Data;
    int Line;
};

struct TSRecordImage {
    std::string Header;               // the first S0 record's data, as text
    std::vector<TSRecordData> Data;   // the data records in file order (empty ones left out)
    uint32_t Start = 0;               // the terminator's start address
};

// Parses Text; blank lines and line ends of CR LF are allowed. The file ends
// with a terminator or, as srec_cat writes an image without a start address,
// with a count record. Throws TSRecordError naming the line: a bad record, a
// count record that does not match, data after the terminator, a file that
// ends otherwise (truncated), data that runs past
// address 0xFFFFFFFF, or an address that two records give. The image is
// not laid out in memory, so a record at a high address costs nothing.
TSRecordImage ParseSRecord(const std::string &Text);

inline constexpr size_t SRecordDataBytes = 32;

// The S-record text of Bytes, Bytes[0] at address Base, with Header (cut to what one
// record holds) as the S0 record's text.
std::string FormatSRecord(const std::vector<uint8_t> &Bytes, const std::string &Header = "", uint32_t Base = 0);
