// eepromctl: reads, writes, verifies, dumps and detects 24xx serial EEPROMs
// from the command line. Every chip operation goes through the EEPROM driver
// (eeprom/), which sees the bus only as I2C transfers.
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

#include "cmdline/port_args.h"
#include "port/direct.h"
#include "port/errors.h"
#include "port/ppdev.h"
#include "eeprom/chip_table.h"
#include "eeprom/detect.h"
#include "eeprom/eeprom.h"
#include "i2c/ch341.h"
#include "i2c/i2cdev.h"
#include "files/fileio.h"
#include "files/image_file.h"
#include "hexdump.h"

namespace {

enum TExit { ExitOk = 0, ExitMismatch = 1, ExitUsage = 2, ExitFileOrPort = 3, ExitChip = 4 };

struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct TChipError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char Help[] =
    "Usage: eepromctl --chip CHIP [options] COMMAND [command options] [FILE]\n"
    "Reads, writes and verifies I2C serial EEPROMs of the 24xx family through a\n"
    "parallel-port adapter, a Linux I2C adapter or a CH341A USB programmer.\n"
    "\n"
    "Commands:\n"
    "  read -o FILE         read the whole chip into FILE\n"
    "  write FILE           program FILE into the chip, then verify it\n"
    "      --page           page writes (the chip's page size; see 'chips')\n"
    "                       instead of one byte-write transaction per byte\n"
    "      --page-size N    pages of N bytes instead of the chip table's\n"
    "      --changed-only   read the chip first and write only what differs\n"
    "      --no-verify      skip the verify read at the end\n"
    "  verify FILE          compare chip and FILE, list every mismatch\n"
    "      --max N          list at most N mismatches (all are counted)\n"
    "  dump                 show the chip in hex and ASCII\n"
    "  detect               find the chips on the bus without writing: the device\n"
    "                       addresses that answer and the chips that fit them\n"
    "  chips                list the chips this program knows\n"
    "  ports                list the adapters found: parallel ports, Linux I2C\n"
    "                       adapters, CH341A programmers\n"
    "\n"
    "Options:\n"
    "  --chip CHIP          the chip: any name of the 'chips' list, with or without\n"
    "                       maker prefix and family letters (24LC65, AT24C02,\n"
    "                       M24M02 ...); needed for read, write, verify and dump\n"
    "  --address ADDR       the chip's device address as its chip-select pins set\n"
    "                       it, 0x50 to 0x57 (default 0x50)\n"
    "  --format bin|ihex    file format of read, write and verify (default: from the\n"
    "                       extension; .hex, .ihex and .ihx are Intel HEX, anything\n"
    "                       else raw binary)\n"
    "  -q, --quiet          no progress and no messages but errors\n"
    "  -h, --help, --version\n"
    "%s"
    "\n"
    "A binary FILE gives the chip's first bytes, as many as it holds; an Intel HEX\n"
    "FILE gives exactly the addresses of its data records. write and verify touch\n"
    "those addresses and no others. On a simulated port, --sim-chip defaults to the\n"
    "--chip given, and the simulated chip's pins to --address. An option that the\n"
    "command does not take is an error.\n"
    "Exit status: 0 success, 1 verify mismatch, 2 usage error, 3 file, port or\n"
    "bus error, 4 the chip did not answer, stopped answering or refused data.\n";

// The commands, as bits, so that each option can say which of them take it.
enum TCommandBit : unsigned {
    Read = 1, Write = 2, Verify = 4, Dump = 8, Detect = 16, Chips = 32, Ports = 64,
    OnTheBus = Read | Write | Verify | Dump | Detect,
    AnyCommand = OnTheBus | Chips | Ports,
};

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
    {"chips", Chips, false, 0},
    {"ports", Ports, false, 0},
};

