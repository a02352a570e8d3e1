#include "port_open.h"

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
#include "port_direct.h"
#include "port_error.h"
#include "port_ppdev.h"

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

void SetPortOption(TPortOptions &Options, const std::string &Name, const std::string &Value)
{
    if (Value.empty())
        throw std::invalid_argument("--" + Name + " needs a value");
    if (Name == "port") {
        if (IsCh341Port(Value) && !Ch341PortProblem(Value).empty())
            throw std::invalid_argument(Ch341PortProblem(Value));
        Options.Port = Value;
    } else if (Name == "sim-chip") {
        if (Value != "none" && !FindChip(Value))
            throw std::invalid_argument("--sim-chip must name a 24xx chip (" + ChipNames() + ") or none, not '" +
                                        Value + "'");
        Options.SimChip = Value;
    } else if (Name == "sim-image") {
        Options.SimImage = Value;
    } else if (Name == "trace") {
        Options.Trace = Value;
    } else {
        throw std::invalid_argument("unknown option '--" + Name + "'");
    }
}

int TakePortOption(int Argc, char **Argv, int I, TPortOptions &Options)
{
    for (const char *Name : {"port", "sim-chip", "sim-image", "trace"}) {
        const std::string Option = std::string("--") + Name;
        const char *Arg = Argv[I];
        if (std::strncmp(Arg, Option.c_str(), Option.size()) != 0)
            continue;
        if (Arg[Option.size()] == '=') {
            SetPortOption(Options, Name, Arg + Option.size() + 1);
            return 1;
        }
        if (Arg[Option.size()] == '\0') {
            if (I + 1 >= Argc)
                throw std::invalid_argument(Option + " needs a value");
            SetPortOption(Options, Name, Argv[I + 1]);
            return 2;
        }
    }
    if (std::strcmp(Argv[I], "--sim-wp") == 0) {
        Options.SimWp = true;
        return 1;
    }
    return 0;
}

std::string PortOptionsHelp(bool I2CAdapters)
{
    std::string Help;
    if (I2CAdapters)
        Help = "  --port PORT          the adapter (default: /dev/parport0 if present, else\n"
               "                       direct I/O):\n"
               "                         /dev/parportN  a parallel-port adapter, Linux ppdev\n"
               "                         direct         a parallel-port adapter, IN/OUT at 0x378\n"
               "                         /dev/i2c-N     a Linux I2C adapter (i2c-dev)\n"
               "                         ch341          the first CH341A USB programmer found\n"
               "                         ch341:BUS:DEV  the CH341A at that USB bus and device\n"
               "                         sim, sim-i2cdev, sim-smbus, sim-ch341\n"
               "                                        a simulated parallel port, i2c-dev\n"
               "                                        adapter (sim-smbus: one that offers SMBus\n"
               "                                        commands only) or CH341A, with a simulated chip\n"
               "  --speed 20k|100k|400k|750k\n"
               "                       the CH341A's bus speed (default 100k)\n";
    else
        Help = "  --port sim|direct|/dev/parportN\n"
               "                       the adapter: the simulated one, IN/OUT at 0x378, or\n"
               "                       Linux ppdev (default: /dev/parport0 if present, else\n"
               "                       direct I/O)\n";
    return Help +
           "  --sim-chip CHIP|none\n"
           "                       the chip in the simulated socket (default 24LC65): any\n"
           "                       24xx name, as 24LC04, AT24C256, M24M02\n"
           "  --sim-wp             hold the simulated chip's write-protect (WP) pin high\n"
           "  --sim-image FILE     the simulated chip's contents, exactly the chip's size:\n"
           "                       read at start (missing: an erased chip), written back\n"
           "                       at the end when the chip was written\n"
           "  --trace FILE.vcd     record SCL and SDA as a VCD file\n";
}

