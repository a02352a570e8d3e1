#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The canonical hex+ASCII layout of 'hexdump -C': offset, 16 bytes in two
// groups of eight, the printable characters between bars, runs of identical
// rows folded into one '*', and the end address on the last line, as
// 'hexdump -C -s Base' shows Bytes found at Base.
std::string HexDump(const std::vector<uint8_t> &Bytes, size_t Base = 0);
