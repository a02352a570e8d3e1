// eepromctl: reads, writes, verifies, dumps and probes 24LC65 and 24LC04
// EEPROMs from the command line, through the same bus code as the window.
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <getopt.h>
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
    "Usage: eepromctl --chip 24LC65|24LC04 [options] COMMAND [command options] [FILE]\n"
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
    "  --format bin|ihex    file format of read, write and verify (default: from the\n"
    "                       extension; .hex, .ihex and .ihx are Intel HEX, anything\n"
    "                       else raw binary)\n"
    "  -q, --quiet          no progress and no messages but errors\n"
    "  -h, --help, --version\n"
    "%s"
    "\n"
    "A binary FILE gives the chip's first bytes, as many as it holds; an Intel HEX\n"
    "FILE gives exactly the addresses of its data records. write and verify touch\n"
    "those addresses and no others. With --port sim, --sim-chip defaults to the\n"
    "--chip given. An option that the command does not take is an error.\n"
    "Exit status: 0 success, 1 verify mismatch, 2 usage error, 3 file or port\n"
    "error, 4 the chip did not answer or stopped answering.\n";

// The commands, as bits, so that each option can say which of them take it.
enum TCommandBit : unsigned { Read = 1, Write = 2, Verify = 4, Dump = 8, Detect = 16, AnyCommand = 31 };

struct TCommandSpec {
    const char *Name;
    TCommandBit Bit;
    bool NeedsChip;
    size_t Files;  // FILE operands
};

const TCommandSpec Commands[] = {
    {"read", Read, true, 0},
    {"write", Write, true, 1},
    {"verify", Verify, true, 1},
    {"dump", Dump, true, 0},
    {"detect", Detect, false, 0},
};

enum TOptionId {
    OptChip = 256, OptFormat, OptOutput, OptQuiet, OptPage, OptChangedOnly, OptNoVerify, OptMax,
    OptPort, OptSimChip, OptSimImage, OptTrace, OptHelp, OptVersion,
};

struct TOptionSpec {
    const char *Name;
    int HasArg;
    TOptionId Id;
    char Short;         // 0: long form only
    unsigned Commands;  // the commands that take it
};

// One row per option: adding one, or letting another command take it, is
// one line here.
const TOptionSpec OptionTable[] = {
    {"chip", required_argument, OptChip, 0, AnyCommand},
    {"format", required_argument, OptFormat, 0, Read | Write | Verify},
    {"output", required_argument, OptOutput, 'o', Read},
    {"quiet", no_argument, OptQuiet, 'q', AnyCommand},
    {"page", no_argument, OptPage, 0, Write},
    {"changed-only", no_argument, OptChangedOnly, 0, Write},
    {"no-verify", no_argument, OptNoVerify, 0, Write},
    {"max", required_argument, OptMax, 0, Verify},
    {"port", required_argument, OptPort, 0, AnyCommand},
    {"sim-chip", required_argument, OptSimChip, 0, AnyCommand},
    {"sim-image", required_argument, OptSimImage, 0, AnyCommand},
    {"trace", required_argument, OptTrace, 0, AnyCommand},
    {"help", no_argument, OptHelp, 'h', AnyCommand},
    {"version", no_argument, OptVersion, 0, AnyCommand},
};

const TOptionSpec &Spec(int Id)
{
    for (const TOptionSpec &O : OptionTable)
        if (O.Id == Id || (O.Short && O.Short == Id))
            return O;
    throw std::logic_error("no option " + std::to_string(Id));
}

std::string Spelling(const TOptionSpec &O)
{
    return std::string("--") + O.Name;
}

struct TArgs {
    bool Help = false;
    bool Version = false;
    const TCommandSpec *Command = nullptr;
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
    std::vector<const TOptionSpec *> Given;
};

