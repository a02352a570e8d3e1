#include "port_open.h"

#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

#include "files/fileio.h"
#include "port_direct.h"
#include "port_error.h"
#include "port_ppdev.h"

namespace {

const char DefaultPpdev[] = "/dev/parport0";

bool TakeValue(int Argc, char **Argv, int I, const char *Name, std::string &Value, int &Used)
{
    const char *Arg = Argv[I];
    size_t Len = std::strlen(Name);
    if (std::strncmp(Arg, Name, Len) != 0)
        return false;
    if (Arg[Len] == '=') {
        Value = Arg + Len + 1;
        Used = 1;
    } else if (Arg[Len] == '\0') {
        if (I + 1 >= Argc)
            throw std::invalid_argument(std::string(Name) + " needs a value");
        Value = Argv[I + 1];
        Used = 2;
    } else {
        return false;
    }
    if (Value.empty())
        throw std::invalid_argument(std::string(Name) + " needs a value");
    return true;
}

bool Exists(const std::string &Path)
{
    struct stat St;
    return ::stat(Path.c_str(), &St) == 0;
}

} // namespace

int TakePortOption(int Argc, char **Argv, int I, TPortOptions &Options)
{
    int Used = 0;
    if (TakeValue(Argc, Argv, I, "--port", Options.Port, Used))
        return Used;
    if (TakeValue(Argc, Argv, I, "--sim-chip", Options.SimChip, Used)) {
        if (Options.SimChip != "none" && !FindChip(Options.SimChip))
            throw std::invalid_argument("--sim-chip must name a 24xx chip (" + ChipNames() + ") or none, not '" +
                                        Options.SimChip + "'");
        return Used;
    }
    if (std::strcmp(Argv[I], "--sim-wp") == 0) {
        Options.SimWp = true;
        return 1;
    }
    if (TakeValue(Argc, Argv, I, "--sim-image", Options.SimImage, Used))
        return Used;
    if (TakeValue(Argc, Argv, I, "--trace", Options.Trace, Used))
        return Used;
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
           "  --sim-image FILE     the simulated chip's contents: read at start when the\n"
           "                       file exists, written back at the end\n"
           "  --trace FILE.vcd     record SCL and SDA as a VCD file\n";
}

std::unique_ptr<TOpenedPort> OpenPort(const TPortOptions &Options)
{
    std::unique_ptr<TOpenedPort> P(new TOpenedPort);
    if (Options.Port == "sim") {
        auto Sim = std::make_unique<TSimAdapter>();
        Sim->FollowWallClock(true);
        if (Options.SimChip != "none") {
            const TChipRow *Row = FindChip(Options.SimChip);
            if (!Row)
                throw TPortError("no simulated chip called '" + Options.SimChip + "'");
            TSimEeprom &Chip = Sim->InsertChip(*Row);
            if (Options.SimWp)
                Chip.WriteProtect = TSimEeprom::TWriteProtect::IgnoresData;
            if (!Options.SimImage.empty() && Exists(Options.SimImage))
                Chip.LoadImage(Options.SimImage);
            P->Text = "simulated " + Options.SimChip;
        } else {
            P->Text = "simulated adapter, empty socket";
        }
        P->SimImage = Options.SimImage;
        P->SimAdapter = Sim.get();
        P->Backend = std::move(Sim);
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
    return P;
}

void TOpenedPort::Close()
{
    if (Closed)
        return;
    Closed = true;
    if (SimAdapter)
        SimAdapter->SetObserver(nullptr);
    if (Vcd)
        Vcd->Close();
    if (SimAdapter && SimAdapter->Chip() && !SimImage.empty())
        SimAdapter->Chip()->SaveImage(SimImage);
}

TOpenedPort::~TOpenedPort()
{
    if (SimAdapter)
        SimAdapter->SetObserver(nullptr);
}
