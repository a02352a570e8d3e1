// Chip images on disk: raw binary or Intel HEX, chosen by option or by the
// file's extension.
//
// An image defines some of the chip's addresses and leaves the others alone:
// a binary file of N bytes defines addresses 0 to N - 1, an Intel HEX file
// exactly the addresses its data records give. Writing and verifying touch
// the defined addresses only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class TImageFormat { Binary, IntelHex };

// .hex, .ihex and .ihx are Intel HEX; anything else is raw binary.
TImageFormat FormatFromName(const std::string &Path);

// Addresses Begin to End - 1.
struct TAddressRun {
    uint32_t Begin;
    uint32_t End;
    bool operator==(const TAddressRun &) const = default;
};

struct TLoadedImage {
    std::vector<uint8_t> Bytes;        // from address 0 to the highest defined one; 0xFF in gaps
    std::vector<TAddressRun> Defined;  // ascending, neither touching nor overlapping

    size_t DefinedBytes() const;
};

// The most Intel HEX text read: many times what the largest chip of the
// chip table takes in 16-byte records.
inline constexpr size_t MaxIntelHexBytes = size_t(16) << 20;

// Loads an image for the chip ChipName of ChipBytes bytes. Throws TFileError
// naming the file: unreadable, not valid Intel HEX (with the line), no data
// at all, a binary file longer than the chip, Intel HEX data beyond the chip
// (with the line and the address). At most ChipBytes + 1 bytes of a binary
// file and MaxIntelHexBytes + 1 of Intel HEX are read, so that an endless
// file such as /dev/zero is refused rather than read into memory.
TLoadedImage LoadImageFile(const std::string &Path, TImageFormat Format, const std::string &ChipName,
                           uint32_t ChipBytes);

void SaveImageFile(const std::string &Path, TImageFormat Format, const std::vector<uint8_t> &Bytes);
