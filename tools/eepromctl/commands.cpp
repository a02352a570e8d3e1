#include "commands.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <unistd.h>

#include "eeprom/detect.h"
#include "eeprom/detect_25xx.h"
#include "eeprom/driver_24xx.h"
#include "eeprom/memory_chip.h"
#include "eeprom/protected_range.h"
#include "eeprom/socket_check.h"
#include "files/fileio.h"
#include "files/ihex.h"
#include "files/image_file.h"
#include "files/srec.h"
#include "hexdump.h"
#include "i2c/ch341.h"
#include "i2c/i2cdev.h"
#include "output.h"
#include "port/direct.h"
#include "port/errors.h"
#include "port/ppdev.h"
#include "sim/sim_i2cdev.h"
#include "spi/spidev.h"

TStoppedError::TStoppedError(uint32_t Address) : std::runtime_error("stopped"), Address(Address) {}

namespace {

const char StandardStream[] = "-";
// Standard input, read as a file.
const char StdinPath[] = "/dev/stdin";

std::string Hex4(uint32_t N)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%04X", N);
    return Text;
}

// 8,192: byte counts as a person reads them.
std::string Grouped(uint64_t N)
{
    const std::string Digits = std::to_string(N);
    std::string Out;
    for (size_t i = 0; i < Digits.size(); ++i) {
        if (i && (Digits.size() - i) % 3 == 0)
            Out += ',';
        Out += Digits[i];
    }
    return Out;
}

std::string RowNames(const std::vector<const TChipRow *> &Rows)
{
    std::string Out;
    for (const TChipRow *R : Rows)
        Out += (Out.empty() ? "" : " or ") + std::string(R->Name);
    return Out;
}

// What the command-line tool makes of a chip operation that went wrong: a
// chip that does not answer or refuses data is the chip's problem (exit 4),
// a bus or adapter failure the port's (exit 3), a write into protected
// bytes, refused before anything was sent, the user's (exit 2).
[[noreturn]] void Fail(const TMemoryChip &Chip, const TEepromResult &R)
{
    if (R.Status == TEepromResult::Stopped)
        throw TStoppedError(R.Address);
    if (R.Status == TEepromResult::BusError || R.Status == TEepromResult::SystemError)
        throw TPortError(Chip.Describe(R));
    if (R.Status == TEepromResult::Protected)
        throw TRefusedError(Chip.Describe(R) + "; nothing was written");
    throw TChipError(Chip.Describe(R));
}

// The buses an adapter of this kind serves, as a list in words.
std::string ServedBuses(TPortKind Kind)
{
    // "I2C", "SPI and Microwire", "I2C, SPI and Microwire".
    std::vector<std::string> Names;
    for (TBus B : {TBus::I2C, TBus::Spi, TBus::Microwire})
        if (PortServes(Kind, B))
            Names.push_back(BusName(B));
    std::string Out;
    for (size_t i = 0; i < Names.size(); ++i)
        Out += (i == 0 ? "" : i + 1 == Names.size() ? " and " : ", ") + Names[i];
    return Out.empty() ? "no bus" : Out;
}

class TTool {
public:
    TTool(const TArgs &A, const std::atomic<bool> *Stop) : A(A), Stop(Stop), Address(A.Address) {}

    int Run();
    // The commands that open no port.
    static int CmdChips(const TArgs &A);
    static int CmdPorts(const TArgs &A);

private:
    void Say(const char *Format, ...) __attribute__((format(printf, 2, 3)));
    void Note(const char *Format, ...) __attribute__((format(printf, 2, 3)));
    void SayNotes();
    // Progress for Bar that first says the notes: the chip has answered.
    TEepromProgress Progress(TProgressBar &Bar)
    {
        return [this, &Bar](size_t Done, size_t Total) {
            SayNotes();
            Bar(Done, Total);
        };
    }
    void CheckFilesApart() const;
    void CheckNotProtected(const uint8_t *Bytes, const std::vector<bool> *Mask, const uint8_t *Baseline) const;
    void CheckOutput() const;
    void SetRange();
    TLoadedImage LoadForChip(const std::string &Path);
    void ChooseDetectedChip(TI2CMaster &Master);
    bool Writes() const { return A.Command->Bit == Cmd::Write || A.Command->Bit == Cmd::Erase; }
    // The command may change the chip: its array, or its protection.
    bool ChangesChip() const { return Writes() || A.Command->Bit == Cmd::Unprotect; }
    void CheckPortServesChip(const TPortSpec &Spec) const;
    // The simulated chip's image could not be saved after the chip was written.
    bool ImageLost(const TFileError &E) const
    {
        return Writes() && !A.Port.Spec.SimImage.empty() && E.Path == A.Port.Spec.SimImage;
    }
    static TFileError LostImage(const TFileError &E)
    {
        return TFileError(E.Path, E.Reason + ": what was written to the simulated chip is lost; its image keeps "
                                             "what it held before");
    }
    void CheckAdapterTakesWrites(const TPortSpec &Spec, TI2CMaster &Master) const;
    void CheckChipInSocket(TI2CMaster &Master);
    std::vector<uint8_t> ReadChip(uint32_t From, size_t Count, const char *Label);
    void SaveOutput(const std::vector<uint8_t> &Bytes, TImageFormat Format);
    int CmdRead();
    int CmdWrite();
    int CmdVerify();
    int CmdDump();
    int CmdErase();
    int CmdBlank();
    int CmdDetect(TI2CMaster &Master);
    int CmdDetectSpi(TSpiMaster &Master);
    int CmdDetectMicrowire();
    int CmdStatus();
    int CmdUnprotect();
    int Compare(const std::vector<uint8_t> &Expected, const std::vector<bool> *Mask, size_t Checked,
                const std::string &Name, const char *Word);
    // A write that failed part of the way: the driver's sentence, how many
    // of the bytes to write were written, and from where the chip holds
    // what it held (or part of the page the failed write was filling).
    [[noreturn]] void FailWrite(const TEepromResult &R, const std::vector<bool> *Mask, size_t Total);
    // The verify after a write or an erase, which all of Done was.
    int VerifyWritten(const std::vector<uint8_t> &Expected, const std::vector<bool> *Mask, size_t Checked,
                      const std::string &Name, const char *Word, const std::string &Done);

