// The eepromctl program as a user runs it, on the simulated adapter whose
// chip keeps its contents in an image file between runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "cli/eepromctl_fixture.h"
#include "files/fileio.h"
#include "files/ihex.h"
#include "eeprom/chip_table.h"
#include "hexdump.h"
#include "support/file_faults.h"
#include "support/sim_bus.h"
#include "support/vcd_events.h"

namespace {

TEST_F(Eepromctl, ExitCodesAndOneLineErrors)
{
    WriteFileReplacing(P("file.bin"), Pattern(8192, 1));
    WriteFileReplacing(P("chip.bin"), Pattern(8192, 2));
    const struct {
        const char *Name;
        std::string Args;
        int Exit;
        std::string ErrHas;
    } Cases[] = {
        {"help", "--help", 0, ""},
        {"version", "--version", 0, ""},
        {"no command", "--chip 24LC65", 2, "no command given"},
        {"unknown command", Sim("24LC65") + " frob", 2, "unknown command 'frob'"},
        {"unknown chip", "--chip 24LC99 --port sim read -o x", 2, "--chip: no chip called '24LC99'"},
        {"chip missing", "--port sim read -o x", 2, "read needs --chip"},
        {"unknown option", Sim("24LC65") + " --fast read -o x", 2, "unknown option '--fast'"},
        {"read without -o", Sim("24LC65") + " read", 2, "read needs -o FILE"},
        {"bad format", Sim("24LC65") + " --format s19 read -o x", 2, "--format must be bin, ihex or srec"},
        {"bad --max", Sim("24LC65") + " verify --max x " + P("file.bin"), 2, "--max needs a number"},
        {"missing file", Sim("24LC65") + " write " + P("missing.bin"), 3, P("missing.bin") + ": No such file"},
        {"no such port", "--chip 24LC65 --port /dev/parport9 read -o x", 3, "/dev/parport9"},
        {"empty socket", Sim("24LC65") + " --sim-chip none read -o " + P("x.bin"), 4, "no 24xx65 answers at device address 0x50"},
        {"mismatch", Sim("24LC65") + " verify " + P("file.bin"), 1, ""},
        {"match", Sim("24LC65") + " verify " + P("chip.bin"), 0, ""},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TRun R = Run(C.Args);
        if (C.ErrHas.empty())
            EXPECT_EQ(R.Exit, C.Exit) << R.Err;
        else
            ExpectError(R, C.Exit, C.ErrHas);
    }
}

TEST_F(Eepromctl, RoundTripsInEveryModeAndFormat)
{
    for (const char *Chip : {"24LC65", "24LC04"}) {
        const size_t Size = std::string(Chip) == "24LC65" ? 8192 : 512;
        for (const char *Mode : {"", "--byte"}) {
            for (const char *Ext : {"bin", "hex"}) {
                SCOPED_TRACE(std::string(Chip) + " " + Mode + " " + Ext);
                fs::remove(P("chip.bin"));
                const std::vector<uint8_t> Image = Pattern(Size, unsigned(Size) + (*Mode ? 1 : 0));
                const std::string In = P(std::string("in.") + Ext), Out = P(std::string("out.") + Ext);
                if (std::string(Ext) == "hex") {
                    std::string T = FormatIntelHex(Image);
                    WriteFileReplacing(In, std::vector<uint8_t>(T.begin(), T.end()));
                } else {
                    WriteFileReplacing(In, Image);
                }
                TRun W = Run(Sim(Chip) + " write " + Mode + " " + In);
                ASSERT_EQ(W.Exit, 0) << W.Err;
                EXPECT_EQ(W.Err.find('\r'), std::string::npos) << "no progress bar when stderr is no terminal";
                EXPECT_NE(W.Out.find("verify ok: " + std::to_string(Size) + " bytes"), std::string::npos) << W.Out;
                EXPECT_EQ(ReadFileBytes(P("chip.bin")), Image);
                TRun R = Run(Sim(Chip) + " read -o " + Out);
                ASSERT_EQ(R.Exit, 0) << R.Err;
                EXPECT_EQ(Text(Out), Text(In));
                EXPECT_EQ(Run(Sim(Chip) + " verify " + In).Exit, 0);
            }
        }
    }
}

TEST_F(Eepromctl, VerifyListsEveryMismatch)
{
    std::vector<uint8_t> Chip = Pattern(8192, 5), File = Chip;
    File[0x0012] = 0x3C;
    File[0x1000] = 0x01;
    File[0x1FFF] = 0xEE;
    WriteFileReplacing(P("chip.bin"), Chip);
    WriteFileReplacing(P("file.bin"), File);
    char Expected[200];
    std::snprintf(Expected, sizeof Expected,
                  "0x0012: file 3C, chip %02X\n0x1000: file 01, chip %02X\n0x1FFF: file EE, chip %02X\n"
                  "3 mismatches in 8192 bytes\n",
                  Chip[0x12], Chip[0x1000], Chip[0x1FFF]);
    TRun R = Run(Sim("24LC65") + " verify " + P("file.bin"));
    EXPECT_EQ(R.Exit, 1);
    EXPECT_EQ(R.Out, Expected);

    R = Run(Sim("24LC65") + " verify --max 1 " + P("file.bin"));
    EXPECT_EQ(R.Exit, 1);
    std::snprintf(Expected, sizeof Expected, "0x0012: file 3C, chip %02X\n3 mismatches in 8192 bytes\n", Chip[0x12]);
    EXPECT_EQ(R.Out, Expected);
}

TEST_F(Eepromctl, ShorterFileCoversTheFirstBytesAndSaysSo)
{
    WriteFileReplacing(P("chip.bin"), std::vector<uint8_t>(8192, 0x77));
    WriteFileReplacing(P("small.bin"), std::vector<uint8_t>(512, 0x11));
    TRun R = Run(Sim("24LC65") + " write --page " + P("small.bin"));
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_NE(R.Err.find(P("small.bin") + " holds 512 bytes, the 24xx65 8192: only the first 512 bytes are used"),
              std::string::npos)
        << R.Err;
    std::vector<uint8_t> Chip = ReadFileBytes(P("chip.bin"));
    EXPECT_EQ(Chip[511], 0x11);
    EXPECT_EQ(Chip[512], 0x77);  // not padded
    EXPECT_NE(R.Out.find("verify ok: 512 bytes"), std::string::npos);

    R = Run(Sim("24LC65") + " -q verify " + P("small.bin"));
    EXPECT_EQ(R.Exit, 0);
    EXPECT_EQ(R.Out + R.Err, "");  // quiet
}

TEST_F(Eepromctl, ChangedOnlyWritesOnePage)
{
    std::vector<uint8_t> Image = Pattern(8192, 6);
    WriteFileReplacing(P("chip.bin"), Image);
    Image[0x345] ^= 0x5A;
    WriteFileReplacing(P("new.bin"), Image);
    TRun R = Run(Sim("24LC65") + " write --page --changed-only " + P("new.bin"));
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_NE(R.Err.find("1 page-write transaction\n"), std::string::npos) << R.Err;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Image);
}

