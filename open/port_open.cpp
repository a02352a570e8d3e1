#include "open/port_open.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/fileio.h"
#include "i2c/bitbang.h"
#include "i2c/ch341.h"
#include "i2c/i2cdev.h"
#include "port/direct.h"
#include "port/errors.h"
#include "port/ppdev.h"
#include "spi/spidev.h"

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

void TOpenedPort::LockImage(const TPortSpec &Options)
{
    SimImage = Options.SimImage;
    ImageTarget = SaveTarget(SimImage);
    const std::string Busy = "the simulated chip's image " + SimImage;
    // Every refusal closes the descriptor first and removes nothing: only a
    // place-holder this run made itself, and holds locked, is ever removed.
    auto Refuse = [&](const auto &Error) {
        if (ImageFd >= 0)
            ::close(ImageFd);
        ImageFd = -1;
        throw Error;
    };
    for (int Try = 0; Try < ImageLockTries; ++Try) {
        bool Created = false;
        struct stat Found;
        // A device or a pipe is not opened at all: opening some has effects.
        if (::lstat(ImageTarget.c_str(), &Found) == 0 && !S_ISREG(Found.st_mode))
            Refuse(TFileError(SimImage, "not a regular file, so not a chip image"));
        ImageFd = ::open(ImageTarget.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (ImageFd < 0 && errno == ENOENT) {
            // A missing image is created on save. Until then an empty file
            // holds its place and the lock, so that a second program starting
            // on the same name sees it; it goes again if nothing is saved.
            CheckCanSave(SimImage);
            ImageFd = ::open(ImageTarget.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (ImageFd < 0 && errno == EEXIST)
                continue;
            Created = ImageFd >= 0;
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
        if (::stat(ImageTarget.c_str(), &Now) == 0 && Now.st_dev == Locked.st_dev && Now.st_ino == Locked.st_ino) {
            OwnPlaceholder = Created;
            return;
        }
        ::close(ImageFd);
        ImageFd = -1;
    }
    throw TPortBusyError(Busy);
}

void TOpenedPort::LoadImage(const std::string &ChipName)
{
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
    return SimulatedSpiChip ? &SimulatedSpiChip->Memory : nullptr;
}

uint64_t TOpenedPort::SimWriteCycles()
{
    if (SimulatedChip)
        return SimulatedChip->WriteCycles;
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
        throw TPortError(Text + " is an I2C adapter; it carries no SPI messages");
    return *Spi;
}

void TOpenedPort::ReleaseImage()
{
    if (ImageFd < 0)
        return;
    // The place-holder of a missing image that this run created and still
    // holds locked, never saved over: remove it while the lock keeps
    // everybody else out. Any other file is the user's and stays.
    struct stat Locked, Now;
    if (OwnPlaceholder && ::fstat(ImageFd, &Locked) == 0 && Locked.st_size == 0 &&
        ::stat(ImageTarget.c_str(), &Now) == 0 && Now.st_dev == Locked.st_dev && Now.st_ino == Locked.st_ino)
        ::unlink(ImageTarget.c_str());
    OwnPlaceholder = false;
    ::close(ImageFd);
    ImageFd = -1;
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

bool IsMessageAdapter(TPortKind Kind)
{
    return Kind == TPortKind::I2CDev || Kind == TPortKind::Ch341 || Kind == TPortKind::SimI2CDev ||
           Kind == TPortKind::SimSmbus || Kind == TPortKind::SimCh341;
}

bool TakesSpeed(TPortKind Kind)
{
    return Kind == TPortKind::Ch341 || Kind == TPortKind::SimCh341;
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
    if (!Options.SimImage.empty()) {
        LockImage(Options);
        LoadImage(SimChipName(Options));
        if (!Options.ReadOnly)
            CheckCanSave(Options.SimImage);
    }
    WriteCyclesAtOpen = SimWriteCycles();
}

void TOpenedPort::OpenSimulated(const TPortSpec &Spec)
{
    const TChipRow *Row = Spec.SimChip;
    if (Row && Row->Bus != TBus::I2C)
        throw TPortError(std::string("the simulated chip ") + SimChipName(Spec) + " is an " + BusName(Row->Bus) +
                         " EEPROM; --port sim-spidev simulates an SPI adapter");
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
        BaseMaster = &SimCh341->Master();
        BusHz = Ch341BusHz(Spec.Speed);
        Text = Row ? Chip + " in a simulated CH341A" : "simulated CH341A, empty socket";
    }
    if (SimulatedChip)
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
        if (Row && Row->Bus != TBus::Spi)
            throw TPortError(std::string("the simulated chip ") + SimChipName(Spec) + " is an " +
                             BusName(Row->Bus) + " EEPROM; a simulated spidev device takes a 25xx chip");
        SimSpiDev = std::make_unique<TSimSpiDev>(Row);
        SimulatedSpiChip = SimSpiDev->Chip();
        Spi = &SimSpiDev->Master();
        Text = Row ? "simulated " + SimChipName(Spec) + " on a simulated spidev device"
                   : "simulated spidev device, no chip";
        if (SimulatedSpiChip)
            AttachImage(Spec);
        return;
    }
    OwnSpi = OpenSpiDevPort(Spec.Device);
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
        OwnMaster = OpenCh341Port(Spec.Device, Spec.Speed);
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
        if (SimMemory() && ImageFd >= 0 && SimWriteCycles() != WriteCyclesAtOpen)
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
                                            uint32_t PageBytes)
{
    if (Row.Bus != Port.Bus())
        throw std::invalid_argument(std::string("the ") + Row.Name + " is an " + BusName(Row.Bus) + " EEPROM, and " +
                                    Port.Description() + " is an " + BusName(Port.Bus()) + " adapter");
    if (Row.Bus == TBus::Spi)
        return std::make_unique<TMemoryChip25>(std::make_unique<TEeprom25>(Port.SpiMaster(), Row, PageBytes));
    return std::make_unique<TMemoryChip24>(std::make_unique<TEeprom>(Port.Master(), Row, Select, PageBytes));
}
