#include "open/port_open.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "files/fileio.h"
#include "i2c/bitbang.h"
#include "i2c/ch341.h"
#include "i2c/i2cdev.h"
#include "port/direct.h"
#include "port/errors.h"
#include "port/ppdev.h"
#include "spi/ch341_spi.h"
#include "spi/spidev.h"
#include "usb/ch341_usb.h"

namespace {

const char DefaultPpdev[] = "/dev/parport0";

// Opening and locking races with a save of another program, which renames
// a new file over the image; after this many tries the image is taken as busy.
constexpr int ImageLockTries = 8;

bool Exists(const std::string &Path)
{
    struct stat St;
    return ::stat(Path.c_str(), &St) == 0;
}

} // namespace

namespace {

// The name of the image file Target (a path without links), held as an
// abstract Unix socket address for as long as the port is open. The kernel
// frees the address when the process ends, however it ends, so an image
// that does not exist yet is held without a file on disk, and a killed run
// leaves nothing behind. The address names the directory by device and
// inode and the file by a hash of its name: every spelling of the path gives
// the same one. Returns the socket, or -1 when the system offers no such
// sockets (an existing image is then held by its file lock alone); throws
// TPortBusyError when another program holds the name.
int HoldImageName(const std::string &Target, const std::string &Busy)
{
    const size_t Slash = Target.find_last_of('/');
    const std::string Dir = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Target.substr(0, Slash);
    const std::string Name = Slash == std::string::npos ? Target : Target.substr(Slash + 1);
    struct stat St;
    if (::stat(Dir.c_str(), &St) != 0)
        return -1;  // no directory: the save check that follows says so
    uint64_t Hash = 0xCBF29CE484222325u;  // FNV-1a
    for (unsigned char C : Name)
        Hash = (Hash ^ C) * 0x100000001B3u;
    char Key[96];
    const int KeyBytes = std::snprintf(Key, sizeof Key, "eeprom-sim-image:%llx:%llx:%016llx",
                                       static_cast<unsigned long long>(St.st_dev),
                                       static_cast<unsigned long long>(St.st_ino),
                                       static_cast<unsigned long long>(Hash));
    sockaddr_un Address = {};
    Address.sun_family = AF_UNIX;
    std::memcpy(Address.sun_path + 1, Key, size_t(KeyBytes));  // sun_path[0] = 0: abstract
    const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return -1;
    if (::bind(Fd, reinterpret_cast<const sockaddr *>(&Address),
               socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(KeyBytes))) == 0)
        return Fd;
    const int Err = errno;
    ::close(Fd);
    if (Err == EADDRINUSE)
        throw TPortBusyError(Busy);
    return -1;
}

} // namespace

