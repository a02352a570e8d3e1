// The eepromctl program as a user runs it, on the simulated adapter whose
// chip keeps its contents in an image file between runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

#include "files/fileio.h"
#include "hexdump.h"
#include "files/ihex.h"
#include "support/file_faults.h"
#include "support/i2c_decoder.h"
#include "support/sim_bus.h"

namespace fs = std::filesystem;

namespace {

struct TRun {
    int Exit;
    std::string Out, Err;
};

std::string Text(const std::string &Path)
{
    std::vector<uint8_t> B = ReadFileBytes(Path);
    return std::string(B.begin(), B.end());
}

class Eepromctl : public ::testing::Test {
protected:
    void SetUp() override { Dir = OpenTempDir("eepromctl"); }
    void TearDown() override { fs::remove_all(Dir); }

    std::string P(const std::string &Name) const { return Dir + "/" + Name; }

    TRun Run(const std::string &Args)
    {
        const std::string Cmd = std::string(EEPROMCTL_PATH) + " " + Args + " >" + P("out.txt") + " 2>" + P("err.txt") +
                                " </dev/null";
        int Status = std::system(Cmd.c_str());
        return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Text(P("out.txt")), Text(P("err.txt"))};
    }

    // The simulated chip, kept in chip.bin.
    std::string Sim(const char *Chip) const { return std::string("--chip ") + Chip + " --port sim --sim-image " + P("chip.bin"); }

    std::string Dir;
};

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
        {"unknown chip", "--chip 24LC99 --port sim read -o x", 2, "--chip must be 24LC65 or 24LC04"},
        {"chip missing", "--port sim read -o x", 2, "read needs --chip"},
        {"unknown option", Sim("24LC65") + " --fast read -o x", 2, "unknown option '--fast'"},
        {"read without -o", Sim("24LC65") + " read", 2, "read needs -o FILE"},
        {"bad format", Sim("24LC65") + " --format srec read -o x", 2, "--format must be bin or ihex"},
        {"bad --max", Sim("24LC65") + " verify --max x " + P("file.bin"), 2, "--max needs a count"},
        {"missing file", Sim("24LC65") + " write " + P("missing.bin"), 3, P("missing.bin") + ": No such file"},
        {"no such port", "--chip 24LC65 --port /dev/parport9 read -o x", 3, "/dev/parport9"},
        {"empty socket", Sim("24LC65") + " --sim-chip none read -o " + P("x.bin"), 4, "no 24LC65 answers"},
        {"mismatch", Sim("24LC65") + " verify " + P("file.bin"), 1, ""},
        {"match", Sim("24LC65") + " verify " + P("chip.bin"), 0, ""},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TRun R = Run(C.Args);
        EXPECT_EQ(R.Exit, C.Exit) << R.Err;
        if (!C.ErrHas.empty()) {
            EXPECT_NE(R.Err.find(C.ErrHas), std::string::npos) << R.Err;
            EXPECT_EQ(R.Err.rfind("eepromctl: ", 0), 0u) << R.Err;
            EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
        }
    }
}

