// Parts of a chip that can never be written (the factory EUI-48 in the
// upper half of a 24AA02E48): a write there is refused before anything is
// sent, so that a program never reports a byte as written that the chip
// keeps to itself, and never spends a write cycle on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "eeprom/driver_24xx.h"

// Why Row cannot take a write of Count bytes at Addr ("" when it can): one
// of the bytes it would write lies in the row's protected range. Of the
// Count bytes, those outside Mask (when given) and those equal to Baseline
// (when given: the chip's present contents) are not written.
std::string ProtectedWriteProblem(const TChipRow &Row, uint32_t Addr, size_t Count, const uint8_t *Bytes = nullptr,
                                  const std::vector<bool> *Mask = nullptr, const uint8_t *Baseline = nullptr);

// The driver's check at the top of every write: Protected, with that
// sentence as its Reason, or Done.
TEepromResult RefuseProtectedWrite(const TChipRow &Row, uint8_t Device, uint32_t Addr, size_t Count,
                                   const uint8_t *Bytes = nullptr, const std::vector<bool> *Mask = nullptr,
                                   const uint8_t *Baseline = nullptr);
