// Chip contents that no size test is fooled by, for tests with or without
// GoogleTest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Contents without repetitions at any power-of-two distance: a chip whose
// data repeated would look like a smaller one, to the detector as to anyone.
inline std::vector<uint8_t> Scrambled(size_t Size, uint32_t Seed)
{
    std::vector<uint8_t> Out(Size);
    uint32_t X = Seed * 2654435761u + 1;
    for (uint8_t &B : Out) {
        X ^= X << 13;
        X ^= X >> 17;
        X ^= X << 5;
        B = uint8_t(X >> 11);
    }
    return Out;
}
