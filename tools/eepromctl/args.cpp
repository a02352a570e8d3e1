#include "args.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "eeprom/driver_24xx.h"

namespace {

const char HelpFormat[] =
    "Usage: eepromctl -c CHIP [options] COMMAND [command options] [FILE]\n"
    "Reads, writes, verifies and erases serial EEPROMs: the 24xx family on I2C\n"
    "through a CH341A USB programmer, a Linux I2C adapter or a parallel-port\n"
    "adapter, the 25xx family on SPI and the 93xx family on Microwire through Linux\n"
    "spidev ('ports' says which bus each adapter serves). Every command works on a\n"
    "chip of any bus.\n"
    "\n"
    "Commands:\n"
    "  read -o FILE         read the chip into FILE ('-': standard output)\n"
    "  write FILE           program FILE into the chip, then verify it\n"
    "      --byte           one byte-write transaction per byte instead of page\n"
    "                       writes (the chip's page size; see 'chips')\n"
    "      --page-size N    pages of N bytes instead of the chip table's\n"
    "      --changed-only   read the chip first and write only what differs\n"
    "      --no-verify      skip the verify read at the end\n"
    "      --max N          list at most N mismatches (default 20; all are counted)\n"
    "  verify FILE          compare chip and FILE, list the mismatches\n"
    "      --max N          list at most N mismatches (default 20; all are counted)\n"
    "  dump                 show the chip in hex and ASCII (with --format: as a file)\n"
    "      -o FILE          into FILE: Intel HEX or S-records for their names (see\n"
    "                       --format), the hex and ASCII text for any other\n"
    "  erase                fill the chip with FF, writing only the pages that\n"
    "                       hold anything else (a whole 93xx: one ERAL), then\n"
    "                       verify it\n"
    "      --value BYTE     fill with BYTE instead of FF\n"
    "  blank                check that every byte holds FF: exit 1 if not\n"
    "      --value BYTE     check for BYTE instead of FF\n"
    "  detect               find the chips on the bus without writing: on I2C the\n"
    "                       device addresses that answer and the chips that fit\n"
    "                       them; on SPI whether a chip answers, its status and\n"
    "                       electronic signature (a 25xx has no ID otherwise); on\n"
    "                       Microwire (with --chip) whether a 93xx answers: it\n"
    "                       has no ID\n"
    "  status               what protects the chip from writes: a 25xx's status\n"
    "                       register (WIP, WEL, BP1 BP0 and the range they protect,\n"
    "                       WPEN and what /WP then guards); a 93xx has none\n"
    "  unprotect            clear a 25xx's block protection (BP1 BP0 and WPEN)\n"
    "  chips [PATTERN]      list the chips this program knows, or those PATTERN\n"
    "                       names (24c02, at24*, e48: a name, a part of one or a\n"
    "                       shell pattern), with what to know about them\n"
    "      --names          every chip name --chip takes, one a line\n"
    "  ports                list the adapters found (CH341A programmers, Linux I2C\n"
    "                       and SPI adapters, parallel ports) and the buses each\n"
    "                       serves\n"
    "      --names          every --port word and port found, one a line\n"
    "  help [COMMAND]       this help, or the options COMMAND takes\n"
    "\n"
    "Options:\n"
    "  -c, --chip CHIP      the chip: any name of the 'chips' list, with or without\n"
    "                       maker prefix and family letters (24LC65, AT24C02,\n"
    "                       M24M02, 25LC640, M95640, 93LC46B, 93C66 ...), or 'auto'\n"
    "                       for what 'detect' finds on I2C when it finds one chip\n"
    "                       that one row explains, certain or likely; needed for\n"
    "                       every command on a chip\n"
    "  -a, --address ADDR   an I2C chip's device address as its chip-select pins\n"
    "                       set it, 0x50 to 0x57 (default 0x50); an SPI chip has\n"
    "                       none\n"
    "      --offset ADDR    read, write, verify, dump, erase or check from chip\n"
    "                       address ADDR (default 0): a binary FILE goes there\n"
    "      --length N       N bytes from there (default: to the chip's end, or what\n"
    "                       a binary FILE holds); a longer binary FILE is cut to N\n"
    "      --format FORMAT  bin, ihex or srec: the format of FILE, or of the output\n"
    "                       of read and dump (default: told by the content when\n"
    "                       reading, by the name when saving: .hex, .ihex and .ihx\n"
    "                       are Intel HEX, .srec, .s19, .s28, .s37 and .mot\n"
    "                       S-records, anything else raw binary)\n"
    "      --org 8|16       a 93xx C part's organisation, as its ORG pin is wired:\n"
    "                       8-bit words (ORG to GND) or 16-bit (ORG to VCC or\n"
    "                       open); needed for a C part (93C46, 93LC66C, AT93C56,\n"
    "                       M93C66), refused unless it matches an A or B part; a\n"
    "                       simulated C part (--sim-chip 93C46) is wired so too\n"
    "      --word-order high-first|low-first\n"
    "                       the byte order of a 16-bit 93xx chip's words in\n"
    "                       FILE, -o and dump (default high-first: bits 15-8 at\n"
    "                       the even address, as the chip sends them; low-first\n"
    "                       for the dumps of programmers that swap them)\n"
    "      --force          go on where the chip or the machine could come to harm:\n"
    "                       write and erase look at the chip in the socket first\n"
    "                       (reading only) and refuse one that answers unlike\n"
    "                       --chip, and refuse a PC's SMBus or a graphics card's\n"
    "                       display bus (memory SPD EEPROMs, monitor EDID); on an\n"
    "                       adapter with SMBus commands only, a chip with two\n"
    "                       address bytes is read only once the look shows that\n"
    "                       it takes two (a byte-data write sets its address)\n"
    "  -v, --verbose        print every I2C transfer or SPI message on standard\n"
    "                       error\n"
    "  -q, --quiet          no progress and no messages but errors\n"
    "  -h, --help           show this help\n"
    "  -V, --version        show the version\n"
    "%s"
    "\n"
    "Numbers are decimal, or hexadecimal after 0x. A FILE of '-' is standard input\n"
    "or output; binary data is not written to a terminal. A binary FILE gives the\n"
    "bytes from the offset on, as many as it holds; an Intel HEX or S-record FILE\n"
    "gives exactly the addresses of its data records, which must lie in the range.\n"
    "write and verify touch those addresses and no others. On a simulated port,\n"
    "--sim-chip defaults to the --chip given, and the simulated chip's pins to\n"
    "--address. An option that the command does not take is an error.\n"
    "Exit status: 0 success, 1 verify mismatch or not blank, 2 usage error or work\n"
    "refused without --force, 3 file, port or bus error, 4 the chip did not\n"
    "answer, stopped answering or refused data, 130 stopped by Ctrl-C (143 by\n"
    "SIGTERM, 129 by SIGHUP: these stop between two transactions too).\n";

const TCommandSpec Commands[] = {
    {"read", Cmd::Read, true, 0, "-o FILE", "read the chip into FILE"},
    {"write", Cmd::Write, true, 1, "FILE", "program FILE into the chip, then verify it"},
    {"verify", Cmd::Verify, true, 1, "FILE", "compare chip and FILE"},
    {"dump", Cmd::Dump, true, 0, "", "show the chip in hex and ASCII"},
    {"erase", Cmd::Erase, true, 0, "", "fill the chip with FF, then verify it"},
    {"blank", Cmd::Blank, true, 0, "", "check that every byte holds FF"},
    {"detect", Cmd::Detect, false, 0, "", "find the chips on the bus without writing"},
    {"status", Cmd::Status, true, 0, "", "show what protects the chip from writes"},
    {"unprotect", Cmd::Unprotect, true, 0, "", "clear a 25xx's block protection"},
    {"chips", Cmd::Chips, false, 0, "[PATTERN]", "list the chips this program knows (those PATTERN names)"},
    {"ports", Cmd::Ports, false, 0, "", "list the adapters found"},
};

// One row per option: adding one, or letting another command take it, is
// one line here.
const TOptionSpec OptionTable[] = {
    {"chip", required_argument, OptChip, 'c', Cmd::OnTheBus},
    {"address", required_argument, OptAddress, 'a', Cmd::OnTheBus},
    {"format", required_argument, OptFormat, 0, Cmd::Read | Cmd::Write | Cmd::Verify | Cmd::Dump},
    {"output", required_argument, OptOutput, 'o', Cmd::Read | Cmd::Dump},
    {"quiet", no_argument, OptQuiet, 'q', Cmd::AnyCommand},
    {"verbose", no_argument, OptVerbose, 'v', Cmd::OnTheBus},
    {"page", no_argument, OptPage, 0, Cmd::Write},
    {"byte", no_argument, OptByte, 0, Cmd::Write},
    {"page-size", required_argument, OptPageSize, 0, Cmd::Write | Cmd::Erase},
    {"changed-only", no_argument, OptChangedOnly, 0, Cmd::Write},
    {"no-verify", no_argument, OptNoVerify, 0, Cmd::Write},
    {"max", required_argument, OptMax, 0, Cmd::Write | Cmd::Verify},
    {"offset", required_argument, OptOffset, 0, Cmd::Ranged},
    {"length", required_argument, OptLength, 0, Cmd::Ranged},
    {"value", required_argument, OptValue, 0, Cmd::Erase | Cmd::Blank},
    {"port", required_argument, OptPort, 'p', Cmd::OnTheBus},
    {"speed", required_argument, OptSpeed, 0, Cmd::OnTheBus},
    {"sim-chip", required_argument, OptSimChip, 0, Cmd::OnTheBus},
    {"sim-wp", no_argument, OptSimWp, 0, Cmd::OnTheBus},
    {"sim-status", required_argument, OptSimStatus, 0, Cmd::OnTheBus},
    {"sim-image", required_argument, OptSimImage, 0, Cmd::OnTheBus},
    {"trace", required_argument, OptTrace, 0, Cmd::OnTheBus},
    {"org", required_argument, OptOrg, 0, Cmd::OnTheBus},
    {"word-order", required_argument, OptWordOrder, 0, Cmd::Read | Cmd::Write | Cmd::Verify | Cmd::Dump},
    {"force", no_argument, OptForce, 0, Cmd::Ranged},
    {"names", no_argument, OptNames, 0, Cmd::Chips | Cmd::Ports},
    {"help", no_argument, OptHelp, 'h', Cmd::AnyCommand},
    {"version", no_argument, OptVersion, 'V', Cmd::AnyCommand},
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

std::string Hex(uint64_t N)
{
    char Text[24];
    std::snprintf(Text, sizeof Text, "0x%llX", (unsigned long long)N);
    return Text;
}

// A whole number from Min to Max: decimal, or hexadecimal after 0x. The
// range is checked on the number as written, before it is narrowed to the
// type that holds it.
uint64_t Number(const TOptionSpec &O, const std::string &Value, uint64_t Min, uint64_t Max, bool ShowHex = false)
{
    const bool IsHex = Value.size() > 2 && Value[0] == '0' && (Value[1] == 'x' || Value[1] == 'X');
    const std::string Digits = IsHex ? Value.substr(2) : Value;
    char *End = nullptr;
    errno = 0;
    const unsigned long long N = std::strtoull(Digits.c_str(), &End, IsHex ? 16 : 10);
    if (Digits.empty() || *End || !std::isxdigit((unsigned char)Digits[0]))
        throw TUsageError(Spelling(O) + " needs a number, not '" + Value + "'");
    if (errno == ERANGE || N < Min || N > Max)
        throw TUsageError(Spelling(O) + " must be from " + (ShowHex ? Hex(Min) : std::to_string(Min)) + " to " +
                          (ShowHex ? Hex(Max) : std::to_string(Max)) + ", not " + Value);
    return N;
}

// " (did you mean 24C1025, 24C1026 or AT24C1024?)" for a name that is near
// known ones, "" otherwise.
std::string Suggestions(const std::string &Name)
{
    const std::vector<std::string> Near = NearestChipNames(Name);
    std::string Out;
    for (size_t I = 0; I < Near.size(); ++I)
        Out += (I == 0 ? " (did you mean " : I + 1 == Near.size() ? " or " : ", ") + Near[I];
    return Out.empty() ? Out : Out + "?)";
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
        if (Value == "auto") {
            A.AutoChip = true;
            break;
        }
        A.Row = FindChip(Value);
        if (!A.Row)
            throw TUsageError("--chip: no chip called '" + Value + "'" + Suggestions(Value) +
                              "; 'eepromctl chips' lists them");
        break;
    case OptAddress: A.Address = unsigned(Number(O, Value, 0, 0x7F, true)); break;
    case OptPageSize: A.PageSize = uint32_t(Number(O, Value, 1, UINT32_MAX)); break;
    case OptFormat:
        A.Format = FormatFromOption(Value);
        if (!A.Format)
            throw TUsageError("--format must be bin, ihex or srec, not '" + Value + "'");
        break;
    case OptOutput: A.Output = Value; break;
    case OptQuiet: A.Quiet = true; break;
    case OptVerbose: A.Verbose = true; break;
    case OptPage: break;  // page writes are the default
    case OptByte: A.Byte = true; break;
    case OptChangedOnly: A.ChangedOnly = true; break;
    case OptNoVerify: A.NoVerify = true; break;
    case OptMax: A.Max = Number(O, Value, 0, UINT64_MAX); break;
    case OptOffset: A.Offset = uint32_t(Number(O, Value, 0, UINT32_MAX, true)); break;
    case OptLength: A.Length = uint32_t(Number(O, Value, 1, UINT32_MAX)); break;
    case OptValue: A.Value = uint8_t(Number(O, Value, 0, 0xFF, true)); break;
    case OptPort:
    case OptSpeed:
    case OptSimChip:
    case OptSimWp:
    case OptSimStatus:
    case OptSimImage:
    case OptTrace:
        try {
            SetPortArg(A.Port, O.Name, Value);
        } catch (const std::invalid_argument &E) {
            throw TUsageError(E.what());
        }
        break;
    case OptOrg:
        if (Value != "8" && Value != "16")
            throw TUsageError("--org must be 8 or 16 (bits per word, as the ORG pin sets them), not '" + Value + "'");
        A.Org = unsigned(std::stoul(Value));
        break;
    case OptWordOrder:
        if (Value == "high-first")
            A.WordOrder = TWordOrder::HighByteFirst;
        else if (Value == "low-first")
            A.WordOrder = TWordOrder::LowByteFirst;
        else
            throw TUsageError("--word-order must be high-first or low-first, not '" + Value + "'");
        break;
    case OptForce: A.Force = true; break;
    case OptNames: A.Names = true; break;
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
        optopt = 0;
        const int C = getopt_long(Argc, Argv, Short.c_str(), Long.data(), nullptr);
        if (C == -1)
            return optind;
        if (C == '?') {
            // A long option given a value it does not take (--sim-wp=1).
            if (optopt >= OptChip)
                throw TUsageError(Spelling(Spec(optopt)) + " takes no value");
            const std::string Arg = optopt ? std::string("-") + char(optopt) : Argv[optind - 1];
            // flashrom's habits: its -r FILE and -w FILE are commands here.
            if (optopt == 'r')
                throw TUsageError("unknown option '-r': to read the chip into FILE, the command is 'read -o FILE'");
            if (optopt == 'w')
                throw TUsageError("unknown option '-w': to write FILE into the chip, the command is 'write FILE'");
            throw TUsageError("unknown option '" + Arg.substr(0, Arg.find('=')) + "'");
        }
        if (C == ':') {
            const std::string Arg = optopt && optopt < 256 ? std::string("-") + char(optopt) : Spelling(Spec(optopt));
            throw TUsageError(Arg + " needs a value");
        }
        Store(A, Spec(C), optarg);
    }
}

} // namespace