TEST_F(Eepromctl, CorruptIntelHexNamesFileAndLine)
{
    WriteFileReplacing(P("bad.hex"), [] {
        std::string T = ":03000000010203F7\n:03000300040506E8\n:00000001FF\n";
        return std::vector<uint8_t>(T.begin(), T.end());
    }());
    TRun R = Run(Sim("24LC65") + " write " + P("bad.hex"));
    EXPECT_EQ(R.Exit, 3);
    EXPECT_NE(R.Err.find(P("bad.hex") + ": not valid Intel HEX: line 2: checksum mismatch"), std::string::npos)
        << R.Err;
    EXPECT_FALSE(fs::exists(P("chip.bin")) && ReadFileBytes(P("chip.bin"))[0] == 0x01);
}

// A pipe, or a link to one, given as the simulated chip's image is refused
// (exit 3) and is still there afterwards; so is an empty image a dump read.
TEST_F(Eepromctl, ASimImageThatIsRefusedOrOnlyReadStaysWhereItWas)
{
    ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0644), 0);
    std::filesystem::create_symlink(P("fifo"), P("link"));
    WriteFileReplacing(P("empty.bin"), {});
    const struct {
        const char *Image;
        int Exit;
        const char *Says;
    } Cases[] = {
        {"fifo", 3, "fifo: not a regular file, so not a chip image"},
        {"link", 3, "link: not a regular file, so not a chip image"},
        {"empty.bin", 0, ""},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Image);
        const TRun R = Run(std::string("--chip 24LC16 --port sim --sim-image ") + P(C.Image) + " dump");
        EXPECT_EQ(R.Exit, C.Exit) << R.Err;
        EXPECT_NE(R.Err.find(C.Says), std::string::npos) << R.Err;
        struct stat St;
        EXPECT_EQ(::stat(P("fifo").c_str(), &St), 0);
        EXPECT_TRUE(S_ISFIFO(St.st_mode));
        EXPECT_TRUE(std::filesystem::is_symlink(P("link")));
        EXPECT_TRUE(std::filesystem::exists(P("empty.bin")));
    }
}

