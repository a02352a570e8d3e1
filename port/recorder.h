// An I/O space that passes every access to another one and keeps a record
// of it: register, value, direction. Tests check the exact register traffic
// of the bus operations with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "port/portio.h"

struct TPortAccess {
    bool IsOut;
    uint16_t Addr;
    uint8_t Value;  // written, or read back

    bool operator==(const TPortAccess &) const = default;
};

class TRecordingPortIO final : public TPortIO {
public:
    explicit TRecordingPortIO(TPortIO &Inner) : Inner(Inner) {}

    void Out(uint16_t Addr, uint8_t Value) override
    {
        Log.push_back({true, Addr, Value});
        Inner.Out(Addr, Value);
    }
    uint8_t In(uint16_t Addr) override
    {
        uint8_t Value = Inner.In(Addr);
        Log.push_back({false, Addr, Value});
        return Value;
    }

    size_t Writes() const;
    size_t Reads() const;

    std::vector<TPortAccess> Log;

private:
    TPortIO &Inner;
};
