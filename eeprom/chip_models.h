// The window's two EEPROM chip models on the parallel-port line driver.
//
// TI2CBase adds the chip image buffer and the
// read and write transactions of chips with two address bytes; TI2C2404
// overrides them for one address byte plus a block bit in the control byte.
// Bus failures come back as values: false, or the filler byte 0xFA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "i2c/line_driver.h"

struct TChipRow;

// Every byte read from a chip that does not acknowledge its control byte.
inline constexpr uint8_t NoChipFiller = 0xFA;

// How many consecutive unacknowledged write attempts of one byte a writer
// makes before it gives up on the chip: about 0.1 s of bus time on a
// parallel port, ten times the longest write cycle in the chip table (10 ms).
inline constexpr int AckPollAttempts = 1000;

class TI2CBase : public TI2C_Low {
public:
    std::vector<uint8_t> Data;  // the chip image; index = chip address

    TI2CBase();
    virtual ~TI2CBase() = default;

    virtual uint8_t ReadByte(uint16_t Addr);
    virtual bool WriteByte(uint16_t Addr, uint8_t Value);
    virtual void ReadBlock(uint16_t Addr, uint8_t *Buf, size_t Count);
    virtual void Clear();

    void ReadBlock(uint16_t Addr, std::vector<uint8_t> &Buf)
    {
        ReadBlock(Addr, Buf.data(), Buf.size());
    }

protected:
    // The address phase after a successful Select, and the read phase that
    // follows it; shared by the one- and two-address-byte chips.
    void ReadPhase(uint8_t *Buf, size_t Count);
};

// 24LC65: two address bytes, high byte first. Size and control byte come
// from the chip table.
class TI2C2465 : public TI2CBase {
public:
    static constexpr char Name[] = "24LC65";  // the chip selector's item
    static const TChipRow &Row();

    TI2C2465();
};

// 24LC04: one address byte; address bit 8 is the block bit of the control
// byte (0x02).
class TI2C2404 : public TI2CBase {
public:
    static constexpr char Name[] = "24LC04";  // the chip selector's item
    static const TChipRow &Row();

    TI2C2404();

    uint8_t ReadByte(uint16_t Addr) override;
    bool WriteByte(uint16_t Addr, uint8_t Value) override;
    void ReadBlock(uint16_t Addr, uint8_t *Buf, size_t Count) override;
    using TI2CBase::ReadBlock;

private:
    void SetBlock(uint16_t Addr);
    uint8_t BlockBit;
};