TEST_F(Eepromctl, RoundTripsInEveryModeAndFormat)
{
    for (const char *Chip : {"24LC65", "24LC04"}) {
        const size_t Size = std::string(Chip) == "24LC65" ? 8192 : 512;
        for (const char *Mode : {"", "--page"}) {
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
    EXPECT_NE(R.Err.find(P("small.bin") + " holds 512 bytes, the 24LC65 8192: only the first 512 bytes are used"),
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

TEST_F(Eepromctl, DumpAndDetect)
{
    const std::vector<uint8_t> Image = Pattern(512, 3);
    WriteFileReplacing(P("chip.bin"), Image);
    TRun R = Run(Sim("24LC04") + " dump");
    EXPECT_EQ(R.Exit, 0);
    EXPECT_EQ(R.Out, HexDump(Image));

    R = Run(Sim("24LC04") + " detect");
    EXPECT_EQ(R.Exit, 0);
    EXPECT_NE(R.Out.find("SDA with the bus idle: high"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("control byte 0xA0 (block 0): acknowledged"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("control byte 0xA2 (block 1): acknowledged"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("result: a chip answers at 0xA0"), std::string::npos) << R.Out;

    R = Run("--port sim --sim-chip none detect");
    EXPECT_EQ(R.Exit, 4);
    EXPECT_NE(R.Out.find("control byte 0xA0 (chip select 000): no answer"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("result: no chip answers at 0xA0"), std::string::npos) << R.Out;
}

// The trace, decoded back into bus events.
std::vector<std::string> DecodeVcd(const std::string &Vcd)
{
    TI2CDecoder D;
    bool Scl = true, Sda = true, Body = false;
    size_t Pos = 0;
    while (Pos < Vcd.size()) {
        size_t End = Vcd.find('\n', Pos);
        std::string Line = Vcd.substr(Pos, End - Pos);
        Pos = End + 1;
        if (Line == "$end" && !Body) {
            Body = Line == "$end";
            continue;
        }
        if (!Body || Line.empty() || Line[0] == '#' || Line[0] == '$')
            continue;
        if (Line.size() == 2 && (Line[0] == '0' || Line[0] == '1')) {
            (Line[1] == '!' ? Scl : Sda) = Line[0] == '1';
            // Both lines of one timestamp arrive one after the other; a
            // change of SCL and SDA together only happens with SCL falling.
            D.Feed(Scl, Sda);
        }
    }
    return D.Events;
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
    EXPECT_EQ(DecodeVcd(Vcd), (std::vector<std::string>{"S", "A0+", "P",  // ready?
                                                       "S", "A0+", "00+", "11+", "22+", "33+", "P"}));

    // A whole-chip byte-mode write stays bounded: line changes, not accesses.
    R = Run(Sim("24LC04") + " --trace " + P("w.vcd") + " write " + P("small.bin"));
    ASSERT_EQ(R.Exit, 0) << R.Err;
    EXPECT_LT(fs::file_size(P("w.vcd")), 2'000'000u);
}

TEST_F(Eepromctl, TraceDecodesWithSigrok)
{
    if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sigrok-cli is not installed";
    WriteFileReplacing(P("chip.bin"), Pattern(512, 9));
    TRun R = Run(Sim("24LC04") + " --trace " + P("t.vcd") + " verify " + P("chip.bin"));
    ASSERT_EQ(R.Exit, 0) << R.Err;
    const std::string Cmd = "sigrok-cli -i " + P("t.vcd") +
                            " -P i2c:scl=scl:sda=sda -A i2c=start:repeat-start:stop:ack:nack:"
                            "address-read:address-write:data-read:data-write >" + P("sigrok.txt") + " 2>&1";
    ASSERT_EQ(std::system(Cmd.c_str()), 0) << Text(P("sigrok.txt"));
    // Rebuild our event list from sigrok's annotations.
    std::vector<std::string> Theirs;
    std::string Out = Text(P("sigrok.txt"));
    size_t Pos = 0;
    std::string Pending;
    while (Pos < Out.size()) {
        size_t End = Out.find('\n', Pos);
        std::string L = Out.substr(Pos, End - Pos);
        Pos = End + 1;
        auto Has = [&](const char *S) { return L.find(S) != std::string::npos; };
        unsigned V;
        if (Has(": Start"))
            Theirs.push_back("S");
        else if (Has(": Stop"))
            Theirs.push_back("P");
        else if (std::sscanf(L.c_str(), "i2c-1: Address write: %x", &V) == 1)
            Pending = std::to_string(V << 1);
        else if (std::sscanf(L.c_str(), "i2c-1: Address read: %x", &V) == 1)
            Pending = std::to_string(V << 1 | 1);
        else if (std::sscanf(L.c_str(), "i2c-1: Data %*s %x", &V) == 1)
            Pending = std::to_string(V);
        else if (Has(": ACK") || Has(": NACK")) {
            char Buf[8];
            std::snprintf(Buf, sizeof Buf, "%02X%c", unsigned(std::stoi(Pending)), Has(": NACK") ? '-' : '+');
            Theirs.push_back(Buf);
        }
    }
    const std::vector<std::string> Ours = DecodeVcd(Text(P("t.vcd")));
    ASSERT_GT(Ours.size(), 512u);
    EXPECT_EQ(Theirs, Ours);
}

} // namespace
