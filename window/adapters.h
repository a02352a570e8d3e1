// The adapters the window can work through: what it finds on this machine
// (parallel ports, Linux I2C adapters, CH341A programmers), the simulators
// when asked for, and which one it starts on.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "i2c/ch341.h"
#include "i2c/i2cdev.h"
#include "port/ppdev.h"

struct TAdapterEntry {
    enum TKind { Parallel, I2CDev, Ch341, Simulated };
    TKind Kind = Parallel;
    std::string Word;   // what --port takes: "/dev/parport0", "/dev/i2c-1", "ch341:1:5", "sim-ch341"
    std::string Label;  // what the chooser shows
    bool Usable = true; // this user may open it
    std::string Note;   // why not, or what it is ("" when nothing needs saying)
};

// Where the adapters are looked for; tests give their own.
struct TAdapterSources {
    std::function<std::vector<TParportInfo>()> Parports = [] { return ListParallelPorts(); };
    std::function<std::vector<TI2CDevInfo>()> I2CDevs = [] { return ListI2CDevs(); };
    // Throws TPortError when the USB devices cannot be listed.
    std::function<std::vector<TCh341PortInfo>()> Ch341s = [] { return ListCh341Ports(); };
};

struct TAdapterScan {
    std::vector<TAdapterEntry> Entries;
    std::string Problem;  // a source that could not be looked at, and why ("" when none)
};

// Everything found, parallel ports first, then the I2C adapters by number,
// then the CH341A programmers; then the simulators when WithSimulators.
TAdapterScan FindAdapters(const TAdapterSources &Sources, bool WithSimulators);

// The adapter the window opens when no --port is given: the remembered one
// if it is there, else the only programmer found (a CH341A, or an I2C
// adapter that IsProgrammerBus), else the first parallel port. Never a
// simulator. nullptr: none.
const TAdapterEntry *StartAdapter(const std::vector<TAdapterEntry> &Entries, const std::string &Remembered);

// The message line's text when nothing was found: what was looked for and
// how to get access.
std::string NoAdapterText();
// The same, one line a point, for the adapter list.
std::vector<std::string> NoAdapterHints();
