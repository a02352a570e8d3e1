// Whoever wants to see the bus lines change: a trace file, a test decoder.
#pragma once

#include <cstdint>

class TLineObserver {
public:
    virtual ~TLineObserver() = default;
    // Called once per change of either line, with the time of the change.
    virtual void OnLines(uint64_t Time, bool Scl, bool Sda) = 0;
};