TEST_F(Eepromctl, DumpAndDetect)
{
    const std::vector<uint8_t> Image = Pattern(512, 3);
    WriteFileReplacing(P("chip.bin"), Image);
    TRun R = Run(Sim("24LC04") + " dump");
    EXPECT_EQ(R.Exit, 0);
    EXPECT_EQ(R.Out, HexDump(Image));

    // A 24LC04 compares none of the three pins: it answers everywhere.
    R = Run(Sim("24LC04") + " detect");
    EXPECT_EQ(R.Exit, 0);
    EXPECT_NE(R.Out.find("device addresses that answer: 0x50-0x57\n"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("chip at 0x50-0x57: 24xx04"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("the 24xx04 given with --chip fits what was found"), std::string::npos) << R.Out;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Image);

    R = Run("--port sim --sim-chip none detect");
    EXPECT_EQ(R.Exit, 4);
    EXPECT_NE(R.Out.find("device addresses that answer: none\n"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("result: no chip answers"), std::string::npos) << R.Out;
}

TEST_F(Eepromctl, TraceRecordsTheTransactions)
{
    WriteFileReplacing(P("small.bin"), {0x11, 0x22, 0x33});
    TRun R = Run(Sim("24LC04") + " --trace " + P("t.vcd") + " write --page --no-verify " + P("small.bin"));
    ASSERT_EQ(R.Exit, 0) << R.Err;
    const std::string Vcd = Text(P("t.vcd"));
    EXPECT_NE(Vcd.find("$timescale 1us $end"), std::string::npos);
    EXPECT_NE(Vcd.find("$var wire 1 ! scl $end"), std::string::npos);
    EXPECT_NE(Vcd.find("$var wire 1 \" sda $end"), std::string::npos);
    // After the look at the chip in the socket, which only probes and
    // reads: ready? The page, then acknowledge polls until the write cycle
    // is over.
    const std::vector<std::string> Events = DecodeVcdText(Vcd);
    const std::vector<std::string> Write = {"S", "A0+", "P", "S", "A0+", "00+", "11+", "22+", "33+", "P"};
    const auto At = std::search(Events.begin(), Events.end(), Write.begin(), Write.end());
    ASSERT_NE(At, Events.end());
    // Nothing before it could store a byte: a write message carries at
    // most one byte, always followed by a repeated start.
    for (auto E = Events.begin(); E != At; ++E) {
        if (*E != "S" || E + 1 == At || std::stoul(E[1].substr(0, 2), nullptr, 16) & 1)
            continue;
        auto Next = E + 2;
        while (Next != At && *Next != "S" && *Next != "P")
            ++Next;
        const long Bytes = long(Next - E) - 2;
        EXPECT_TRUE(Bytes == 0 || (Bytes == 1 && Next != At && *Next == "S"))
            << "a write message of " << Bytes << " bytes before the write, at event " << (E - Events.begin());
    }
    const size_t Begin = size_t(At - Events.begin());
    ASSERT_GT(Events.size(), Begin + Write.size() + 6);
    for (size_t I = Begin + Write.size(); I + 3 < Events.size(); I += 3)
        EXPECT_EQ(std::vector<std::string>(Events.begin() + long(I), Events.begin() + long(I + 3)),
                  (std::vector<std::string>{"S", "A0-", "P"}));
    EXPECT_EQ(std::vector<std::string>(Events.end() - 3, Events.end()), (std::vector<std::string>{"S", "A0+", "P"}));

    // A whole-chip byte-mode write stays bounded: line changes, not accesses.
    R = Run(Sim("24LC04") + " --trace " + P("w.vcd") + " write --byte " + P("small.bin"));
    ASSERT_EQ(R.Exit, 0) << R.Err;
    EXPECT_LT(fs::file_size(P("w.vcd")), 2'000'000u);
}

TEST_F(Eepromctl, TraceDecodesWithSigrok)
{
    if (!HaveSigrok())
        GTEST_SKIP() << "sigrok-cli is not installed";
    WriteFileReplacing(P("chip.bin"), Pattern(512, 9));
    TRun R = Run(Sim("24LC04") + " --trace " + P("t.vcd") + " verify " + P("chip.bin"));
    ASSERT_EQ(R.Exit, 0) << R.Err;
    std::vector<std::string> Theirs;
    ASSERT_TRUE(SigrokEvents(P("t.vcd"), P("sigrok.txt"), Theirs)) << Text(P("sigrok.txt"));
    const std::vector<std::string> Ours = DecodeVcdText(Text(P("t.vcd")));
    ASSERT_GT(Ours.size(), 512u);
    EXPECT_EQ(Theirs, Ours);
}

// ---- The simulated chip's image ---------------------------------------------

// One Intel HEX data record.
std::string Record(uint16_t Offset, const std::vector<uint8_t> &Data)
{
    char Buf[16];
    uint8_t Sum = uint8_t(Data.size() + (Offset >> 8) + (Offset & 0xFF));
    std::snprintf(Buf, sizeof Buf, ":%02X%04X00", unsigned(Data.size()), Offset);
    std::string Out = Buf;
    for (uint8_t B : Data) {
        std::snprintf(Buf, sizeof Buf, "%02X", B);
        Out += Buf;
        Sum = uint8_t(Sum + B);
    }
    std::snprintf(Buf, sizeof Buf, "%02X\n", uint8_t(-Sum));
    return Out + Buf;
}

const char EndRecord[] = ":00000001FF\n";

struct TFileState {
    ino_t Inode;
    timespec Modified;
    std::vector<uint8_t> Bytes;
};

TFileState StateOf(const std::string &Path)
{
    struct stat St = {};
    ::stat(Path.c_str(), &St);
    return {St.st_ino, St.st_mtim, ReadFileBytes(Path)};
}

bool Untouched(const TFileState &Before, const std::string &Path)
{
    const TFileState Now = StateOf(Path);
    return Now.Inode == Before.Inode && Now.Modified.tv_sec == Before.Modified.tv_sec &&
           Now.Modified.tv_nsec == Before.Modified.tv_nsec && Now.Bytes == Before.Bytes;
}

TEST_F(Eepromctl, CommandsThatDoNotWriteTheChipLeaveItsImageUntouched)
{
    WriteFileReplacing(P("chip.bin"), Pattern(8192, 3));
    WriteFileReplacing(P("file.bin"), Pattern(8192, 4));
    for (const std::string &Command : {"verify " + P("file.bin"), std::string("dump"), std::string("detect"),
                                      "read -o " + P("copy.bin"), "write --changed-only " + P("chip.bin2")}) {
        SCOPED_TRACE(Command);
        if (Command.find("chip.bin2") != std::string::npos)
            WriteFileReplacing(P("chip.bin2"), Pattern(8192, 3));  // nothing differs: nothing written
        const TFileState Before = StateOf(P("chip.bin"));
        TRun R = Run(Sim("24LC65") + " " + Command);
        EXPECT_LE(R.Exit, 1) << R.Err;
        EXPECT_TRUE(Untouched(Before, P("chip.bin")));
    }
}

TEST_F(Eepromctl, AnImageOfAnotherSizeIsRefusedAndKept)
{
    const std::string Hex = FormatIntelHex(Pattern(8192, 2));
    const struct {
        const char *Name;
        std::vector<uint8_t> Image;
        std::string Command;
    } Cases[] = {
        {"20000 bytes, verify", Pattern(20000, 1), "verify " + P("file.bin")},
        {"512 bytes, detect", Pattern(512, 1), "detect"},
        {"Intel HEX, write", std::vector<uint8_t>(Hex.begin(), Hex.end()), "write " + P("file.bin")},
    };
    WriteFileReplacing(P("file.bin"), Pattern(8192, 4));
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteFileReplacing(P("chip.bin"), C.Image);
        const TFileState Before = StateOf(P("chip.bin"));
        TRun R = Run(Sim("24LC65") + " " + C.Command);
        ExpectError(R, 3, P("chip.bin") + ": " + std::to_string(C.Image.size()) +
                              " bytes, but the simulated 24LC65 holds 8192");
        EXPECT_EQ(R.Out, "");
        EXPECT_TRUE(Untouched(Before, P("chip.bin")));
    }
}

TEST_F(Eepromctl, AnImageInUseIsRefusedAtOnce)
{
    WriteFileReplacing(P("chip.bin"), Pattern(512, 3));
    WriteFileReplacing(P("file.bin"), Pattern(512, 4));
    const TFileState Before = StateOf(P("chip.bin"));
    const int Fd = ::open(P("chip.bin").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(Fd, LOCK_EX), 0);  // as another eepromctl or the window holds it
    TRun R = Run(Sim("24LC04") + " --trace " + P("t.vcd") + " write " + P("file.bin"));
    ::close(Fd);
    ExpectError(R, 3, "the simulated chip's image " + P("chip.bin") + " is in use by another program");
    EXPECT_TRUE(Untouched(Before, P("chip.bin")));
    EXPECT_FALSE(fs::exists(P("t.vcd")));
    EXPECT_EQ(Run(Sim("24LC04") + " -q write " + P("file.bin")).Exit, 0);
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Pattern(512, 4));
}

