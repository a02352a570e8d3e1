// eepromctl on every chip of the chip table, as a user names them, and the
// options that come with the table: --address, --page-size, write protect.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/eepromctl_fixture.h"
#include "eeprom/chip_table.h"
#include "support/chip_rows.h"
#include "support/sim_bus.h"

namespace {

struct TAdapterChip {
    const char *Port;
    const TChipRow *Row;
};

class EveryChip : public Eepromctl, public ::testing::WithParamInterface<TAdapterChip> {};

// The same round trips on every simulated adapter: the parallel port that
// the program bit-bangs, and the i2c-dev and CH341A adapters' own code on
// simulated kernel and USB sides.
TEST_P(EveryChip, WritesReadsVerifiesAndDetects)
{
    const TChipRow &Row = *GetParam().Row;
    const std::vector<uint8_t> Image = Pattern(Row.SizeBytes, Row.SizeBytes % 251);
    WriteFileReplacing(P("in.bin"), Image);
    const std::string Chip =
        std::string("--chip ") + Row.Name + " --port " + GetParam().Port + " --sim-image " + P("chip.bin");
    // A PC's SMBus, as sim-smbus presents itself, takes writes only when told to.
    const std::string Write = std::string(" write ") + (std::string(GetParam().Port) == "sim-smbus" ? "--force " : "");
    for (const char *Mode : {"", "--byte"}) {
        if (*Mode && Row.SizeBytes > 8192)
            continue;  // byte by byte is the same code on every size
        SCOPED_TRACE(Mode);
        fs::remove(P("chip.bin"));
        TRun W = Run(Chip + Write + Mode + " " + P("in.bin"));
        ASSERT_EQ(W.Exit, 0) << W.Err;
        EXPECT_NE(W.Out.find("verify ok: " + std::to_string(Row.SizeBytes) + " bytes"), std::string::npos) << W.Out;
        EXPECT_EQ(ReadFileBytes(P("chip.bin")), Image);
    }
    TRun R = Run(Chip + " read -o " + P("out.bin"));
    ASSERT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(ReadFileBytes(P("out.bin")), Image);

    std::vector<uint8_t> Changed = Image;
    Changed[Row.SizeBytes - 1] ^= 0x5A;
    WriteFileReplacing(P("changed.bin"), Changed);
    TRun C = Run(Chip + Write + "--page --changed-only " + P("changed.bin"));
    ASSERT_EQ(C.Exit, 0) << C.Err;
    EXPECT_NE(C.Err.find(": 1 page-write transaction\n"), std::string::npos) << C.Err;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Changed);

    TRun V = Run(Chip + " verify " + P("in.bin"));
    EXPECT_EQ(V.Exit, 1);
    char Line[64];
    std::snprintf(Line, sizeof Line, "0x%04X: file %02X, chip %02X\n", Row.SizeBytes - 1, Image.back(), Changed.back());
    EXPECT_NE(V.Out.find(Line), std::string::npos) << V.Out;

    TRun D = Run(Chip + " detect");
    EXPECT_EQ(D.Exit, 0) << D.Err;
    EXPECT_NE(D.Out.find(std::string(Row.Name) + " "), std::string::npos) << D.Out;
    // Detection says when the adapter offers SMBus commands only.
    EXPECT_EQ(D.Out.find("adapter: SMBus commands only") != std::string::npos,
              std::string(GetParam().Port) == "sim-smbus")
        << D.Out;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Changed);
}

std::vector<TAdapterChip> AdapterChips()
{
    std::vector<TAdapterChip> Out;
    for (const TChipRow *Row : EveryRow())
        Out.push_back({"sim", Row});
    for (const char *Port : {"sim-i2cdev", "sim-ch341"})
        for (const char *Name : RepresentativeRows)
            Out.push_back({Port, FindChip(Name)});
    // An adapter with SMBus commands only: one and two word-address bytes,
    // block bits, the 24xx65's cache.
    for (const char *Name : {"24xx02", "24xx16", "24xx65", "24xx256"})
        Out.push_back({"sim-smbus", FindChip(Name)});
    return Out;
}

