// Comparing a chip's contents with an image, and verify (read, then compare).
#include <stdexcept>
#include <vector>

#include "eeprom/driver_24xx.h"

// Lists every byte where Expected and Chip differ, each tagged with its address Addr + i (Addr
// 0x100, byte 2 differs gives 0x102); with a Mask, only positions it marks true are compared.
std::vector<TByteMismatch> Compare(uint32_t Addr, const uint8_t *Expected, const uint8_t *Chip, size_t Count,
                                   const std::vector<bool> *Mask)
{
    // Thrown before any comparison, since the loop indexes the mask at every position below Count.
    if (Mask && Mask->size() < Count)
        throw std::invalid_argument("the mask is shorter than the data it selects from");
    std::vector<TByteMismatch> Out;
    for (size_t i = 0; i < Count; ++i)
        if ((!Mask || (*Mask)[i]) && Expected[i] != Chip[i])
            Out.push_back({uint32_t(Addr + i), Expected[i], Chip[i]});
    return Out;
}

TEepromResult TEeprom::Verify(uint32_t Addr, const uint8_t *Expected, size_t Count, const std::vector<bool> *Mask,
                              std::vector<TByteMismatch> &Mismatches, const TEepromProgress &Progress)
{
    // Cleared first, so a failed read leaves no mismatches from an earlier call.
    Mismatches.clear();
    std::vector<uint8_t> Chip(Count);
    TEepromResult R = Read(Addr, Chip.data(), Count, Progress);
    // On a failed read nothing is compared: an empty Mismatches means a match only when R is Ok.
    if (R.Ok())
        Mismatches = Compare(Addr, Expected, Chip.data(), Count, Mask);
    return R;
}
