// eepromctl where users of flashrom, avrdude, i2c-tools and the CH341A
// programmers bring habits: page writes, formats told by content, standard
// streams, address ranges, erase and blank check, --chip auto, short
// options, readable output, Ctrl-C.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <cstring>
#include <sstream>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/eepromctl_fixture.h"
#include "files/ihex.h"
#include "files/srec.h"
#include "hexdump.h"
#include "output.h"
#include "support/sim_bus.h"

namespace {

bool HaveProgram(const char *Name)
{
    return std::system((std::string("command -v ") + Name + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t> &V, size_t From, size_t Count)
{
    return {V.begin() + long(From), V.begin() + long(From + Count)};
}

// ---- Page writes ------------------------------------------------------------

TEST_F(Eepromctl, WritesPagesUnlessAskedForBytes)
{
    const std::vector<uint8_t> Image = Pattern(512, 3);
    WriteFileReplacing(P("in.bin"), Image);
    const struct {
        const char *Mode;
        const char *Says;
    } Cases[] = {
        {"", "32 page-write transactions"},  // the 24xx04's 16-byte pages
        {"--page", "32 page-write transactions"},
        {"--page-size 4", "128 page-write transactions"},
        {"--byte", "512 byte-write transactions"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Mode);
        fs::remove(P("chip.bin"));
        TRun R = Run(Sim("24LC04") + " write " + C.Mode + " " + P("in.bin"));
        ASSERT_EQ(R.Exit, 0) << R.Err;
        EXPECT_NE(R.Err.find(std::string(": ") + C.Says + "\n"), std::string::npos) << R.Err;
        EXPECT_EQ(ReadFileBytes(P("chip.bin")), Image);
    }
    ExpectError(Run(Sim("24LC04") + " write --byte --page-size 4 " + P("in.bin")), 2,
                "--byte and --page-size do not go together");
}

// ---- Formats by content -------------------------------------------------------

TEST_F(Eepromctl, TheFormatIsToldByContentNotByName)
{
    const std::vector<uint8_t> Old = Pattern(512, 1), Data = Pattern(64, 2);
    const std::string Hex = FormatIntelHex(Data, 0x40), SRec = FormatSRecord(Data, "x", 0x40);
    std::vector<uint8_t> Placed = Old;
    std::copy(Data.begin(), Data.end(), Placed.begin() + 0x40);
    std::vector<uint8_t> AsText = Old;
    std::copy(Hex.begin(), Hex.end(), AsText.begin());
    const struct {
        const char *Name;
        std::string File;
        std::string Content;
        std::string Options;
        std::vector<uint8_t> Chip;  // empty: refused, see Error
        std::string Error;
    } Cases[] = {
        {"Intel HEX named .eep", "firmware.eep", Hex, "", Placed, ""},
        {"S-record named .bin", "data.bin", SRec, "", Placed, ""},
        {"S-record named .hex", "data.hex", SRec, "", Placed, ""},
        {"HEX text forced binary", "firmware.eep", Hex, "--format bin", AsText, ""},
        {"HEX forced to be S-record", "firmware.eep", Hex, "--format srec", {},
         "not valid S-record text: line 1"},
        {"binary named .hex", "blob.hex", std::string("\x01\x02\x03:", 4), "", {}, "not valid Intel HEX: line 1"},
        {"binary named .s19", "blob.s19", std::string("S1\x01\x02", 4), "", {}, "not valid S-record text: line 1"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteFileReplacing(P("chip.bin"), Old);
        TRun R = Run(Sim("24LC04") + " write " + C.Options + " " + Put(C.File, C.Content));
        if (C.Chip.empty()) {
            ExpectError(R, 3, C.File + ": " + C.Error);
            EXPECT_EQ(ReadFileBytes(P("chip.bin")), Old);
        } else {
            EXPECT_EQ(R.Exit, 0) << R.Err;
            EXPECT_EQ(ReadFileBytes(P("chip.bin")), C.Chip);
        }
    }
}

// srec_cat is the oracle: it writes S19, S28 and S37 that eepromctl takes,
// reads the Intel HEX eepromctl writes at any offset and back,
// and reads what eepromctl writes for .s19, .s28, .s37 and .srec names.
TEST_F(Eepromctl, TextFormatsAgreeWithSrecCat)
{
    if (!HaveProgram("srec_cat"))
        GTEST_SKIP() << "srec_cat (srecord) is not installed";
    const std::vector<uint8_t> Image = Pattern(8192, 4);
    WriteFileReplacing(P("image.bin"), Image);
    for (const char *Length : {"2", "3", "4"}) {
        SCOPED_TRACE(std::string("address length ") + Length);
        const std::string SRec = P(std::string("theirs") + Length + ".mot");
        ASSERT_EQ(std::system(("srec_cat " + P("image.bin") + " -binary -offset 0x100 -o " + SRec +
                               " -motorola -address-length=" + Length)
                                  .c_str()),
                  0);
        WriteFileReplacing(P("chip.bin"), std::vector<uint8_t>(32768, 0xFF));
        TRun W = Run(Sim("24C256") + " write " + SRec);
        ASSERT_EQ(W.Exit, 0) << W.Err;
        EXPECT_EQ(Slice(ReadFileBytes(P("chip.bin")), 0x100, 8192), Image);
    }
    WriteFileReplacing(P("chip.bin"), Pattern(32768, 5));
    const struct {
        const char *Name;
        std::string Range;
        size_t Offset, Count;
    } Reads[] = {
        {"ours.s19", "", 0, 32768},
        {"ours.srec", "--offset 0x1000 --length 300", 0x1000, 300},
        {"ours.s28", "--offset 0x7F00", 0x7F00, 256},
        {"ours.s37", "", 0, 32768},
    };
    for (const auto &C : Reads) {
        SCOPED_TRACE(C.Name);
        TRun R = Run(Sim("24C256") + " read " + C.Range + " -o " + P(C.Name));
        ASSERT_EQ(R.Exit, 0) << R.Err;
        EXPECT_EQ(Text(P(C.Name)).rfind("S0", 0), 0u);
        char Cmd[512];
        std::snprintf(Cmd, sizeof Cmd, "srec_cat %s -motorola -offset -%zu -o %s -binary", P(C.Name).c_str(), C.Offset,
                      P("back.bin").c_str());
        ASSERT_EQ(std::system(Cmd), 0);
        EXPECT_EQ(ReadFileBytes(P("back.bin")), Slice(Pattern(32768, 5), C.Offset, C.Count));
    }
    // Intel HEX both ways, past 64 KiB too (extended linear address records).
    const std::vector<uint8_t> Big = Pattern(131072, 6);
    WriteFileReplacing(P("big.bin"), Big);
    const struct {
        const char *Range;
        size_t Offset, Count;
    } Hexes[] = {{"--offset 0x1F00 --length 512", 0x1F00, 512}, {"--offset 0xFFF0 --length 64", 0xFFF0, 64},
                 {"--offset 0x1FF00", 0x1FF00, 256}};
    for (const auto &C : Hexes) {
        SCOPED_TRACE(C.Range);
        TRun R = Run("-c 24LC1025 -p sim --sim-image " + P("big.bin") + " read " + C.Range + " -o " + P("ours.hex"));
        ASSERT_EQ(R.Exit, 0) << R.Err;
        char Cmd[512];
        std::snprintf(Cmd, sizeof Cmd, "srec_cat %s -intel -offset -%zu -o %s -binary", P("ours.hex").c_str(), C.Offset,
                      P("back.bin").c_str());
        ASSERT_EQ(std::system(Cmd), 0);
        EXPECT_EQ(ReadFileBytes(P("back.bin")), Slice(Big, C.Offset, C.Count));
        std::snprintf(Cmd, sizeof Cmd, "srec_cat %s -binary -offset %zu -o %s -intel", P("back.bin").c_str(), C.Offset,
                      P("theirs.hex").c_str());
        ASSERT_EQ(std::system(Cmd), 0);
        EXPECT_EQ(Run("-c 24LC1025 -p sim --sim-image " + P("big.bin") + " verify " + P("theirs.hex")).Exit, 0);
    }

    // dump -o FILE.s19: the same S-records; dump --format srec: on standard output.
    TRun F = Run(Sim("24C256") + " dump --offset 0x1000 --length 300 -o " + P("dump.s19"));
    ASSERT_EQ(F.Exit, 0) << F.Err;
    ASSERT_EQ(std::system(("srec_cat " + P("dump.s19") + " -motorola -offset -0x1000 -o " + P("back.bin") + " -binary").c_str()), 0);
    EXPECT_EQ(ReadFileBytes(P("back.bin")), Slice(Pattern(32768, 5), 0x1000, 300));
    F = Run(Sim("24C256") + " dump --length 32 -o " + P("dump.txt"));
    ASSERT_EQ(F.Exit, 0) << F.Err;
    EXPECT_EQ(Text(P("dump.txt")), HexDump(Slice(Pattern(32768, 5), 0, 32)));
    TRun D = Run(Sim("24C256") + " dump --format srec --offset 0x1000 --length 300");
    ASSERT_EQ(D.Exit, 0) << D.Err;
    EXPECT_EQ(D.Out.substr(D.Out.find('\n')), Text(P("ours.srec")).substr(Text(P("ours.srec")).find('\n')));
}

// ---- Standard streams ----------------------------------------------------------

TEST_F(Eepromctl, DashIsStandardInputOrOutput)
{
    const std::vector<uint8_t> Image = Pattern(512, 6);
    WriteFileReplacing(P("in.bin"), Image);
    Put("in.hex", FormatIntelHex(Pattern(16, 7), 0x20));
    const struct {
        const char *Name;
        std::string Args;
        std::string Stdin;
        int Exit;
        std::string Out;  // standard output, exactly ("*": anything)
    } Cases[] = {
        {"write -", "write -", P("in.bin"), 0, "verify ok: 512 bytes of standard input match the chip\n"},
        {"verify -", "verify -", P("in.bin"), 0, "verify ok: 512 bytes of standard input match the chip\n"},
        {"read -o -", "read -o -", "/dev/null", 0, std::string(Image.begin(), Image.end())},
        {"read -o - as HEX", "read --format ihex --length 16 -o -", "/dev/null", 0, FormatIntelHex(Slice(Image, 0, 16))},
        {"verify - with HEX", "verify -", P("in.hex"), 1, "*"},
    };
    WriteFileReplacing(P("chip.bin"), Pattern(512, 1));
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TRun R = Run(Sim("24LC04") + " " + C.Args, "", C.Stdin);
        EXPECT_EQ(R.Exit, C.Exit) << R.Err;
        if (C.Out != "*") {
            EXPECT_EQ(R.Out, C.Out);
        }
    }
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Image);
    ExpectError(Run(Sim("24LC04") + " verify -", "", "/dev/null"), 3, "standard input: holds no data");
}

TEST_F(Eepromctl, BinaryIsNotWrittenToATerminal)
{
    if (!HaveProgram("script"))
        GTEST_SKIP() << "script (util-linux) is not installed";
    WriteFileReplacing(P("chip.bin"), Pattern(512, 6));
    const struct {
        std::string Command;
        std::string Error;
    } Cases[] = {
        {"read -o -", "binary data is not written to a terminal"},
        {"dump --format bin", "binary data is not written to a terminal"},
        {"verify -", "standard input is a terminal: pipe or redirect the file into it"},
        {"write -", "standard input is a terminal: pipe or redirect the file into it"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Command);
        // script gives the program a terminal as its standard input and output.
        const std::string Inner = std::string(EEPROMCTL_PATH) + " " + Sim("24LC04") + " " + C.Command + " 2>" + P("err.txt");
        const int Status = std::system(("script -qec '" + Inner + "' /dev/null >" + P("tty.txt") + " </dev/null").c_str());
        EXPECT_EQ(WEXITSTATUS(Status), 2);
        EXPECT_NE(Text(P("err.txt")).find(C.Error), std::string::npos) << Text(P("err.txt"));
        EXPECT_EQ(Text(P("tty.txt")).find(char(Pattern(512, 6)[1])), std::string::npos);
    }
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Pattern(512, 6));
}

// On a terminal, progress shows the bytes, the rate and the time; -q hides it.
TEST_F(Eepromctl, ProgressOnATerminalShowsBytesAndRate)
{
    if (!HaveProgram("script"))
        GTEST_SKIP() << "script (util-linux) is not installed";
    WriteFileReplacing(P("in.bin"), Pattern(512, 6));
    for (const char *Quiet : {"", "-q"}) {
        SCOPED_TRACE(Quiet);
        fs::remove(P("chip.bin"));
        // script gives the program a terminal as its standard error.
        const std::string Inner = std::string(EEPROMCTL_PATH) + " " + Sim("24LC04") + " " + Quiet + " write " +
                                  P("in.bin") + " >" + P("out.txt");
        const int Status = std::system(("script -qec '" + Inner + "' /dev/null >" + P("tty.txt") + " </dev/null").c_str());
        EXPECT_EQ(WEXITSTATUS(Status), 0) << Text(P("tty.txt"));
        const std::string Tty = Text(P("tty.txt"));
        for (const char *Has : {"\rwrite  [", "] 100% 512/512 bytes, ", " KiB/s, ", "\rverify [", " s\033[K"})
            EXPECT_EQ(Tty.find(Has) != std::string::npos, !*Quiet) << Has << "\n" << Tty;
        EXPECT_EQ(ReadFileBytes(P("chip.bin")), Pattern(512, 6));
    }
}

// ---- Ranges ---------------------------------------------------------------------

TEST_F(Eepromctl, OffsetAndLengthSelectTheRange)
{
    const std::vector<uint8_t> Chip = Pattern(512, 8), File = Pattern(100, 9);
    WriteFileReplacing(P("file.bin"), File);
    std::vector<uint8_t> At0x80 = Chip;
    std::copy(File.begin(), File.end(), At0x80.begin() + 0x80);
    std::vector<uint8_t> First10At0x1F6 = Chip;
    std::copy(File.begin(), File.begin() + 10, First10At0x1F6.begin() + 0x1F6);
    // A file longer than the whole chip is cut to the range as a shorter one is.
    const std::vector<uint8_t> Long = Pattern(600, 10);
    WriteFileReplacing(P("long.bin"), Long);
    const std::vector<uint8_t> LongFirst512(Long.begin(), Long.begin() + 512);
    std::vector<uint8_t> Long16At0x100 = Chip;
    std::copy(Long.begin(), Long.begin() + 16, Long16At0x100.begin() + 0x100);
    const struct {
        const char *Name;
        std::string Args;
        std::vector<uint8_t> ChipAfter;
        std::string Says;  // on stderr
        std::string Stdin = "/dev/null";
    } Cases[] = {
        {"binary at an offset", "write --offset 0x80 " + P("file.bin"), At0x80, "they go to 0x0080-0x00E3"},
        {"cut by --length", "write --offset 0x1F6 --length 10 " + P("file.bin"), First10At0x1F6,
         "holds 100 bytes: only the first 10 are used"},
        {"longer than the chip, cut to the chip", "write --length 512 " + P("long.bin"), LongFirst512,
         "long.bin holds 600 bytes: only the first 512 are used (--length)"},
        {"longer than the chip, cut to a range", "write --offset 0x100 --length 16 " + P("long.bin"), Long16At0x100,
         "long.bin holds 600 bytes: only the first 16 are used (--length)"},
        {"longer than the chip, from standard input", "write --length 512 -", LongFirst512,
         "standard input holds 600 bytes: only the first 512 are used (--length)", P("long.bin")},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteFileReplacing(P("chip.bin"), Chip);
        TRun R = Run(Sim("24LC04") + " " + C.Args, "", C.Stdin);
        ASSERT_EQ(R.Exit, 0) << R.Err;
        EXPECT_NE(R.Err.find(C.Says), std::string::npos) << R.Err;
        EXPECT_EQ(ReadFileBytes(P("chip.bin")), C.ChipAfter);
    }

    WriteFileReplacing(P("chip.bin"), At0x80);
    TRun R = Run(Sim("24LC04") + " read --offset 0x80 --length 100 -o " + P("back.bin"));
    ASSERT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(ReadFileBytes(P("back.bin")), File);
    EXPECT_EQ(Run(Sim("24LC04") + " verify --offset 128 " + P("file.bin")).Exit, 0);
    EXPECT_EQ(Run(Sim("24LC04") + " verify --offset 129 " + P("file.bin")).Exit, 1);
    R = Run(Sim("24LC04") + " dump --offset 0x80 --length 100");
    EXPECT_EQ(R.Out, HexDump(File, 0x80));
    R = Run(Sim("24LC04") + " read --offset 0x80 --length 100 -o " + P("back.hex"));
    ASSERT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(Text(P("back.hex")), FormatIntelHex(File, 0x80));
}

// A dump from an offset shows the chip's addresses, as 'hexdump -C -s' does.
TEST(HexDump, ShowsTheAddressesOfARange)
{
    EXPECT_EQ(HexDump({0x41, 0x42, 0x00}, 0x80),
              "00000080  41 42 00                                          |AB.|\n00000083\n");
    EXPECT_EQ(HexDump(std::vector<uint8_t>(48, 0xFF), 0x1FFF0),
              "0001fff0  ff ff ff ff ff ff ff ff  ff ff ff ff ff ff ff ff  |................|\n*\n00020020\n");
}

TEST_F(Eepromctl, RangesOutsideTheChipOrTheFileAreUsageErrors)
{
    WriteFileReplacing(P("chip.bin"), Pattern(512, 8));
    WriteFileReplacing(P("file.bin"), Pattern(100, 9));
    Put("low.hex", FormatIntelHex(Pattern(16, 1), 0x10));
    const struct {
        std::string Args;
        std::string Error;
    } Cases[] = {
        {"dump --offset 0x200", "--offset 0x200 is beyond the end of the 24xx04 (512 bytes)"},
        {"read --offset 0x100 --length 257 -o " + P("x.bin"), "--offset 0x100 --length 257 runs past the end of the 24xx04"},
        {"erase --length 513", "--length 513 runs past the end"},
        {"blank --offset 4294967296", "--offset must be from 0x0 to 0xFFFFFFFF, not 4294967296"},
        {"verify --offset 0x20 " + P("low.hex"), "low.hex: its data at 0x0010 lies outside the range 0x0020-0x01FF"},
        {"write --length 16 " + P("low.hex"), "low.hex: its data at 0x0010 lies outside the range 0x0000-0x000F"},
        {"dump --length 0", "--length must be from 1 to"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Args);
        ExpectError(Run(Sim("24LC04") + " " + C.Args), 2, C.Error);
    }
    ExpectError(Run("chips --offset 3"), 2, "chips does not take --offset");
    ExpectError(Run(Sim("24LC04") + " write --offset 0x1A0 " + P("file.bin")), 3,
                "file.bin: holds 100 bytes: more than the 96 from 0x01A0 to the end of the 24xx04");
    // Without --length a file longer than the chip is likely the wrong file.
    WriteFileReplacing(P("long.bin"), Pattern(600, 10));
    ExpectError(Run(Sim("24LC04") + " write " + P("long.bin")), 3,
                "long.bin: too large: 600 bytes, more than the 512 bytes the 24xx04 holds");
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Pattern(512, 8));
    EXPECT_FALSE(fs::exists(P("x.bin")));
}

