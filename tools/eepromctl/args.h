// eepromctl's command line: the commands, the option table (one row per
// option, saying which commands take it) and the parser that turns argv into
// TArgs or a one-line usage error.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cmdline/port_args.h"
#include "eeprom/chip_table.h"
#include "eeprom/driver_93xx.h"
#include "files/image_format.h"

enum TExit { ExitOk = 0, ExitMismatch = 1, ExitUsage = 2, ExitFileOrPort = 3, ExitChip = 4, ExitStopped = 130 };

struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct TChipError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The commands, as bits, so that each option can say which of them take it.
namespace Cmd {
enum TCommandBit : unsigned {
    Read = 1, Write = 2, Verify = 4, Dump = 8, Erase = 16, Blank = 32, Detect = 64, Chips = 128, Ports = 256,
    Status = 512, Unprotect = 1024,
    OnTheBus = Read | Write | Verify | Dump | Erase | Blank | Detect | Status | Unprotect,
    Ranged = Read | Write | Verify | Dump | Erase | Blank,
    AnyCommand = OnTheBus | Chips | Ports,
};
}
using Cmd::TCommandBit;

struct TCommandSpec {
    const char *Name;
    TCommandBit Bit;
    bool NeedsChip;
    size_t Files;         // FILE operands
    const char *Operands; // as the usage line shows them
    const char *Summary;
};

enum TOptionId {
    OptChip = 256, OptAddress, OptFormat, OptOutput, OptQuiet, OptVerbose, OptPage, OptByte, OptPageSize,
    OptChangedOnly, OptNoVerify, OptMax, OptOffset, OptLength, OptValue, OptPort, OptSpeed, OptSimChip, OptSimWp,
    OptSimStatus, OptSimImage, OptTrace, OptForce, OptHelp, OptVersion, OptNames, OptOrg, OptWordOrder,
};

struct TOptionSpec {
    const char *Name;
    int HasArg;
    TOptionId Id;
    char Short;         // 0: long form only
    unsigned Commands;  // the commands that take it
};

struct TArgs {
    bool Help = false;
    bool Version = false;
    const TCommandSpec *Command = nullptr;
    std::vector<std::string> Files;
    std::string Pattern;  // chips PATTERN
    bool Names = false;   // --names
    std::string Output;
    std::string Chip;
    // nullptr with AutoChip: what detect finds. A 93xx C row (the ORG pin)
    // becomes the A or B row of the organisation --org gives.
    const TChipRow *Row = nullptr;
    bool AutoChip = false;
    unsigned Address = EepromDeviceCode;
    uint32_t PageSize = 0;  // 0: the chip table's
    std::optional<TImageFormat> Format;
    bool Quiet = false;
    bool Verbose = false;
    bool Byte = false;
    bool ChangedOnly = false;
    bool NoVerify = false;
    uint64_t Max = 20;
    std::optional<uint32_t> Offset;
    std::optional<uint32_t> Length;
    uint8_t Value = 0xFF;
    bool Force = false;  // past the checks that keep a chip or a machine from harm
    unsigned Org = 0;    // --org: a 93xx chip's word width, 8 or 16; 0: not given
    TWordOrder WordOrder = TWordOrder::HighByteFirst;  // a x16 93xx chip's image
    TPortArgs Port;
    std::vector<const TOptionSpec *> Given;

    bool GivenOption(TOptionId Id) const;
};

// Parses the command line; throws TUsageError with one sentence.
TArgs Parse(int Argc, char **Argv);

// Checks what depends on the chip (its address, page size, range, speed,
// organisation and byte order) once A.Row is known; throws TUsageError.
// Only a chip on I2C has a device address: --address with any other is
// refused, saying why.
void CheckForChip(const TArgs &A, const TChipRow &Row, unsigned Address);

// What --help prints.
std::string HelpText();
// What COMMAND --help prints: the command and every option it takes.
std::string CommandHelpText(const TCommandSpec &Command);
