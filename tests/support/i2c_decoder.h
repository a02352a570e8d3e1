// Turns SCL/SDA line changes back into I2C events, for checking what went
// over the bus: "S" start, "P" stop, and "A0+" / "A0-" for a byte with its
// ninth bit (+ acknowledged, - not).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sim/sim_adapter.h"

class TI2CDecoder final : public TLineObserver {
public:
    void OnLines(uint64_t, bool NewScl, bool NewSda) override { Feed(NewScl, NewSda); }

    void Feed(bool NewScl, bool NewSda)
    {
        if (NewScl != Scl) {
            if (NewScl && InTransfer) {
                // Sampled on the rising edge.
                if (Bits < 8) {
                    Shift = (Shift << 1) | (NewSda ? 1 : 0);
                    ++Bits;
                } else {
                    char Text[8];
                    std::snprintf(Text, sizeof Text, "%02X%c", Shift & 0xFF, NewSda ? '-' : '+');
                    Events.push_back(Text);
                    Bits = 0;
                    Shift = 0;
                }
            }
        } else if (NewSda != Sda && Scl) {
            Events.push_back(NewSda ? "P" : "S");
            InTransfer = !NewSda;
            Bits = 0;
            Shift = 0;
        }
        Scl = NewScl;
        Sda = NewSda;
    }

    std::vector<std::string> Take()
    {
        std::vector<std::string> Out;
        Out.swap(Events);
        return Out;
    }

    std::vector<std::string> Events;

private:
    bool Scl = true, Sda = true, InTransfer = false;
    int Bits = 0;
    unsigned Shift = 0;
};