bool TArgs::GivenOption(TOptionId Id) const
{
    for (const TOptionSpec *O : Given)
        if (O->Id == Id)
            return true;
    return false;
}

// The row of the chip in its organisation: a 93xx C row (the ORG pin) as the
// A or B row --org names; any other row as it is, once --org fits it.
static const TChipRow &OrganisedChip(const TArgs &A, const TChipRow &Row)
{
    if (Row.Bus != TBus::Microwire) {
        if (A.Org)
            throw TUsageError("--org goes with a 93xx chip, whose ORG pin sets 8- or 16-bit words; the " +
                              std::string(Row.Name) + " is " + BusWithArticle(Row.Bus) + " EEPROM");
        return Row;
    }
    if (!Row.WordBits && !A.Org)
        throw TUsageError(std::string("the ") + Row.Name + " has an ORG pin, which sets 8- or 16-bit words: give "
                          "--org 8 (ORG to GND) or --org 16 (ORG to VCC, or left open)");
    if (A.Org && Row.WordBits && A.Org != Row.WordBits)
        throw TUsageError("--org " + std::to_string(A.Org) + ": the " + Row.Name + " has " +
                          std::to_string(Row.WordBits) + "-bit words only (the C parts have the ORG pin)");
    const TChipRow *Organised = MicrowireOrganised(Row, A.Org ? A.Org : Row.WordBits);
    if (!Organised)
        throw std::logic_error(std::string("no organised row for ") + Row.Name);
    return *Organised;
}

