// Choosing and opening the adapter from the user's options, shared by the
// window and the command-line tool.
//
//   --port sim              the simulated parallel-port adapter
//   --port /dev/parportN    Linux ppdev
//   --port direct           IN/OUT instructions at 0x378
//   (no --port)             /dev/parport0 when it exists, else direct I/O;
//                           never the simulator unless asked for
//   --port /dev/i2c-N       a Linux i2c-dev adapter
//   --port ch341[:BUS:DEV]  a CH341A USB programmer (--speed)
//   --port sim-i2cdev       the i2c-dev adapter code on a simulated kernel side
//   --port sim-ch341        the CH341A adapter code on a simulated programmer
//   --trace FILE.vcd        records SCL and SDA: the lines themselves on a
//                           parallel port, drawn from the transfers elsewhere
//
// The simulated ports take --sim-chip, --sim-wp and --sim-image.
//
// An opened port belongs to this program alone until it is destroyed:
// ppdev and direct I/O as their backends say, an i2c-dev adapter by an
// advisory lock on its device, a CH341A by its claimed USB interface, the
// simulated adapters by an advisory lock on their chip's image file. A
// second program is refused at once with "PORT is in use by another program".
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
#include "sim/ch341_fake.h"
#include "sim/i2cdev_fake.h"
#include "sim/sim_adapter.h"
#include "trace/trace.h"
#include "trace/transfer_trace.h"

struct TPortOptions {
    std::string Port;               // "", "sim", "direct", a device path, "ch341", ...
    std::string Speed;              // CH341A bus speed: "20k", "100k", "400k", "750k" ("": 100k)
    std::string SimChip = "24LC65"; // any chip-table name, or "none"
    bool SimWp = false;             // the simulated chip's WP pin held high
    uint8_t SimSelect = EepromDeviceCode;  // the simulated chip's chip-select pins
    std::string SimImage;           // raw image of the simulated chip
    std::string Trace;              // VCD file
    bool ReadOnly = false;          // nothing will write the chip: its image
                                    // need not be writable
};

// True for the port values that name a simulated adapter.
bool IsSimulatedPort(const std::string &Port);

// True for the ports whose bus speed --speed sets (a CH341A); other
// adapters have theirs set by their drivers, or by the port's timing.
bool PortTakesSpeed(const std::string &Port);

// Stores the option Name ("port", "sim-chip", "sim-image", "trace") with
// Value. Throws std::invalid_argument with a one-line message for an empty
// or bad value.
void SetPortOption(TPortOptions &Options, const std::string &Name, const std::string &Value);

// If argv[I] is one of the options above, stores it (taking its value from
// "--opt=value" or the next argument) and returns how many arguments it
// used; returns 0 for any other argument. Throws std::invalid_argument with
// a one-line message for a missing or bad value.
int TakePortOption(int Argc, char **Argv, int I, TPortOptions &Options);

// The lines --help prints for these options; I2CAdapters: with the adapters
// that only carry I2C transfers (i2c-dev, CH341A), which the window cannot use.
std::string PortOptionsHelp(bool I2CAdapters);

// True for a --port value that names an adapter of I2C transfers only.
bool IsI2CAdapterPort(const std::string &Port);

class TOpenedPort {
public:
    ~TOpenedPort();

    // A parallel-port adapter, whose lines the program drives itself: the
    // I/O space of its registers. The window needs one.
    bool HasLines() const { return Top != nullptr; }
    TPortIO &IO() { return *Top; }
    // I2C transfers on this port, in the bus's own time.
    TI2CMaster &Master() { return *I2C; }
    // The simulated parallel-port adapter, and the simulated chip of any
    // simulated adapter (nullptr on hardware).
    TSimAdapter *Sim() { return SimAdapter; }
    TSimEeprom *SimChip() { return SimulatedChip; }
    // "simulated 24LC65", "/dev/parport0", "direct I/O at 0x378", ...
    const std::string &Description() const { return Text; }

    // Writes the simulated chip back to its image file if it was written,
    // and finishes the trace. Throws TFileError naming the file that failed.
    void Close();

private:
    friend std::unique_ptr<TOpenedPort> OpenPort(const TPortOptions &Options);
    TOpenedPort() = default;
    void OpenSimulated(const TPortOptions &Options);
    void OpenMessageAdapter(const TPortOptions &Options);
    void OpenParallelPort(const TPortOptions &Options);
    void AttachImage(const TPortOptions &Options);
    void LockImage(const TPortOptions &Options);
    void LoadImage(const std::string &ChipName);
    void ReleaseImage();
    void LockDevice(const std::string &Path);

    std::unique_ptr<TPortIO> Backend;
    TSimAdapter *SimAdapter = nullptr;
    std::unique_ptr<TSimI2CDev> SimI2CDev;
    std::unique_ptr<TSimCh341> SimCh341;
    TSimEeprom *SimulatedChip = nullptr;
    std::unique_ptr<TVcdWriter> Vcd;
    std::unique_ptr<TTracingPortIO> Tracer;
    TPortIO *Top = nullptr;
    std::unique_ptr<TI2CMaster> OwnMaster;          // the adapter's master, when the port owns it
    TI2CMaster *BaseMaster = nullptr;               // the adapter's master
    uint32_t BusHz = 100000;                        // for traces drawn from transfers
    std::unique_ptr<TTracingI2C> TransferTracer;
    TI2CMaster *I2C = nullptr;                      // what the program talks to
    int DeviceLockFd = -1;
    std::string Text;
    std::string SimImage;
    std::string ImageTarget;  // where the image's links lead
    int ImageFd = -1;         // open on the image, holding the lock
    bool OwnPlaceholder = false;  // ImageFd is the empty file this run created
    uint64_t WriteCyclesAtOpen = 0;
    bool Closed = false;
};

// Throws TPortError (no port, refused, TPortBusyError: in use) or TFileError
// (image, trace).
std::unique_ptr<TOpenedPort> OpenPort(const TPortOptions &Options);
