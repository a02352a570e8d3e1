#include "eeprom/chip_models.h"

#include <algorithm>

#include "eeprom/chip_table.h"
#include "port/wiring.h"

namespace {

// The control byte in its write form: device code, chip-select pins at 0.
constexpr uint8_t ControlByte = EepromDeviceCode << 1;

} // namespace

// ---- Chips with two address bytes ------------------------------------------

TI2CBase::TI2CBase()
{
    Port = LptBase;
}

void TI2CBase::ReadPhase(uint8_t *Buf, size_t Count)
{
    // A repeated start, never a stop, ends the address phase: a stop here
    // would start the write cycle of a chip that took an address byte for
    // data (a 24LC04 behind a two-byte address), and destroy that byte.
    Start();
    SendByte(DevAddr | 1);
    for (size_t i = 0; i + 1 < Count; ++i) {
        Buf[i] = RecvByte(false);
        SdaHigh();
    }
    Buf[Count - 1] = RecvByte(true);
    Stop();
}

uint8_t TI2CBase::ReadByte(uint16_t Addr)
{
    if (!Select())
        return NoChipFiller;
    SendByte(Addr >> 8);
    SendByte(Addr & 0xFF);
    uint8_t Result;
    ReadPhase(&Result, 1);
    return Result;
}

bool TI2CBase::WriteByte(uint16_t Addr, uint8_t Value)
{
    if (!Select())
        return false;
    SendByte(Addr >> 8);
    SendByte(Addr & 0xFF);
    SendByte(Value);
    Stop();  // the chip's write cycle starts here; nobody waits for it
    return true;
}

void TI2CBase::ReadBlock(uint16_t Addr, uint8_t *Buf, size_t Count)
{
    if (Count == 0)
        return;
    if (!Select()) {
        std::fill(Buf, Buf + Count, NoChipFiller);
        return;
    }
    SendByte(Addr >> 8);
    SendByte(Addr & 0xFF);
    ReadPhase(Buf, Count);
}

void TI2CBase::Clear()
{
    std::fill(Data.begin(), Data.end(), 0);
}

const TChipRow &TI2C2465::Row()
{
    return *FindChip(Name);
}

TI2C2465::TI2C2465()
{
    DevAddr = ControlByte;
    Data.assign(Row().SizeBytes, 0);
}

// ---- 24LC04 ------------------------------------------------------------------

const TChipRow &TI2C2404::Row()
{
    return *FindChip(Name);
}

TI2C2404::TI2C2404()
{
    const TChipRow &R = Row();
    DevAddr = ControlByte;
    BlockBit = uint8_t(R.BlockBits << 1);  // address bit 8, in the control byte
    Data.assign(R.SizeBytes, 0);
}

void TI2C2404::SetBlock(uint16_t Addr)
{
    // The bit stays in DevAddr afterwards, for the read form too.
    if (Addr > 0xFF)
        DevAddr |= BlockBit;
    else
        DevAddr &= static_cast<uint8_t>(~BlockBit);
}

uint8_t TI2C2404::ReadByte(uint16_t Addr)
{
    SetBlock(Addr);
    if (!Select())
        return NoChipFiller;
    SendByte(Addr & 0xFF);
    uint8_t Result;
    ReadPhase(&Result, 1);
    return Result;
}

bool TI2C2404::WriteByte(uint16_t Addr, uint8_t Value)
{
    SetBlock(Addr);
    if (!Select())
        return false;
    SendByte(Addr & 0xFF);
    SendByte(Value);
    Stop();
    return true;
}

void TI2C2404::ReadBlock(uint16_t Addr, uint8_t *Buf, size_t Count)
{
    if (Count == 0)
        return;
    SetBlock(Addr);
    if (!Select()) {
        std::fill(Buf, Buf + Count, NoChipFiller);
        return;
    }
    SendByte(Addr & 0xFF);
    ReadPhase(Buf, Count);
}
