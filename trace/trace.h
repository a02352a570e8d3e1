// Bus traces: SCL and SDA over time as a Value Change Dump file, with two
// one-bit wires named scl and sda, which GTKWave, PulseView and sigrok's I2C
// decoder read. Only line changes are written, so a trace grows with the bus
// activity, not with the port accesses.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "port/portio.h"
#include "trace/line_observer.h"
#include "port/wiring.h"

class TVcdWriter final : public TLineObserver {
public:
    // Timescale is the VCD unit of the timestamps given ("1us", "1ns").
    // Throws TFileError when the file cannot be created.
    TVcdWriter(const std::string &Path, const char *Timescale, bool Scl, bool Sda);
    ~TVcdWriter() override;

    void OnLines(uint64_t Time, bool Scl, bool Sda) override;
    // Flushes and closes; throws TFileError on a write error.
    void Close();

    uint64_t Changes() const { return ChangeCount; }

private:
    std::string Path;
    FILE *File;
    bool Scl, Sda;
    uint64_t LastTime = 0;
    uint64_t ChangeCount = 0;
};

// Traces a real port: wraps its I/O space and turns register writes back
// into line levels with the adapter wiring. SDA is what the master drives,
// corrected by what each status read samples: a chip's acknowledge and data
// bits. The chip set such a bit while SCL was low, so a sample that differs
// is recorded just before the SCL rise it was read after, not as an SDA
// change with SCL high (which a decoder would take for a start or a stop).
// Times are nanoseconds since the trace began.
class TTracingPortIO final : public TPortIO {
public:
    TTracingPortIO(TPortIO &Inner, TLineObserver &Observer, uint16_t Base = LptBase,
                   const TAdapterWiring &Wiring = LptAdapterWiring);

    void Out(uint16_t Addr, uint8_t Value) override;
    uint8_t In(uint16_t Addr) override;

private:
    uint64_t Now() const;
    void Flush();
    void Change(bool NewScl, bool NewSda);

    TPortIO &Inner;
    TLineObserver &Observer;
    uint16_t Base;
    TAdapterWiring Wiring;
    std::chrono::steady_clock::time_point Begin;
    bool Scl = true, Sda = true;  // as last reported
    bool RisePending = false;     // SCL rose and has not been reported yet
    uint64_t RiseTime = 0;
};
