// Turns SCL/SDA line changes back into I2C events, for checking what went
// over the bus: "S" start, "P" stop, and "A0+" / "A0-" for a byte with its
// ninth bit (+ acknowledged, - not). It is the simulator's own target engine
// with no target attached, listening only.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sim/i2c_target.h"
#include "trace/line_observer.h"

class TI2CDecoder final : public TLineObserver, private TI2CListener {
public:
    TI2CDecoder() { Engine.SetListener(this); }
    TI2CDecoder(const TI2CDecoder &) = delete;
    TI2CDecoder &operator=(const TI2CDecoder &) = delete;

    void OnLines(uint64_t Time, bool NewScl, bool NewSda) override { Engine.Lines(NewScl, NewSda, Time); }
    void Feed(bool NewScl, bool NewSda) { Engine.Lines(NewScl, NewSda, 0); }

    std::vector<std::string> Take()
    {
        std::vector<std::string> Out;
        Out.swap(Events);
        return Out;
    }

    std::vector<std::string> Events;

private:
    void OnStart(uint64_t) override { Events.push_back("S"); }
    void OnStop(uint64_t) override { Events.push_back("P"); }
    void OnByte(uint8_t Byte, bool Acked, uint64_t) override
    {
        char Text[8];
        std::snprintf(Text, sizeof Text, "%02X%c", Byte, Acked ? '+' : '-');
        Events.push_back(Text);
    }

    TI2CTargetEngine Engine;
};