TEST_F(Eepromctl, TwoWritesAtOnceLoseNoUpdate)
{
    // Each run writes one page of its own; whichever order they run in, or
    // whichever is refused, no run's "verify ok" may be lost from the image.
    WriteFileReplacing(P("chip.bin"), std::vector<uint8_t>(512, 0x5A));
    std::string Script;
    for (int I = 0; I < 6; ++I) {
        const std::string Hex = Put(std::string("p") += char('0' + I), Record(uint16_t(0x10 * I), {uint8_t(0x30 + I)}) +
                                                                            EndRecord);
        Script += std::string(EEPROMCTL_PATH) + " " + Sim("24LC04") + " --format ihex write " + Hex + " >" + Hex +
                  ".out 2>&1 & ";
    }
    ASSERT_EQ(std::system((Script + "wait").c_str()), 0);
    const std::vector<uint8_t> Chip = ReadFileBytes(P("chip.bin"));
    int Done = 0;
    for (int I = 0; I < 6; ++I) {
        const std::string Out = Text(P(std::string("p") += char('0' + I)) + ".out");
        SCOPED_TRACE(Out);
        if (Out.find("verify ok") != std::string::npos) {
            ++Done;
            EXPECT_EQ(Chip[0x10 * I], 0x30 + I);
        } else {
            EXPECT_NE(Out.find("is in use by another program"), std::string::npos);
        }
    }
    EXPECT_GE(Done, 1);
}