// ---- erase and blank ----------------------------------------------------------------

TEST_F(Eepromctl, EraseWritesOnlyPagesNotHoldingTheValue)
{
    // 24xx04: 32 pages of 16 bytes; pages 3 and 17 are not erased yet.
    std::vector<uint8_t> Chip(512, 0xFF);
    Chip[3 * 16 + 5] = 0x12;
    Chip[17 * 16] = 0x00;
    const struct {
        const char *Name;
        std::string Args;
        std::vector<uint8_t> Before;
        std::string Says;
        uint8_t Value;
    } Cases[] = {
        {"two pages", "erase", Chip, ": 2 page-write transactions\n", 0xFF},
        {"already erased", "erase", std::vector<uint8_t>(512, 0xFF), ": 0 page-write transactions\n", 0xFF},
        {"to zero", "erase --value 0x00", std::vector<uint8_t>(512, 0x00), ": 0 page-write transactions\n", 0x00},
        {"range", "erase --offset 0x100 --length 0x100", Pattern(512, 1), ": 16 page-write transactions\n", 0xFF},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteFileReplacing(P("chip.bin"), C.Before);
        TRun R = Run(Sim("24LC04") + " " + C.Args);
        EXPECT_EQ(R.Exit, 0) << R.Err;
        EXPECT_NE(R.Err.find(C.Says), std::string::npos) << R.Err;
        std::vector<uint8_t> Expected = C.Before;
        const size_t From = C.Args.find("--offset") != std::string::npos ? 0x100 : 0;
        std::fill(Expected.begin() + long(From), Expected.begin() + long(From == 0 ? 512 : 0x200), C.Value);
        if (fs::exists(P("chip.bin"))) {
            EXPECT_EQ(ReadFileBytes(P("chip.bin")), Expected);
        }
    }
}