void Store(TArgs &A, const TOptionSpec &O, const char *Arg)
{
    const std::string Value = Arg ? Arg : "";
    if (O.HasArg == required_argument) {
        for (const TOptionSpec *G : A.Given)
            if (G == &O)
                throw TUsageError(Spelling(O) + " is given twice");
        if (Value.empty())
            throw TUsageError(Spelling(O) + " needs a value");
    }
    A.Given.push_back(&O);
    switch (O.Id) {
    case OptChip: A.Chip = Value; break;
    case OptFormat:
        if (Value != "bin" && Value != "ihex")
            throw TUsageError("--format must be bin or ihex, not '" + Value + "'");
        A.Format = Value;
        break;
    case OptOutput: A.Output = Value; break;
    case OptQuiet: A.Quiet = true; break;
    case OptPage: A.Page = true; break;
    case OptChangedOnly: A.ChangedOnly = true; break;
    case OptNoVerify: A.NoVerify = true; break;
    case OptMax: {
        char *End = nullptr;
        errno = 0;
        A.Max = std::strtol(Value.c_str(), &End, 10);
        if (*End || A.Max < 0 || errno == ERANGE || !std::isdigit((unsigned char)Value[0]))
            throw TUsageError("--max needs a count, not '" + Value + "'");
        break;
    }
    case OptPort:
    case OptSimChip:
    case OptSimImage:
    case OptTrace:
        try {
            SetPortOption(A.Port, O.Name, Value);
        } catch (const std::invalid_argument &E) {
            throw TUsageError(E.what());
        }
        break;
    case OptHelp: A.Help = true; break;
    case OptVersion: A.Version = true; break;
    }
}

// Options up to the first operand, POSIX style (bundled short options,
// --opt=value, "--" ends them); returns the index of that operand in Argv.
int ParseOptions(int Argc, char **Argv, TArgs &A)
{
    std::vector<option> Long;
    std::string Short = "+:";  // stop at the first operand; report a missing value as ':'
    for (const TOptionSpec &O : OptionTable) {
        Long.push_back({O.Name, O.HasArg, nullptr, O.Id});
        if (O.Short) {
            Short += O.Short;
            if (O.HasArg == required_argument)
                Short += ':';
        }
    }
    Long.push_back({nullptr, 0, nullptr, 0});
    opterr = 0;
    optind = 0;  // a fresh scan
    for (;;) {
        const int C = getopt_long(Argc, Argv, Short.c_str(), Long.data(), nullptr);
        if (C == -1)
            return optind;
        if (C == '?') {
            const std::string Arg = optopt ? std::string("-") + char(optopt) : Argv[optind - 1];
            throw TUsageError("unknown option '" + Arg.substr(0, Arg.find('=')) + "'");
        }
        if (C == ':') {
            const std::string Arg = optopt && optopt < 256 ? std::string("-") + char(optopt) : Spelling(Spec(optopt));
            throw TUsageError(Arg + " needs a value");
        }
        Store(A, Spec(C), optarg);
    }
}

TArgs Parse(int Argc, char **Argv)
{
    TArgs A;
    A.Port.SimChip.clear();
    int At = ParseOptions(Argc, Argv, A);
    if (A.Help || A.Version || At >= Argc)
        return A;
    const std::string Name = Argv[At];
    for (const TCommandSpec &C : Commands)
        if (Name == C.Name)
            A.Command = &C;
    if (!A.Command)
        throw TUsageError("unknown command '" + Name + "'");

    // Command options follow the command word, then its files.
    char **Rest = Argv + At;
    const int RestCount = Argc - At;
    int First = ParseOptions(RestCount, Rest, A);
    const bool Ended = First > 1 && std::strcmp(Rest[First - 1], "--") == 0;
    for (int I = First; I < RestCount; ++I) {
        const std::string Arg = Rest[I];
        if (!Ended && Arg.size() > 1 && Arg[0] == '-')
            throw TUsageError("'" + Arg + "' after the file '" + Rest[First] + "': options go before the files");
        A.Files.push_back(Arg);
    }
    if (A.Help || A.Version)
        return A;

    for (const TOptionSpec *O : A.Given)
        if (!(O->Commands & A.Command->Bit))
            throw TUsageError(std::string(A.Command->Name) + " does not take " + Spelling(*O));
    if (A.Command->Bit == Read && A.Output.empty())
        throw TUsageError("read needs -o FILE");
    if (A.Files.size() != A.Command->Files) {
        if (A.Command->Files == 0)
            throw TUsageError(std::string(A.Command->Name) + " takes no FILE" +
                              (A.Command->Bit == Read ? "; use -o FILE" : ""));
        throw TUsageError(std::string(A.Command->Name) + " needs exactly one FILE");
    }
    if (A.Port.Port != "sim")
        for (const TOptionSpec *O : A.Given)
            if (O->Id == OptSimChip || O->Id == OptSimImage)
                throw TUsageError(Spelling(*O) + " goes with --port sim");
    return A;
}

// Standard output carries the results (dump, verify, detect): a write to it
// that fails is a failure of the command, not something to pass over.
int StdoutErrno = 0;