TEST_F(Eepromctl, AnImageThatCannotBeSavedStopsTheWriteBeforeItStarts)
{
    WriteFileReplacing(P("file.bin"), Pattern(512, 4));
    TRun R = Run("--chip 24LC04 --port sim --sim-image " + P("nodir/chip.bin") + " write " + P("file.bin"));
    ExpectError(R, 3, P("nodir/chip.bin") + ": No such file or directory");
    EXPECT_EQ(R.Out, "");
}

// ---- Intel HEX: the addresses a file gives and no others ---------------------

TEST_F(Eepromctl, HexDataBeyondTheChipOrGivenTwiceIsRefusedBeforeWriting)
{
    const struct {
        const char *Name;
        std::string Hex;
        std::string Error;
    } Cases[] = {
        {"beyond", Record(0, {1, 2, 3, 4}) + Record(0x2000, Pattern(16, 1)) + EndRecord,
         "beyond.hex: line 2: address 0x2000 is beyond the end of the 24xx65 (8192 bytes)"},
        {"overlap", Record(0, {1, 2, 3, 4}) + Record(2, {5, 6}) + EndRecord,
         "overlap.hex: not valid Intel HEX: line 2: address 0x0002 is given again (first on line 1)"},
    };
    WriteFileReplacing(P("chip.bin"), Pattern(8192, 3));
    for (const auto &C : Cases) {
        for (const char *Mode : {"", "--page"}) {
            SCOPED_TRACE(std::string(C.Name) + Mode);
            const TFileState Before = StateOf(P("chip.bin"));
            TRun R = Run(Sim("24LC65") + " write " + Mode + " " + Put(std::string(C.Name) + ".hex", C.Hex));
            ExpectError(R, 3, C.Error);
            EXPECT_TRUE(Untouched(Before, P("chip.bin")));
        }
    }
}

// Records at 0x0005-0x000C (across the 8-byte page boundary at 8) and 0x0100:
// eleven bytes; the chip's other bytes keep their sentinel.
class HexGaps : public Eepromctl {
protected:
    void SetUp() override
    {
        Eepromctl::SetUp();
        Chip = Pattern(8192, 9);
        WriteFileReplacing(P("chip.bin"), Chip);
        Hex = Put("gaps.hex", Record(5, {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}) +
                                  Record(0x100, {0x21, 0x22, 0x23}) + EndRecord);
        Expected = Chip;
        for (int I = 0; I < 8; ++I)
            Expected[5 + I] = uint8_t(0x11 + I);
        for (int I = 0; I < 3; ++I)
            Expected[0x100 + I] = uint8_t(0x21 + I);
    }
    std::vector<uint8_t> Chip, Expected;
    std::string Hex;
};