void CheckForChip(const TArgs &A, const TChipRow &Row, unsigned Address)
{
    if (A.GivenOption(OptWordOrder) && (Row.Bus != TBus::Microwire || Row.WordBits != 16))
        throw TUsageError("--word-order goes with a 93xx chip of 16-bit words; the " + std::string(Row.Name) +
                          (Row.Bus == TBus::Microwire ? " has 8-bit words, one byte each"
                                                      : " is " + BusWithArticle(Row.Bus) + " EEPROM of bytes"));
    if (Row.Bus == TBus::Microwire && (A.Byte || A.PageSize))
        throw TUsageError(std::string(A.Byte ? "--byte" : "--page-size") + " does not apply to the " + Row.Name +
                          ": every write to it is one word per WRITE command");
    const bool Ch341 = A.Port.Spec.Kind == TPortKind::Ch341 || A.Port.Spec.Kind == TPortKind::SimCh341;
    if (A.Port.SpeedGiven && Ch341 && Row.Bus != TBus::I2C)
        throw TUsageError("--speed sets the CH341A's I2C clock; the " + std::string(Row.Name) +
                          " is on its SPI socket, whose clock is the CH341A's own and cannot be set");
    // A chip on another bus is chosen by its chip-select line, which the
    // adapter drives: a device address given for it is a mistake, not a
    // default to pass over.
    if (Row.Bus == TBus::I2C || A.GivenOption(OptAddress)) {
        const std::string AddressProblem = SelectAddressProblem(Row, Address);
        if (!AddressProblem.empty())
            throw TUsageError("--address: " + AddressProblem);
    }
    if (A.PageSize) {
        const std::string Page = TEeprom::PageSizeProblem(Row, A.PageSize);
        if (!Page.empty())
            throw TUsageError("--page-size: " + Page);
    }
    const uint64_t Offset = A.Offset.value_or(0);
    const std::string Chip = std::string("the ") + Row.Name + " (" + std::to_string(Row.SizeBytes) + " bytes)";
    if (Offset >= Row.SizeBytes)
        throw TUsageError("--offset " + Hex(Offset) + " is beyond the end of " + Chip);
    if (A.Length && Offset + *A.Length > Row.SizeBytes)
        throw TUsageError("--offset " + Hex(Offset) + " --length " + std::to_string(*A.Length) +
                          " runs past the end of " + Chip);
}

