// Checksums of a chip image, as programmer tools and datasheets quote them:
// CRC-32 (the zlib/PNG/Ethernet one: reflected polynomial 0xEDB88320,
// initial value and final XOR 0xFFFFFFFF) and SHA-256 (FIPS 180-4).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

uint32_t Crc32(const uint8_t *Bytes, size_t Count);

using TSha256Digest = std::array<uint8_t, 32>;
TSha256Digest Sha256(const uint8_t *Bytes, size_t Count);
// Lower-case hex, as sha256sum prints it.
std::string Sha256Hex(const uint8_t *Bytes, size_t Count);