TEST_F(Eepromctl, BlankNamesTheFirstOtherByteAndCountsThem)
{
    std::vector<uint8_t> Chip(512, 0xFF);
    Chip[0x12] = 0x3C;
    Chip[0x100] = 0x00;
    Chip[0x1FF] = 0xFE;
    WriteFileReplacing(P("chip.bin"), Chip);
    const struct {
        std::string Args;
        int Exit;
        std::string Out;
    } Cases[] = {
        {"blank", 1, "not blank: 0x0012 holds 3C; 3 of 512 bytes are not FF\n"},
        {"blank --offset 0x13 --length 0xED", 0, "blank: all 237 bytes from 0x0013 hold FF\n"},
        {"blank --offset 0x13", 1, "not blank: 0x0100 holds 00; 2 of 493 bytes are not FF\n"},
        {"blank --value 0 --offset 0x100 --length 1", 0, "blank: all 1 bytes from 0x0100 hold 00\n"},
        {"-q blank --offset 0x13 --length 0xED", 0, ""},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Args);
        TRun R = Run(Sim("24LC04") + " " + C.Args);
        EXPECT_EQ(R.Exit, C.Exit) << R.Err;
        EXPECT_EQ(R.Out, C.Out);
    }
}

// ---- --chip auto --------------------------------------------------------------------