INSTANTIATE_TEST_SUITE_P(ChipTable, EveryChip, ::testing::ValuesIn(AdapterChips()), [](const auto &Info) {
    std::string Name = Info.param.Port;
    std::replace(Name.begin(), Name.end(), '-', '_');
    Name += '_';
    Name += Info.param.Row->Name;
    return Name;
});

TEST_F(Eepromctl, AdapterErrorsSayWhatIsWrong)
{
    const struct {
        std::string Args;
        int Exit;
        std::string ErrHas;
    } Cases[] = {
        {"--chip 24LC65 --port /dev/i2c-9 dump", 3, "/dev/i2c-9"},
        {"--chip 24LC65 --port ch341:9:9 dump", 3, "no USB device is at bus 9 device 9"},
        {"--chip 24LC65 --port ch341:x dump", 2, "ch341"},
        {"--chip 24LC65 --port sim-ch341 --speed 300k dump", 2, "--speed"},
        {"--chip 24LC65 --port sim-i2cdev --speed 400k dump", 2, "--speed goes with a CH341A programmer"},
        {"--chip 24LC65 --port sim-i2cdev --sim-chip none dump", 4, "no 24xx65 answers at device address 0x50"},
        {"--chip 24LC65 --port sim-ch341 --sim-chip none dump", 4, "no 24xx65 answers at device address 0x50"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Args);
        TRun R = Run(C.Args);
        ExpectError(R, C.Exit, C.ErrHas);
        EXPECT_EQ(R.Out, "");
    }
}

TEST_F(Eepromctl, AWriteProtectedChipOnEveryAdapter)
{
    WriteFileReplacing(P("in.bin"), Pattern(256, 2));
    for (const char *Port : {"sim", "sim-i2cdev", "sim-ch341"}) {
        SCOPED_TRACE(Port);
        fs::remove(P("chip.bin"));
        TRun R = Run(std::string("--chip 24C02 --port ") + Port + " --sim-wp --sim-image " + P("chip.bin") +
                     " write --page " + P("in.bin"));
        EXPECT_EQ(R.Exit, 1);
        EXPECT_NE(R.Err.find("is its write-protect (WP) pin held high?"), std::string::npos) << R.Err;
        EXPECT_FALSE(fs::exists(P("chip.bin")));
    }
}

TEST_F(Eepromctl, ChipsListsTheTable)
{
    TRun R = Run("chips");
    ASSERT_EQ(R.Exit, 0) << R.Err;
    for (const TChipRow &Row : ChipTable(TBus::I2C)) {
        SCOPED_TRACE(Row.Name);
        // Built by appending: GCC 12 warns falsely (-Wrestrict) on "x" + string + "y" here.
        std::string Name = "\n", Size = " ";
        Name += Row.Name;
        Name += ' ';
        Size += std::to_string(Row.SizeBytes);
        Size += ' ';
        const size_t At = R.Out.find(Name);
        ASSERT_NE(At, std::string::npos) << R.Out;
        const std::string Line = R.Out.substr(At + 1, R.Out.find('\n', At + 1) - At - 1);
        EXPECT_NE(Line.find(Size), std::string::npos) << Line;
        EXPECT_NE(Line.find(Row.AddressBytes == 2 ? "2 bytes" : "1 byte"), std::string::npos) << Line;
    }
    EXPECT_NE(R.Out.find("\n24xx65        8192  8/64  2 bytes  5ms    0x50                   0x50-0x57\n"),
              std::string::npos)
        << R.Out;
    EXPECT_NE(R.Out.find("\n24xx1025    131072   128  2 bytes  5ms    0x50, 0x54             0x50-0x53\n"),
              std::string::npos)
        << R.Out;
    EXPECT_NE(R.Out.find("\nM24M02      262144   256  2 bytes  10ms   0x50-0x53              0x50, 0x54\n"),
              std::string::npos)
        << R.Out;
    EXPECT_EQ(Run("chips --chip 24LC65").Exit, 2);
}

