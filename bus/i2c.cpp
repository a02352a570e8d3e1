#include "i2c.h"

#include <algorithm>

#include "eeprom/chip_table.h"
#include "portio.h"
#include "wiring.h"

namespace {

constexpr const TAdapterWiring &W = LptAdapterWiring;

constexpr uint8_t SclHighByte = LineByte(W.SclOut, W.DataIdle, true);
constexpr uint8_t SclLowByte = LineByte(W.SclOut, W.DataIdle, false);
constexpr uint8_t SdaHighByte = LineByte(W.SdaOut, W.ControlIdle, true);
constexpr uint8_t SdaLowByte = LineByte(W.SdaOut, W.ControlIdle, false);

static_assert(SclHighByte == 0x03 && SclLowByte == 0x02);
static_assert(SdaHighByte == 0x10 && SdaLowByte == 0x11);

const TChipRow &Row(const char *Name)
{
    return *FindChip(Name);
}

// The control byte in its write form: device code, chip-select pins at 0.
constexpr uint8_t ControlByte = EepromDeviceCode << 1;

} // namespace

// ---- Line driver ---------------------------------------------------------

void TI2C_Low::Pin(uint16_t Register, uint8_t Value)
{
    // Three identical writes: the only timing the bus has (about 3 us on an
    // ISA-speed port), enough for the chips' 100 kHz minimum high and low times.
    TPortIO &IO = CurrentPortIO();
    IO.Out(Register, Value);
    IO.Out(Register, Value);
    IO.Out(Register, Value);
}

void TI2C_Low::SclHigh() { Pin(Port + W.SclOut.Offset, SclHighByte); }
void TI2C_Low::SclLow() { Pin(Port + W.SclOut.Offset, SclLowByte); }
void TI2C_Low::SdaHigh() { Pin(Port + W.SdaOut.Offset, SdaHighByte); }
void TI2C_Low::SdaLow() { Pin(Port + W.SdaOut.Offset, SdaLowByte); }

uint8_t TI2C_Low::SdaIn()
{
    uint8_t Status = CurrentPortIO().In(Port + W.SdaIn.Offset);
    return LineLevel(W.SdaIn, Status) ? 1 : 0;
}

void TI2C_Low::Start()
{
    SdaHigh();
    SclHigh();
    SdaLow();  // SDA falls while SCL is high
    SclLow();
}

void TI2C_Low::Stop()
{
    SdaLow();
    SclHigh();
    SdaHigh();  // SDA rises while SCL is high
    SclLow();   // the bus rests with SDA high and SCL low
}

uint8_t TI2C_Low::SendByte(uint8_t Value)
{
    for (int Bit = 7; Bit >= 0; --Bit) {
        if ((Value >> Bit) & 1)
            SdaHigh();
        else
            SdaLow();
        SclHigh();
        SclLow();
    }
    SdaHigh();  // release SDA for the receiver's acknowledge
    SclHigh();
    uint8_t Ack = SdaIn();
    SclLow();
    return Ack;
}

uint8_t TI2C_Low::RecvByte(bool Nack)
{
    // SDA is not released here: after an acknowledged byte the caller does it.
    uint8_t Result = 0;
    for (int i = 0; i < 8; ++i) {
        Result = static_cast<uint8_t>(Result << 1);
        SclHigh();
        if (SdaIn() == 1)
            Result |= 1;
        SclLow();
    }
    if (Nack)
        SdaHigh();
    else
        SdaLow();
    // The acknowledge clock is held twice as long as a data bit.
    SclHigh();
    SclHigh();
    SclLow();
    SclLow();
    return Result;
}

bool TI2C_Low::Select()
{
    NoAck = false;
    Start();
    if (SendByte(DevAddr) == 1) {
        NoAck = true;
        Stop();
        return false;
    }
    // assert: SCL low, SDA released, chip addressed for writing, no stop sent
    return true;
}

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

TI2C2465::TI2C2465()
{
    DevAddr = ControlByte;
    Data.assign(Row("24LC65").SizeBytes, 0);
}

// ---- 24LC04 ------------------------------------------------------------------

TI2C2404::TI2C2404()
{
    const TChipRow &R = Row("24LC04");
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