TEST_F(Eepromctl, ChipAutoTakesWhatDetectFindsOnlyWhenSure)
{
    const struct {
        const char *Name;
        const char *SimChip;
        std::vector<uint8_t> Image;
        int Exit;
        std::string Error;
    } Cases[] = {
        {"one chip that fits", "24C256", Pattern(32768, 3), 0, ""},
        {"two chips fit", "24LC65", Pattern(8192, 3), 2, "--chip auto: not certain which chip: 24xx64 or 24xx65 at 0x50"},
        {"blank chip", "24C02", std::vector<uint8_t>(256, 0xFF), 2, "--chip auto: not certain which chip"},
        {"empty socket", "none", {}, 2, "--chip auto: no chip answers"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        fs::remove(P("chip.bin"));
        fs::remove(P("out.bin"));
        if (!C.Image.empty())
            WriteFileReplacing(P("chip.bin"), C.Image);
        TRun R = Run(std::string("-c auto -p sim --sim-chip ") + C.SimChip + " --sim-image " + P("chip.bin") +
                     " read -o " + P("out.bin"));
        if (C.Exit == 0) {
            ASSERT_EQ(R.Exit, 0) << R.Err;
            EXPECT_NE(R.Err.find("--chip auto: the 24xx256 at 0x50"), std::string::npos) << R.Err;
            EXPECT_EQ(ReadFileBytes(P("out.bin")), C.Image);
        } else {
            ExpectError(R, C.Exit, C.Error);
            EXPECT_FALSE(fs::exists(P("out.bin")));
        }
    }
}

// ---- Options ------------------------------------------------------------------------

TEST_F(Eepromctl, ShortOptionsAndPortWords)
{
    WriteFileReplacing(P("chip.bin"), Pattern(512, 3));
    const struct {
        const char *Name;
        std::string Args;
        int Exit;
        std::string Has;  // in stdout + stderr
    } Cases[] = {
        {"-c -p", "-c 24LC04 -p sim --sim-image " + P("chip.bin") + " dump", 0, "00000200"},
        {"-a", "-c 24LC65 -a 0x53 -p sim --sim-image " + P("c65.bin") + " detect", 0, "answer: 0x53\n"},
        {"-V", "-V", 0, "eepromctl "},
        {"-v", "-v -c 24LC04 -p sim --sim-image " + P("chip.bin") + " dump --length 16", 0,
         "i2c: W 50 [00] | R 50 16: ok\n"},
        {"-vq bundled", "-c 24LC04 -p sim --sim-image " + P("chip.bin") + " -vq blank", 1, "i2c: W 50 [00] | R 50"},
        {"a misspelt port", "-c 24LC04 -p ch314 dump", 2,
         "--port: no adapter called 'ch314'; the forms are sim, sim-i2cdev, sim-smbus, sim-ch341, direct, /dev/parportN"},
        {"a bus number", "-c 24LC04 -p 9 dump", 3, "/dev/i2c-9"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TRun R = Run(C.Args);
        EXPECT_EQ(R.Exit, C.Exit) << R.Err;
        EXPECT_NE((R.Out + R.Err).find(C.Has), std::string::npos) << R.Out << R.Err;
        EXPECT_EQ(R.Err.find("ppdev"), std::string::npos) << R.Err;
    }
}

// -v: one line a transfer, with the first bytes of each write message.
TEST(VerboseMaster, SummarisesEachTransfer)
{
    uint8_t Address[2] = {0x01, 0x20}, Page[8] = {1, 2, 3, 4, 5, 6, 7, 8}, In[16] = {};
    TI2CMsg Read[2] = {{0x50, false, Address, 2}, {0x50, true, In, 16}};
    TI2CMsg Write[1] = {{0x51, false, Page, 8}};
    TI2CMsg Poll[1] = {{0x50, false, nullptr, 0}};
    TI2CResult Ok, AddressNack, DataNack, Bus;
    AddressNack.Status = TI2CResult::AddressNack;
    DataNack.Status = TI2CResult::DataNack;
    DataNack.Byte = 5;
    Bus.Status = TI2CResult::BusError;
    Bus.Reason = "SDA held low";
    const struct {
        const TI2CMsg *Msgs;
        size_t Count;
        const TI2CResult &Result;
        const char *Line;
    } Cases[] = {
        {Read, 2, Ok, "i2c: W 50 [01 20] | R 50 16: ok"},
        {Write, 1, DataNack, "i2c: W 51 [01 02 03 04] +4: no ack for byte 5 of message 1"},
        {Poll, 1, AddressNack, "i2c: W 50: no ack for the address of message 1"},
        {Read, 2, Bus, "i2c: W 50 [01 20] | R 50 16: bus error: SDA held low"},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(TVerboseMaster::Summary(C.Msgs, C.Count, C.Result), C.Line);
}

// Numbers are range-checked as written, before they are narrowed; a flag
// given a value is named.
TEST_F(Eepromctl, NumbersOutOfRangeAndFlagsWithValuesAreUsageErrors)
{
    WriteFileReplacing(P("in.bin"), Pattern(512, 2));
    const struct {
        std::string Args;
        std::string Error;
    } Cases[] = {
        {"--address 4294967376 dump", "--address must be from 0x0 to 0x7F, not 4294967376"},
        {"--address 0x100000050 dump", "--address must be from 0x0 to 0x7F, not 0x100000050"},
        {"write --page-size 4294967312 " + P("in.bin"), "--page-size must be from 1 to 4294967295, not 4294967312"},
        {"write --page-size 0 " + P("in.bin"), "--page-size must be from 1 to 4294967295, not 0"},
        {"erase --value 256", "--value must be from 0x0 to 0xFF, not 256"},
        {"verify --max 99999999999999999999 " + P("in.bin"), "--max must be from 0 to"},
        {"--sim-wp= dump", "--sim-wp takes no value"},
        {"--sim-wp=1 dump", "--sim-wp takes no value"},
        {"write --page=3 " + P("in.bin"), "--page takes no value"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Args);
        TRun R = Run(Sim("24LC04") + " " + C.Args);
        ExpectError(R, 2, C.Error);
        EXPECT_FALSE(fs::exists(P("chip.bin")));
    }
}

// ---- Output ---------------------------------------------------------------------------

TEST_F(Eepromctl, AFailedWriteListsAtMostMaxMismatches)
{
    WriteFileReplacing(P("in.bin"), Pattern(32768, 2));
    WriteFileReplacing(P("chip.bin"), Pattern(32768, 1));
    const struct {
        std::string Max;
        size_t Lines;
    } Cases[] = {{"", 20}, {"--max 3", 3}, {"--max 0", 0}};
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Max);
        TRun R = Run(Sim("24LC256") + " --sim-wp write " + C.Max + " " + P("in.bin"));
        EXPECT_EQ(R.Exit, 1);
        EXPECT_EQ(size_t(std::count(R.Out.begin(), R.Out.end(), '\n')), C.Lines + 1) << R.Out;
        EXPECT_NE(R.Out.find(" mismatches in 32768 bytes\n"), std::string::npos) << R.Out;
        EXPECT_LE(std::count(R.Err.begin(), R.Err.end(), '\n'), 2) << R.Err;
    }
}

// A note on the input is for a command that goes on: none before an error.
TEST_F(Eepromctl, NotesAreNotPrintedBeforeAnError)
{
    WriteFileReplacing(P("small.bin"), Pattern(512, 2));
    WriteFileReplacing(P("chip.bin"), Pattern(100, 1));  // not a 24LC65's image
    ExpectError(Run(Sim("24LC65") + " write " + P("small.bin")), 3, "100 bytes, but the simulated 24LC65 holds 8192");
    fs::remove(P("chip.bin"));
    ExpectError(Run(Sim("24LC65") + " --sim-chip none write " + P("small.bin")), 4, "no 24xx65 answers");
}

// Runs eepromctl with Args, -v first, its standard error read as it comes,
// and sends it Signal once the lines so far satisfy When. Returns the exit
// status and all of standard error; standard output goes to out.txt.
struct TSignalled {
    int Status = 0;
    bool Sent = false;
    std::string Err;
};
TSignalled RunSignalled(const std::vector<std::string> &Args, const std::string &OutPath, int Signal,
                        const std::function<bool(const std::string &)> &When)
{
    TSignalled R;
    int Pipe[2];
    if (::pipe(Pipe) != 0)
        return R;
    const pid_t Child = ::fork();
    if (Child == 0) {
        const int Out = ::open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(Out, 1);
        ::dup2(Pipe[1], 2);
        ::close(Pipe[0]);
        std::vector<char *> Argv{const_cast<char *>("eepromctl"), const_cast<char *>("-v")};
        for (const std::string &A : Args)
            Argv.push_back(const_cast<char *>(A.c_str()));
        Argv.push_back(nullptr);
        ::execv(EEPROMCTL_PATH, Argv.data());
        ::_exit(127);
    }
    ::close(Pipe[1]);
    char Buf[65536];
    for (ssize_t N; (N = ::read(Pipe[0], Buf, sizeof Buf)) > 0;) {
        R.Err.append(Buf, size_t(N));
        if (!R.Sent && When(R.Err)) {
            ::kill(Child, Signal);
            R.Sent = true;
        }
    }
    ::close(Pipe[0]);
    ::waitpid(Child, &R.Status, 0);
    return R;
}

// Ctrl-C during a write: the write stops between two transactions, says
// where, exits 130, and the simulated chip keeps what was written. -v shows
// the page writes as they go, so the signal comes well into the write, far
// from its end. SIGTERM (a shutdown, kill) and SIGHUP (the terminal closed)
// stop it as Ctrl-C does, with 128 and the signal's number.
TEST_F(Eepromctl, CtrlCStopsBetweenTransactionsAndKeepsWhatWasWritten)
{
    const std::vector<uint8_t> Old = Pattern(32768, 1), New = Pattern(32768, 2);
    WriteFileReplacing(P("in.bin"), New);
    // 100 of the 512 page writes: whole lines "i2c: W 50 [7F C0 43 4A] +62: ok",
    // a write message with its data and no read after it.
    auto PagesWritten = [](const std::string &Err) {
        size_t Pages = 0;
        for (size_t At = Err.find("i2c: W 50 ["); At != std::string::npos; At = Err.find("i2c: W 50 [", At + 1)) {
            const size_t End = Err.find('\n', At);
            if (End == std::string::npos)
                break;
            Pages += Err.substr(At, End - At).find("] +") != std::string::npos;
        }
        return Pages >= 100;
    };
    for (const auto &[Signal, Exit] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
        SCOPED_TRACE(strsignal(Signal));
        WriteFileReplacing(P("chip.bin"), Old);
        const TSignalled R = RunSignalled({"-c", "24C256", "-p", "sim", "--sim-image", P("chip.bin"), "write",
                                           P("in.bin")},
                                          P("out.txt"), Signal, PagesWritten);
        ASSERT_TRUE(R.Sent) << R.Err.substr(R.Err.size() > 2000 ? R.Err.size() - 2000 : 0);
        ASSERT_TRUE(WIFEXITED(R.Status));
        EXPECT_EQ(WEXITSTATUS(R.Status), Exit);
        const size_t At = R.Err.find("eepromctl: stopped at address 0x");
        ASSERT_NE(At, std::string::npos);
        const unsigned long Stopped = std::stoul(R.Err.substr(At + 30), nullptr, 16);
        EXPECT_GE(Stopped, 100u * 64);
        EXPECT_LT(Stopped, 32768u);
        EXPECT_EQ(Stopped % 64, 0u) << "a page write is never cut";
        const std::vector<uint8_t> Chip = ReadFileBytes(P("chip.bin"));
        EXPECT_EQ(Slice(Chip, 0, Stopped), Slice(New, 0, Stopped));
        EXPECT_EQ(Slice(Chip, Stopped, 32768 - Stopped), Slice(Old, Stopped, 32768 - Stopped));
        EXPECT_EQ(Text(P("out.txt")), "");  // no verify after a stop
    }
}

// Ctrl-C during the verify after a write: the write is whole, and the
// message says so and where the verify stopped (reads go in pieces of 8 KiB,
// so a 24xx256's verify stops at a piece's end). Its line "wrote FILE"
// comes first.
TEST_F(Eepromctl, CtrlCDuringTheVerifySaysTheWriteFinished)
{
    const std::vector<uint8_t> New = Pattern(32768, 2);
    WriteFileReplacing(P("chip.bin"), Pattern(32768, 1));
    WriteFileReplacing(P("in.bin"), New);
    const TSignalled R =
        RunSignalled({"-c", "24C256", "-p", "sim", "--sim-image", P("chip.bin"), "write", P("in.bin")}, P("out.txt"),
                     SIGINT, [](const std::string &Err) { return Err.find("\nwrote ") != std::string::npos; });
    ASSERT_TRUE(R.Sent);
    ASSERT_TRUE(WIFEXITED(R.Status));
    EXPECT_EQ(WEXITSTATUS(R.Status), 130);
    const std::string Last = R.Err.substr(R.Err.rfind('\n', R.Err.size() - 2) + 1);
    EXPECT_EQ(Last.rfind("eepromctl: the write of " + P("in.bin") + " finished; the verify stopped at address 0x", 0),
              0u)
        << Last;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), New);
    EXPECT_EQ(Text(P("out.txt")), "");
}

