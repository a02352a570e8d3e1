// Choosing and opening the I/O space from the user's options, shared by the
// window and the command-line tool.
//
//   --port sim              the simulated adapter (with --sim-chip, --sim-wp, --sim-image)
//   --port /dev/parportN    Linux ppdev
//   --port direct           IN/OUT instructions at 0x378
//   (no --port)             /dev/parport0 when it exists, else direct I/O;
//                           never the simulator unless asked for
//   --trace FILE.vcd        records SCL and SDA
#pragma once

#include <memory>
#include <string>

#include "portio.h"
#include "sim/sim_adapter.h"
#include "trace/trace.h"

struct TPortOptions {
    std::string Port;               // "", "sim", "direct" or a device path
    std::string SimChip = "24LC65"; // any chip-table name, or "none"
    bool SimWp = false;             // the simulated chip's WP pin held high
    std::string SimImage;           // raw image of the simulated chip
    std::string Trace;              // VCD file
};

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
    TSimAdapter *Sim() { return SimAdapter; }
    // "simulated 24LC65", "/dev/parport0", "direct I/O at 0x378", ...
    const std::string &Description() const { return Text; }

    // Writes the simulated chip back to its image file and finishes the
    // trace. Throws TFileError naming the file that failed.
    void Close();

private:
    friend std::unique_ptr<TOpenedPort> OpenPort(const TPortOptions &Options);
    TOpenedPort() = default;

    std::unique_ptr<TPortIO> Backend;
    TSimAdapter *SimAdapter = nullptr;
    std::unique_ptr<TVcdWriter> Vcd;
    std::unique_ptr<TTracingPortIO> Tracer;
    TPortIO *Top = nullptr;
    std::string Text;
    std::string SimImage;
    bool Closed = false;
};

// Throws TPortError (no port, refused) or TFileError (image, trace).
std::unique_ptr<TOpenedPort> OpenPort(const TPortOptions &Options);
