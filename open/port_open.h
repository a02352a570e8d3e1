// Opening the adapter a port spec names: the composition root of the
// layers below, shared by the window and the command-line tool. Each
// program turns its own command line into a TPortSpec (cmdline/ holds the
// words both accept); this layer takes it as it is, typed, and parses
// nothing.
//
//   Sim, SimI2CDev, SimCh341  a simulated parallel port, i2c-dev adapter or
//                             CH341A with a simulated chip in its socket
//   SimSmbus                  a simulated i2c-dev adapter that offers SMBus
//                             commands only
//   Ppdev                     Linux ppdev on Device (/dev/parportN)
//   Direct                    IN/OUT instructions at the parallel port's base
//   Auto                      /dev/parport0 when it exists, else direct I/O;
//                             never the simulator unless asked for
//   I2CDev                    a Linux i2c-dev adapter on Device (/dev/i2c-N)
//   Ch341                     a CH341A USB programmer (Device: "ch341" or
//                             "ch341:BUS:DEV"): its I2C socket, and its SPI
//                             socket for a program that sets SpiWanted
//                             (sim-ch341 likewise, the simulated chip in the
//                             socket of its bus)
//   SpiDev                    a Linux spidev device on Device (/dev/spidevB.C)
//   SimSpiDev                 a simulated spidev device with a simulated 25xx
//                             or 93xx chip on its chip select
//
// An opened port belongs to this program alone until it is destroyed:
// ppdev and direct I/O as their backends say, an i2c-dev adapter by an
// advisory lock on its device, a CH341A by its claimed USB interface, the
// simulated adapters by an advisory lock on their chip's image file and by
// its name, held as an abstract Unix socket address, which also holds an
// image that does not exist yet without making a file for it. A second
// program is refused at once with "PORT is in use by another program".
//
// The simulated chip's image is the user's data. It must be exactly the
// chip's size; a missing or empty file starts an erased chip. It is written
// back only when the chip was written; otherwise the file is left as it was.
#pragma once

#include <memory>
#include <string>

#include "eeprom/chip_table.h"
#include "eeprom/memory_chip.h"
#include "i2c/ch341_protocol.h"
#include "i2c/transfer.h"
#include "port/portio.h"
#include "sim/sim_ch341.h"
#include "sim/sim_i2cdev.h"
#include "sim/sim_adapter.h"
#include "sim/sim_spidev.h"
#include "spi/transfer.h"
#include "trace/trace.h"
#include "trace/transfer_trace.h"

enum class TPortKind { Auto, Ppdev, Direct, I2CDev, Ch341, Sim, SimI2CDev, SimSmbus, SimCh341, SpiDev, SimSpiDev };

struct TPortSpec {
    TPortKind Kind = TPortKind::Auto;
    std::string Device;             // Ppdev, I2CDev: the device node; Ch341: "ch341[:BUS:DEV]"
    TCh341Speed Speed = DefaultCh341Speed;  // Ch341, SimCh341
    uint32_t SpiHz = 0;             // SpiDev, SimSpiDev: the SPI clock; 0: as the
                                    // controller was left
    const TChipRow *SimChip = nullptr;      // the simulated chip; nullptr: an empty socket
    std::string SimChipName;        // the name it was given by, for messages ("": the row's)
    bool SimWp = false;             // the simulated chip's write protect asserted: a
                                    // 24xx's WP pin high, a 25xx's /WP pin low
    uint8_t SimSelect = EepromDeviceCode;  // the simulated chip's chip-select pins
    uint8_t SimStatus = 0;          // a simulated 25xx chip's BP1 BP0 and WPEN as it
                                    // comes (protected by an earlier program)
    std::string SimImage;           // raw image of the simulated chip
    std::string Trace;              // VCD file of SCL and SDA, any I2C port: the
                                    // lines themselves on a parallel port, drawn
                                    // from the transfers elsewhere
    bool ReadOnly = false;          // nothing will write the chip: its image
                                    // need not be writable
    // The simulated parallel port's time never runs slower than the wall
    // clock, so that a chip's write cycle ends while a window waits for the
    // user's next click. Off, time is the port accesses alone: a run of
    // the command-line tool then goes the same however loaded the machine.
    bool SimFollowsWallClock = false;
    // The program drives 25xx chips: SPI ports may be opened. A program
    // that leaves it false is refused an SPI port, in one sentence, rather
    // than handed a port without I2C transfers.
    bool SpiWanted = false;
};

// The simulated adapters.
bool IsSimulated(TPortKind Kind);
// Adapters that carry I2C transfers only: the program never sees their lines.
bool IsMessageAdapter(TPortKind Kind);
// The adapters whose bus speed the program sets (a CH341A's I2C clock, a
// spidev controller's SPI clock); the others have theirs set by their
// drivers, or by the port's timing.
bool TakesSpeed(TPortKind Kind);
// The bus an adapter serves first: SPI for spidev, I2C for the others (a
// CH341A serves SPI too: PortServes).
TBus PortBus(TPortKind Kind);
// Whether chips on Bus can be driven through an adapter of this kind (what
// `ports` and the window's adapter list say, before anything is opened):
// its own bus, and Microwire on an SPI adapter that can drive its chip
// select active high (spidev, through SPI_CS_HIGH; a CH341A's SPI socket).
bool PortServes(TPortKind Kind, TBus Bus);
// "24LC65" as the user named the simulated chip, else the row's name.
std::string SimChipName(const TPortSpec &Spec);

class TOpenedPort {
public:
    ~TOpenedPort();

