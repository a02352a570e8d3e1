/*
 * Computes CRC-32 with a lookup table built at compile time, one byte per lookup, and SHA-256 by
 * compressing 64-byte blocks into eight 32-bit state words. Sha256 feeds whole blocks straight
 * from the input, then builds the padded tail in a local buffer and feeds that too. Sha256Hex only
 * formats Sha256's digest, and no state is kept between calls.
 */
#include "files/checksum.h"

#include <cstdio>

namespace {

// Each entry is the CRC register after eight shift steps starting from its index, which lets Crc32
// consume a whole byte per lookup.
constexpr std::array<uint32_t, 256> CrcTable = [] {
    std::array<uint32_t, 256> T{};
    for (uint32_t N = 0; N < 256; ++N) {
        uint32_t C = N;
        for (int K = 0; K < 8; ++K)
            C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
        T[N] = C;
    }
    return T;
}();

constexpr uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t Rotr(uint32_t X, int N)
{
    return (X >> N) | (X << (32 - N));
}

// Folds one 64-byte block into H in place. Words are read big-endian, so bytes 00 00 00 01 give
// W[0] = 1.
void Sha256Block(uint32_t H[8], const uint8_t *Block)
{
    uint32_t W[64];
    for (int I = 0; I < 16; ++I)
        W[I] = uint32_t(Block[4 * I]) << 24 | uint32_t(Block[4 * I + 1]) << 16 | uint32_t(Block[4 * I + 2]) << 8 |
               uint32_t(Block[4 * I + 3]);
    // Expands the 16 message words to 64, each built from four earlier words.
    for (int I = 16; I < 64; ++I) {
        const uint32_t S0 = Rotr(W[I - 15], 7) ^ Rotr(W[I - 15], 18) ^ (W[I - 15] >> 3);
        const uint32_t S1 = Rotr(W[I - 2], 17) ^ Rotr(W[I - 2], 19) ^ (W[I - 2] >> 10);
        W[I] = W[I - 16] + S0 + W[I - 7] + S1;
    }
    uint32_t A = H[0], B = H[1], C = H[2], D = H[3], E = H[4], F = H[5], G = H[6], Hh = H[7];
    for (int I = 0; I < 64; ++I) {
        const uint32_t S1 = Rotr(E, 6) ^ Rotr(E, 11) ^ Rotr(E, 25);
        const uint32_t Ch = (E & F) ^ (~E & G);
        const uint32_t T1 = Hh + S1 + Ch + K256[I] + W[I];
        const uint32_t S0 = Rotr(A, 2) ^ Rotr(A, 13) ^ Rotr(A, 22);
        const uint32_t Maj = (A & B) ^ (A & C) ^ (B & C);
        const uint32_t T2 = S0 + Maj;
        Hh = G;
        G = F;
        F = E;
        E = D + T1;
        D = C;
        C = B;
        B = A;
        A = T1 + T2;
    }
    // Adding the working variables back into H chains each block onto the result of the ones
    // before it.
    H[0] += A, H[1] += B, H[2] += C, H[3] += D, H[4] += E, H[5] += F, H[6] += G, H[7] += Hh;
}

} // namespace

uint32_t Crc32(const uint8_t *Bytes, size_t Count)
{
    // The register starts as all ones and is inverted on return, so an empty input gives 0.
    uint32_t C = 0xFFFFFFFFu;
    for (size_t I = 0; I < Count; ++I)
        C = CrcTable[(C ^ Bytes[I]) & 0xFF] ^ (C >> 8);
    return C ^ 0xFFFFFFFFu;
}

TSha256Digest Sha256(const uint8_t *Bytes, size_t Count)
{
    uint32_t H[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    size_t Done = 0;
    // Count - Done cannot wrap, since Done only advances while at least 64 bytes remain.
    for (; Count - Done >= 64; Done += 64)
        Sha256Block(H, Bytes + Done);
    // The tail, a 1 bit, zeros, and the length in bits: one or two blocks.
    uint8_t Tail[128] = {};
    const size_t Left = Count - Done;
    for (size_t I = 0; I < Left; ++I)
        Tail[I] = Bytes[Done + I];
    Tail[Left] = 0x80;
    // The tail needs room for the 0x80 byte plus 8 length bytes. With 55 bytes left, 55+1+8 = 64
    // fits one block; with 56, it takes two.
    const size_t TailBytes = Left < 56 ? 64 : 128;
    const uint64_t Bits = uint64_t(Count) * 8;
    for (int I = 0; I < 8; ++I)
        Tail[TailBytes - 1 - size_t(I)] = uint8_t(Bits >> (8 * I));
    for (size_t At = 0; At < TailBytes; At += 64)
        Sha256Block(H, Tail + At);
    TSha256Digest Digest;
    for (int I = 0; I < 8; ++I)
        for (int B = 0; B < 4; ++B)
            Digest[size_t(4 * I + B)] = uint8_t(H[I] >> (24 - 8 * B));
    return Digest;
}

std::string Sha256Hex(const uint8_t *Bytes, size_t Count)
{
    const TSha256Digest D = Sha256(Bytes, Count);
    std::string Text;
    // Holds two hex digits plus the terminator that snprintf writes.
    char Two[3];
    for (uint8_t B : D) {
        std::snprintf(Two, sizeof Two, "%02x", B);
        Text += Two;
    }
    return Text;
}
