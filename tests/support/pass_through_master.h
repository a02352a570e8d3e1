// An adapter in front of another that passes every call on: tests derive
// from it to watch, or to narrow, what the EEPROM driver asks of an adapter.
#pragma once

#include <string>

#include "i2c/transfer.h"

class TPassThroughMaster : public TI2CMaster {
public:
    explicit TPassThroughMaster(TI2CMaster &Inner) : Inner(Inner) {}
    TI2CResult Transfer(TI2CMsg *Msgs, size_t Count) override { return Inner.Transfer(Msgs, Count); }
    // An adapter that queues page writes runs them itself; on any other the
    // plain way goes through Transfer() here, for a test to see.
    size_t WritePages(TI2CPageWrite *Writes, size_t Count) override
    {
        if (Inner.Limits().QueuesWrites)
            return Inner.WritePages(Writes, Count);
        return TI2CMaster::WritePages(Writes, Count);
    }
    TI2CLimits Limits() const override { return Inner.Limits(); }
    TBusClock &Clock() override { return Inner.Clock(); }
    std::string Name() const override { return Inner.Name(); }

private:
    TI2CMaster &Inner;
};