// A write that fails part of the way says how far it got: here the second
// half of a 24xx1025 (device address 0x54) finds no chip, as a chip taken
// out or an adapter unplugged would.
TEST_F(Eepromctl, AWriteThatFailsPartOfTheWaySaysHowFarItGot)
{
    WriteFileReplacing(P("in.bin"), Pattern(131072, 3));
    TRun R = Run("--chip 24xx1025 --port sim --sim-chip 24C512 --sim-image " + P("chip.bin") + " write --force " +
                 P("in.bin"));
    ExpectError(R, 4, "stopped answering at address 0x10000; 65,536 of 131,072 bytes written; from 0x10000 on the "
                      "chip holds its old bytes or part of a page");
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Slice(Pattern(131072, 3), 0, 65536));
}

// A simulated chip's image that cannot be saved (here a file-size limit, as
// a full disk would) is said to have lost what was written, after "verify
// ok"; the image keeps what it held.
TEST_F(Eepromctl, AnImageThatCannotBeSavedSaysTheWrittenDataWasLost)
{
    WriteFileReplacing(P("chip.bin"), Pattern(32768, 1));
    WriteFileReplacing(P("in.bin"), Pattern(256, 2));
    const std::string Cmd = "trap '' XFSZ; ulimit -f 16; " + std::string(EEPROMCTL_PATH) + " " + Sim("24C256") +
                            " write " + P("in.bin") + " >" + P("out.txt") + " 2>" + P("err.txt");
    const int Status = std::system(("bash -c \"" + Cmd + "\"").c_str());
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 3);
    EXPECT_NE(Text(P("out.txt")).find("verify ok"), std::string::npos);
    const std::string Err = Text(P("err.txt"));
    EXPECT_NE(Err.find("eepromctl: " + P("chip.bin") + ": File too large: what was written to the simulated chip is "
                       "lost; its image keeps what it held before\n"),
              std::string::npos)
        << Err;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Pattern(32768, 1));

    // And before the failure of a write that ended part of the way.
    WriteFileReplacing(P("chip.bin"), Pattern(65536, 1));
    WriteFileReplacing(P("in.bin"), Pattern(131072, 2));
    const std::string Half = "trap '' XFSZ; ulimit -f 32; " + std::string(EEPROMCTL_PATH) +
                             " --chip 24xx1025 --port sim --sim-chip 24C512 --sim-image " + P("chip.bin") +
                             " write --force " + P("in.bin") + " >" + P("out.txt") + " 2>" + P("err.txt");
    const int HalfStatus = std::system(("bash -c \"" + Half + "\"").c_str());
    ASSERT_TRUE(WIFEXITED(HalfStatus));
    EXPECT_EQ(WEXITSTATUS(HalfStatus), 4);
    EXPECT_EQ(Text(P("err.txt")).rfind("eepromctl: " + P("chip.bin") + ": File too large: what was written to the "
                                       "simulated chip is lost; its image keeps what it held before\neepromctl: the "
                                       "24xx1025 at device address 0x54",
                                       0),
              0u)
        << Text(P("err.txt"));
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Pattern(65536, 1));
}

