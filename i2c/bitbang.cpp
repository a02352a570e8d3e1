#include "i2c/bitbang.h"

#include <optional>

#include "port/errors.h"

TBitBangI2C::TBitBangI2C(TBusClock &Clock, std::string Name, uint16_t Port, TPortIO *IO)
    : IO(IO), BusClock(Clock), AdapterName(std::move(Name))
{
    Line.Port = Port;
}

bool TBitBangI2C::FreeBus()
{
    // assert: between transfers SCL is low and SDA released by the master
    Line.SdaHigh();
    if (Line.SdaIn())
        return true;
    // Somebody holds SDA low: a target that lost the rest of a transfer (a
    // master stopped in the middle of a read byte) waits for clocks. It lets
    // SDA go when it sends a 1 bit, or at the ninth bit, which the master
    // leaves unacknowledged; a stop then puts every target back to idle.
    for (int i = 0; i < RecoveryClocks && !Line.SdaIn(); ++i) {
        Line.SclHigh();
        Line.SclLow();
    }
    if (!Line.SdaIn())
        return false;
    Line.Stop();
    return Line.SdaIn() == 1;
}

TI2CResult TBitBangI2C::Transfer(TI2CMsg *Msgs, size_t Count)
{
    TI2CResult Result;
    std::optional<TScopedPortIO> Scope;
    if (IO)
        Scope.emplace(IO);
    try {
        for (size_t m = 0; m < Count; ++m) {
            if (Msgs[m].Read && Msgs[m].Len == 0) {
                // The target would drive the first bit of a byte nobody
                // clocks out, and could hold SDA low over the stop.
                Result.Status = TI2CResult::SystemError;
                Result.Msg = m;
                Result.Reason = "a read of no bytes cannot be done by bit-banging";
                return Result;
            }
        }
        if (Count == 0)
            return Result;
        if (!FreeBus()) {
            Result.Status = TI2CResult::BusError;
            Result.Reason = "SDA is held low and " + std::to_string(RecoveryClocks) +
                            " clock pulses did not free it (a short to ground, a missing pull-up or a stuck "
                            "device)";
            return Result;
        }
        for (size_t m = 0; m < Count; ++m) {
            const TI2CMsg &Msg = Msgs[m];
            // A start, or a repeated start between messages.
            // assert: SCL low, SDA released
            Line.Start();
            if (Line.SendByte(uint8_t(Msg.Addr << 1 | (Msg.Read ? 1 : 0))) != 0) {
                Line.Stop();
                Result.Status = TI2CResult::AddressNack;
                Result.Msg = m;
                return Result;
            }
            if (Msg.Read) {
                for (size_t i = 0; i < Msg.Len; ++i) {
                    const bool Last = i + 1 == Msg.Len;
                    Msg.Buf[i] = Line.RecvByte(Last);
                    if (!Last)
                        Line.SdaHigh();  // RecvByte leaves its acknowledge on SDA
                }
            } else {
                for (size_t i = 0; i < Msg.Len; ++i) {
                    if (Line.SendByte(Msg.Buf[i]) != 0) {
                        Line.Stop();
                        Result.Status = TI2CResult::DataNack;
                        Result.Msg = m;
                        Result.Byte = i;
                        return Result;
                    }
                }
            }
        }
        Line.Stop();
    } catch (const TPortError &E) {
        Result.Status = TI2CResult::SystemError;
        Result.Reason = E.what();
    }
    return Result;
}
