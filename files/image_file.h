// Chip images on disk: raw binary, Intel HEX or Motorola S-records, told
// apart by their content as files/image_format.h describes, or as the user
// forces.
//
// An image defines some of the chip's addresses and leaves the others alone:
// a binary file of N bytes defines addresses 0 to N - 1, an Intel HEX or
// S-record file exactly the addresses its data records give. Writing and
// verifying touch the defined addresses only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/image_format.h"

// The format the name gives (FormatForSaving), under its older name.
inline TImageFormat FormatFromName(const std::string &Path) { return FormatForSaving(Path); }

// Addresses Begin to End - 1.
struct TAddressRun {
    uint32_t Begin;
    uint32_t End;
    bool operator==(const TAddressRun &) const = default;
};

struct TLoadedImage {
    std::vector<uint8_t> Bytes;        // from address 0 to the highest defined one; 0xFF in gaps
    std::vector<TAddressRun> Defined;  // ascending, neither touching nor overlapping
    TImageFormat Format = TImageFormat::Binary;  // the format the file was read in

    size_t DefinedBytes() const;
};

// Loads an image for the chip ChipName of ChipBytes bytes, in the format
// DetectFormat finds (Forced, when given, decides). Throws TFileError naming
// the file: unreadable, not valid text of its format (with the line), no
// data at all, a binary file longer than the chip, data beyond the chip or
// an address given twice (with the line and the address). At most
// MaxImageTextBytes + 1 bytes are read (ChipBytes + 1 when forced to
// binary), so that an endless file such as /dev/zero is refused rather than
// read into memory.
// Given Held, a binary file longer than the chip is not refused but cut to
// the chip's size, and *Held gets the size it had (for a range shorter than
// the chip, where only the first bytes are wanted).
TLoadedImage ReadImage(const std::string &Path, std::optional<TImageFormat> Forced, const std::string &ChipName,
                       uint32_t ChipBytes, uint64_t *Held = nullptr);

// ReadImage with the format forced to Format.
TLoadedImage LoadImageFile(const std::string &Path, TImageFormat Format, const std::string &ChipName,
                           uint32_t ChipBytes);

// Writes Bytes from address 0 as the whole file Path in Format (see
// FormatForSaving); an S-record file names itself in its S0 header. Throws
// TFileError.
void SaveImageFile(const std::string &Path, TImageFormat Format, const std::vector<uint8_t> &Bytes);
