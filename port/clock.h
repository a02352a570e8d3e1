// Time as a bus sees it: wall-clock time on real hardware, simulated time
// on a simulated bus. Time limits on a bus (a write cycle's end) are
// measured in it, so a simulated chip's write cycle ends in simulated time.
// Every bus family (I2C, SPI) waits on it.
#pragma once

#include <cstdint>

class TBusClock {
public:
    virtual ~TBusClock() = default;
    virtual uint64_t NowUs() = 0;
    virtual void WaitUs(uint64_t Us) = 0;
};

// The monotonic wall clock, and sleeping on it.
TBusClock &SystemClock();
