// The adapters the window can work through: what it finds on this machine
// (parallel ports, Linux I2C adapters, CH341A programmers, Linux spidev
// devices), the simulators when asked for, the buses each one serves, and
// which one it starts on.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "eeprom/chip_table.h"
#include "i2c/ch341.h"
#include "i2c/i2cdev.h"
#include "open/port_open.h"
#include "port/ppdev.h"

struct TAdapterEntry {
    enum TKind { Parallel, I2CDev, Ch341, SpiDev, Simulated };
    TKind Kind = Parallel;
    std::string Word;   // what --port takes: "/dev/parport0", "/dev/i2c-1", "ch341:1:5", "sim-ch341"
    std::string Label;  // what the chooser shows
    bool Usable = true; // this user may open it
    std::string Note;   // why not, or what it is ("" when nothing needs saying)
    std::vector<TBus> Buses;  // the buses of the chip table it drives chips on
};

// A Linux spidev device node.
struct TSpiDevNode {
    std::string Path;     // "/dev/spidev0.0"
    bool Usable = false;  // this user may open it for reading and writing
};
// The spidev nodes under Root's /dev, by name.
std::vector<TSpiDevNode> ListSpiDevNodes(const std::string &Root = "/");

// Where the adapters are looked for; tests give their own.
struct TAdapterSources {
    std::function<std::vector<TParportInfo>()> Parports = [] { return ListParallelPorts(); };
    std::function<std::vector<TI2CDevInfo>()> I2CDevs = [] { return ListI2CDevs(); };
    // Throws TPortError when the USB devices cannot be listed.
    std::function<std::vector<TCh341PortInfo>()> Ch341s = [] { return ListCh341Ports(); };
    std::function<std::vector<TSpiDevNode>()> SpiDevs = [] { return ListSpiDevNodes(); };
};

struct TAdapterScan {
    std::vector<TAdapterEntry> Entries;
    std::string Problem;  // a source that could not be looked at, and why ("" when none)
};

// Everything found, parallel ports first, then the I2C adapters by number,
// then the CH341A programmers, then the spidev devices; then the simulators
// when WithSimulators.
TAdapterScan FindAdapters(const TAdapterSources &Sources, bool WithSimulators);

// The adapter the window opens when no --port is given: the remembered one
// if it is there, else the only programmer found (a CH341A, or an I2C
// adapter that IsProgrammerBus), else the first parallel port. Never a
// simulator. nullptr: none.
const TAdapterEntry *StartAdapter(const std::vector<TAdapterEntry> &Entries, const std::string &Remembered);

// The buses of the chip table's rows, in the table's order: what an adapter
// may serve.
std::vector<TBus> ChipBuses();
// The buses of the chip table that an adapter of Kind serves (PortServes).
std::vector<TBus> BusesServed(TPortKind Kind);
// "I2C", "I2C and SPI", "I2C, SPI and Microwire"; "no bus" for none.
std::string BusNames(const std::vector<TBus> &Buses);

// The message line's text when nothing was found: what was looked for and
// how to get access.
std::string NoAdapterText();
// The same, one line a point, for the adapter list.
std::vector<std::string> NoAdapterHints();
