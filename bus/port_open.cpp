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

const char *PortOptionsHelp()
{
    return "  --port sim|direct|/dev/parportN\n"
           "                       the adapter: the simulated one, IN/OUT at 0x378, or\n"
           "                       Linux ppdev (default: /dev/parport0 if present, else\n"
           "                       direct I/O)\n"
           "  --sim-chip CHIP|none the chip in the simulated socket (default 24LC65): any\n"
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
    TSimEeprom &Chip = *SimAdapter->Chip();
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

std::unique_ptr<TOpenedPort> OpenPort(const TPortOptions &Options)
{
    if (!Options.Trace.empty() && !Options.SimImage.empty() && SameFile(Options.Trace, Options.SimImage))
        throw TFileError(Options.Trace, "is the simulated chip's image too; the trace would overwrite it");

    std::unique_ptr<TOpenedPort> P(new TOpenedPort);
    if (Options.Port == "sim") {
        auto Sim = std::make_unique<TSimAdapter>();
        Sim->FollowWallClock(true);
        P->SimAdapter = Sim.get();
        P->Backend = std::move(Sim);
        if (Options.SimChip != "none") {
            const TChipRow *Row = FindChip(Options.SimChip);
            if (!Row)
                throw TPortError("no simulated chip called '" + Options.SimChip + "'");
            TSimEeprom &Chip = P->SimAdapter->InsertChip(*Row, Options.SimSelect);
            if (Options.SimWp)
                Chip.WriteProtect = TSimEeprom::TWriteProtect::IgnoresData;
            if (!Options.SimImage.empty()) {
                P->LockImage(Options);
                P->LoadImage(Options.SimChip);
                if (!Options.ReadOnly)
                    CheckCanSave(Options.SimImage);
            }
            P->WriteCyclesAtOpen = Chip.WriteCycles;
            P->Text = "simulated " + Options.SimChip;
        } else {
            P->Text = "simulated adapter, empty socket";
        }
    } else if (Options.Port == "direct") {
        P->Backend = std::make_unique<TDirectPortIO>(LptBase);
        P->Text = "direct I/O at 0x378";
    } else if (!Options.Port.empty()) {
        P->Backend = std::make_unique<TPpdevPortIO>(Options.Port);
        P->Text = Options.Port;
    } else if (Exists(DefaultPpdev)) {
        P->Backend = std::make_unique<TPpdevPortIO>(DefaultPpdev);
        P->Text = DefaultPpdev;
    } else {
        try {
            P->Backend = std::make_unique<TDirectPortIO>(LptBase);
        } catch (const TDirectPortError &E) {
            throw TPortError(std::string("no parallel port: ") + DefaultPpdev +
                             " does not exist, and direct access to I/O ports 0x378-0x37A is not "
                             "possible (" + E.Why + "). To work without hardware, start with --port sim");
        }
        P->Text = "direct I/O at 0x378";
    }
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
    P->I2C = std::make_unique<TBitBangI2C>(Clock, P->Text, LptBase, P->Top);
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
    TSimEeprom *Chip = SimAdapter ? SimAdapter->Chip() : nullptr;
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
}