// Names as sold that the size code does not give, each with what a user of
// its row must know; a name that is not known suggests the nearest ones.
TEST_F(Eepromctl, ChipsSoldUnderTheirOwnNames)
{
    TRun R = Run("chips e48");
    ASSERT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(R.Out.find("\n24xx02 "), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("\n24xx02E48 "), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("24xx02E48: sold as 24AA02E48, 24AA025E48; 0x80-0xFF hold the factory EUI-48"),
              std::string::npos)
        << R.Out;
    R = Run("chips AT24C1024B");
    EXPECT_NE(R.Out.find("\nM24M01 "), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("M24M01: sold as AT24C1024, AT24C1024B."), std::string::npos) << R.Out;
    R = Run("chips 34aa02");
    EXPECT_NE(R.Out.find("\n34xx02 "), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("write-protected by a command at device address 0x30-0x37"), std::string::npos) << R.Out;
    R = Run("chips at24mac602");
    EXPECT_NE(R.Out.find("read at device address 0x58"), std::string::npos) << R.Out;
    R = Run("chips --names");
    for (const char *Name : {"\n24AA02E48\n", "\nAT24C1024\n", "\n34C02\n", "\n24LC65\n", "\nAT24CM02\n"}) {
        const size_t At = R.Out.find(Name);
        EXPECT_NE(At, std::string::npos) << Name;
        EXPECT_EQ(R.Out.find(Name, At + 1), std::string::npos) << Name << " is listed twice";
    }

    ExpectError(Run("chips 27C640"), 2, "no chip matches '27C640'");
    ExpectError(Run("chips a b"), 2, "chips takes one PATTERN at most");
    ExpectError(Run("--chip 24C1024 dump"), 2,
                "--chip: no chip called '24C1024' (did you mean 24C1025, 24C1026 or AT24C1024?)");
    ExpectError(Run("--chip foo dump"), 2, "--chip: no chip called 'foo'; 'eepromctl chips' lists them");

    // A 34C02 is written in its 16-byte pages.
    WriteFileReplacing(P("in.bin"), Pattern(256, 4));
    R = Run(Sim("34C02") + " write " + P("in.bin"));
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_NE(R.Err.find(": 16 page-write transactions"), std::string::npos) << R.Err;
}

// The 24AA02E48's upper half holds its EUI-48 and cannot be written: a write
// there is refused before the port is opened, saying how to write the rest.
TEST_F(Eepromctl, TheProtectedHalfOfA24AA02E48IsNeverWritten)
{
    WriteFileReplacing(P("in.bin"), Pattern(256, 5));
    ExpectError(Run(Sim("24AA02E48") + " write " + P("in.bin")), 2,
                "0x0080-0x00FF of the 24xx02E48 are write-protected for good, and this write would change 0x0080: "
                "nothing was written (--length 128 writes what lies below it; --changed-only leaves alone the "
                "bytes the chip already holds)");
    EXPECT_FALSE(fs::exists(P("chip.bin")));
    ExpectError(Run(Sim("24AA02E48") + " write --offset 0xF0 " + P("in.bin")), 3, "in.bin: holds 256 bytes");

    TRun R = Run(Sim("24AA02E48") + " write --length 128 " + P("in.bin"));
    ASSERT_EQ(R.Exit, 0) << R.Err;
    std::vector<uint8_t> Chip = ReadFileBytes(P("chip.bin"));
    EXPECT_TRUE(std::equal(Chip.begin(), Chip.begin() + 128, Pattern(256, 5).begin()));
    // The chip's own bytes written back, with a change below 0x80: only that.
    std::vector<uint8_t> Next = Chip;
    Next[0x10] ^= 0xFF;
    WriteFileReplacing(P("next.bin"), Next);
    R = Run(Sim("24AA02E48") + " write --changed-only " + P("next.bin"));
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Next);
    Next[0xFA] ^= 0xFF;
    WriteFileReplacing(P("next.bin"), Next);
    ExpectError(Run(Sim("24AA02E48") + " write --changed-only " + P("next.bin")), 2,
                "this write would change 0x00FA: nothing was written (--length 128 writes what lies below it)");
    Next[0xFA] ^= 0xFF;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Next);
}

