// CRC-32 and SHA-256 against published vectors (FIPS 180-4's "abc" and its
// two-block message; the CRC-32 check value of "123456789") and at the
// lengths where SHA-256's padding changes: 55 bytes fit one block with the
// length, 56 and 64 need a second.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/checksum.h"

namespace {

const uint8_t *Bytes(const std::string &S)
{
    return reinterpret_cast<const uint8_t *>(S.data());
}

struct TVector {
    std::string Input;
    uint32_t Crc;
    const char *Sha;
};

std::string Image()
{
    // Every byte value, 32 times over: an 8 KiB chip image.
    std::string S;
    for (int R = 0; R < 32; ++R)
        for (int B = 0; B < 256; ++B)
            S += char(B);
    return S;
}

} // namespace

TEST(Checksum, KnownVectors)
{
    const TVector Vectors[] = {
        {"", 0x00000000, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 0x352441c2, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 0x171a3f5f,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), 0xaadfe34e, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), 0x79790d37, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), 0x89b46555, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {Image(), 0xb6675307, "dc404a613fedaeb54034514bc6505f56b933caa5250299ba7d094377a51caa46"},
    };
    for (const TVector &V : Vectors) {
        SCOPED_TRACE(V.Input.size());
        EXPECT_EQ(Crc32(Bytes(V.Input), V.Input.size()), V.Crc);
        EXPECT_EQ(Sha256Hex(Bytes(V.Input), V.Input.size()), V.Sha);
    }
}

TEST(Checksum, Crc32CheckValue)
{
    const std::string Check = "123456789";
    EXPECT_EQ(Crc32(Bytes(Check), Check.size()), 0xCBF43926u);
}