TArgs Parse(int Argc, char **Argv)
{
    TArgs A;
    int At = ParseOptions(Argc, Argv, A);
    if (A.Help || A.Version || At >= Argc)
        return A;
    const std::string Name = Argv[At];
    if (Name == "help") {
        // help [COMMAND]: what --help and COMMAND --help print.
        A.Help = true;
        if (At + 2 < Argc)
            throw TUsageError("help takes one COMMAND at most");
        if (At + 1 < Argc) {
            const std::string Of = Argv[At + 1];
            for (const TCommandSpec &C : Commands)
                if (Of == C.Name)
                    A.Command = &C;
            if (!A.Command)
                throw TUsageError("help: unknown command '" + Of + "'");
        }
        return A;
    }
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
    if (A.Command->Bit == Cmd::Read && A.Output.empty())
        throw TUsageError("read needs -o FILE");
    if (A.Command->Bit == Cmd::Chips && A.Files.size() == 1) {
        A.Pattern = A.Files[0];
        A.Files.clear();
    }
    if (A.Files.size() != A.Command->Files) {
        if (A.Command->Bit == Cmd::Chips)
            throw TUsageError("chips takes one PATTERN at most");
        if (A.Command->Files == 0)
            throw TUsageError(std::string(A.Command->Name) + " takes no FILE" +
                              (A.Command->Bit == Cmd::Read ? "; use -o FILE" : ""));
        throw TUsageError(std::string(A.Command->Name) + " needs exactly one FILE");
    }
    if (A.Byte && A.GivenOption(OptPageSize))
        throw TUsageError("--byte and --page-size do not go together");
    try {
        CheckPortArgs(A.Port);
    } catch (const std::invalid_argument &E) {
        throw TUsageError(E.what());
    }
    if (A.Command->NeedsChip && !A.Row && !A.AutoChip)
        throw TUsageError(std::string(A.Command->Name) + " needs --chip; 'eepromctl chips' lists the chips");
    if (A.Row) {
        A.Row = &OrganisedChip(A, *A.Row);
        CheckForChip(A, *A.Row, A.Address);
    } else {
        // --chip auto finds I2C chips only; without --chip nothing has an ORG pin.
        for (TOptionId Id : {OptOrg, OptWordOrder})
            if (A.GivenOption(Id))
                throw TUsageError(Spelling(Spec(Id)) + " goes with --chip CHIP, a 93xx chip");
    }
    return A;
}

