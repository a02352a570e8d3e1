// How the adapter connects the I2C lines to the parallel port's registers.
//
// One table, read by the line driver (which bytes to write, which status bit
// to sample), by the simulated adapter (how to decode the registers) and by
// the bus trace (how to turn register writes back into line levels).
#pragma once

#include <cstdint>

struct TLineBit {
    uint8_t Offset;  // register offset from the port base
    uint8_t Mask;    // the bit that carries the line
    bool Inverted;   // true: bit set means the line is low
};

struct TAdapterWiring {
    TLineBit SclOut;      // master drives SCL
    TLineBit SdaOut;      // master drives (pulls down) SDA
    TLineBit SdaIn;       // SDA as the port reads it back
    uint8_t DataIdle;     // bits always written to the SCL register besides SCL
    uint8_t ControlIdle;  // bits always written to the SDA register besides SDA
};

// The adapter at LPT1: data bit 0 is SCL; control bit 0 set pulls SDA low
// through an open-collector stage; status bit 7 (BUSY, inverted by the port
// hardware) reads SDA back. Data bit 1 and control bit 4 are written as 1.
inline constexpr TAdapterWiring LptAdapterWiring = {
    /*SclOut*/ {0, 0x01, false},
    /*SdaOut*/ {2, 0x01, true},
    /*SdaIn*/ {1, 0x80, true},
    /*DataIdle*/ 0x02,
    /*ControlIdle*/ 0x10,
};

inline constexpr uint16_t LptBase = 0x378;     // LPT1's data register
inline constexpr uint16_t LptRegisterCount = 3; // data, status, control

// The register byte that puts Line at Level, given the idle bits.
constexpr uint8_t LineByte(const TLineBit &Line, uint8_t Idle, bool Level)
{
    return static_cast<uint8_t>(Idle | ((Level != Line.Inverted) ? Line.Mask : 0));
}

// The level of Line as encoded in register value Value.
constexpr bool LineLevel(const TLineBit &Line, uint8_t Value)
{
    return ((Value & Line.Mask) != 0) != Line.Inverted;
}
