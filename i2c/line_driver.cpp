#include "i2c/line_driver.h"

#include "port/portio.h"
#include "port/wiring.h"

namespace {

constexpr const TAdapterWiring &W = LptAdapterWiring;

constexpr uint8_t SclHighByte = LineByte(W.SclOut, W.DataIdle, true);
constexpr uint8_t SclLowByte = LineByte(W.SclOut, W.DataIdle, false);
constexpr uint8_t SdaHighByte = LineByte(W.SdaOut, W.ControlIdle, true);
constexpr uint8_t SdaLowByte = LineByte(W.SdaOut, W.ControlIdle, false);

static_assert(SclHighByte == 0x03 && SclLowByte == 0x02);
static_assert(SdaHighByte == 0x10 && SdaLowByte == 0x11);

} // namespace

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
