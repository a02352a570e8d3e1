// Bus traces on adapters that do the I2C work themselves (Linux i2c-dev, the
// CH341A) and never show the program the lines: every transfer is passed on
// to the adapter, then redrawn as the SCL and SDA changes it made, for a
// line observer such as the VCD writer. So a trace shows the same on every
// adapter, and PulseView or sigrok's I2C decoder read it alike.
//
// What is drawn is what the adapter reports: the start, the address byte and
// the data bytes bit by bit with each acknowledge as the target gave it
// (the refused byte of a write, the address nobody answered), the master's
// acknowledge after every byte read but the last, repeated starts between
// messages, and the stop. A transfer that failed in the adapter or the
// system is not drawn: where it stopped on the bus is not known.
//
// Times come from the adapter's clock (simulated time on a simulated
// adapter), in nanoseconds, and each bit takes its time at the bus speed.
// An adapter that splits a transfer or polls in its own way (i2c-dev polls
// with an SMBus quick write or a one-byte read) is drawn as it was asked.
#pragma once

#include <cstdint>
#include <string>

#include "i2c/transfer.h"
#include "trace/line_observer.h"

class TTracingI2C final : public TI2CMaster {
public:
    // The VCD time unit of the times given to the observer.
    static constexpr const char *Timescale = "1ns";

    // Inner and Observer must outlive the object.
    TTracingI2C(TI2CMaster &Inner, TLineObserver &Observer, uint32_t BusHz = 100000);

    TI2CResult Transfer(TI2CMsg *Msgs, size_t Count) override;
    TI2CLimits Limits() const override { return Inner.Limits(); }
    TBusClock &Clock() override { return Inner.Clock(); }
    std::string Name() const override { return Inner.Name(); }

private:
    // Sets the lines and lets Quarters quarters of a bit time pass.
    void Lines(bool NewScl, bool NewSda, unsigned Quarters);
    void Start();
    void Bit(bool Value);
    void Byte(uint8_t Value, bool Acked);
    void Stop();

    TI2CMaster &Inner;
    TLineObserver &Observer;
    uint64_t QuarterNs;
    uint64_t Now = 0;
    bool Scl = true;  // the bus idles with both lines high
    bool Sda = true;
};