enum TOptionId {
    OptChip = 256, OptAddress, OptFormat, OptOutput, OptQuiet, OptPage, OptPageSize, OptChangedOnly, OptNoVerify,
    OptMax, OptPort, OptSpeed, OptSimChip, OptSimWp, OptSimImage, OptTrace, OptHelp, OptVersion,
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
    {"chip", required_argument, OptChip, 0, OnTheBus},
    {"address", required_argument, OptAddress, 0, OnTheBus},
    {"format", required_argument, OptFormat, 0, Read | Write | Verify},
    {"output", required_argument, OptOutput, 'o', Read},
    {"quiet", no_argument, OptQuiet, 'q', AnyCommand},
    {"page", no_argument, OptPage, 0, Write},
    {"page-size", required_argument, OptPageSize, 0, Write},
    {"changed-only", no_argument, OptChangedOnly, 0, Write},
    {"no-verify", no_argument, OptNoVerify, 0, Write},
    {"max", required_argument, OptMax, 0, Verify},
    {"port", required_argument, OptPort, 0, OnTheBus},
    {"speed", required_argument, OptSpeed, 0, OnTheBus},
    {"sim-chip", required_argument, OptSimChip, 0, OnTheBus},
    {"sim-wp", no_argument, OptSimWp, 0, OnTheBus},
    {"sim-image", required_argument, OptSimImage, 0, OnTheBus},
    {"trace", required_argument, OptTrace, 0, OnTheBus},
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
    const TChipRow *Row = nullptr;
    unsigned Address = EepromDeviceCode;
    uint32_t PageSize = 0;  // 0: the chip table's
    std::string Format;
    bool Quiet = false;
    bool Page = false;
    bool ChangedOnly = false;
    bool NoVerify = false;
    long Max = -1;
    TPortArgs Port;
    std::vector<const TOptionSpec *> Given;
};

