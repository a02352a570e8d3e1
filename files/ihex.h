// Intel HEX images: data records (00), end of file (01), extended segment
// (02) and extended linear (04) address records; start address records (03,
// 05) are read and ignored. Every record's checksum is checked.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class THexError : public std::runtime_error {
public:
    THexError(int Line, const std::string &What);
    int Line;
};

struct THexImage {
    std::vector<uint8_t> Bytes;  // from address 0 to the highest address given
    size_t Unset = 0;            // bytes below that no record gave (left 0xFF)
};

// Parses Text; throws THexError naming the line.
THexImage ParseIntelHex(const std::string &Text);

// Records of 16 data bytes from address 0, then the end-of-file record.
std::string FormatIntelHex(const std::vector<uint8_t> &Bytes);
