// eepromctl: reads, writes, verifies, dumps and probes 24LC65 and 24LC04
// EEPROMs from the command line, through the same bus code as the window.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/fileio.h"
#include "bus/port_open.h"
#include "chipops.h"
#include "hexdump.h"
#include "files/image_file.h"

namespace {

enum TExit { ExitOk = 0, ExitMismatch = 1, ExitUsage = 2, ExitFileOrPort = 3, ExitChip = 4 };

struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct TChipError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char Help[] =
    "Usage: eepromctl --chip 24LC65|24LC04 [options] COMMAND [FILE]\n"
    "Reads, writes and verifies I2C serial EEPROMs on a parallel-port adapter.\n"
    "\n"
    "Commands:\n"
    "  read -o FILE         read the whole chip into FILE\n"
    "  write FILE           program FILE into the chip, then verify it\n"
    "      --page           page writes (8 bytes on the 24LC65, 16 on the 24LC04)\n"
    "                       instead of one byte-write transaction per byte\n"
    "      --changed-only   read the chip first and write only what differs\n"
    "      --no-verify      skip the verify read at the end\n"
    "  verify FILE          compare chip and FILE, list every mismatch\n"
    "      --max N          list at most N mismatches (all are counted)\n"
    "  dump                 show the chip in hex and ASCII\n"
    "  detect               probe the bus: does a chip answer, which block or chip\n"
    "                       select bits, are the lines stuck\n"
    "\n"
    "Options:\n"
    "  --chip NAME          24LC65 or 24LC04 (needed for read, write, verify, dump)\n"
    "  --format bin|ihex    file format (default: from the extension; .hex, .ihex\n"
    "                       and .ihx are Intel HEX, anything else raw binary)\n"
    "  -q, --quiet          no progress and no messages but errors\n"
    "  --help, --version\n"
    "%s"
    "\n"
    "With --port sim, --sim-chip defaults to the --chip given.\n"
    "Exit status: 0 success, 1 verify mismatch, 2 usage error, 3 file or port\n"
    "error, 4 the chip did not answer or stopped answering.\n";

struct TArgs {
    std::string Command;
    std::vector<std::string> Files;
    std::string Output;
    std::string Chip;
    std::string Format;
    bool Quiet = false;
    bool Page = false;
    bool ChangedOnly = false;
    bool NoVerify = false;
    long Max = -1;
    TPortOptions Port;
};

std::string Value(int Argc, char **Argv, int &I, const std::string &Name)
{
    const std::string Arg = Argv[I];
    if (Arg.size() > Name.size() && Arg.compare(0, Name.size() + 1, Name + "=") == 0)
        return Arg.substr(Name.size() + 1);
    if (I + 1 >= Argc)
        throw TUsageError(Name + " needs a value");
    return Argv[++I];
}

bool Is(const std::string &Arg, const std::string &Name)
{
    return Arg == Name || Arg.compare(0, Name.size() + 1, Name + "=") == 0;
}

TArgs Parse(int Argc, char **Argv)
{
    TArgs A;
    A.Port.SimChip.clear();
    for (int I = 1; I < Argc; ++I) {
        const std::string Arg = Argv[I];
        int Used;
        try {
            Used = TakePortOption(Argc, Argv, I, A.Port);
        } catch (const std::invalid_argument &E) {
            throw TUsageError(E.what());
        }
        if (Used) {
            I += Used - 1;
        } else if (Arg == "--help" || Arg == "-h") {
            A.Command = "help";
            return A;
        } else if (Arg == "--version") {
            A.Command = "version";
            return A;
        } else if (Is(Arg, "--chip")) {
            A.Chip = Value(Argc, Argv, I, "--chip");
        } else if (Is(Arg, "--format")) {
            A.Format = Value(Argc, Argv, I, "--format");
            if (A.Format != "bin" && A.Format != "ihex")
                throw TUsageError("--format must be bin or ihex, not '" + A.Format + "'");
        } else if (Arg == "-o" || Is(Arg, "--output")) {
            A.Output = Value(Argc, Argv, I, Arg == "-o" ? "-o" : "--output");
        } else if (Is(Arg, "--max")) {
            const std::string V = Value(Argc, Argv, I, "--max");
            char *End = nullptr;
            A.Max = std::strtol(V.c_str(), &End, 10);
            if (V.empty() || *End || A.Max < 0)
                throw TUsageError("--max needs a count, not '" + V + "'");
        } else if (Arg == "-q" || Arg == "--quiet") {
            A.Quiet = true;
        } else if (Arg == "--page") {
            A.Page = true;
        } else if (Arg == "--changed-only") {
            A.ChangedOnly = true;
        } else if (Arg == "--no-verify") {
            A.NoVerify = true;
        } else if (Arg.size() > 1 && Arg[0] == '-') {
            throw TUsageError("unknown option '" + Arg + "'");
        } else if (A.Command.empty()) {
            A.Command = Arg;
        } else {
            A.Files.push_back(Arg);
        }
    }
    return A;
}

// A progress bar on stderr, only when stderr is a terminal.
class TProgressBar {
public:
    TProgressBar(const char *Label, bool Quiet) : Label(Label), Enabled(!Quiet && ::isatty(2)) {}
    ~TProgressBar() { Finish(); }