TEST_F(HexGaps, WriteChangesOnlyTheGivenAddresses)
{
    const struct {
        const char *Mode;
        const char *Transactions;
    } Cases[] = {
        {"--byte", "11 byte-write transactions"},
        {"", "3 page-write transactions"},
        {"--page", "3 page-write transactions"},  // 0x05-0x07, 0x08-0x0C, 0x100-0x102
        {"--page --changed-only", "3 page-write transactions"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Mode);
        WriteFileReplacing(P("chip.bin"), Chip);
        TRun R = Run(Sim("24LC65") + " write " + C.Mode + " " + Hex);
        EXPECT_EQ(R.Exit, 0) << R.Err;
        EXPECT_NE(R.Err.find(std::string("wrote ") + Hex + ": " + C.Transactions + "\n"), std::string::npos) << R.Err;
        EXPECT_NE(R.Err.find("gives 11 of the 24xx65's 8192 bytes"), std::string::npos) << R.Err;
        EXPECT_EQ(R.Out, "verify ok: 11 bytes of " + Hex + " match the chip\n");
        EXPECT_EQ(ReadFileBytes(P("chip.bin")), Expected);
    }

    // Changed only: one byte differs, one transaction.
    std::vector<uint8_t> OneOff = Expected;
    OneOff[0x101] ^= 0x5A;
    WriteFileReplacing(P("chip.bin"), OneOff);
    TRun R = Run(Sim("24LC65") + " write --page --changed-only " + Hex);
    EXPECT_NE(R.Err.find("1 page-write transaction\n"), std::string::npos) << R.Err;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Expected);
}

TEST_F(HexGaps, VerifyComparesOnlyTheGivenAddresses)
{
    WriteFileReplacing(P("chip.bin"), Expected);
    TRun R = Run(Sim("24LC65") + " verify " + Hex);
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(R.Out, "verify ok: 11 bytes of " + Hex + " match the chip\n");

    std::vector<uint8_t> Off = Expected;
    Off[0x0C] = 0x3C;
    WriteFileReplacing(P("chip.bin"), Off);
    R = Run(Sim("24LC65") + " verify " + Hex);
    EXPECT_EQ(R.Exit, 1);
    EXPECT_EQ(R.Out, "0x000C: file 18, chip 3C\n1 mismatch in 11 bytes\n");
}

// ---- Files of one command ------------------------------------------------------