// 'help' as a command, as git and many tools take it; flashrom's -r FILE and
// -w FILE name the command that does it.
TEST_F(Eepromctl, HelpCommandAndFlashromHabits)
{
    const TRun Help = Run("--help");
    ASSERT_EQ(Help.Exit, 0);
    TRun R = Run("help");
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(R.Out, Help.Out);
    R = Run("help write");
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(R.Out, Run("write --help").Out);
    EXPECT_NE(R.Out.find("--changed-only"), std::string::npos) << R.Out;
    ExpectError(Run("help frobnicate"), 2, "help: unknown command 'frobnicate'");
    ExpectError(Run("help read write"), 2, "help takes one COMMAND at most");
    ExpectError(Run("-c 24C02 -r backup.bin"), 2, "unknown option '-r': to read the chip into FILE, the command is 'read -o FILE'");
    ExpectError(Run("-c 24C02 -w new.bin"), 2, "unknown option '-w': to write FILE into the chip, the command is 'write FILE'");
}

// ---- The README's examples ---------------------------------------------------------

// Every ```sh block marked <!-- tested --> in README.md runs as written, from
// a folder that has the source's examples/ and the built eepromctl where the
// README says it is.
TEST_F(Eepromctl, TheReadmeExamplesRunAsWritten)
{
    const std::string Readme = Text(std::string(EEPROM_SOURCE_DIR) + "/README.md");
    fs::create_directory_symlink(std::string(EEPROM_SOURCE_DIR) + "/examples", P("examples"));
    fs::create_directories(P("build/tools/eepromctl"));
    fs::create_symlink(EEPROMCTL_PATH, P("build/tools/eepromctl/eepromctl"));
    const std::string Mark = "<!-- tested -->\n```sh\n";
    int Blocks = 0;
    for (size_t At = Readme.find(Mark); At != std::string::npos; At = Readme.find(Mark, At + 1)) {
        const size_t Begin = At + Mark.size(), End = Readme.find("```\n", Begin);
        ASSERT_NE(End, std::string::npos);
        const std::string Script = Readme.substr(Begin, End - Begin);
        SCOPED_TRACE(Script);
        Put("example.sh", "set -e -o pipefail\n" + Script);
        const int Status =
            std::system(("cd " + Dir + " && bash example.sh >" + P("out.txt") + " 2>" + P("err.txt") + " </dev/null").c_str());
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Text(P("err.txt"));
        ++Blocks;
    }
    EXPECT_GE(Blocks, 1);
    // The samples stay small.
    for (const auto &Entry : fs::directory_iterator(std::string(EEPROM_SOURCE_DIR) + "/examples"))
        EXPECT_LE(fs::file_size(Entry.path()), 8192u) << Entry.path();
}

