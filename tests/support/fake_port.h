// A port with nothing attached but a status register that reads a fixed
// value; for counting and checking the register writes of the line driver.
#pragma once

#include "port/portio.h"

class TFakePort final : public TPortIO {
public:
    uint8_t Status = 0x00;     // bit 7 clear: SDA reads high
    void Out(uint16_t, uint8_t) override {}
    uint8_t In(uint16_t Addr) override { return Addr == 0x379 ? Status : 0x5A; }
};