TEST_F(Eepromctl, ChipNamesWithMakerPrefixesAndFamilyLetters)
{
    WriteFileReplacing(P("in.bin"), Pattern(256, 4));
    for (const char *Name : {"AT24C02", "24lc02b", "M24C02", "CAT24C02", "24xx02"}) {
        SCOPED_TRACE(Name);
        fs::remove(P("chip.bin"));
        TRun R = Run(Sim(Name) + " write --page " + P("in.bin"));
        EXPECT_EQ(R.Exit, 0) << R.Err;
        EXPECT_NE(R.Out.find("verify ok: 256 bytes"), std::string::npos) << R.Out;
    }
}

TEST_F(Eepromctl, AddressAndPageSizeAreCheckedAgainstTheChip)
{
    const struct {
        std::string Args;
        int Exit;
        std::string ErrHas;
    } Cases[] = {
        {"--chip 24LC16 --address 0x52 --port sim dump", 2,
         "--address: the 24xx16 uses device-address bits 0x7 as address bits"},
        {"--chip 24LC1025 --address 0x54 --port sim dump", 2, "--address: the 24xx1025 uses device-address bits 0x4"},
        {"--chip 24LC65 --address 0x60 --port sim dump", 2, "0x60 is not a 24xx device address"},
        {"--chip 24LC65 --address fifty --port sim dump", 2, "--address needs a number, not 'fifty'"},
        {"--chip 24LC65 --port sim write --page-size 12 x.bin", 2, "--page-size: a page size of 12 bytes is not a power of two"},
        {"--chip 24LC02 --port sim write --page-size 512 x.bin", 2, "larger than the 24xx02"},
        {"--chip 24LC65 --port sim verify --page-size 8 x.bin", 2, "verify does not take --page-size"},
        {"--chip 24LC65 --sim-wp dump", 2, "--sim-wp goes with a simulated port"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Args);
        ExpectError(Run(C.Args), C.Exit, C.ErrHas);
    }
}

TEST_F(Eepromctl, ChipSelectAddressReachesTheChipStrappedThere)
{
    // The simulated chip's pins follow --address; a chip at 0x53 is written
    // and read there, and nothing answers at 0x50.
    const std::vector<uint8_t> Image = Pattern(8192, 9);
    WriteFileReplacing(P("in.bin"), Image);
    TRun W = Run(Sim("24LC65") + " --address 0x53 write --page " + P("in.bin"));
    ASSERT_EQ(W.Exit, 0) << W.Err;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Image);
    TRun D = Run(Sim("24LC65") + " --address 0x53 detect");
    EXPECT_NE(D.Out.find("device addresses that answer: 0x53\n"), std::string::npos) << D.Out;
}

TEST_F(Eepromctl, PageSizeOverridesTheTable)
{
    WriteFileReplacing(P("in.bin"), Pattern(512, 2));
    TRun R = Run(Sim("24LC04") + " write --page-size 4 " + P("in.bin"));
    ASSERT_EQ(R.Exit, 0) << R.Err;
    EXPECT_NE(R.Err.find(": 128 page-write transactions\n"), std::string::npos) << R.Err;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Pattern(512, 2));
}

TEST_F(Eepromctl, AWriteProtectedChipIsNamedAsSuch)
{
    const std::vector<uint8_t> Old = Pattern(512, 1);
    WriteFileReplacing(P("chip.bin"), Old);
    WriteFileReplacing(P("in.bin"), Pattern(512, 2));
    for (const char *Mode : {"--byte", ""}) {
        SCOPED_TRACE(Mode);
        TRun R = Run(Sim("24LC04") + " --sim-wp write " + Mode + " " + P("in.bin"));
        EXPECT_EQ(R.Exit, 1);
        EXPECT_NE(R.Err.find("eepromctl: the chip did not store the data: is its write-protect (WP) pin held high?\n"),
                  std::string::npos)
            << R.Err;
        EXPECT_EQ(ReadFileBytes(P("chip.bin")), Old);
    }
    // A write that was stored never says so.
    TRun R = Run(Sim("24LC04") + " write " + P("in.bin"));
    EXPECT_EQ(R.Exit, 0);
    EXPECT_EQ(R.Err.find("write-protect"), std::string::npos) << R.Err;
}

} // namespace