// A whole number in Base (0: C notation, so 0x50 is hexadecimal).
long Number(const TOptionSpec &O, const std::string &Value, int Base)
{
    char *End = nullptr;
    errno = 0;
    const long N = std::strtol(Value.c_str(), &End, Base);
    if (*End || N < 0 || errno == ERANGE || !std::isdigit((unsigned char)Value[0]))
        throw TUsageError(Spelling(O) + " needs a number, not '" + Value + "'");
    return N;
}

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
    case OptChip:
        A.Chip = Value;
        A.Row = FindChip(Value);
        if (!A.Row)
            throw TUsageError("--chip: no chip called '" + Value + "'; 'eepromctl chips' lists them");
        break;
    case OptAddress: A.Address = unsigned(Number(O, Value, 0)); break;
    case OptPageSize: A.PageSize = uint32_t(Number(O, Value, 10)); break;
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
    case OptMax: A.Max = Number(O, Value, 10); break;
    case OptPort:
    case OptSpeed:
    case OptSimChip:
    case OptSimWp:
    case OptSimImage:
    case OptTrace:
        try {
            SetPortArg(A.Port, O.Name, Value);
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
    try {
        CheckPortArgs(A.Port);
    } catch (const std::invalid_argument &E) {
        throw TUsageError(E.what());
    }
    if (A.Command->NeedsChip && !A.Row)
        throw TUsageError(std::string(A.Command->Name) + " needs --chip; 'eepromctl chips' lists the chips");
    if (A.Row) {
        const std::string Address = SelectAddressProblem(*A.Row, A.Address);
        if (!Address.empty())
            throw TUsageError("--address: " + Address);
        if (A.PageSize) {
            const std::string Page = TEeprom::PageSizeProblem(*A.Row, A.PageSize);
            if (!Page.empty())
                throw TUsageError("--page-size: " + Page);
        }
    }
    if (A.PageSize)
        A.Page = true;  // a page size is only of use to page writes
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

// What the command-line tool makes of a chip operation that went wrong: a
// chip that does not answer or refuses data is the chip's problem (exit 4),
// a bus or adapter failure the port's (exit 3).
[[noreturn]] void Fail(const TEeprom &Chip, const TEepromResult &R)
{
    if (R.Status == TEepromResult::BusError || R.Status == TEepromResult::SystemError)
        throw TPortError(Chip.Describe(R));
    throw TChipError(Chip.Describe(R));
}

class TTool {
public:
    explicit TTool(const TArgs &A) : A(A) {}

    int Run();
    // The commands that open no port.
    static int CmdChips();
    static int CmdPorts();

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
    bool GivenOption(TOptionId Id) const
    {
        for (const TOptionSpec *O : A.Given)
            if (O->Id == Id)
                return true;
        return false;
    }
    TLoadedImage LoadForChip(const std::string &Path);
    std::vector<bool> InputMask() const;
    std::vector<uint8_t> ReadChip(size_t Count, const char *Label);
    int CmdRead();
    int CmdWrite();
    int CmdVerify();
    int CmdDump();
    int CmdDetect(TI2CMaster &Master);
    int ReportMismatches(const std::vector<TByteMismatch> &Diff, const std::string &Name);

    const TArgs &A;
    const TChipRow *Row = nullptr;
    std::unique_ptr<TEeprom> Chip;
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
    if (!A.Port.Spec.Trace.empty())
        Files.push_back({"--trace", A.Port.Spec.Trace, true});
    if (!A.Port.Spec.SimImage.empty())
        Files.push_back({"--sim-image", A.Port.Spec.SimImage, A.Command->Bit == Write});
    for (size_t I = 0; I < Files.size(); ++I)
        for (size_t J = I + 1; J < Files.size(); ++J)
            if ((Files[I].Written || Files[J].Written) && SameFile(Files[I].Path, Files[J].Path))
                throw TUsageError(Files[I].Role + " " + Files[I].Path + " and " + Files[J].Role + " " + Files[J].Path +
                                  " are the same file");
}

TLoadedImage TTool::LoadForChip(const std::string &Path)
{
    const TImageFormat Format = FileFormat(Path);
    TLoadedImage Image = LoadImageFile(Path, Format, Row->Name, Row->SizeBytes);
    const size_t Defined = Image.DefinedBytes();
    if (Format == TImageFormat::Binary && Defined < Row->SizeBytes)
        Say("eepromctl: %s holds %zu bytes, the %s %u: only the first %zu bytes are used\n", Path.c_str(), Defined,
            Row->Name, Row->SizeBytes, Defined);
    else if (Defined < Row->SizeBytes)
        Say("eepromctl: %s gives %zu of the %s's %u bytes: only those addresses are used\n", Path.c_str(), Defined,
            Row->Name, Row->SizeBytes);
    return Image;
}

// The addresses the input file defines, one flag per byte of Input.Bytes.
std::vector<bool> TTool::InputMask() const
{
    std::vector<bool> Mask(Input.Bytes.size(), false);
    for (const TAddressRun &Run : Input.Defined)
        std::fill(Mask.begin() + Run.Begin, Mask.begin() + Run.End, true);
    return Mask;
}

std::vector<uint8_t> TTool::ReadChip(size_t Count, const char *Label)
{
    std::vector<uint8_t> Bytes(Count);
    TProgressBar Bar(Label, A.Quiet);
    const TEepromResult R = Chip->Read(0, Bytes.data(), Count, std::ref(Bar));
    Bar.Finish();
    if (!R.Ok())
        Fail(*Chip, R);
    return Bytes;
}

int TTool::CmdRead()
{
    const std::vector<uint8_t> Bytes = ReadChip(Row->SizeBytes, "read");
    SaveImageFile(A.Output, FileFormat(A.Output), Bytes);
    Say("read %zu bytes from the %s into %s\n", Bytes.size(), Row->Name, A.Output.c_str());
    return ExitOk;
}

int TTool::ReportMismatches(const std::vector<TByteMismatch> &Diff, const std::string &Name)
{
    const size_t Checked = Input.DefinedBytes();
    size_t Listed = 0;
    for (const TByteMismatch &M : Diff) {
        if (A.Max >= 0 && Listed >= size_t(A.Max))
            break;
        Print("0x%04X: file %02X, chip %02X\n", unsigned(M.Address), M.Expected, M.Chip);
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
    const std::vector<bool> Mask = InputMask();
    const size_t Count = Input.Bytes.size();

    std::vector<uint8_t> Before;
    if (A.ChangedOnly)
        Before = ReadChip(Count, "read");

    TWriteStats Stats;
    TEepromResult R;
    {
        TProgressBar Bar("write", A.Quiet);
        TWriteOptions Options;
        Options.Pages = A.Page;
        Options.Mask = &Mask;
        Options.Baseline = A.ChangedOnly ? Before.data() : nullptr;
        Options.Progress = std::ref(Bar);
        R = Chip->Write(0, Input.Bytes.data(), Count, Options, &Stats);
    }
    if (!R.Ok())
        Fail(*Chip, R);
    Say("wrote %s: %llu %s transaction%s\n", Path.c_str(), (unsigned long long)Stats.WriteTransactions,
        A.Page ? "page-write" : "byte-write", Stats.WriteTransactions == 1 ? "" : "s");
    // A chip whose WP pin is held high acknowledges everything, stores
    // nothing, and so needs no write cycle: every write finds it ready.
    const bool LooksProtected = Stats.WriteTransactions > 0 && Stats.AllReadyAtOnce;
    if (A.NoVerify) {
        if (LooksProtected)
            Say("eepromctl: warning: the chip was ready again at once after every write, as a write-protected "
                "chip is; verify to be sure the data was stored\n");
        return ExitOk;
    }
    std::vector<TByteMismatch> Diff;
    {
        TProgressBar Bar("verify", A.Quiet);
        R = Chip->Verify(0, Input.Bytes.data(), Count, &Mask, Diff, std::ref(Bar));
    }
    if (!R.Ok())
        Fail(*Chip, R);
    const int Result = ReportMismatches(Diff, Path);
    if (Result != ExitOk && LooksProtected)
        std::fprintf(stderr, "eepromctl: the chip did not store the data: is its write-protect (WP) pin held high?\n");
    return Result;
}

int TTool::CmdVerify()
{
    const std::vector<bool> Mask = InputMask();
    std::vector<TByteMismatch> Diff;
    TEepromResult R;
    {
        TProgressBar Bar("verify", A.Quiet);
        R = Chip->Verify(0, Input.Bytes.data(), Input.Bytes.size(), &Mask, Diff, std::ref(Bar));
    }
    if (!R.Ok())
        Fail(*Chip, R);
    return ReportMismatches(Diff, A.Files[0]);
}

int TTool::CmdDump()
{
    Print("%s", HexDump(ReadChip(Row->SizeBytes, "read")).c_str());
    return ExitOk;
}

std::string AddressList(const std::vector<uint8_t> &Devices)
{
    std::string Out;
    for (size_t I = 0; I < Devices.size();) {
        size_t J = I;
        while (J + 1 < Devices.size() && Devices[J + 1] == Devices[J] + 1)
            ++J;
        char Text[16];
        if (J > I)
            std::snprintf(Text, sizeof Text, "0x%02X-0x%02X", Devices[I], Devices[J]);
        else
            std::snprintf(Text, sizeof Text, "0x%02X", Devices[I]);
        Out += (Out.empty() ? "" : ", ") + std::string(Text);
        I = J + 1;
    }
    return Out.empty() ? "none" : Out;
}

int TTool::CmdDetect(TI2CMaster &Master)
{
    const TDetectResult D = ::Detect(Master);
    if (!D.Status.Ok()) {
        const char *What = D.Status.Status == TEepromResult::BusError ? "bus error" : "error";
        Print("result: %s on %s: %s\n", What, Master.Name().c_str(), D.Status.Reason.c_str());
        return ExitFileOrPort;
    }
    if (D.PhantomAck) {
        Print("result: an address no device may have was acknowledged: SDA reads low whatever is sent "
              "(a short, a missing pull-up or a stuck device); nothing else can be told\n");
        return ExitFileOrPort;
    }
    Print("device addresses that answer: %s\n", AddressList(D.Answering).c_str());
    for (const TDetectedChip &C : D.Chips) {
        std::string Rows;
        for (const TChipRow *R : C.Rows)
            Rows += (Rows.empty() ? "" : " or ") + std::string(R->Name);
        Print("chip at %s: %s (%s)%s%s\n", AddressList(C.Devices).c_str(), Rows.c_str(),
              ConfidenceName(C.Confidence), C.Why.empty() ? "" : ": ", C.Why.c_str());
    }
    if (Row) {
        bool Fits = false;
        for (const TDetectedChip &C : D.Chips)
            for (const TChipRow *R : C.Rows)
                Fits = Fits || R == Row;
        Print("the %s given with --chip %s\n", Row->Name, Fits ? "fits what was found" : "does not fit what was found");
    }
    if (D.Chips.empty()) {
        Print("result: no chip answers\n");
        return ExitChip;
    }
    return ExitOk;
}

int TTool::CmdChips()
{
    Print("%-9s %7s %5s  %-8s %-6s %-22s %s\n", "chip", "bytes", "page", "address", "cycle", "device addresses",
          "chip select");
    for (const TChipRow &R : ChipTable()) {
        uint8_t Used[8];
        const size_t N = DeviceAddressesUsed(R, EepromDeviceCode, Used);
        std::vector<uint8_t> Selects;
        for (unsigned Bits = 0; Bits <= EepromDeviceBits; ++Bits)
            if ((Bits & ~unsigned(R.SelectBits)) == 0 && R.SelectBits)
                Selects.push_back(uint8_t(EepromDeviceCode | Bits));
        char Page[16], Cycle[16];
        if (R.WriteBytes != R.PageBytes)
            std::snprintf(Page, sizeof Page, "%u/%u", unsigned(R.PageBytes), unsigned(R.WriteBytes));
        else
            std::snprintf(Page, sizeof Page, "%u", unsigned(R.PageBytes));
        std::snprintf(Cycle, sizeof Cycle, "%ums", unsigned(R.WriteCycleUs / 1000));
        Print("%-9s %7u %5s  %-8s %-6s %-22s %s\n", R.Name, unsigned(R.SizeBytes), Page,
              R.AddressBytes == 2 ? "2 bytes" : "1 byte", Cycle, AddressList({Used, Used + N}).c_str(),
              AddressList(Selects).c_str());
    }
    Print("\nNames: any maker prefix (AT, CAT, M, BR, FM ...), family letters (C, AA, LC,\n"
          "FC ...) and suffix letters name the same chip: 24C02, 24LC02B, AT24C02 and\n"
          "M24C02 are all the 24xx02. The page is the smallest any maker uses (the\n"
          "24xx65 takes 64 bytes through its cache); --page-size overrides it.\n");
    return ExitOk;
}

int TTool::CmdPorts()
{
    Print("Parallel ports (--port /dev/parportN; --port direct for %s as root):\n", DirectPortName().c_str());
    const std::vector<TParportInfo> Parports = ListParallelPorts();
    for (const TParportInfo &P : Parports)
        Print("  %s%s\n", P.Path.c_str(), P.Usable ? "" : "  (no access: join the lp group)");
    if (Parports.empty())
        Print("  none\n");

    Print("Linux I2C adapters (--port /dev/i2c-N):\n");
    const std::vector<TI2CDevInfo> Adapters = ListI2CDevs();
    for (const TI2CDevInfo &I : Adapters)
        Print("  %s\n", DescribeI2CDev(I).c_str());
    if (Adapters.empty())
        Print("  none (is the i2c-dev module loaded? modprobe i2c-dev)\n");

    Print("CH341A USB programmers (--port ch341:BUS:DEV, or ch341 for the first):\n");
    std::vector<TCh341PortInfo> Programmers;
    try {
        Programmers = ListCh341Ports();
    } catch (const std::exception &E) {
        Print("  cannot look: %s\n", E.what());
    }
    for (const TCh341PortInfo &C : Programmers)
        Print("  %s%s%s\n", C.Port.c_str(), C.Note.empty() ? "" : "  ", C.Note.c_str());
    if (Programmers.empty())
        Print("  none\n");

    Print("Simulated (no hardware): sim, sim-i2cdev, sim-ch341\n");
    return ExitOk;
}

int TTool::Run()
{
    if (!A.Command)
        throw TUsageError("no command given");
    if (A.Command->Bit == Chips)
        return CmdChips();
    if (A.Command->Bit == Ports)
        return CmdPorts();
    Row = A.Row;
    CheckFilesApart();

    // Everything that can be found wrong with the files is found before the
    // port is opened, so that nothing is written on the way to an error.
    if (A.Command->Files == 1)
        Input = LoadForChip(A.Files[0]);
    if (!A.Output.empty())
        CheckCanSave(A.Output);

    TPortSpec Spec = A.Port.Spec;
    if (Row && !GivenOption(OptSimChip)) {
        // The simulated socket holds the chip the command is for.
        Spec.SimChip = Row;
        Spec.SimChipName = A.Chip;
    }
    Spec.SimSelect = uint8_t(A.Address);
    Spec.ReadOnly = A.Command->Bit != Write;
    std::unique_ptr<TOpenedPort> Port = OpenPort(Spec);
    if (Row)
        Chip = std::make_unique<TEeprom>(Port->Master(), *Row, uint8_t(A.Address), A.PageSize);

    int Result;
    try {
        switch (A.Command->Bit) {
        case Read: Result = CmdRead(); break;
        case Write: Result = CmdWrite(); break;
        case Verify: Result = CmdVerify(); break;
        case Dump: Result = CmdDump(); break;
        default: Result = CmdDetect(Port->Master()); break;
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
            Print(Help, PortArgsHelp(true).c_str());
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
