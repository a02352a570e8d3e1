// The I/O space a long chip command runs in on the user-interface thread.
//
// Write Chip takes some 44 s on a real port and Compare several seconds.
// The chip operations run to their end inside the button's handler, so the
// window gets its turn from here: every access goes on to the port
// unchanged, and every so many accesses the clock is read; once TurnEveryUs
// of work have passed since the window's last turn, Turn runs. The window's
// turn handles paint and window-system events but no user input, so that no
// handler starts while another one runs.
#pragma once

#include <cstdint>
#include <functional>

#include "port/portio.h"

class TResponsivePortIO final : public TPortIO {
public:
    // The window repaints and answers the window manager at least this often.
    static constexpr uint64_t TurnEveryUs = 50000;
    // Accesses between two looks at the clock: about 0.25 ms on a real port.
    static constexpr unsigned AccessesPerClockRead = 256;

    TResponsivePortIO(TPortIO &Port, std::function<uint64_t()> NowUs, std::function<void()> Turn);

    void Out(uint16_t Addr, uint8_t Value) override
    {
        Port.Out(Addr, Value);
        Count();
    }
    uint8_t In(uint16_t Addr) override
    {
        uint8_t Value = Port.In(Addr);
        Count();
        return Value;
    }

    // Microseconds of a monotonic wall clock.
    static uint64_t SteadyNowUs();

private:
    void Count()
    {
        if (++Accesses == AccessesPerClockRead)
            ReadClock();
    }
    void ReadClock();

    TPortIO &Port;
    std::function<uint64_t()> NowUs;
    std::function<void()> Turn;
    unsigned Accesses = 0;
    uint64_t LastTurnUs;
};
