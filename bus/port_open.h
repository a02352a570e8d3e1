// Choosing and opening the I/O space from the user's options, shared by the
// window and the command-line tool.
//
//   --port sim              the simulated adapter (with --sim-chip, --sim-wp, --sim-image)
//   --port /dev/parportN    Linux ppdev
//   --port direct           IN/OUT instructions at 0x378
//   (no --port)             /dev/parport0 when it exists, else direct I/O;
//                           never the simulator unless asked for
//   --trace FILE.vcd        records SCL and SDA
//
// An opened port belongs to this program alone until it is destroyed:
// ppdev and direct I/O as their backends say, the simulated adapter by an
// advisory lock on its chip's image file. A second program is refused at
// once with "PORT is in use by another program".
//
// The simulated chip's image is the user's data. It must be exactly the
// chip's size; a missing or empty file starts an erased chip. It is written
// back only when the chip was written; otherwise the file is left as it was.
#pragma once

#include <memory>
#include <string>

#include "eeprom/chip_table.h"
#include "i2c/transfer.h"
#include "portio.h"
#include "sim/sim_adapter.h"
#include "trace/trace.h"

struct TPortOptions {
    std::string Port;               // "", "sim", "direct" or a device path
    std::string SimChip = "24LC65"; // any chip-table name, or "none"
    bool SimWp = false;             // the simulated chip's WP pin held high
    uint8_t SimSelect = EepromDeviceCode;  // the simulated chip's chip-select pins
    std::string SimImage;           // raw image of the simulated chip
    std::string Trace;              // VCD file
    bool ReadOnly = false;          // nothing will write the chip: its image
                                    // need not be writable
};

// Stores the option Name ("port", "sim-chip", "sim-image", "trace") with
// Value. Throws std::invalid_argument with a one-line message for an empty
// or bad value.
void SetPortOption(TPortOptions &Options, const std::string &Name, const std::string &Value);

// If argv[I] is one of the options above, stores it (taking its value from
// "--opt=value" or the next argument) and returns how many arguments it
// used; returns 0 for any other argument. Throws std::invalid_argument with
// a one-line message for a missing or bad value.
int TakePortOption(int Argc, char **Argv, int I, TPortOptions &Options);

// The lines --help prints for these options.
const char *PortOptionsHelp();

class TOpenedPort {
public:
    ~TOpenedPort();

    TPortIO &IO() { return *Top; }
    // I2C transfers on this port, in the bus's own time.
    TI2CMaster &Master() { return *I2C; }
    TSimAdapter *Sim() { return SimAdapter; }
    // "simulated 24LC65", "/dev/parport0", "direct I/O at 0x378", ...
    const std::string &Description() const { return Text; }

    // Writes the simulated chip back to its image file if it was written,
    // and finishes the trace. Throws TFileError naming the file that failed.
    void Close();

private:
    friend std::unique_ptr<TOpenedPort> OpenPort(const TPortOptions &Options);
    TOpenedPort() = default;
    void LockImage(const TPortOptions &Options);
    void LoadImage(const std::string &ChipName);
    void ReleaseImage();

    std::unique_ptr<TPortIO> Backend;
    TSimAdapter *SimAdapter = nullptr;
    std::unique_ptr<TVcdWriter> Vcd;
    std::unique_ptr<TTracingPortIO> Tracer;
    TPortIO *Top = nullptr;
    std::unique_ptr<TI2CMaster> I2C;
    std::string Text;
    std::string SimImage;
    std::string ImageTarget;  // where the image's links lead
    int ImageFd = -1;         // open on the image, holding the lock
    uint64_t WriteCyclesAtOpen = 0;
    bool Closed = false;
};

// Throws TPortError (no port, refused, TPortBusyError: in use) or TFileError
// (image, trace).
std::unique_ptr<TOpenedPort> OpenPort(const TPortOptions &Options);