void TOpenedPort::LockImage(const TPortOptions &Options)
{
    SimImage = Options.SimImage;
    ImageTarget = SaveTarget(SimImage);
    const std::string Busy = "the simulated chip's image " + SimImage;
    for (int Try = 0; Try < ImageLockTries; ++Try) {
        ImageFd = ::open(ImageTarget.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (ImageFd < 0 && errno == ENOENT) {
            // A missing image is created on save. Until then an empty file
            // holds its place and the lock, so that a second program starting
            // on the same name sees it; it goes again if nothing is saved.
            CheckCanSave(SimImage);
            ImageFd = ::open(ImageTarget.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (ImageFd < 0 && errno == EEXIST)
                continue;
        }
        if (ImageFd < 0)
            throw TFileError(SimImage, std::strerror(errno));
        struct stat Locked, Now;
        if (::fstat(ImageFd, &Locked) != 0)
            throw TFileError(SimImage, std::strerror(errno));
        if (!S_ISREG(Locked.st_mode))
            throw TFileError(SimImage, "not a regular file, so not a chip image");
        if (::flock(ImageFd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                throw TPortBusyError(Busy);
            throw TFileError(SimImage, std::strerror(errno));
        }
        // Still the file under that name, not one a save has since replaced
        // or removed?
        if (::stat(ImageTarget.c_str(), &Now) == 0 && Now.st_dev == Locked.st_dev && Now.st_ino == Locked.st_ino)
            return;
        ::close(ImageFd);
        ImageFd = -1;
    }
    throw TPortBusyError(Busy);
}

void TOpenedPort::LoadImage(const std::string &ChipName)
{
    TSimEeprom &Chip = *SimulatedChip;
    const size_t ChipBytes = Chip.Memory.size();
    const std::vector<uint8_t> Bytes = ReadOpenFile(ImageFd, SimImage, ChipBytes + 1);
    if (Bytes.empty())
        return;  // erased, as a new chip
    if (Bytes.size() != ChipBytes) {
        struct stat St;
        const std::string Size = ::fstat(ImageFd, &St) == 0 ? std::to_string(St.st_size) : "more";
        throw TFileError(SimImage, Size + " bytes, but the simulated " + ChipName + " holds " +
                                       std::to_string(ChipBytes) + "; its image must be exactly that size");
    }
    Chip.Memory = Bytes;
}

void TOpenedPort::ReleaseImage()
{
    if (ImageFd < 0)
        return;
    // An empty file that was never saved over is the place-holder of a
    // missing image (or one left by a run that was killed): remove it while
    // the lock still keeps everybody else out.
    struct stat Locked, Now;
    if (::fstat(ImageFd, &Locked) == 0 && Locked.st_size == 0 && ::stat(ImageTarget.c_str(), &Now) == 0 &&
        Now.st_dev == Locked.st_dev && Now.st_ino == Locked.st_ino)
        ::unlink(ImageTarget.c_str());
    ::close(ImageFd);
    ImageFd = -1;
}

bool IsI2CAdapterPort(const std::string &Port)
{
    return Port == "sim-i2cdev" || Port == "sim-smbus" || Port == "sim-ch341" || IsCh341Port(Port) ||
           IsI2CDevPort(Port);
}

bool PortTakesSpeed(const std::string &Port)
{
    return IsCh341Port(Port) || Port == "sim-ch341";
}

bool IsSimulatedPort(const std::string &Port)
{
    return Port == "sim" || Port == "sim-i2cdev" || Port == "sim-smbus" || Port == "sim-ch341";
}

void TOpenedPort::AttachImage(const TPortOptions &Options)
{
    if (Options.SimWp)
        SimulatedChip->WriteProtect = TSimEeprom::TWriteProtect::IgnoresData;
    if (!Options.SimImage.empty()) {
        LockImage(Options);
        LoadImage(Options.SimChip);
        if (!Options.ReadOnly)
            CheckCanSave(Options.SimImage);
    }
    WriteCyclesAtOpen = SimulatedChip->WriteCycles;
}

void TOpenedPort::OpenSimulated(const TPortOptions &Options)
{
    const TChipRow *Row = nullptr;
    if (Options.SimChip != "none") {
        Row = FindChip(Options.SimChip);
        if (!Row)
            throw TPortError("no simulated chip called '" + Options.SimChip + "'");
    }
    const std::string Chip = Row ? "simulated " + Options.SimChip : "";
    if (Options.Port == "sim") {
        auto Sim = std::make_unique<TSimAdapter>();
        Sim->FollowWallClock(true);
        SimAdapter = Sim.get();
        Backend = std::move(Sim);
        if (Row)
            SimulatedChip = &SimAdapter->InsertChip(*Row, Options.SimSelect);
        Text = Row ? Chip : "simulated adapter, empty socket";
    } else if (Options.Port == "sim-i2cdev" || Options.Port == "sim-smbus") {
        const bool Smbus = Options.Port == "sim-smbus";
        SimI2CDev = std::make_unique<TSimI2CDev>(Row, Options.SimSelect, Smbus);
        SimulatedChip = SimI2CDev->Chip();
        BaseMaster = &SimI2CDev->Master();
        BusHz = SimI2CDev->System().BusHz;
        const std::string Adapter = Smbus ? "simulated SMBus-only i2c-dev adapter" : "simulated i2c-dev adapter";
        Text = Row ? Chip + " on a " + Adapter : Adapter + ", no chip";
    } else {
        const TCh341Speed Speed = Options.Speed.empty() ? DefaultCh341Speed : ParseCh341Speed(Options.Speed);
        SimCh341 = std::make_unique<TSimCh341>(Row, Options.SimSelect, Speed);
        SimulatedChip = SimCh341->Chip();
        BaseMaster = &SimCh341->Master();
        BusHz = Ch341BusHz(Speed);
        Text = Row ? Chip + " in a simulated CH341A" : "simulated CH341A, empty socket";
    }
    if (SimulatedChip)
        AttachImage(Options);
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

void TOpenedPort::OpenMessageAdapter(const TPortOptions &Options)
{
    if (IsCh341Port(Options.Port)) {
        const TCh341Speed Speed = Options.Speed.empty() ? DefaultCh341Speed : ParseCh341Speed(Options.Speed);
        OwnMaster = OpenCh341Port(Options.Port, Speed);
        BusHz = Ch341BusHz(Speed);
    } else {
        OwnMaster = OpenI2CDevPort(Options.Port);
        LockDevice(Options.Port);
    }
    BaseMaster = OwnMaster.get();
    Text = OwnMaster->Name();
}

void TOpenedPort::OpenParallelPort(const TPortOptions &Options)
{
    if (Options.Port == "direct") {
        Backend = std::make_unique<TDirectPortIO>(LptBase);
        Text = "direct I/O at 0x378";
    } else if (!Options.Port.empty()) {
        Backend = std::make_unique<TPpdevPortIO>(Options.Port);
        Text = Options.Port;
    } else if (Exists(DefaultPpdev)) {
        Backend = std::make_unique<TPpdevPortIO>(DefaultPpdev);
        Text = DefaultPpdev;
    } else {
        try {
            Backend = std::make_unique<TDirectPortIO>(LptBase);
        } catch (const TDirectPortError &E) {
            throw TPortError(std::string("no parallel port: ") + DefaultPpdev +
                             " does not exist, and direct access to I/O ports 0x378-0x37A is not "
                             "possible (" + E.Why + "). To work without hardware, start with --port sim");
        }
        Text = "direct I/O at 0x378";
    }
}

std::unique_ptr<TOpenedPort> OpenPort(const TPortOptions &Options)
{
    if (!Options.Trace.empty() && !Options.SimImage.empty() && SameFile(Options.Trace, Options.SimImage))
        throw TFileError(Options.Trace, "is the simulated chip's image too; the trace would overwrite it");

    std::unique_ptr<TOpenedPort> P(new TOpenedPort);
    if (IsSimulatedPort(Options.Port))
        P->OpenSimulated(Options);
    else if (IsCh341Port(Options.Port) || IsI2CDevPort(Options.Port))
        P->OpenMessageAdapter(Options);
    else
        P->OpenParallelPort(Options);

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
    TSimEeprom *Chip = SimulatedChip;
    try {
        if (Chip && ImageFd >= 0 && Chip->WriteCycles != WriteCyclesAtOpen)
            WriteFileReplacing(SimImage, Chip->Memory);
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
