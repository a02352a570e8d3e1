// Whole-file reads and writes of chip images, with errors that name the file
// and the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class TFileError : public std::runtime_error {
public:
    TFileError(const std::string &Path, const std::string &Reason);
    std::string Path;
    std::string Reason;
};

// The file's first MaxBytes bytes (all of it by default). Throws TFileError
// (missing, no permission, a directory, ...).
std::vector<uint8_t> ReadFileBytes(const std::string &Path, size_t MaxBytes = SIZE_MAX);

// Writes Bytes as the whole file Path. A regular file is written beside the
// old one and renamed over it only when complete, so a failed save never
// destroys what was there; the old file's permissions are kept. A device or
// pipe is written directly. Throws TFileError.
void WriteFileReplacing(const std::string &Path, const std::vector<uint8_t> &Bytes);