    const TArgs &A;
    const std::atomic<bool> *Stop;
    const TChipRow *Row = nullptr;
    unsigned Address;
    uint32_t Begin = 0, End = 0;  // the range the command works on
    std::unique_ptr<TMemoryChip> Chip;
    // The input image, from Begin to the last address it gives; the mask
    // says which of those bytes it gives.
    TLoadedImage Input;
    std::vector<uint8_t> Data;
    std::vector<bool> Mask;
    std::vector<std::string> Notes;  // said once the command goes on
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

void TTool::Note(const char *Format, ...)
{
    char Text[512];
    va_list Args;
    va_start(Args, Format);
    std::vsnprintf(Text, sizeof Text, Format, Args);
    va_end(Args);
    Notes.push_back(Text);
}

// The notes on the input are said once the chip has answered, so that they
// never come before an error that ends the command.
void TTool::SayNotes()
{
    for (const std::string &N : Notes)
        Say("%s", N.c_str());
    Notes.clear();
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
        if (F != StandardStream)
            Files.push_back({"the file", F, false});
    if (!A.Output.empty() && A.Output != StandardStream)
        Files.push_back({"-o", A.Output, true});
    if (!A.Port.Spec.Trace.empty())
        Files.push_back({"--trace", A.Port.Spec.Trace, true});
    if (!A.Port.Spec.SimImage.empty())
        Files.push_back({"--sim-image", A.Port.Spec.SimImage, ChangesChip()});
    for (size_t I = 0; I < Files.size(); ++I)
        for (size_t J = I + 1; J < Files.size(); ++J)
            if ((Files[I].Written || Files[J].Written) && SameFile(Files[I].Path, Files[J].Path))
                throw TUsageError(Files[I].Role + " " + Files[I].Path + " and " + Files[J].Role + " " + Files[J].Path +
                                  " are the same file");
}

// A write into a range the chip keeps write-protected for good is refused
// before the port is opened (or, for a write of what differs from the chip,
// once the chip is read), saying how to write the rest.
void TTool::CheckNotProtected(const uint8_t *Bytes, const std::vector<bool> *Mask, const uint8_t *Baseline) const
{
    const std::string Problem = ProtectedWriteProblem(*Row, Begin, End - Begin, Bytes, Mask, Baseline);
    if (Problem.empty())
        return;
    std::vector<std::string> Hints;
    const bool Erase = A.Command->Bit == Cmd::Erase;
    if (Begin < Row->ProtectedBegin)
        Hints.push_back("--length " + std::to_string(Row->ProtectedBegin - Begin) + (Erase ? " erases" : " writes") +
                        " what lies below it");
    if (!Erase && !A.ChangedOnly)
        Hints.push_back("--changed-only leaves alone the bytes the chip already holds");
    std::string Hint;
    for (const std::string &H : Hints)
        Hint += (Hint.empty() ? " (" : "; ") + H;
    if (!Hint.empty())
        Hint += ")";
    throw TUsageError(Problem + Hint);
}

// The format read and dump write in, and a binary one not to a terminal.
TImageFormat OutputFormat(const TArgs &A)
{
    if (A.Format)
        return *A.Format;
    if (A.Command->Bit == Cmd::Read && A.Output != StandardStream)
        return FormatForSaving(A.Output);
    return TImageFormat::Binary;
}

void TTool::CheckOutput() const
{
    const bool ToStdout = (A.Command->Bit == Cmd::Read && A.Output == StandardStream) ||
                          (A.Command->Bit == Cmd::Dump && A.Format && (A.Output.empty() || A.Output == StandardStream));
    if (ToStdout && OutputFormat(A) == TImageFormat::Binary && ::isatty(1))
        throw TUsageError("binary data is not written to a terminal: redirect it (> FILE), pipe it (| xxd), or "
                          "give --format ihex or srec");
    if (!A.Output.empty() && A.Output != StandardStream)
        CheckCanSave(A.Output);
    if (A.Files.size() == 1 && A.Files[0] == StandardStream && ::isatty(0))
        throw TUsageError("standard input is a terminal: pipe or redirect the file into it (< FILE)");
}

void TTool::SetRange()
{
    Begin = A.Offset.value_or(0);
    End = A.Length ? Begin + *A.Length : Row->SizeBytes;
}

// Loads the input for the range: a binary file from Begin on, a text file
// at its own addresses, which must lie in the range.
TLoadedImage TTool::LoadForChip(const std::string &Given)
{
    const bool Stdin = Given == StandardStream;
    const std::string Path = Stdin ? StdinPath : Given;
    const std::string Name = Stdin ? "standard input" : Given;
    TLoadedImage Image;
    // With --length, a binary file longer than the chip is cut to the range
    // as a shorter one is, not refused.
    uint64_t Held = 0;
    try {
        Image = ReadImage(Path, A.Format, Row->Name, Row->SizeBytes, A.Length ? &Held : nullptr);
    } catch (const TFileError &E) {
        if (!Stdin)
            throw;
        throw TFileError(Name, E.Reason);
    }
    const char *File = Name.c_str();
    if (Image.Format == TImageFormat::Binary) {
        size_t N = Image.Bytes.size();
        const size_t Room = End - Begin;
        if (N > Room && !A.Length)
            throw TFileError(Name, "holds " + std::to_string(N) + " bytes: more than the " + std::to_string(Room) +
                                       " from " + Hex4(Begin) + " to the end of the " + Row->Name);
        if (A.Length && Held > Room) {
            Note("eepromctl: %s holds %llu bytes: only the first %zu are used (--length)\n", File,
                 (unsigned long long)Held, Room);
            N = Room;
        } else if (Begin == 0 && N < Row->SizeBytes && !A.Length) {
            Note("eepromctl: %s holds %zu bytes, the %s %u: only the first %zu bytes are used\n", File, N, Row->Name,
                 Row->SizeBytes, N);
        } else if (N < Room) {
            Note("eepromctl: %s holds %zu bytes: they go to %s-%s\n", File, N, Hex4(Begin).c_str(),
                 Hex4(uint32_t(Begin + N - 1)).c_str());
        }
        Image.Bytes.resize(N);
        Image.Bytes.insert(Image.Bytes.begin(), Begin, 0xFF);
        Image.Defined = {{Begin, uint32_t(Begin + N)}};
        End = uint32_t(Begin + N);
    } else {
        for (const TAddressRun &Run : Image.Defined)
            if (Run.Begin < Begin || Run.End > End)
                throw TUsageError(Name + ": its data at " + Hex4(Run.Begin < Begin ? Run.Begin : std::max(Run.Begin, End)) +
                                  " lies outside the range " + Hex4(Begin) + "-" + Hex4(End - 1));
        const size_t Defined = Image.DefinedBytes();
        if (Defined < End - Begin)
            Note("eepromctl: %s gives %zu of the %s's %u bytes: only those addresses are used\n", File, Defined,
                 Row->Name, Row->SizeBytes);
        Begin = Image.Defined.front().Begin;
        End = Image.Defined.back().End;
    }
    Data.assign(Image.Bytes.begin() + Begin, Image.Bytes.begin() + End);
    Mask.assign(End - Begin, false);
    for (const TAddressRun &Run : Image.Defined)
        std::fill(Mask.begin() + (Run.Begin - Begin), Mask.begin() + (Run.End - Begin), true);
    return Image;
}

// --chip auto: the chip detect is certain of, or a usage error naming what
// it found.
void TTool::ChooseDetectedChip(TI2CMaster &Master)
{
    const TDetectResult D = ::Detect(Master);
    if (!D.Status.Ok())
        throw TPortError(Master.Name() + ": " + D.Status.Reason);
    std::vector<const TDetectedChip *> Found;
    for (const TDetectedChip &C : D.Chips)
        if (!A.GivenOption(OptAddress) || C.Select == A.Address)
            Found.push_back(&C);
    // Likely: a larger chip fits only if its data repeats exactly where this
    // one's addresses wrap, which a chip that is not blank does not do.
    if (Found.size() == 1 && Found[0]->Confidence != TDetectedChip::Unsure && Found[0]->Rows.size() == 1) {
        Row = Found[0]->Rows[0];
        Address = Found[0]->Select;
        CheckForChip(A, *Row, Address);
        Say("--chip auto: the %s at 0x%02X\n", Row->Name, Address);
        return;
    }
    if (Found.empty())
        throw TUsageError("--chip auto: no chip answers" +
                          std::string(A.GivenOption(OptAddress) ? " at the --address given" : "") +
                          "; give --chip CHIP");
    std::string List;
    for (const TDetectedChip *C : Found)
        List += (List.empty() ? "" : "; ") + RowNames(C->Rows) + " at " + DeviceAddressRanges(C->Devices) + " (" +
                ConfidenceName(C->Confidence) + ")";
    throw TUsageError("--chip auto: not certain which chip: " + List + "; give --chip CHIP");
}

// A PC's SMBus and a graphics card's display bus are for reading: the
// rule the window keeps away from them by, on the kernel's name for the bus.
void TTool::CheckAdapterTakesWrites(const TPortSpec &Spec, TI2CMaster &Master) const
{
    const std::string Why = ReadOnlyBusReason(Spec, Master.Name());
    if (!Why.empty())
        throw TRefusedError(Why + "; nothing was written (--force writes anyway)");
}

// Before a write, and before a read that begins with a byte-data write of a
// two-byte word address (SMBus commands only): a look at the chip in the
// socket that stores nothing, so that neither lands in a chip of another
// layout. A chip that does not answer at all is left to the command, which
// says so.
void TTool::CheckChipInSocket(TI2CMaster &Master)
{
    const bool AddressAsData = Master.Limits().StopBeforeRead && Row->AddressBytes == 2;
    if (!Writes() && !AddressAsData)
        return;
    const TSocketCheck C = ::CheckChipInSocket(Master, *Row, uint8_t(Address));
    if (C.Verdict == TSocketCheck::Failed)
        Fail(*Chip, C.Status);
    if (C.Verdict == TSocketCheck::NoChip)
        return;
    const char *Done = Writes() ? "nothing was written (--force writes anyway)" : "nothing was read (--force reads anyway)";
    if (Writes() && C.Verdict == TSocketCheck::Differs)
        throw TRefusedError(std::string("the chip in the socket answers like a ") + C.Found + ", not like the " +
                            Row->Name + " given with --chip; " + Done);
    if (AddressAsData && !C.TwoAddressBytes) {
        const std::string Why = AddressAsDataReason(C, "the chip there");
        throw TRefusedError(Master.Name() + " offers SMBus commands only, so the " + Row->Name +
                            "'s two-byte word address goes out as a byte-data write ended by a stop; " + Why + "; " +
                            Done);
    }
}

std::vector<uint8_t> TTool::ReadChip(uint32_t From, size_t Count, const char *Label)
{
    std::vector<uint8_t> Bytes(Count);
    TProgressBar Bar(Label, A.Quiet);
    const TEepromResult R = Chip->Read(From, Bytes.data(), Count, Progress(Bar));
    Bar.Finish();
    if (!R.Ok())
        Fail(*Chip, R);
    return Bytes;
}

void TTool::SaveOutput(const std::vector<uint8_t> &Bytes, TImageFormat Format)
{
    const bool ToStdout = A.Output.empty() || A.Output == StandardStream;
    std::string Text;
    if (Format == TImageFormat::IntelHex)
        Text = FormatIntelHex(Bytes, Begin);
    else if (Format == TImageFormat::SRecord)
        Text = FormatSRecord(Bytes, ToStdout ? Row->Name : A.Output.substr(A.Output.rfind('/') + 1), Begin);
    std::vector<uint8_t> Out = Format == TImageFormat::Binary ? Bytes : std::vector<uint8_t>(Text.begin(), Text.end());
    if (ToStdout)
        PrintBytes(Out);
    else
        WriteFileReplacing(A.Output, Out);
}

int TTool::CmdRead()
{
    const std::vector<uint8_t> Bytes = ReadChip(Begin, End - Begin, "read");
    SaveOutput(Bytes, OutputFormat(A));
    Say("read %zu bytes from the %s into %s\n", Bytes.size(), Row->Name,
        A.Output == StandardStream ? "standard output" : A.Output.c_str());
    return ExitOk;
}

// Reads the range and lists where it differs from Expected (at most --max
// lines; all are counted). Word names the expected side in the list.
int TTool::Compare(const std::vector<uint8_t> &Expected, const std::vector<bool> *Mask, size_t Checked,
                   const std::string &Name, const char *Word)
{
    std::vector<TByteMismatch> Diff;
    TEepromResult R;
    {
        TProgressBar Bar("verify", A.Quiet);
        R = Chip->Verify(Begin, Expected.data(), Expected.size(), Mask, Diff, Progress(Bar));
    }
    if (!R.Ok())
        Fail(*Chip, R);
    for (size_t I = 0; I < Diff.size() && I < A.Max; ++I)
        Print("0x%04X: %s %02X, chip %02X\n", unsigned(Diff[I].Address), Word, Diff[I].Expected, Diff[I].Chip);
    if (Diff.empty()) {
        if (!A.Quiet)
            Print("verify ok: %zu bytes of %s match the chip\n", Checked, Name.c_str());
        return ExitOk;
    }
    Print("%zu mismatch%s in %zu bytes\n", Diff.size(), Diff.size() == 1 ? "" : "es", Checked);
    return ExitMismatch;
}

void TTool::FailWrite(const TEepromResult &R, const std::vector<bool> *Mask, size_t Total)
{
    // Refused before anything was sent: nothing was written.
    if (R.Status == TEepromResult::Protected || R.Status == TEepromResult::Stopped || R.Address < Begin ||
        R.Address >= End)
        Fail(*Chip, R);
    const size_t Before = R.Address - Begin;
    const size_t Done = Mask ? size_t(std::count(Mask->begin(), Mask->begin() + long(Before), true)) : Before;
    const std::string Text = Chip->Describe(R) + "; " + Grouped(Done) + " of " + Grouped(Total) +
                             " bytes written; from " + Hex4(R.Address) +
                             " on the chip holds its old bytes or part of a page";
    if (R.Status == TEepromResult::BusError || R.Status == TEepromResult::SystemError)
        throw TPortError(Text);
    throw TChipError(Text);
}

int TTool::VerifyWritten(const std::vector<uint8_t> &Expected, const std::vector<bool> *Mask, size_t Checked,
                         const std::string &Name, const char *Word, const std::string &Done)
{
    try {
        return Compare(Expected, Mask, Checked, Name, Word);
    } catch (TStoppedError &E) {
        E.Done = Done;
        throw;
    }
}

int TTool::CmdWrite()
{
    const std::string Name = A.Files[0] == StandardStream ? "standard input" : A.Files[0];
    const size_t Count = Data.size();

    std::vector<uint8_t> Before;
    if (A.ChangedOnly) {
        Before = ReadChip(Begin, Count, "read");
        CheckNotProtected(Data.data(), &Mask, Before.data());
    }

    TWriteStats Stats;
    TEepromResult R;
    {
        TProgressBar Bar("write", A.Quiet);
        TWriteOptions Options;
        Options.Pages = !A.Byte;
        Options.Mask = &Mask;
        Options.Baseline = A.ChangedOnly ? Before.data() : nullptr;
        Options.Progress = Progress(Bar);
        R = Chip->Write(Begin, Data.data(), Count, Options, &Stats);
    }
    if (!R.Ok())
        FailWrite(R, &Mask, Input.DefinedBytes());
    Say("wrote %s: %llu %s transaction%s\n", Name.c_str(), (unsigned long long)Stats.WriteTransactions,
        Row->Bus == TBus::Microwire ? "word-write" : A.Byte ? "byte-write" : "page-write",
        Stats.WriteTransactions == 1 ? "" : "s");
    // A chip whose WP pin is held high acknowledges everything, stores
    // nothing, and so needs no write cycle: every write finds it ready.
    const bool LooksProtected = Stats.WriteTransactions > 0 && Stats.AllReadyAtOnce;
    if (A.NoVerify) {
        if (LooksProtected)
            Say("eepromctl: warning: the chip was ready again at once after every write, as a write-protected "
                "chip is; verify to be sure the data was stored\n");
        return ExitOk;
    }
    const int Result = VerifyWritten(Data, &Mask, Input.DefinedBytes(), Name, "file",
                                     "the write of " + Name + " finished");
    if (Result != ExitOk && LooksProtected)
        std::fprintf(stderr, "eepromctl: the chip did not store the data: is its write-protect (WP) pin held high?\n");
    return Result;
}

int TTool::CmdVerify()
{
    return Compare(Data, &Mask, Input.DefinedBytes(), A.Files[0] == StandardStream ? "standard input" : A.Files[0],
                   "file");
}

int TTool::CmdDump()
{
    const std::vector<uint8_t> Bytes = ReadChip(Begin, End - Begin, "read");
    // -o FILE: the format --format or the name gives, or the dump's text.
    std::optional<TImageFormat> Format = A.Format;
    if (!Format && !A.Output.empty() && A.Output != StandardStream)
        Format = FormatFromExtension(A.Output);
    if (Format) {
        SaveOutput(Bytes, *Format);
        return ExitOk;
    }
    const std::string Dump = HexDump(Bytes, Begin);
    if (A.Output.empty() || A.Output == StandardStream)
        Print("%s", Dump.c_str());
    else
        WriteFileReplacing(A.Output, std::vector<uint8_t>(Dump.begin(), Dump.end()));
    return ExitOk;
}

int TTool::CmdErase()
{
    const size_t Count = End - Begin;
    char What[8];
    std::snprintf(What, sizeof What, "%02X", A.Value);
    if (Row->Bus == TBus::Microwire) {
        // The driver's erase: the whole chip to FF in one ERAL (read back,
        // with any word it left written), any other range or value word by
        // word, only where the chip does not hold it yet. No block of a
        // 93xx is protected.
        TWriteStats Stats;
        TEepromResult R;
        {
            TProgressBar Bar("erase", A.Quiet);
            R = Chip->Erase(Begin, Count, A.Value, &Stats, Progress(Bar));
        }
        if (!R.Ok())
            FailWrite(R, nullptr, Count);
        const bool Whole = Begin == 0 && Count == Row->SizeBytes && A.Value == 0xFF;
        Say("erased %s-%s of the %s to %02X: %llu %s%s\n", Hex4(Begin).c_str(), Hex4(End - 1).c_str(), Row->Name,
            A.Value, (unsigned long long)Stats.WriteTransactions,
            Whole ? "write command" : "word-write transaction", Stats.WriteTransactions == 1 ? "" : "s");
        return VerifyWritten(std::vector<uint8_t>(Count, A.Value), nullptr, Count, What, "want",
                             "the erase finished");
    }
    const std::vector<uint8_t> Before = ReadChip(Begin, Count, "read");
    const std::vector<uint8_t> Fill(Count, A.Value);
    CheckNotProtected(Fill.data(), nullptr, Before.data());
    TWriteStats Stats;
    TEepromResult R;
    {
        TProgressBar Bar("erase", A.Quiet);
        TWriteOptions Options;
        Options.Baseline = Before.data();  // only what does not hold the value yet
        Options.Progress = Progress(Bar);
        R = Chip->Write(Begin, Fill.data(), Count, Options, &Stats);
    }
    if (!R.Ok())
        FailWrite(R, nullptr, Count);
    Say("erased %s-%s of the %s to %02X: %llu page-write transaction%s\n", Hex4(Begin).c_str(),
        Hex4(End - 1).c_str(), Row->Name, A.Value, (unsigned long long)Stats.WriteTransactions,
        Stats.WriteTransactions == 1 ? "" : "s");
    return VerifyWritten(Fill, nullptr, Count, What, "want", "the erase finished");
}

int TTool::CmdBlank()
{
    const std::vector<uint8_t> Bytes = ReadChip(Begin, End - Begin, "read");
    size_t Other = 0, First = 0;
    for (size_t I = 0; I < Bytes.size(); ++I)
        if (Bytes[I] != A.Value && Other++ == 0)
            First = I;
    if (Other == 0) {
        if (!A.Quiet)
            Print("blank: all %zu bytes from %s hold %02X\n", Bytes.size(), Hex4(Begin).c_str(), A.Value);
        return ExitOk;
    }
    Print("not blank: %s holds %02X; %zu of %zu bytes are not %02X\n", Hex4(uint32_t(Begin + First)).c_str(),
          Bytes[First], Other, Bytes.size(), A.Value);
    return ExitMismatch;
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
    if (Master.Limits().StopBeforeRead)
        Print("adapter: SMBus commands only; each word address was set in a transaction of its own\n");
    Print("device addresses that answer: %s\n", DeviceAddressRanges(D.Answering).c_str());
    for (const TDetectedChip &C : D.Chips)
        Print("chip at %s: %s (%s)%s%s\n", DeviceAddressRanges(C.Devices).c_str(), RowNames(C.Rows).c_str(),
              ConfidenceName(C.Confidence), C.Why.empty() ? "" : ": ", C.Why.c_str());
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

// SPI: what can be learnt without writing (eeprom/detect_25xx).
int TTool::CmdDetectSpi(TSpiMaster &Master)
{
    const TSpiDetectResult D = DetectSpi(Master, Row);
    if (D.Status.Status == TEepromResult::NoChip) {
        Print("result: no chip answers on %s: %s\n", Master.Name().c_str(), D.Status.Reason.c_str());
        return ExitChip;
    }
    if (!D.Status.Ok()) {
        Print("result: error on %s: %s\n", Master.Name().c_str(), D.Status.Reason.c_str());
        return ExitFileOrPort;
    }
    const TSpiStatus &S = D.Register;
    Print("a chip answers on %s: status register %02X (WIP %u, WEL %u, BP1 BP0 %u%u, WPEN %u)\n",
          Master.Name().c_str(), S.Raw, unsigned(S.Busy()), unsigned(S.WriteEnabled()), (S.Bp() >> 1) & 1,
          S.Bp() & 1, unsigned(S.Wpen()));
    if (Row)
        Print("protection: %s\n", DescribeProtection(*Row, S.Bp()).c_str());
    else if (S.Bp())
        Print("protection: BP1 BP0 protect part of the array; which bytes depends on its size (give --chip)\n");
    char Read[8];
    std::snprintf(Read, sizeof Read, "%02X", D.Signature);
    if (D.SignatureRead && !D.SignatureRows.empty())
        Print("electronic signature: %s: %s\n", Read, RowNames(D.SignatureRows).c_str());
    else
        Print("electronic signature: %s; a 25xx has no ID otherwise, so its size, page and maker cannot be "
              "read without writing: give --chip CHIP\n",
              D.SignatureRead ? (std::string("none (RDID reads ") + Read + ")").c_str()
                              : (std::string("none on the ") + (Row ? Row->Name : "25xx") + "'s parts").c_str());
    if (Row && Row->Signature) {
        bool Fits = false;
        for (const TChipRow *R : D.SignatureRows)
            Fits = Fits || R == Row;
        char Sig[8];
        std::snprintf(Sig, sizeof Sig, "%02X", Row->Signature);
        Print("the %s given with --chip %s\n", Row->Name,
              Fits ? "fits the signature read"
                   : (std::string("does not fit what was read: its parts answer RDID with ") + Sig).c_str());
    } else if (Row) {
        Print("the %s given with --chip: nothing read here can confirm it or rule it out\n", Row->Name);
    }
    return ExitOk;
}

// Microwire: what can be learnt without writing. A 93xx has no ID; its READ
// shows whether a chip drives DO (the dummy 0 bit before the data).
int TTool::CmdDetectMicrowire()
{
    std::vector<uint8_t> Bytes(Row->SizeBytes);
    const TEepromResult R = Chip->Read(0, Bytes.data(), Bytes.size());
    if (R.Status == TEepromResult::NoChip) {
        Print("result: %s\n", Chip->Describe(R).c_str());
        return ExitChip;
    }
    if (!R.Ok()) {
        Print("result: error: %s\n", Chip->Describe(R).c_str());
        return ExitFileOrPort;
    }
    Print("a chip answers as the %s: its READ sends the dummy 0 bit before the data\n", Row->Name);
    if (std::all_of(Bytes.begin(), Bytes.end(), [](uint8_t B) { return B == 0; }))
        Print("every word reads 0: a chip of zeros, or a DO line held low, which reading cannot tell apart\n");
    Print("a 93xx has no ID: its size, organisation and maker cannot be read without writing; the %s given with "
          "--chip: nothing read here can confirm it or rule it out\n",
          Row->Name);
    return ExitOk;
}

int TTool::CmdStatus()
{
    TChipProtection P;
    const TEepromResult R = Chip->Protection(P);
    if (!R.Ok())
        Fail(*Chip, R);
    if (P.Register) {
        const TSpiStatus S{P.Raw};
        std::string Bits = "WIP " + std::to_string(S.Busy());
        Bits += S.Busy() ? " (a write cycle is running)" : " (no write cycle running)";
        Bits += ", WEL " + std::to_string(S.WriteEnabled());
        Bits += S.WriteEnabled() ? " (writes enabled)" : " (writes not enabled: each write sets it first)";
        Bits += ", BP1 BP0 " + std::to_string((S.Bp() >> 1) & 1) + std::to_string(S.Bp() & 1);
        if (Row->WpPin == TWpPin::StatusWithWpen)
            Bits += ", WPEN " + std::to_string(S.Wpen());
        Print("status register: %02X: %s\n", S.Raw, Bits.c_str());
    }
    Print("%s\n", P.Text.c_str());
    return ExitOk;
}

int TTool::CmdUnprotect()
{
    TChipProtection Before;
    TEepromResult R = Chip->Protection(Before);
    if (!R.Ok())
        Fail(*Chip, R);
    // A 93xx has nothing that protects it; a 24xx's WP pin is out of reach.
    if ((Before.Register && Before.Bp == 0 && !Before.Wpen) || Row->Bus == TBus::Microwire) {
        Say("nothing to clear: %s\n", Before.Text.c_str());
        return ExitOk;
    }
    R = Chip->Unprotect();
    if (!R.Ok()) {
        // A chip without a protection register: the command does not apply.
        if (!Before.Register)
            throw TRefusedError(Chip->Describe(R));
        Fail(*Chip, R);
    }
    TChipProtection After;
    R = Chip->Protection(After);
    if (!R.Ok())
        Fail(*Chip, R);
    Say("unprotected: %s\n", After.Text.c_str());
    return ExitOk;
}

// Text wrapped at 79 columns, every line after the first indented by Indent.
std::string Wrapped(const std::string &Text, size_t Indent)
{
    std::string Out, Line;
    size_t Start = 0;
    while (Start < Text.size()) {
        size_t End = Text.find(' ', Start);
        if (End == std::string::npos)
            End = Text.size();
        const std::string Word = Text.substr(Start, End - Start);
        if (!Line.empty() && Line.size() + 1 + Word.size() > 79) {
            Out += Line + "\n";
            Line = std::string(Indent, ' ');
        } else if (!Line.empty() && Line.find_first_not_of(' ') != std::string::npos) {
            Line += ' ';
        }
        Line += Word;
        Start = End + 1;
    }
    return Out + Line + "\n";
}

int TTool::CmdChips(const TArgs &A)
{
    std::vector<const TChipRow *> Listed;
    for (const TChipRow &R : AllChips())
        if (A.Pattern.empty() || ChipMatches(R, A.Pattern))
            Listed.push_back(&R);
    if (Listed.empty()) {
        std::string Near;
        for (const std::string &N : NearestChipNames(A.Pattern))
            Near += (Near.empty() ? "; did you mean " : ", ") + N;
        throw TUsageError("no chip matches '" + A.Pattern + "'" + (Near.empty() ? "" : Near + "?"));
    }
    if (A.Names) {
        // A name a part is sold under can also be one of its row's generated
        // forms: each is printed once.
        std::set<std::string> Printed;
        for (const TChipRow *R : Listed)
            for (const std::string &Name : ChipNameForms(*R))
                if (Printed.insert(Name).second)
                    Print("%s\n", Name.c_str());
        return ExitOk;
    }
    // The I2C rows with their device addresses, then each other bus's rows,
    // which the adapter's chip-select line chooses.
    bool AnyI2C = false;
    for (const TChipRow *Row : Listed)
        AnyI2C = AnyI2C || Row->Bus == TBus::I2C;
    if (AnyI2C)
        Print("%-10s %7s %5s  %-8s %-6s %-22s %s\n", "chip", "bytes", "page", "address", "cycle", "device addresses",
              "chip select");
    for (const TChipRow *Row : Listed) {
        const TChipRow &R = *Row;
        if (R.Bus != TBus::I2C)
            continue;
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
        Print("%-10s %7u %5s  %-8s %-6s %-22s %s\n", R.Name, unsigned(R.SizeBytes), Page,
              R.AddressBytes == 2 ? "2 bytes" : "1 byte", Cycle, DeviceAddressRanges({Used, Used + N}).c_str(),
              DeviceAddressRanges(Selects).c_str());
    }
    for (TBus Bus : {TBus::Spi}) {
        bool Header = false;
        for (const TChipRow *Row : Listed) {
            const TChipRow &R = *Row;
            if (R.Bus != Bus)
                continue;
            if (!Header)
                Print("%s%-10s %-9s %7s %5s  %-8s %-6s %s\n", AnyI2C || Bus != TBus::Spi ? "\n" : "", "chip", "bus",
                      "bytes", "page", "address", "cycle", "write protection");
            Header = true;
            char Page[16], Cycle[16], Address[16];
            std::snprintf(Page, sizeof Page, "%u", unsigned(R.PageBytes));
            std::snprintf(Cycle, sizeof Cycle, "%ums", unsigned(R.WriteCycleUs / 1000));
            std::snprintf(Address, sizeof Address, R.AddressBytes == 1 ? "1 byte" : "%u bytes",
                          unsigned(R.AddressBytes));
            std::string Protection = R.Protect == TBlockProtect::Quarters ? "BP1 BP0 (quarters)" : "";
            if (R.WpPin != TWpPin::None)
                Protection += Protection.empty() ? "" : "; ";
            if (R.WpPin == TWpPin::StatusWithWpen)
                Protection += "/WP guards the status with WPEN";
            else if (R.WpPin == TWpPin::AllWrites)
                Protection += "/WP guards every write";
            if (R.Signature) {
                char Id[32];
                std::snprintf(Id, sizeof Id, "; signature %02X", R.Signature);
                Protection += Id;
            }
            Print("%-10s %-9s %7u %5s  %-8s %-6s %s\n", R.Name, BusName(R.Bus), unsigned(R.SizeBytes), Page, Address,
                  Cycle, Protection.empty() ? "-" : Protection.c_str());
        }
    }
    // The 93xx rows: the organisation (the C parts: either, by the ORG pin),
    // the address bits of a command in each, and the supply every part of
    // the row takes.
    bool MicrowireHeader = false;
    for (const TChipRow *Row : Listed) {
        const TChipRow &R = *Row;
        if (R.Bus != TBus::Microwire)
            continue;
        if (!MicrowireHeader)
            Print("%s%-10s %-9s %7s  %-6s %-13s %-6s %s\n", Listed.front() != Row ? "\n" : "", "chip", "bus",
                  "bytes", "words", "address bits", "cycle", "supply");
        MicrowireHeader = true;
        char Words[16], Bits[16], Cycle[16], Supply[32];
        if (R.WordBits)
            std::snprintf(Words, sizeof Words, "x%u", unsigned(R.WordBits));
        else
            std::snprintf(Words, sizeof Words, "x8/x16");
        if (R.WordBits == 8)
            std::snprintf(Bits, sizeof Bits, "%u", unsigned(R.AddressBits8));
        else if (R.WordBits == 16)
            std::snprintf(Bits, sizeof Bits, "%u", unsigned(R.AddressBits16));
        else
            std::snprintf(Bits, sizeof Bits, "%u/%u", unsigned(R.AddressBits8), unsigned(R.AddressBits16));
        std::snprintf(Cycle, sizeof Cycle, "%ums", unsigned(R.WriteCycleUs / 1000));
        if (R.SupplyMinMv)
            std::snprintf(Supply, sizeof Supply, "%u.%u-%u.%u V", R.SupplyMinMv / 1000u, R.SupplyMinMv % 1000u / 100u,
                          R.SupplyMaxMv / 1000u, R.SupplyMaxMv % 1000u / 100u);
        else
            std::snprintf(Supply, sizeof Supply, "-");
        Print("%-10s %-9s %7u  %-6s %-13s %-6s %s\n", R.Name, BusName(R.Bus), unsigned(R.SizeBytes), Words, Bits,
              Cycle, Supply);
    }
    std::string Notes;
    // A note that several rows share is said once, naming the first and
    // the last of them.
    std::set<const char *> NotesSaid;
    for (const TChipRow *R : Listed) {
        if (!*R->SoldAs && !R->Note)
            continue;
        if (R->Note && !*R->SoldAs && NotesSaid.count(R->Note))
            continue;
        const TChipRow *Last = R;
        for (const TChipRow *Other : Listed)
            if (Other->Note == R->Note)
                Last = Other;
        if (R->Note && Last != R && NotesSaid.insert(R->Note).second) {
            Notes += Wrapped(R->Name + std::string(" to ") + Last->Name + ": " + R->Note + ".", 2);
            if (!*R->SoldAs)
                continue;
        }
        std::string Sold = R->SoldAs;
        for (size_t At = Sold.find(' '); At != std::string::npos; At = Sold.find(' ', At + 2))
            Sold.replace(At, 1, ", ");
        std::string Line = R->Name + std::string(":");
        if (!Sold.empty())
            Line += " sold as " + Sold + (R->Note && !NotesSaid.count(R->Note) ? ";" : ".");
        const bool OwnNote = R->Note && !NotesSaid.count(R->Note);
        if (OwnNote)
            Line += std::string(" ") + R->Note + ".";
        if (!R->Detectable)
            Line += std::string(" detect names it by the plain row of its size; give --chip ") + R->Name + ".";
        Notes += Wrapped(Line, 2);
    }
    if (!Notes.empty())
        Print("\n%s", Notes.c_str());
    if (A.Pattern.empty())
        Print("\nNames: any maker prefix (AT, CAT, M, BR, FM ...), family letters (C, AA, LC,\n"
              "FC ...) and suffix letters name the same chip: 24C02, 24LC02B, AT24C02 and\n"
              "M24C02 are all the 24xx02; 25LC640, 25AA640A, AT25640B and M95640 the\n"
              "25xx640; 93LC46B is the 93xx46B (x16), 93C46, AT93C46 and M93C46 the\n"
              "93xx46C, whose ORG pin sets its words (--org 8|16). The page is the smallest\n"
              "any maker uses (the 24xx65 takes 64 bytes through its cache); --page-size\n"
              "overrides it. I2C chips sit at a device address (--address); the others\n"
              "are chosen by the adapter's chip select.\n");
    return ExitOk;
}

// The Linux SPI adapters spidev offers: /dev/spidevB.C.
std::vector<std::string> ListSpiDevs()
{
    std::vector<std::string> Out;
    std::error_code Error;
    for (const auto &Entry : std::filesystem::directory_iterator("/dev", Error)) {
        const std::string Name = Entry.path().filename().string();
        if (Name.rfind("spidev", 0) == 0 && IsSpiDevPort(Entry.path().string()))
            Out.push_back(Entry.path().string());
    }
    std::sort(Out.begin(), Out.end());
    return Out;
}

int TTool::CmdPorts(const TArgs &A)
{
    if (A.Names) {
        for (const std::string &Word : PortWords())
            Print("%s\n", Word.c_str());
        std::vector<TCh341PortInfo> Programmers;
        try {
            Programmers = ListCh341Ports();
        } catch (const std::exception &) {
        }
        for (const TCh341PortInfo &C : Programmers)
            Print("%s\n", C.Port.c_str());
        for (const TI2CDevInfo &I : ListI2CDevs())
            Print("%s\n", I.Path.c_str());
        for (const std::string &S : ListSpiDevs())
            Print("%s\n", S.c_str());
        for (const TParportInfo &P : ListParallelPorts())
            Print("%s\n", P.Path.c_str());
        return ExitOk;
    }
    Print("CH341A USB programmers (--port ch341:BUS:DEV, or ch341 for the first), for %s chips:\n",
          ServedBuses(TPortKind::Ch341).c_str());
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

    Print("Linux I2C adapters (--port /dev/i2c-N, or N), for %s chips:\n", ServedBuses(TPortKind::I2CDev).c_str());
    const std::vector<TI2CDevInfo> Adapters = ListI2CDevs();
    for (const TI2CDevInfo &I : Adapters)
        Print("  %s\n", DescribeI2CDev(I).c_str());
    if (Adapters.empty())
        Print("  none (is the i2c-dev module loaded? modprobe i2c-dev)\n");

    Print("Linux SPI adapters (--port /dev/spidevB.C, or spi:B.C), for %s chips:\n",
          ServedBuses(TPortKind::SpiDev).c_str());
    const std::vector<std::string> Spi = ListSpiDevs();
    for (const std::string &S : Spi)
        Print("  %s\n", S.c_str());
    if (Spi.empty())
        Print("  none (is spidev bound to the bus? a Raspberry Pi: dtparam=spi=on)\n");

    Print("Parallel ports (--port /dev/parportN; --port direct for %s as root), for %s chips:\n",
          DirectPortName().c_str(), ServedBuses(TPortKind::Ppdev).c_str());
    const std::vector<TParportInfo> Parports = ListParallelPorts();
    for (const TParportInfo &P : Parports)
        Print("  %s%s\n", P.Path.c_str(), P.Usable ? "" : "  (no access: join the lp group)");
    if (Parports.empty())
        Print("  none\n");

    Print("Simulated (no hardware):\n");
    const struct {
        const char *Word;
        TPortKind Kind;
        const char *What;
    } Simulated[] = {
        {"sim", TPortKind::Sim, "a parallel-port adapter"},
        {"sim-i2cdev", TPortKind::SimI2CDev, "a Linux I2C adapter"},
        {"sim-smbus", TPortKind::SimSmbus, "a PC's SMBus (SMBus commands only)"},
        {"sim-ch341", TPortKind::SimCh341, "a CH341A"},
        {"sim-spidev", TPortKind::SimSpiDev, "a Linux SPI adapter"},
    };
    for (const auto &S : Simulated)
        Print("  %-11s %-35s for %s chips\n", S.Word, S.What, ServedBuses(S.Kind).c_str());
    return ExitOk;
}

// A chip on a bus the adapter does not serve is refused before anything is
// opened, in one sentence.
void TTool::CheckPortServesChip(const TPortSpec &Spec) const
{
    const std::string Port =
        A.Port.PortWord.empty() ? "the default port (a parallel port)" : "--port " + A.Port.PortWord;
    if (Row && !PortServes(Spec.Kind, Row->Bus))
        throw TUsageError(std::string("the ") + Row->Name + " is " + BusWithArticle(Row->Bus) + " EEPROM, and " + Port +
                          " is an adapter for " + ServedBuses(Spec.Kind) + " chips; nothing was done");
    if (A.AutoChip && A.Command->Bit != Cmd::Detect && !PortServes(Spec.Kind, TBus::I2C))
        throw TUsageError("--chip auto takes what detect finds at an I2C device address, and " + Port +
                          " is an adapter for " + ServedBuses(Spec.Kind) +
                          " chips, which have no ID: give --chip CHIP");
}

int TTool::Run()
{
    Row = A.Row;
    CheckFilesApart();
    CheckOutput();

    TPortSpec Spec = A.Port.Spec;
    CheckPortServesChip(Spec);
    // Everything that can be found wrong with the files is found before the
    // port is opened, so that nothing is written on the way to an error.
    if (Row) {
        SetRange();
        if (A.Command->Files == 1)
            Input = LoadForChip(A.Files[0]);
        if (A.Command->Bit == Cmd::Write && !A.ChangedOnly)
            CheckNotProtected(Data.data(), &Mask, nullptr);
    }

    if (Row && !A.GivenOption(OptSimChip)) {
        // The simulated socket holds the chip the command is for.
        Spec.SimChip = Row;
        Spec.SimChipName = A.Chip;
    } else if (A.Org && Spec.SimChip && Spec.SimChip->Bus == TBus::Microwire && !Spec.SimChip->WordBits) {
        // A simulated 93xx C part has its ORG pin wired as --org says.
        Spec.SimChip = MicrowireOrganised(*Spec.SimChip, A.Org);
    }
    Spec.SimSelect = uint8_t(A.Address);
    Spec.ReadOnly = !ChangesChip();
    Spec.SpiWanted = true;
    std::unique_ptr<TOpenedPort> Port = OpenPort(Spec);
    int Result;
    try {
        std::unique_ptr<TVerboseMaster> Verbose;
        std::unique_ptr<TVerboseSpiMaster> VerboseSpi;
        if (A.Verbose && Port->Serves(TBus::I2C)) {
            Verbose = std::make_unique<TVerboseMaster>(Port->Master());
            Port->Interpose(*Verbose);
        }
        if (A.Verbose && Port->Serves(TBus::Spi)) {
            VerboseSpi = std::make_unique<TVerboseSpiMaster>(Port->SpiMaster());
            Port->Interpose(*VerboseSpi);
        }
        if (A.AutoChip && A.Command->Bit != Cmd::Detect) {
            ChooseDetectedChip(Port->Master());
            SetRange();
            if (A.Command->Files == 1)
                Input = LoadForChip(A.Files[0]);
            if (A.Command->Bit == Cmd::Write && !A.ChangedOnly)
                CheckNotProtected(Data.data(), &Mask, nullptr);
        }
        if (Row) {
            try {
                Chip = OpenMemoryChip(*Port, *Row, uint8_t(Address), A.PageSize, A.WordOrder);
            } catch (const std::invalid_argument &E) {
                throw TUsageError(E.what());
            }
            Chip->StopWhen(Stop);
            // What only an I2C bus has: a PC's SMBus and display buses, and
            // device addresses at which another chip may answer.
            if (Row->Bus == TBus::I2C) {
                if (!A.Force && Writes())
                    CheckAdapterTakesWrites(Spec, Port->Master());
                // What --chip auto chose was found by a longer look already.
                if (!A.Force && !A.AutoChip)
                    CheckChipInSocket(Port->Master());
            }
        }
        switch (A.Command->Bit) {
        case Cmd::Read: Result = CmdRead(); break;
        case Cmd::Write: Result = CmdWrite(); break;
        case Cmd::Verify: Result = CmdVerify(); break;
        case Cmd::Dump: Result = CmdDump(); break;
        case Cmd::Erase: Result = CmdErase(); break;
        case Cmd::Blank: Result = CmdBlank(); break;
        case Cmd::Status: Result = CmdStatus(); break;
        case Cmd::Unprotect: Result = CmdUnprotect(); break;
        default: {
            // detect: on the bus of the chip given, else on the port's own.
            const TBus Bus = Row ? Row->Bus : Port->Bus();
            if (Bus == TBus::I2C)
                Result = CmdDetect(Port->Master());
            else if (Bus == TBus::Spi)
                Result = CmdDetectSpi(Port->SpiMaster());
            else
                Result = CmdDetectMicrowire();
            if (Bus == TBus::Spi && !Row && Port->Serves(TBus::Microwire))
                Print("a 93xx (Microwire) chip, whose select is active high, is looked for only with --chip "
                      "CHIP (and --org 8|16 for a C part)\n");
            break;
        }
        }
    } catch (...) {
        // The simulated chip keeps what was written before the failure or
        // the stop, as a real one does; an image that cannot keep it is
        // said before the failure itself.
        try {
            Port->Close();
        } catch (const TFileError &E) {
            if (ImageLost(E))
                std::fprintf(stderr, "eepromctl: %s\n", LostImage(E).what());
        } catch (...) {
        }
        throw;
    }
    try {
        Port->Close();
    } catch (const TFileError &E) {
        // After "verify ok": the chip was written, but a simulated chip's
        // contents live only in its image.
        if (ImageLost(E))
            throw LostImage(E);
        throw;
    }
    SayNotes();
    return Result;
}

} // namespace

int RunCommand(const TArgs &A, const std::atomic<bool> *Stop)
{
    if (!A.Command)
        throw TUsageError("no command given");
    if (A.Command->Bit == Cmd::Chips)
        return TTool::CmdChips(A);
    if (A.Command->Bit == Cmd::Ports)
        return TTool::CmdPorts(A);
    TTool Tool(A, Stop);
    return Tool.Run();
}