    void operator()(size_t Done, size_t Total)
    {
        if (!Enabled || Total == 0)
            return;
        const int Percent = int(Done * 100 / Total);
        if (Percent == Last)
            return;
        Last = Percent;
        const int Filled = Percent * 40 / 100;
        std::fprintf(stderr, "\r%-7s [%.*s%*s] %3d%%", Label, Filled, "########################################",
                     40 - Filled, "", Percent);
        std::fflush(stderr);
        Shown = true;
    }
    void Finish()
    {
        if (Shown)
            std::fputc('\n', stderr);
        Shown = false;
    }

private:
    const char *Label;
    bool Enabled;
    bool Shown = false;
    int Last = -1;
};

class TTool {
public:
    explicit TTool(const TArgs &A) : A(A) {}

    int Run();

private:
    void Say(const char *Format, ...) __attribute__((format(printf, 2, 3)));
    TImageFormat FileFormat(const std::string &Path) const
    {
        if (A.Format == "bin")
            return TImageFormat::Binary;
        if (A.Format == "ihex")
            return TImageFormat::IntelHex;
        return FormatFromName(Path);
    }
    std::vector<uint8_t> LoadForChip(const std::string &Path);
    void ReadChip(std::vector<uint8_t> &Out, const char *Label);
    int CmdRead();
    int CmdWrite();
    int CmdVerify();
    int CmdDump();
    int CmdDetect();
    int ReportMismatches(const std::vector<uint8_t> &File, const std::vector<uint8_t> &Chip, const std::string &Name);