void TOpenedPort::LockImage(const TPortSpec &Options)
{
    SimImage = Options.SimImage;
    ImageTarget = SaveTarget(SimImage);
    const std::string Busy = "the simulated chip's image " + SimImage;
    // Every refusal closes what it opened and removes nothing.
    auto Refuse = [&](const auto &Error) {
        ReleaseImage();
        throw Error;
    };
    ImageNameFd = HoldImageName(ImageTarget, Busy);
    for (int Try = 0; Try < ImageLockTries; ++Try) {
        struct stat Found;
        // A device or a pipe is not opened at all: opening some has effects.
        if (::lstat(ImageTarget.c_str(), &Found) == 0 && !S_ISREG(Found.st_mode))
            Refuse(TFileError(SimImage, "not a regular file, so not a chip image"));
        ImageFd = ::open(ImageTarget.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (ImageFd < 0 && errno == ENOENT) {
            // A missing image is created on save; until then its name is
            // held, and nothing is made on disk.
            try {
                CheckCanSave(SimImage);
            } catch (const TFileError &E) {
                Refuse(E);
            }
            return;
        }
        if (ImageFd < 0)
            Refuse(TFileError(SimImage, std::strerror(errno)));
        struct stat Locked, Now;
        if (::fstat(ImageFd, &Locked) != 0)
            Refuse(TFileError(SimImage, std::strerror(errno)));
        if (!S_ISREG(Locked.st_mode))
            Refuse(TFileError(SimImage, "not a regular file, so not a chip image"));
        if (::flock(ImageFd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                Refuse(TPortBusyError(Busy));
            Refuse(TFileError(SimImage, std::strerror(errno)));
        }
        // Still the file under that name, not one a save has since replaced
        // or removed?
        if (::stat(ImageTarget.c_str(), &Now) == 0 && Now.st_dev == Locked.st_dev && Now.st_ino == Locked.st_ino)
            return;
        ::close(ImageFd);
        ImageFd = -1;
    }
    Refuse(TPortBusyError(Busy));
}

void TOpenedPort::LoadImage(const std::string &ChipName)
{
    if (ImageFd < 0)
        return;  // missing: erased, as a new chip
    std::vector<uint8_t> &Memory = *SimMemory();
    const size_t ChipBytes = Memory.size();
    const std::vector<uint8_t> Bytes = ReadOpenFile(ImageFd, SimImage, ChipBytes + 1);
    if (Bytes.empty())
        return;  // erased, as a new chip
    if (Bytes.size() != ChipBytes) {
        struct stat St;
        const std::string Size = ::fstat(ImageFd, &St) == 0 ? std::to_string(St.st_size) : "more";
        throw TFileError(SimImage, Size + " bytes, but the simulated " + ChipName + " holds " +
                                       std::to_string(ChipBytes) + "; its image must be exactly that size");
    }
    Memory = Bytes;
}

std::vector<uint8_t> *TOpenedPort::SimMemory()
{
    if (SimulatedChip)
        return &SimulatedChip->Memory;
    if (SimulatedMicrowireChip)
        return &SimulatedMicrowireChip->Memory;
    return SimulatedSpiChip ? &SimulatedSpiChip->Memory : nullptr;
}

uint64_t TOpenedPort::SimWriteCycles()
{
    if (SimulatedChip)
        return SimulatedChip->WriteCycles;
    if (SimulatedMicrowireChip)
        return SimulatedMicrowireChip->WriteCycles;
    return SimulatedSpiChip ? SimulatedSpiChip->WriteCycles : 0;
}

TI2CMaster &TOpenedPort::Master()
{
    if (!I2C)
        throw TPortError(Text + " is an SPI adapter; it carries no I2C transfers");
    return *I2C;
}

TSpiMaster &TOpenedPort::SpiMaster()
{
    if (!Spi)
        throw TPortError(Text + " is opened for I2C only; it carries no SPI messages here");
    return *Spi;
}

void TOpenedPort::ReleaseImage()
{
    if (ImageFd >= 0)
        ::close(ImageFd);
    ImageFd = -1;
    if (ImageNameFd >= 0)
        ::close(ImageNameFd);
    ImageNameFd = -1;
}

bool IsSimulated(TPortKind Kind)
{
    return Kind == TPortKind::Sim || Kind == TPortKind::SimI2CDev || Kind == TPortKind::SimSmbus ||
           Kind == TPortKind::SimCh341 || Kind == TPortKind::SimSpiDev;
}

TBus PortBus(TPortKind Kind)
{
    return Kind == TPortKind::SpiDev || Kind == TPortKind::SimSpiDev ? TBus::Spi : TBus::I2C;
}

bool PortServes(TPortKind Kind, TBus Bus)
{
    // A CH341A has an I2C (24xx) socket and an SPI (25xx) socket, whose
    // pins take a 93xx on an adapter board, its select driven active high.
    if (Kind == TPortKind::Ch341 || Kind == TPortKind::SimCh341)
        return Bus == TBus::I2C || Bus == TBus::Spi || Bus == TBus::Microwire;
    if (Bus == TBus::Microwire)
        return Kind == TPortKind::SpiDev || Kind == TPortKind::SimSpiDev;
    return PortBus(Kind) == Bus;
}

bool IsMessageAdapter(TPortKind Kind)
{
    return Kind == TPortKind::I2CDev || Kind == TPortKind::Ch341 || Kind == TPortKind::SimI2CDev ||
           Kind == TPortKind::SimSmbus || Kind == TPortKind::SimCh341;
}

bool TakesSpeed(TPortKind Kind)
{
    return Kind == TPortKind::Ch341 || Kind == TPortKind::SimCh341 || Kind == TPortKind::SpiDev ||
           Kind == TPortKind::SimSpiDev;
}

std::string SimChipName(const TPortSpec &Spec)
{
    if (!Spec.SimChipName.empty())
        return Spec.SimChipName;
    return Spec.SimChip ? Spec.SimChip->Name : "";
}

void TOpenedPort::AttachImage(const TPortSpec &Options)
{
    if (Options.SimWp && SimulatedChip)
        SimulatedChip->WriteProtect = TSimEeprom::TWriteProtect::IgnoresData;
    if (Options.SimWp && SimulatedSpiChip)
        SimulatedSpiChip->WpLow = true;
    if (SimulatedSpiChip)
        SimulatedSpiChip->SetStatus(Options.SimStatus);
    if (!Options.SimImage.empty()) {
        LockImage(Options);
        LoadImage(SimChipName(Options));
        if (!Options.ReadOnly) {
            CheckCanSave(Options.SimImage);
            // A run killed while saving the image may have left a copy.
            RemoveLeftoverSaves(Options.SimImage);
        }
    }
    WriteCyclesAtOpen = SimWriteCycles();
}

void TOpenedPort::OpenSimulated(const TPortSpec &Spec)
{
    const TChipRow *Row = Spec.SimChip;
    if (Row && !PortServes(Spec.Kind, Row->Bus))
        throw TPortError(std::string("the simulated chip ") + SimChipName(Spec) + " is " + BusWithArticle(Row->Bus) +
                         " EEPROM; --port sim-spidev takes 25xx and 93xx chips, sim-ch341 24xx, 25xx and 93xx chips");
    if (Row && Row->Bus != TBus::I2C && !Spec.SpiWanted)
        throw TPortError(std::string("the simulated chip ") + SimChipName(Spec) + " is " +
                         BusWithArticle(Row->Bus) + " EEPROM, and this program drives I2C chips only");
    if (Row && Row->Bus != TBus::I2C && !Spec.Trace.empty())
        throw TPortError("--trace records I2C lines, and the simulated " + SimChipName(Spec) +
                         " sits in the CH341A's SPI socket");
    const std::string Chip = Row ? "simulated " + SimChipName(Spec) : "";
    if (Spec.Kind == TPortKind::Sim) {
        auto Sim = std::make_unique<TSimAdapter>();
        Sim->FollowWallClock(Spec.SimFollowsWallClock);
        SimAdapter = Sim.get();
        Backend = std::move(Sim);
        if (Row)
            SimulatedChip = &SimAdapter->InsertChip(*Row, Spec.SimSelect);
        Text = Row ? Chip : "simulated adapter, empty socket";
    } else if (Spec.Kind == TPortKind::SimI2CDev || Spec.Kind == TPortKind::SimSmbus) {
        const bool Smbus = Spec.Kind == TPortKind::SimSmbus;
        SimI2CDev = std::make_unique<TSimI2CDev>(Row, Spec.SimSelect, Smbus);
        SimulatedChip = SimI2CDev->Chip();
        BaseMaster = &SimI2CDev->Master();
        BusHz = SimI2CDev->System().BusHz;
        const std::string Adapter = Smbus ? "simulated SMBus-only i2c-dev adapter" : "simulated i2c-dev adapter";
        Text = Row ? Chip + " on a " + Adapter : Adapter + ", no chip";
    } else {
        SimCh341 = std::make_unique<TSimCh341>(Row, Spec.SimSelect, Spec.Speed);
        SimulatedChip = SimCh341->Chip();
        SimulatedSpiChip = SimCh341->SpiChip();
        SimulatedMicrowireChip = SimCh341->MicrowireChip();
        BaseMaster = &SimCh341->Master();
        if (Spec.SpiWanted)
            Spi = &SimCh341->SpiMaster();
        BusHz = Ch341BusHz(Spec.Speed);
        Text = Row ? Chip + " in a simulated CH341A" : "simulated CH341A, empty sockets";
    }
    if (SimulatedChip || SimulatedSpiChip || SimulatedMicrowireChip)
        AttachImage(Spec);
}

void TOpenedPort::OpenSpi(const TPortSpec &Spec)
{
    if (!Spec.Trace.empty())
        throw TPortError("--trace records I2C lines, and " +
                         (Spec.Kind == TPortKind::SpiDev ? Spec.Device : std::string("sim-spidev")) +
                         " is an SPI adapter");
    if (Spec.Kind == TPortKind::SimSpiDev) {
        const TChipRow *Row = Spec.SimChip;
        if (Row && !PortServes(Spec.Kind, Row->Bus))
            throw TPortError(std::string("the simulated chip ") + SimChipName(Spec) + " is " +
                             BusWithArticle(Row->Bus) + " EEPROM; a simulated spidev device takes a 25xx or 93xx chip");
        SimSpiDev = std::make_unique<TSimSpiDev>(Row);
        // The clock the adapter would have set: the simulated bus runs at it.
        if (Spec.SpiHz)
            SimSpiDev->System().SpeedHz = Spec.SpiHz;
        SimulatedSpiChip = SimSpiDev->Chip();
        SimulatedMicrowireChip = SimSpiDev->MicrowireChip();
        Spi = &SimSpiDev->Master();
        Text = Row ? "simulated " + SimChipName(Spec) + " on a simulated spidev device"
                   : "simulated spidev device, no chip";
        if (SimulatedSpiChip || SimulatedMicrowireChip)
            AttachImage(Spec);
        return;
    }
    OwnSpi = OpenSpiDevPort(Spec.Device, Spec.SpiHz);
    LockDevice(Spec.Device);
    Spi = OwnSpi.get();
    Text = OwnSpi->Name();
}

void TOpenedPort::LockDevice(const std::string &Path)
{
    // Each transfer is whole in the kernel, but a write and the polls that
    // wait for its write cycle are several: another program's transfers in
    // between would address the chip mid-cycle, or write it too.
    DeviceLockFd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (DeviceLockFd < 0)
        return;  // the adapter opened it; a lock that cannot be had is no reason to stop
    if (::flock(DeviceLockFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        throw TPortBusyError(Path);
}

void TOpenedPort::OpenMessageAdapter(const TPortSpec &Spec)
{
    if (Spec.Kind == TPortKind::Ch341) {
        // Its I2C and SPI masters share one claim of the programmer.
        Usb = std::make_unique<TUsbShare>(OpenLibUsb());
        auto Ch341 = std::make_unique<TCh341Master>(*Usb, Spec.Device, Spec.Speed);
        if (Spec.SpiWanted) {
            OwnSpi = std::make_unique<TCh341SpiMaster>(*Usb, Ch341->Bus(), Ch341->Address(), Ch341->Name());
            Spi = OwnSpi.get();
        }
        OwnMaster = std::move(Ch341);
        BusHz = Ch341BusHz(Spec.Speed);
    } else {
        OwnMaster = OpenI2CDevPort(Spec.Device);
        LockDevice(Spec.Device);
    }
    BaseMaster = OwnMaster.get();
    Text = OwnMaster->Name();
}

void TOpenedPort::OpenParallelPort(const TPortSpec &Spec)
{
    if (Spec.Kind == TPortKind::Direct) {
        Backend = std::make_unique<TDirectPortIO>(LptBase);
        Text = DirectPortName();
    } else if (Spec.Kind == TPortKind::Ppdev) {
        Backend = std::make_unique<TPpdevPortIO>(Spec.Device);
        Text = Spec.Device;
    } else if (Exists(DefaultPpdev)) {
        Backend = std::make_unique<TPpdevPortIO>(DefaultPpdev);
        Text = DefaultPpdev;
    } else {
        try {
            Backend = std::make_unique<TDirectPortIO>(LptBase);
        } catch (const TDirectPortError &E) {
            throw TPortError(std::string("no parallel port: ") + DefaultPpdev +
                             " does not exist, and direct access to I/O ports " + DirectPortRange() +
                             " is not possible (" + E.Why + "). To work without hardware, start with --port sim");
        }
        Text = DirectPortName();
    }
}

std::unique_ptr<TOpenedPort> OpenPort(const TPortSpec &Spec)
{
    const TPortSpec &Options = Spec;
    if (!Options.Trace.empty() && !Options.SimImage.empty() && SameFile(Options.Trace, Options.SimImage))
        throw TFileError(Options.Trace, "is the simulated chip's image too; the trace would overwrite it");

    std::unique_ptr<TOpenedPort> P(new TOpenedPort);
    P->Kind = Spec.Kind;
    if (PortBus(Spec.Kind) == TBus::Spi) {
        if (!Spec.SpiWanted)
            throw TPortError((Spec.Kind == TPortKind::SpiDev ? Spec.Device : std::string("sim-spidev")) +
                             " is an SPI adapter, for 25xx chips, and this program drives I2C adapters only");
        P->OpenSpi(Spec);
        return P;
    }
    if (IsSimulated(Spec.Kind))
        P->OpenSimulated(Spec);
    else if (IsMessageAdapter(Spec.Kind))
        P->OpenMessageAdapter(Spec);
    else
        P->OpenParallelPort(Spec);

    if (P->Backend) {
        // A parallel port: the program drives the lines, and sees them.
        P->Top = P->Backend.get();
        if (!Options.Trace.empty()) {
            if (P->SimAdapter) {
                P->Vcd = std::make_unique<TVcdWriter>(Options.Trace, "1us", P->SimAdapter->Scl(),
                                                      P->SimAdapter->Sda());
                P->SimAdapter->SetObserver(P->Vcd.get());
            } else {
                P->Vcd = std::make_unique<TVcdWriter>(Options.Trace, "1ns", true, true);
                P->Tracer = std::make_unique<TTracingPortIO>(*P->Backend, *P->Vcd);
                P->Top = P->Tracer.get();
            }
        }
        TBusClock &Clock = P->SimAdapter ? P->SimAdapter->Clock() : SystemClock();
        P->OwnMaster = std::make_unique<TBitBangI2C>(Clock, P->Text, LptBase, P->Top);
        P->I2C = P->OwnMaster.get();
        return P;
    }
    P->I2C = P->BaseMaster;
    P->ReadOnly = ReadOnlyBusReason(Spec, P->BaseMaster->Name());
    if (!Options.Trace.empty()) {
        P->Vcd = std::make_unique<TVcdWriter>(Options.Trace, TTracingI2C::Timescale, true, true);
        P->TransferTracer = std::make_unique<TTracingI2C>(*P->BaseMaster, *P->Vcd, P->BusHz);
        P->I2C = P->TransferTracer.get();
    }
    return P;
}

void TOpenedPort::Close()
{
    if (Closed)
        return;
    Closed = true;
    if (SimAdapter)
        SimAdapter->SetObserver(nullptr);
    // The chip's contents matter more than the trace: save them even when
    // the trace cannot be finished, and report the first failure.
    std::exception_ptr Failure;
    try {
        if (SimMemory() && !SimImage.empty() && SimWriteCycles() != WriteCyclesAtOpen)
            WriteFileReplacing(SimImage, *SimMemory());
    } catch (...) {
        Failure = std::current_exception();
    }
    ReleaseImage();
    try {
        if (Vcd)
            Vcd->Close();
    } catch (...) {
        if (!Failure)
            Failure = std::current_exception();
    }
    if (Failure)
        std::rethrow_exception(Failure);
}

TOpenedPort::~TOpenedPort()
{
    if (SimAdapter)
        SimAdapter->SetObserver(nullptr);
    ReleaseImage();
    if (DeviceLockFd >= 0)
        ::close(DeviceLockFd);
}

std::unique_ptr<TMemoryChip> OpenMemoryChip(TOpenedPort &Port, const TChipRow &Row, uint8_t Select,
                                            uint32_t PageBytes, TWordOrder Order)
{
    if (!Port.Serves(Row.Bus)) {
        if (Row.Bus == TBus::Microwire && Port.Bus() == TBus::Spi)
            throw std::invalid_argument(std::string("the ") + Row.Name + " is a Microwire EEPROM, whose chip select "
                                        "is active high, and " + Port.Description() + " cannot drive it so");
        throw std::invalid_argument(std::string("the ") + Row.Name + " is " + BusWithArticle(Row.Bus) + " EEPROM, and " +
                                    Port.Description() + " is " + BusWithArticle(Port.Bus()) + " adapter");
    }
    if (Row.Bus == TBus::Microwire)
        return std::make_unique<TMemoryChip93>(std::make_unique<TEeprom93>(Port.SpiMaster(), Row, Order));
    if (Row.Bus == TBus::Spi)
        return std::make_unique<TMemoryChip25>(std::make_unique<TEeprom25>(Port.SpiMaster(), Row, PageBytes));
    return std::make_unique<TMemoryChip24>(std::make_unique<TEeprom>(Port.Master(), Row, Select, PageBytes));
}

std::string ReadOnlyBusReason(const TPortSpec &Spec, const std::string &AdapterName)
{
    std::string Kernel;
    if (Spec.Kind == TPortKind::I2CDev)
        Kernel = I2CDevKernelName(Spec.Device);
    else if (Spec.Kind == TPortKind::SimI2CDev)
        Kernel = SimI2CDevKernelName;
    else if (Spec.Kind == TPortKind::SimSmbus)
        Kernel = SimSmbusKernelName;
    else
        return "";
    if (IsProgrammerBus(Kernel))
        return "";
    const std::string What = Kernel.empty()
                                 ? "the kernel does not say which adapter " + AdapterName + " is, so it may be"
                                 : AdapterName + " is \"" + Kernel + "\", by its name";
    return What + " a PC's SMBus or a graphics card's display bus, not a programmer: the memory modules' SPD "
                  "EEPROMs and the monitors' EDID live there, and one wrong write can leave a machine that does not "
                  "boot";
}