// Every eepromctl line of the man page's EXAMPLES runs as written, on the
// simulated adapter in place of the programmer or bus it names (a chip of
// the size the line names), with the files it names at hand.
TEST_F(Eepromctl, TheManPageExamplesRunAsWritten)
{
    const std::string Page = Text(std::string(EEPROM_SOURCE_DIR) + "/packaging/eepromctl.h2m");
    const size_t From = Page.find("[EXAMPLES]"), To = Page.find("\n[", From + 1);
    ASSERT_NE(From, std::string::npos);
    fs::create_directory_symlink(std::string(EEPROM_SOURCE_DIR) + "/examples", P("examples"));
    WriteFileReplacing(P("serial.bin"), Pattern(16, 1));
    Put("firmware.hex", FormatIntelHex(Pattern(100, 2), 0x40));
    std::string Script = "set -e -o pipefail\n";
    int Lines = 0;
    std::istringstream In(Page.substr(From, To - From));
    for (std::string Line; std::getline(In, Line);) {
        if (Line.rfind("eepromctl ", 0) != 0)
            continue;
        for (size_t At; (At = Line.find("\\-")) != std::string::npos;)
            Line.erase(At, 1);
        const size_t Chip = Line.find("-c ") + 3;
        const std::string Image = " --sim-image chip-" + Line.substr(Chip, Line.find(' ', Chip) - Chip) + ".bin";
        for (const char *Real : {"-p ch341", "-p 1"})
            if (const size_t At = Line.find(std::string(Real) + " "); At != std::string::npos)
                Line.replace(At, std::strlen(Real), "-p sim" + Image);
        for (const char *Real : {"-p /dev/spidev0.0", "-p spi:0.0"})
            if (const size_t At = Line.find(std::string(Real) + " "); At != std::string::npos)
                Line.replace(At, std::strlen(Real), "-p sim-spidev" + Image);
        Script += std::string(EEPROMCTL_PATH) + Line.substr(std::strlen("eepromctl")) + " >/dev/null\n";
        ++Lines;
    }
    EXPECT_GE(Lines, 8);
    Put("example.sh", Script);
    const int Status =
        std::system(("cd " + Dir + " && bash -x example.sh >" + P("out.txt") + " 2>" + P("err.txt") + " </dev/null").c_str());
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Text(P("err.txt"));
}

} // namespace