std::string CommandHelpText(const TCommandSpec &Command)
{
    std::string Out = std::string("Usage: eepromctl [options] ") + Command.Name + " [options]" +
                      (*Command.Operands ? " " : "") + Command.Operands + "\n" + Command.Summary + ".\n\nOptions:";
    for (const TOptionSpec &O : OptionTable) {
        if (!(O.Commands & Command.Bit))
            continue;
        Out += "\n  ";
        Out += O.Short ? std::string("-") + O.Short + ", " : std::string("    ");
        Out += Spelling(O);
    }
    return Out + "\n\n'eepromctl --help' says what each does.\n";
}

std::string HelpText()
{
    // The short form this program adds to the adapter options both programs take.
    std::string Ports = PortArgsHelp(true);
    const std::string Port = "  --port PORT      ";
    if (const size_t At = Ports.find(Port); At != std::string::npos)
        Ports.replace(At, Port.size(), "  -p, --port PORT  ");
    // Long options without a short form line up with those of this help,
    // their descriptions staying where they were.
    for (size_t At = Ports.find("\n  --"); At != std::string::npos; At = Ports.find("\n  --", At + 1)) {
        Ports.insert(At + 1, "    ");
        const size_t Gap = Ports.find("   ", At + 7), End = Ports.find('\n', At + 1);
        if (Gap < End) {
            const size_t Run = Ports.find_first_not_of(' ', Gap) - Gap;
            Ports.erase(Gap, std::min<size_t>(4, Run - 2));  // two spaces at least
        }
    }
    std::string Out(sizeof HelpFormat + Ports.size(), '\0');
    const int N = std::snprintf(Out.data(), Out.size(), HelpFormat, Ports.c_str());
    Out.resize(size_t(N));
    return Out;
}
