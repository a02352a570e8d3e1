// Chip images on disk: raw binary or Intel HEX, chosen by option or by the
// file's extension.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TImageFormat { Binary, IntelHex };

// .hex, .ihex and .ihx are Intel HEX; anything else is raw binary.
TImageFormat FormatFromName(const std::string &Path);

struct TLoadedImage {
    std::vector<uint8_t> Bytes;
    size_t Unset = 0;  // Intel HEX: bytes inside the range no record gave
};

// Throw TFileError naming the file; Intel HEX errors name the line too.
TLoadedImage LoadImageFile(const std::string &Path, TImageFormat Format);
void SaveImageFile(const std::string &Path, TImageFormat Format, const std::vector<uint8_t> &Bytes);