    // A parallel-port adapter, whose lines the program drives itself: the
    // I/O space of its registers. The window needs one.
    bool HasLines() const { return Top != nullptr; }
    TPortIO &IO() { return *Top; }
    // The bus this port serves first: I2C where it has I2C transfers (a
    // CH341A serves SPI too).
    TBus Bus() const { return I2C || !Spi ? TBus::I2C : TBus::Spi; }
    // Whether a chip on Bus can be driven through this port.
    bool Serves(TBus B) const
    {
        if (B == TBus::I2C)
            return I2C || !Spi;
        return Spi && (B == TBus::Spi || PortServes(Kind, B));
    }
    // I2C transfers on this port, in the bus's own time. Throws TPortError
    // on an SPI-only port.
    TI2CMaster &Master();
    // SPI messages on a port that serves SPI; throws TPortError on an
    // I2C-only port.
    TSpiMaster &SpiMaster();
    // Puts a program's own master (a log of every transfer) between the
    // chips and the adapter: Master() or SpiMaster() return it from now on.
    // Over passes everything on to what they returned before.
    void Interpose(TI2CMaster &Over) { I2C = &Over; }
    void Interpose(TSpiMaster &Over) { Spi = &Over; }
    // The simulated 25xx chip of a simulated SPI socket (nullptr elsewhere).
    TSimSpiEeprom *SimSpiChip() { return SimulatedSpiChip; }
    // The simulated 93xx chip of a simulated SPI port or CH341A (nullptr elsewhere).
    TSimMicrowireEeprom *SimMicrowireChip() { return SimulatedMicrowireChip; }
    // The simulated parallel-port adapter, and the simulated chip of any
    // simulated adapter (nullptr on hardware).
    TSimAdapter *Sim() { return SimAdapter; }
    TSimEeprom *SimChip() { return SimulatedChip; }
    // "simulated 24LC65", "/dev/parport0", "direct I/O at 0x378", ...
    const std::string &Description() const { return Text; }
    // Why this adapter is for reading ("" when it takes writes): see
    // ReadOnlyBusReason below.
    const std::string &ReadOnlyReason() const { return ReadOnly; }

    // Writes the simulated chip back to its image file if it was written,
    // and finishes the trace. Throws TFileError naming the file that failed.
    void Close();

private:
    friend std::unique_ptr<TOpenedPort> OpenPort(const TPortSpec &Spec);
    TOpenedPort() = default;
    void OpenSimulated(const TPortSpec &Spec);
    void OpenMessageAdapter(const TPortSpec &Spec);
    void OpenParallelPort(const TPortSpec &Spec);
    void OpenSpi(const TPortSpec &Spec);
    // The simulated chip's array and its count of writes, whichever bus.
    std::vector<uint8_t> *SimMemory();
    uint64_t SimWriteCycles();
    void AttachImage(const TPortSpec &Spec);
    void LockImage(const TPortSpec &Spec);
    void LoadImage(const std::string &ChipName);
    void ReleaseImage();
    void LockDevice(const std::string &Path);

    std::unique_ptr<TUsbSystem> Usb;  // a CH341A's, shared by its I2C and SPI masters
    std::unique_ptr<TPortIO> Backend;
    TSimAdapter *SimAdapter = nullptr;
    std::unique_ptr<TSimI2CDev> SimI2CDev;
    std::unique_ptr<TSimCh341> SimCh341;
    TSimEeprom *SimulatedChip = nullptr;
    std::unique_ptr<TSimSpiDev> SimSpiDev;
    TSimSpiEeprom *SimulatedSpiChip = nullptr;
    TSimMicrowireEeprom *SimulatedMicrowireChip = nullptr;
    TPortKind Kind = TPortKind::Auto;
    std::unique_ptr<TSpiMaster> OwnSpi;
    TSpiMaster *Spi = nullptr;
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
    int ImageFd = -1;         // open on the image, holding the lock; -1 while the image is missing
    int ImageNameFd = -1;     // holding the image's name (an abstract socket address)
    uint64_t WriteCyclesAtOpen = 0;
    bool Closed = false;
    std::string ReadOnly;
};

// Throws TPortError (no port, refused, TPortBusyError: in use) or TFileError
// (image, trace).
std::unique_ptr<TOpenedPort> OpenPort(const TPortSpec &Spec);

// Why the adapter Spec names is for reading ("" when it takes writes): an
// i2c-dev adapter whose kernel name is not a programmer's is a PC's SMBus or
// a graphics card's display bus, where the memory modules' SPD EEPROMs and
// the monitors' EDID live. AdapterName is the adapter as messages name it.
std::string ReadOnlyBusReason(const TPortSpec &Spec, const std::string &AdapterName);

// The chip Row on Port, through the driver of its family (Select and
// PageBytes as TEeprom takes them; Select is not looked at for a 25xx or
// 93xx chip, PageBytes not for a 93xx chip; Order is the byte order of a
// x16 93xx chip's image). Throws std::invalid_argument when the chip sits
// on a bus the port does not serve ("the 25xx640 is an SPI EEPROM, and
// /dev/i2c-1 is an I2C adapter"), or is a 93xx C row whose organisation
// was not chosen (MicrowireOrganised gives its A or B row), before
// anything reaches the bus.
std::unique_ptr<TMemoryChip> OpenMemoryChip(TOpenedPort &Port, const TChipRow &Row,
                                            uint8_t Select = EepromDeviceCode, uint32_t PageBytes = 0,
                                            TWordOrder Order = TWordOrder::HighByteFirst);