TEST_F(Eepromctl, AFileWrittenByTheCommandMayBeNoOtherOfItsFiles)
{
    WriteFileReplacing(P("file.bin"), Pattern(8192, 4));
    WriteFileReplacing(P("chip.bin"), Pattern(8192, 3));
    fs::create_symlink("file.bin", P("link.bin"));
    const struct {
        const char *Name;
        std::string Args;
        std::string Error;
    } Cases[] = {
        {"trace is the input", Sim("24LC65") + " --trace " + P("file.bin") + " write --page " + P("file.bin"),
         "--trace " + P("file.bin") + " are the same file"},
        {"trace is the input by a link", Sim("24LC65") + " --trace " + P("link.bin") + " verify " + P("file.bin"),
         "are the same file"},
        {"trace is the image", Sim("24LC65") + " --trace " + P("./chip.bin") + " dump", "are the same file"},
        {"output is the trace", Sim("24LC65") + " --trace " + P("new.bin") + " read -o " + P("new.bin"),
         "are the same file"},
        {"output is the image", Sim("24LC65") + " read -o " + P("chip.bin"), "are the same file"},
        {"image is the file written", Sim("24LC65") + " write " + P("chip.bin"), "are the same file"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        const TFileState File = StateOf(P("file.bin")), Image = StateOf(P("chip.bin"));
        ExpectError(Run(C.Args), 2, C.Error);
        EXPECT_TRUE(Untouched(File, P("file.bin")));
        EXPECT_TRUE(Untouched(Image, P("chip.bin")));
        EXPECT_FALSE(fs::exists(P("new.bin")));
    }
}

TEST_F(Eepromctl, AFileWithoutDataOrWithoutEndIsRefused)
{
    Put("empty.bin", "");
    Put("end.hex", ":00000001FF\n");
    const struct {
        std::string Args;
        std::string Error;
    } Cases[] = {
        {"write --page " + P("empty.bin"), P("empty.bin") + ": holds no data"},
        {"write " + P("end.hex"), P("end.hex") + ": holds no data (no data records)"},
        {"verify /dev/null", "/dev/null: holds no data"},
        {"verify /dev/zero", "/dev/zero: too large: more than the 8192 bytes the 24xx65 holds"},
        {"verify --format ihex /dev/zero", "/dev/zero: too large: more than 16 MiB of Intel HEX"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Args);
        TRun R = Run(Sim("24LC65") + " " + C.Args);
        ExpectError(R, 3, C.Error);
        EXPECT_EQ(R.Out, "");
        EXPECT_FALSE(fs::exists(P("chip.bin")));
    }
}

TEST_F(Eepromctl, AFailedWriteToStandardOutputFailsTheCommand)
{
    WriteFileReplacing(P("chip.bin"), Pattern(512, 3));
    WriteFileReplacing(P("file.bin"), Pattern(512, 4));
    for (const std::string &Command : {std::string("dump"), std::string("detect"), "verify --max 1 " + P("file.bin"), std::string("--help")}) {
        SCOPED_TRACE(Command);
        const std::string Args = Command == "--help" ? Command : Sim("24LC04") + " " + Command;
        ExpectError(Run(Args, "/dev/full"), 3, "standard output: No space left on device");
    }
}

// ---- Options --------------------------------------------------------------------

TEST_F(Eepromctl, OptionsFollowPosixConventionsAndBelongToTheirCommands)
{
    WriteFileReplacing(P("chip.bin"), Pattern(512, 3));
    WriteFileReplacing(P("-dash.bin"), Pattern(512, 3));
    const std::string S = Sim("24LC04");
    const struct {
        const char *Name;
        std::string Args;
        int Exit;
        std::string Error;
    } Cases[] = {
        {"-o with write", S + " write -o " + P("x.bin") + " " + P("chip.bin"), 2, "write does not take --output"},
        {"--max with dump", S + " dump --max 3", 2, "dump does not take --max"},
        {"--format with detect", S + " --format ihex detect", 2, "detect does not take --format"},
        {"--page with verify", S + " verify --page " + P("chip.bin"), 2, "verify does not take --page"},
        {"empty --chip", "--chip= --port sim read -o " + P("x.bin"), 2, "--chip needs a value"},
        {"--chip twice", S + " --chip 24LC65 dump", 2, "--chip is given twice"},
        {"unknown command", S + " frobnicate", 2, "unknown command 'frobnicate'"},
        {"missing value", S + " read -o", 2, "-o needs a value"},
        {"unknown short", S + " -x dump", 2, "unknown option '-x'"},
        {"option after the file", S + " verify " + P("chip.bin") + " --max 3", 2,
         "'--max' after the file '" + P("chip.bin") + "': options go before the files"},
        {"--sim-image without the simulator", "--chip 24LC04 --port /dev/parport9 --sim-image " + P("chip.bin") +
                                                  " dump", 2, "--sim-image goes with a simulated port"},
        {"bundled -qo", S + " read -qo " + P("x.bin"), 0, ""},
        {"--opt=value", "--chip=24LC04 --port=sim --sim-image=" + P("chip.bin") + " --quiet dump", 0, ""},
        {"-- before a dashed file", S + " verify -- " + P("-dash.bin"), 0, ""},
        {"not a port", "--chip 24LC04 --port /etc/passwd dump", 3, "/etc/passwd is not a parallel-port device"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TRun R = Run(C.Args);
        if (C.Error.empty())
            EXPECT_EQ(R.Exit, C.Exit) << R.Err;
        else
            ExpectError(R, C.Exit, C.Error);
    }
    EXPECT_EQ(ReadFileBytes(P("x.bin")), Pattern(512, 3));  // only -qo wrote it
}

// Before a write or an erase, the chip in the socket is looked at: one that
// answers unlike --chip is refused, naming both, with nothing written.
TEST_F(Eepromctl, AWriteToAChipOfAnotherLayoutIsRefused)
{
    WriteFileReplacing(P("small.bin"), Pattern(256, 5));
    WriteFileReplacing(P("big.bin"), Pattern(32768, 6));
    const struct {
        const char *Chosen, *Socket, *Found;
        std::string Command;
    } Cases[] = {
        {"24C02", "24C256", "24xx256", "write " + P("small.bin")},
        {"24C02", "24C256", "24xx256", "erase"},
        {"24C256", "24C02", "24xx02", "write " + P("big.bin")},
        {"24C256", "24C02", "24xx02", "erase --value 0x00"},
    };
    for (const char *Port : {"sim", "sim-i2cdev", "sim-ch341"}) {
        for (const auto &C : Cases) {
            SCOPED_TRACE(std::string(Port) + ": " + C.Chosen + " given, " + C.Socket + " in the socket, " + C.Command);
            const std::vector<uint8_t> Before = Pattern(FindChip(C.Socket)->SizeBytes, 9);
            WriteFileReplacing(P("chip.bin"), Before);
            const std::string Args = std::string("--chip ") + C.Chosen + " --port " + Port + " --sim-chip " + C.Socket +
                                     " --sim-image " + P("chip.bin") + " ";
            TRun R = Run(Args + C.Command);
            ExpectError(R, 2, "the chip in the socket answers like a ");
            EXPECT_NE(R.Err.find(C.Found), std::string::npos) << R.Err;
            EXPECT_NE(R.Err.find(std::string("not like the ") + FindChip(C.Chosen)->Name + " given with --chip"),
                      std::string::npos) << R.Err;
            EXPECT_NE(R.Err.find("--force"), std::string::npos) << R.Err;
            EXPECT_EQ(ReadFileBytes(P("chip.bin")), Before);
            // --force writes all the same.
            R = Run(Args + C.Command.substr(0, C.Command.find(' ')) + " --force" +
                    C.Command.substr(C.Command.find(' ') == std::string::npos ? C.Command.size() : C.Command.find(' ')));
            EXPECT_NE(R.Exit, 2) << R.Err;
            EXPECT_NE(ReadFileBytes(P("chip.bin")), Before);
        }
    }
    // A chip of the layout given, whatever it holds, is written: erased but
    // for a few bytes (which read like a smaller chip), and blank.
    std::vector<uint8_t> Mostly(256, 0xFF);
    std::fill(Mostly.begin() + 0x40, Mostly.begin() + 0x60, 0x3C);
    for (const std::vector<uint8_t> &Held : {Mostly, std::vector<uint8_t>(256, 0xFF)}) {
        WriteFileReplacing(P("chip.bin"), Held);
        TRun R = Run(Sim("24C02") + " write " + P("small.bin"));
        EXPECT_EQ(R.Exit, 0) << R.Err;
        EXPECT_EQ(ReadFileBytes(P("chip.bin")), Pattern(256, 5));
    }
}

// A PC's SMBus (as sim-smbus presents itself) takes no write or erase
// without --force; reading it is what it is for.
TEST_F(Eepromctl, APCsSmbusIsReadOnlyUnlessForced)
{
    const std::string Args = "--chip 24C02 --port sim-smbus --sim-image " + P("chip.bin") + " ";
    WriteFileReplacing(P("chip.bin"), Pattern(256, 4));
    WriteFileReplacing(P("in.bin"), Pattern(256, 8));
    for (const std::string &Command : {"write " + P("in.bin"), std::string("erase")}) {
        SCOPED_TRACE(Command);
        TRun R = Run(Args + Command);
        ExpectError(R, 2, "\"SMBus I801 adapter at f000\", by its name a PC's SMBus or a graphics card's display bus");
        EXPECT_NE(R.Err.find("SPD EEPROMs"), std::string::npos) << R.Err;
        EXPECT_NE(R.Err.find("nothing was written (--force writes anyway)"), std::string::npos) << R.Err;
        EXPECT_EQ(ReadFileBytes(P("chip.bin")), Pattern(256, 4));
    }
    EXPECT_EQ(Run(Args + "read -o " + P("out.bin")).Exit, 0);
    EXPECT_EQ(ReadFileBytes(P("out.bin")), Pattern(256, 4));
    TRun R = Run(Args + "write --force " + P("in.bin"));
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Pattern(256, 8));
}

// On an adapter with SMBus commands only, a read of a two-address-byte row
// begins with a byte-data write, which a one-address-byte chip stores: no
// command that reads goes on unless the chip is shown to take two bytes.
TEST_F(Eepromctl, AnSmbusReadNeverWritesAOneAddressByteChip)
{
    WriteFileReplacing(P("in.bin"), Pattern(8192, 2));
    const std::string OnSmbus = "--chip 24C64 --port sim-smbus --sim-image " + P("chip.bin") + " ";
    const std::string Commands[] = {"read -o " + P("out.bin"), "verify " + P("in.bin"), "dump", "blank"};
    for (const std::string &Command : Commands) {
        SCOPED_TRACE(Command);
        WriteFileReplacing(P("chip.bin"), Pattern(256, 3));
        TRun R = Run(OnSmbus + "--sim-chip 24C02 " + Command);
        ExpectError(R, 2, "the chip there answers like a 24xx02");
        EXPECT_NE(R.Err.find("nothing was read (--force reads anyway)"), std::string::npos) << R.Err;
        EXPECT_EQ(ReadFileBytes(P("chip.bin")), Pattern(256, 3));
    }
    // A blank chip cannot show how many address bytes it takes.
    WriteFileReplacing(P("chip.bin"), std::vector<uint8_t>(8192, 0xFF));
    TRun R = Run(OnSmbus + "dump");
    ExpectError(R, 2, "reads alike with one word-address byte and with two (blank?)");
    R = Run(OnSmbus + "blank --force");
    EXPECT_EQ(R.Exit, 0) << R.Err;
    // A 24xx64 that holds data reads without a word.
    WriteFileReplacing(P("chip.bin"), Pattern(8192, 2));
    R = Run(OnSmbus + "verify " + P("in.bin"));
    EXPECT_EQ(R.Exit, 0) << R.Err;
}

} // namespace