    const TArgs &A;
    const TChipInfo *Info = nullptr;
    std::unique_ptr<TChipOps> Ops;
};

void TTool::Say(const char *Format, ...)
{
    if (A.Quiet)
        return;
    va_list Args;
    va_start(Args, Format);
    std::vfprintf(stderr, Format, Args);
    va_end(Args);
}

std::vector<uint8_t> TTool::LoadForChip(const std::string &Path)
{
    TLoadedImage Image = LoadImageFile(Path, FileFormat(Path));
    if (Image.Unset)
        Say("eepromctl: %s: %zu bytes inside its range have no data record; they count as FF\n", Path.c_str(),
            Image.Unset);
    if (Image.Bytes.size() < Info->SizeBytes)
        Say("eepromctl: %s holds %zu bytes, the %s %u: only the first %zu bytes are used\n", Path.c_str(),
            Image.Bytes.size(), Info->Name, Info->SizeBytes, Image.Bytes.size());
    else if (Image.Bytes.size() > Info->SizeBytes)
        Say("eepromctl: %s holds %zu bytes, the %s only %u: the rest of the file is ignored\n", Path.c_str(),
            Image.Bytes.size(), Info->Name, Info->SizeBytes);
    if (Image.Bytes.size() > Info->SizeBytes)
        Image.Bytes.resize(Info->SizeBytes);
    return Image.Bytes;
}

void TTool::ReadChip(std::vector<uint8_t> &Out, const char *Label)
{
    TProgressBar Bar(Label, A.Quiet);
    if (!Ops->Read(Out, std::ref(Bar)))
        throw TChipError(std::string("no ") + Info->Name + " answers at control byte 0xA0");
}

int TTool::CmdRead()
{
    if (A.Output.empty())
        throw TUsageError("read needs -o FILE");
    if (!A.Files.empty())
        throw TUsageError("read takes no FILE argument; use -o FILE");
    std::vector<uint8_t> Bytes;
    ReadChip(Bytes, "read");
    SaveImageFile(A.Output, FileFormat(A.Output), Bytes);
    Say("read %zu bytes from the %s into %s\n", Bytes.size(), Info->Name, A.Output.c_str());
    return ExitOk;
}

int TTool::ReportMismatches(const std::vector<uint8_t> &File, const std::vector<uint8_t> &Chip,
                            const std::string &Name)
{
    const std::vector<TMismatch> Diff = Compare(File, Chip);
    const size_t Checked = std::min(File.size(), Chip.size());
    size_t Listed = 0;
    for (const TMismatch &M : Diff) {
        if (A.Max >= 0 && Listed >= size_t(A.Max))
            break;
        std::printf("0x%04X: file %02X, chip %02X\n", M.Address, M.FileValue, M.ChipValue);
        ++Listed;
    }
    if (Diff.empty()) {
        if (!A.Quiet)
            std::printf("verify ok: %zu bytes of %s match the chip\n", Checked, Name.c_str());
        return ExitOk;
    }
    std::printf("%zu mismatch%s in %zu bytes\n", Diff.size(), Diff.size() == 1 ? "" : "es", Checked);
    return ExitMismatch;
}

int TTool::CmdWrite()
{
    if (A.Files.size() != 1)
        throw TUsageError("write needs exactly one FILE");
    const std::string &Path = A.Files[0];
    const std::vector<uint8_t> Image = LoadForChip(Path);

    std::vector<uint8_t> Before;
    if (A.ChangedOnly)
        ReadChip(Before, "read");
    else if (!Ops->WaitReady())
        throw TChipError(std::string("no ") + Info->Name + " answers at control byte 0xA0");

    TChipResult R;
    {
        TProgressBar Bar("write", A.Quiet);
        R = Ops->Write(Image, A.Page, A.ChangedOnly ? &Before : nullptr, std::ref(Bar));
    }
    if (!R.Ok) {
        char Text[96];
        std::snprintf(Text, sizeof Text, "the chip stopped answering at address 0x%04X", R.FailedAddress);
        throw TChipError(Text);
    }
    Say("wrote %s: %llu %s transaction%s\n", Path.c_str(), (unsigned long long)R.WriteTransactions,
        A.Page ? "page-write" : "byte-write", R.WriteTransactions == 1 ? "" : "s");
    if (A.NoVerify)
        return ExitOk;
    std::vector<uint8_t> Chip;
    ReadChip(Chip, "verify");
    return ReportMismatches(Image, Chip, Path);
}

int TTool::CmdVerify()
{
    if (A.Files.size() != 1)
        throw TUsageError("verify needs exactly one FILE");
    const std::vector<uint8_t> Image = LoadForChip(A.Files[0]);
    std::vector<uint8_t> Chip;
    ReadChip(Chip, "verify");
    return ReportMismatches(Image, Chip, A.Files[0]);
}

int TTool::CmdDump()
{
    if (!A.Files.empty())
        throw TUsageError("dump takes no FILE");
    std::vector<uint8_t> Bytes;
    ReadChip(Bytes, "read");
    std::fputs(HexDump(Bytes).c_str(), stdout);
    return ExitOk;
}

int TTool::CmdDetect()
{
    const TBusProbe Probe = ProbeBus();
    std::printf("SDA with the bus idle: %s\n",
                Probe.SdaIdleHigh ? "high" : "LOW (stuck low? a short or a device holding it)");
    std::printf("SCL: not readable through this adapter\n");
    if (Probe.PhantomAck)
        std::printf("control byte 0x50 (no such device): acknowledged - SDA looks stuck low\n");
    const bool Blocks = Info && Info->AddressBytes == 1;
    for (uint8_t Control = 0xA0; Control <= 0xAE; Control += 2) {
        const char *Answer = Probe.Acked(Control) ? "acknowledged" : "no answer";
        const unsigned Bits = (Control >> 1) & 7;
        if (Blocks)
            std::printf("control byte 0x%02X (block %u): %s\n", Control, Bits & 1, Answer);
        else
            std::printf("control byte 0x%02X (chip select %u%u%u): %s\n", Control, (Bits >> 2) & 1, (Bits >> 1) & 1,
                        Bits & 1, Answer);
    }
    if (Probe.LinesLookStuck()) {
        std::printf("result: the bus lines look stuck; the answers above mean nothing\n");
        return ExitChip;
    }
    const bool Answers = Probe.Acked(0xA0);
    std::printf("result: %s\n", Answers ? "a chip answers at 0xA0" : "no chip answers at 0xA0");
    return Answers ? ExitOk : ExitChip;
}

int TTool::Run()
{
    if (A.Command.empty())
        throw TUsageError("no command given");
    const bool NeedsChip = A.Command != "detect";
    if (A.Command != "read" && A.Command != "write" && A.Command != "verify" && A.Command != "dump" &&
        A.Command != "detect")
        throw TUsageError("unknown command '" + A.Command + "'");
    if (!A.Chip.empty()) {
        Info = FindChipInfo(A.Chip);
        if (!Info)
            throw TUsageError("--chip must be 24LC65 or 24LC04, not '" + A.Chip + "'");
    } else if (NeedsChip) {
        throw TUsageError(A.Command + " needs --chip 24LC65 or --chip 24LC04");
    }
    if ((A.Page || A.ChangedOnly || A.NoVerify) && A.Command != "write")
        throw TUsageError("--page, --changed-only and --no-verify go with write");

    TPortOptions PortOptions = A.Port;
    if (PortOptions.SimChip.empty())
        PortOptions.SimChip = Info ? Info->Name : "24LC65";
    std::unique_ptr<TOpenedPort> Port = OpenPort(PortOptions);
    TScopedPortIO Scope(&Port->IO());
    if (Info)
        Ops = std::make_unique<TChipOps>(*Info);

    int Result;
    try {
        if (A.Command == "read")
            Result = CmdRead();
        else if (A.Command == "write")
            Result = CmdWrite();
        else if (A.Command == "verify")
            Result = CmdVerify();
        else if (A.Command == "dump")
            Result = CmdDump();
        else
            Result = CmdDetect();
    } catch (...) {
        // The simulated chip keeps what was written before the failure.
        try {
            Port->Close();
        } catch (...) {
        }
        throw;
    }
    Port->Close();
    return Result;
}

} // namespace

int main(int Argc, char **Argv)
{
    try {
        TArgs A = Parse(Argc, Argv);
        if (A.Command == "help") {
            std::printf(Help, PortOptionsHelp());
            return ExitOk;
        }
        if (A.Command == "version") {
            std::printf("eepromctl %s\n", EEPROMCTL_VERSION);
            return ExitOk;
        }
        TTool Tool(A);
        return Tool.Run();
    } catch (const TUsageError &E) {
        std::fprintf(stderr, "eepromctl: %s (try --help)\n", E.what());
        return ExitUsage;
    } catch (const TChipError &E) {
        std::fprintf(stderr, "eepromctl: %s\n", E.what());
        return ExitChip;
    } catch (const std::exception &E) {
        // Files and ports: the message names them and says why.
        std::fprintf(stderr, "eepromctl: %s\n", E.what());
        return ExitFileOrPort;
    }
}