void Print(const char *Format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char *Format, ...)
{
    va_list Args;
    va_start(Args, Format);
    if (std::vfprintf(stdout, Format, Args) < 0 && !StdoutErrno)
        StdoutErrno = errno ? errno : EIO;
    va_end(Args);
}

void FinishStdout()
{
    if (std::fflush(stdout) != 0 && !StdoutErrno)
        StdoutErrno = errno ? errno : EIO;
    if (!StdoutErrno && std::ferror(stdout))
        StdoutErrno = EIO;
    if (StdoutErrno)
        throw TFileError("standard output", std::strerror(StdoutErrno));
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
    void CheckFilesApart() const;
    TLoadedImage LoadForChip(const std::string &Path);
    void ReadChip(std::vector<uint8_t> &Out, const char *Label);
    int CmdRead();
    int CmdWrite();
    int CmdVerify();
    int CmdDump();
    int CmdDetect();
    int ReportMismatches(const TLoadedImage &File, const std::vector<uint8_t> &Chip, const std::string &Name);

    const TArgs &A;
    const TChipInfo *Info = nullptr;
    std::unique_ptr<TChipOps> Ops;
    TLoadedImage Input;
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

// A file written by the command (the trace, -o, the simulated chip's image
// when the chip is written) must be no other file of the command: the trace
// is created before the input is read, and would empty it.
void TTool::CheckFilesApart() const
{
    struct TNamed {
        std::string Role, Path;
        bool Written;
    };
    std::vector<TNamed> Files;
    for (const std::string &F : A.Files)
        Files.push_back({"the file", F, false});
    if (!A.Output.empty())
        Files.push_back({"-o", A.Output, true});
    if (!A.Port.Trace.empty())
        Files.push_back({"--trace", A.Port.Trace, true});
    if (!A.Port.SimImage.empty())
        Files.push_back({"--sim-image", A.Port.SimImage, A.Command->Bit == Write});
    for (size_t I = 0; I < Files.size(); ++I)
        for (size_t J = I + 1; J < Files.size(); ++J)
            if ((Files[I].Written || Files[J].Written) && SameFile(Files[I].Path, Files[J].Path))
                throw TUsageError(Files[I].Role + " " + Files[I].Path + " and " + Files[J].Role + " " + Files[J].Path +
                                  " are the same file");
}

TLoadedImage TTool::LoadForChip(const std::string &Path)
{
    const TImageFormat Format = FileFormat(Path);
    TLoadedImage Image = LoadImageFile(Path, Format, Info->Name, Info->SizeBytes);
    const size_t Defined = Image.DefinedBytes();
    if (Format == TImageFormat::Binary && Defined < Info->SizeBytes)
        Say("eepromctl: %s holds %zu bytes, the %s %u: only the first %zu bytes are used\n", Path.c_str(), Defined,
            Info->Name, Info->SizeBytes, Defined);
    else if (Defined < Info->SizeBytes)
        Say("eepromctl: %s gives %zu of the %s's %u bytes: only those addresses are used\n", Path.c_str(), Defined,
            Info->Name, Info->SizeBytes);
    return Image;
}

void TTool::ReadChip(std::vector<uint8_t> &Out, const char *Label)
{
    TProgressBar Bar(Label, A.Quiet);
    if (!Ops->Read(Out, std::ref(Bar)))
        throw TChipError(std::string("no ") + Info->Name + " answers at control byte 0xA0");
}

int TTool::CmdRead()
{
    std::vector<uint8_t> Bytes;
    ReadChip(Bytes, "read");
    SaveImageFile(A.Output, FileFormat(A.Output), Bytes);
    Say("read %zu bytes from the %s into %s\n", Bytes.size(), Info->Name, A.Output.c_str());
    return ExitOk;
}

int TTool::ReportMismatches(const TLoadedImage &File, const std::vector<uint8_t> &Chip, const std::string &Name)
{
    const std::vector<TMismatch> Diff = Compare(File.Bytes, Chip, File.Defined);
    const size_t Checked = File.DefinedBytes();
    size_t Listed = 0;
    for (const TMismatch &M : Diff) {
        if (A.Max >= 0 && Listed >= size_t(A.Max))
            break;
        Print("0x%04X: file %02X, chip %02X\n", M.Address, M.FileValue, M.ChipValue);
        ++Listed;
    }
    if (Diff.empty()) {
        if (!A.Quiet)
            Print("verify ok: %zu bytes of %s match the chip\n", Checked, Name.c_str());
        return ExitOk;
    }
    Print("%zu mismatch%s in %zu bytes\n", Diff.size(), Diff.size() == 1 ? "" : "es", Checked);
    return ExitMismatch;
}

int TTool::CmdWrite()
{
    const std::string &Path = A.Files[0];
    std::vector<uint8_t> Before;
    if (A.ChangedOnly)
        ReadChip(Before, "read");
    else if (!Ops->WaitReady())
        throw TChipError(std::string("no ") + Info->Name + " answers at control byte 0xA0");

    TChipResult R;
    {
        TProgressBar Bar("write", A.Quiet);
        R = Ops->Write(Input.Bytes, Input.Defined, A.Page, A.ChangedOnly ? &Before : nullptr, std::ref(Bar));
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
    return ReportMismatches(Input, Chip, Path);
}

int TTool::CmdVerify()
{
    std::vector<uint8_t> Chip;
    ReadChip(Chip, "verify");
    return ReportMismatches(Input, Chip, A.Files[0]);
}

int TTool::CmdDump()
{
    std::vector<uint8_t> Bytes;
    ReadChip(Bytes, "read");
    Print("%s", HexDump(Bytes).c_str());
    return ExitOk;
}

int TTool::CmdDetect()
{
    const TBusProbe Probe = ProbeBus();
    Print("SDA with the bus idle: %s\n", Probe.SdaIdleHigh ? "high" : "LOW (stuck low? a short or a device holding it)");
    Print("SCL: not readable through this adapter\n");
    if (Probe.PhantomAck)
        Print("control byte 0x50 (no such device): acknowledged - SDA looks stuck low\n");
    const bool Blocks = Info && Info->AddressBytes == 1;
    for (uint8_t Control = 0xA0; Control <= 0xAE; Control += 2) {
        const char *Answer = Probe.Acked(Control) ? "acknowledged" : "no answer";
        const unsigned Bits = (Control >> 1) & 7;
        if (Blocks)
            Print("control byte 0x%02X (block %u): %s\n", Control, Bits & 1, Answer);
        else
            Print("control byte 0x%02X (chip select %u%u%u): %s\n", Control, (Bits >> 2) & 1, (Bits >> 1) & 1,
                  Bits & 1, Answer);
    }
    if (Probe.LinesLookStuck()) {
        Print("result: the bus lines look stuck; the answers above mean nothing\n");
        return ExitChip;
    }
    const bool Answers = Probe.Acked(0xA0);
    Print("result: %s\n", Answers ? "a chip answers at 0xA0" : "no chip answers at 0xA0");
    return Answers ? ExitOk : ExitChip;
}

int TTool::Run()
{
    if (!A.Command)
        throw TUsageError("no command given");
    if (!A.Chip.empty()) {
        Info = FindChipInfo(A.Chip);
        if (!Info)
            throw TUsageError("--chip must be 24LC65 or 24LC04, not '" + A.Chip + "'");
    } else if (A.Command->NeedsChip) {
        throw TUsageError(std::string(A.Command->Name) + " needs --chip 24LC65 or --chip 24LC04");
    }
    CheckFilesApart();

    // Everything that can be found wrong with the files is found before the
    // port is opened, so that nothing is written on the way to an error.
    if (A.Command->Files == 1)
        Input = LoadForChip(A.Files[0]);
    if (!A.Output.empty())
        CheckCanSave(A.Output);

    TPortOptions PortOptions = A.Port;
    if (PortOptions.SimChip.empty())
        PortOptions.SimChip = Info ? Info->Name : "24LC65";
    PortOptions.ReadOnly = A.Command->Bit != Write;
    std::unique_ptr<TOpenedPort> Port = OpenPort(PortOptions);
    TScopedPortIO Scope(&Port->IO());
    if (Info)
        Ops = std::make_unique<TChipOps>(*Info);

    int Result;
    try {
        switch (A.Command->Bit) {
        case Read: Result = CmdRead(); break;
        case Write: Result = CmdWrite(); break;
        case Verify: Result = CmdVerify(); break;
        case Dump: Result = CmdDump(); break;
        default: Result = CmdDetect(); break;
        }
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
        int Result;
        TArgs A = Parse(Argc, Argv);
        if (A.Help) {
            Print(Help, PortOptionsHelp());
            Result = ExitOk;
        } else if (A.Version) {
            Print("eepromctl %s\n", EEPROMCTL_VERSION);
            Result = ExitOk;
        } else {
            TTool Tool(A);
            Result = Tool.Run();
        }
        FinishStdout();
        return Result;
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
