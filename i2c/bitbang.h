// I2C transfers bit-banged over the parallel-port line driver, the
// counterpart of Linux's i2c-algo-bit: the protocol here only calls the line
// driver's start, stop, byte and SDA operations, so it works on every port
// backend (direct I/O, ppdev, the simulated adapter).
#pragma once

#include <string>

#include "i2c/line_driver.h"
#include "port/portio.h"
#include "port/wiring.h"
#include "i2c/transfer.h"

class TBitBangI2C final : public TI2CMaster {
public:
    // Clock: SystemClock() on a real port, the simulated adapter's clock on
    // the simulator. Name names the adapter in messages. IO: the I/O space
    // every transfer goes through (nullptr: whichever is current).
    TBitBangI2C(TBusClock &Clock, std::string Name, uint16_t Port = LptBase, TPortIO *IO = nullptr);

    TI2CResult Transfer(TI2CMsg *Msgs, size_t Count) override;
    // No limits; and no pause between acknowledge polls: one poll (start,
    // address, stop) already takes about 0.1 ms of port accesses.
    TI2CLimits Limits() const override { return {}; }
    TBusClock &Clock() override { return BusClock; }
    std::string Name() const override { return AdapterName; }

    // A target interrupted in the middle of a read can hold SDA low for
    // good; this many clocks let it finish its byte.
    static constexpr int RecoveryClocks = 9;

private:
    bool FreeBus();

    TI2C_Low Line;
    TPortIO *IO;
    TBusClock &BusClock;
    std::string AdapterName;
};
