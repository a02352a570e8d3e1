// eepromctl on the 25xx chips of the SPI bus, through the simulated spidev
// adapter and the simulated CH341A's SPI socket: every command on every row, block protection and the /WP pin, a
// socket without a chip, and the options that belong to I2C chips only.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "cli/eepromctl_fixture.h"
#include "eeprom/chip_table.h"
#include "open/port_open.h"
#include "output.h"
#include "support/sim_bus.h"

namespace {

bool Has(const std::string &Text, const std::string &Part)
{
    return Text.find(Part) != std::string::npos;
}

// A 25xx row and the simulated SPI adapter it runs on.
class SpiChip : public Eepromctl, public ::testing::WithParamInterface<std::tuple<const TChipRow *, const char *>> {
protected:
    const TChipRow &Row() const { return *std::get<0>(GetParam()); }
    std::string Chip() const
    {
        return std::string("--chip ") + Row().Name + " --port " + std::get<1>(GetParam()) + " --sim-image " +
               P("chip.bin");
    }
};

// Every command a user runs on a chip, on every 25xx row and simulated SPI
// adapter, each checked against the simulated chip's image.
TEST_P(SpiChip, EveryCommandOnTheSimulatedAdapters)
{
    const TChipRow &Row = this->Row();
    const std::vector<uint8_t> Image = Pattern(Row.SizeBytes, Row.SizeBytes % 241);
    WriteFileReplacing(P("in.bin"), Image);

    TRun W = Run(Chip() + " write " + P("in.bin"));
    ASSERT_EQ(W.Exit, 0) << W.Err;
    EXPECT_TRUE(Has(W.Out, "verify ok: " + std::to_string(Row.SizeBytes) + " bytes")) << W.Out;
    EXPECT_TRUE(Has(W.Err, ": " + std::to_string(Row.SizeBytes / Row.PageBytes) + " page-write transactions"))
        << W.Err;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Image);

    TRun R = Run(Chip() + " read -o " + P("out.bin"));
    ASSERT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(ReadFileBytes(P("out.bin")), Image);
    EXPECT_EQ(Run(Chip() + " verify " + P("in.bin")).Exit, 0);

    // One byte changed in the last page: one page written, and verify
    // against the old file names it.
    std::vector<uint8_t> Changed = Image;
    Changed[Row.SizeBytes - 1] ^= 0x5A;
    WriteFileReplacing(P("changed.bin"), Changed);
    TRun C = Run(Chip() + " write --changed-only " + P("changed.bin"));
    ASSERT_EQ(C.Exit, 0) << C.Err;
    EXPECT_TRUE(Has(C.Err, ": 1 page-write transaction\n")) << C.Err;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Changed);
    TRun V = Run(Chip() + " verify " + P("in.bin"));
    EXPECT_EQ(V.Exit, 1);
    char Line[64];
    std::snprintf(Line, sizeof Line, "0x%04X: file %02X, chip %02X\n", Row.SizeBytes - 1, Image.back(), Changed.back());
    EXPECT_TRUE(Has(V.Out, Line)) << V.Out;

    TRun D = Run(Chip() + " dump --offset 0x10 --length 16");
    ASSERT_EQ(D.Exit, 0) << D.Err;
    char First[16];
    std::snprintf(First, sizeof First, "00000010  %02x %02x", Image[16], Image[17]);
    EXPECT_EQ(D.Out.rfind(First, 0), 0u) << D.Out;

    EXPECT_EQ(Run(Chip() + " blank").Exit, 1);
    TRun E = Run(Chip() + " erase");
    ASSERT_EQ(E.Exit, 0) << E.Err;
    EXPECT_TRUE(Has(E.Out, "verify ok")) << E.Out;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), std::vector<uint8_t>(Row.SizeBytes, 0xFF));
    TRun B = Run(Chip() + " blank");
    EXPECT_EQ(B.Exit, 0) << B.Err;
    EXPECT_TRUE(Has(B.Out, "blank: all " + std::to_string(Row.SizeBytes) + " bytes")) << B.Out;

    TRun S = Run(Chip() + " status");
    EXPECT_EQ(S.Exit, 0) << S.Err;
    EXPECT_TRUE(Has(S.Out, "BP1 BP0 = 00: nothing is write-protected")) << S.Out;

    TRun T = Run(Chip() + " detect");
    EXPECT_EQ(T.Exit, 0) << T.Err;
    EXPECT_TRUE(Has(T.Out, "a chip answers")) << T.Out;
    EXPECT_TRUE(Has(T.Out, Row.Signature ? "fits the signature read" : "a 25xx has no ID")) << T.Out;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), std::vector<uint8_t>(Row.SizeBytes, 0xFF));
}

std::vector<const TChipRow *> SpiRows()
{
    std::vector<const TChipRow *> Rows;
    for (const TChipRow &Row : ChipTable(TBus::Spi))
        Rows.push_back(&Row);
    return Rows;
}

INSTANTIATE_TEST_SUITE_P(ChipTable, SpiChip,
                         ::testing::Combine(::testing::ValuesIn(SpiRows()), ::testing::Values("sim-spidev", "sim-ch341")),
                         [](const auto &Info) {
                             std::string Port = std::get<1>(Info.param);
                             std::replace(Port.begin(), Port.end(), '-', '_');
                             return std::string(std::get<0>(Info.param)->Name) + "_" + Port;
                         });

// Block protection as an earlier program left it (--sim-status), and the
// /WP pin held low (--sim-wp): a write into a protected block is refused
// before anything is sent, naming the BP bits; unprotect clears them, or
// says why it cannot.
TEST_F(Eepromctl, SpiBlockProtectionAndTheWpPin)
{
    const std::vector<uint8_t> Old = Pattern(8192, 1), New = Pattern(8192, 2);
    WriteFileReplacing(P("new.bin"), New);
    const std::string C640 = "-c 25LC640 -p sim-spidev --sim-image " + P("chip.bin") + " ";
    const std::string C040 = "-c 25LC040 -p sim-spidev ";
    const struct {
        std::string Args;
        int Exit;
        const char *Has;        // on stderr, or on stdout for a command that succeeds
        bool Written;           // chip.bin holds new.bin's first bytes afterwards
    } Cases[] = {
        {C640 + "--sim-status 0x04 write " + P("new.bin"), 2,
         "BP1 BP0 = 01: the upper quarter (0x1800-0x1FFF) is write-protected; unprotect clears it; nothing was written",
         false},
        {C640 + "--sim-status 0x04 write --changed-only " + P("new.bin"), 2, "BP1 BP0 = 01", false},
        {C640 + "--sim-status 0x0C erase", 2, "BP1 BP0 = 11: the whole array (0x0-0x1FFF) is write-protected", false},
        {C640 + "--sim-status 0x08 write --length 4096 " + P("new.bin"), 0, "verify ok: 4096 bytes", true},
        {C640 + "--sim-status 0x84 status", 0,
         "status register: 84: WIP 0 (no write cycle running), WEL 0 (writes not enabled: each write sets it "
         "first), BP1 BP0 01, WPEN 1\nBP1 BP0 = 01: the upper quarter (0x1800-0x1FFF) is write-protected; WPEN is "
         "set: with /WP held low the status register cannot be written",
         false},
        {C640 + "--sim-status 0x84 unprotect", 0,
         "unprotected: BP1 BP0 = 00: nothing is write-protected; WPEN is clear", false},
        {C640 + "--sim-status 0x04 --sim-wp unprotect", 0, "unprotected: BP1 BP0 = 00", false},
        {C640 + "--sim-status 0x84 --sim-wp unprotect", 4,
         "WPEN is set, and with the /WP pin held low it locks the status register; take /WP high (to VCC) and "
         "unprotect again",
         false},
        {C640 + "unprotect", 0, "nothing to clear: BP1 BP0 = 00", false},
        {C040 + "--sim-status 0x0C --sim-wp unprotect", 4,
         "this chip takes no status write while its /WP pin is held low", false},
        {C040 + "--sim-status 0x08 status", 0,
         "BP1 BP0 10\nBP1 BP0 = 10: the upper half (0x100-0x1FF) is write-protected; with /WP held low the chip "
         "takes no write at all",
         false},
        {C040 + "--sim-wp erase --value 0", 4, "it ignores writes while its /WP pin is held low", false},
        // A 24xx chip has no register to clear: only its WP pin protects it.
        {"-c 24C02 -p sim status", 0, "the 24xx02 has no protection register", false},
        {"-c 24C02 -p sim unprotect", 2, "the 24xx02 has no protection register to clear", false},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Args);
        WriteFileReplacing(P("chip.bin"), Old);
        const TRun R = Run(C.Args);
        if (C.Exit == 0) {
            EXPECT_EQ(R.Exit, 0) << R.Err;
            EXPECT_TRUE(Has(R.Out + R.Err, C.Has)) << R.Out << R.Err;
        } else {
            ExpectError(R, C.Exit, C.Has);
        }
        const std::vector<uint8_t> Chip = ReadFileBytes(P("chip.bin"));
        std::vector<uint8_t> Want = Old;
        if (C.Written)
            std::copy(New.begin(), New.begin() + 4096, Want.begin());
        EXPECT_EQ(Chip, Want);
    }
}

// An empty socket on SPI reads FF (or 00) whatever is asked: the driver
// calls it no chip, and no command takes it for data.
TEST_F(Eepromctl, NoSpiChipIsNoChip)
{
    WriteFileReplacing(P("in.bin"), Pattern(8192, 3));
    const std::string None = "-c 25LC640 -p sim-spidev --sim-chip none ";
    const std::vector<std::string> Commands = {"read -o " + P("x.bin"), "dump -o " + P("x.bin"), "write " + P("in.bin"),
                                               "verify " + P("in.bin"), "erase", "blank", "status", "unprotect"};
    for (const std::string &Command : Commands) {
        SCOPED_TRACE(Command);
        Put("x.bin", "what the file held");
        const TRun R = Run(None + Command);
        ExpectError(R, 4, "no 25xx640 answers on simulated spidev device: MISO reads FF whatever is asked");
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(Text(P("x.bin")), "what the file held");
    }
    const TRun D = Run("-p sim-spidev --sim-chip none detect");
    EXPECT_EQ(D.Exit, 4);
    EXPECT_TRUE(Has(D.Out, "result: no chip answers")) << D.Out;
}

// Options of the I2C bus are refused on an SPI chip, saying why; a chip on a
// bus the adapter does not serve is refused in one sentence with nothing
// opened or written.
TEST_F(Eepromctl, SpiUsageErrors)
{
    const std::string X = " read -o " + P("x");
    std::vector<std::pair<std::string, std::string>> Cases = {
        {"-c 25LC640 -p sim-spidev -a 0x50" + X,
         "--address: the 25xx640 is an SPI EEPROM, chosen by its chip-select line: it has no I2C device address"},
        {"-c 25LC640 -p sim" + X, "the 25xx640 is an SPI EEPROM, and --port sim is an adapter for I2C chips; "
                                  "nothing was done"},
        {"-c M95640 -p sim-i2cdev" + X, "the 25xx640 is an SPI EEPROM, and --port sim-i2cdev is an adapter for I2C"},
        {"-c 25LC640" + X,
         "the 25xx640 is an SPI EEPROM, and the default port (a parallel port) is an adapter for I2C"},
        {"-c 24LC65 -p sim-spidev" + X, "the 24xx65 is an I2C EEPROM, and --port sim-spidev is an adapter for SPI"},
        {"-c 24LC65 -p spi:0.1" + X, "the 24xx65 is an I2C EEPROM, and --port spi:0.1 is an adapter for SPI"},
        {"-c 24LC65 -p sim --sim-chip M95M02" + X, "--sim-chip M95M02 is an SPI EEPROM"},
        {"-c auto -p sim-spidev" + X, "--chip auto takes what detect finds at an I2C device address"},
        {"-c 25LC640 -p sim-spidev --sim-status 0x100" + X, "--sim-status needs a byte (0 to 0xFF), not '0x100'"},
        {"-c 25LC640 -p sim-spidev --trace " + P("t.vcd") + X, "--trace records SCL and SDA: it goes with an I2C port"},
        {"-c 24LC65 -p sim --sim-status 0x0C" + X, "--sim-status goes with a simulated SPI port (--port sim-spidev)"},
    };
    if (!TakesSpeed(TPortKind::SimSpiDev))
        Cases.push_back({"-c 25LC640 -p sim-spidev --speed 400k" + X, "--speed goes with"});
    for (const auto &[Args, Error] : Cases) {
        SCOPED_TRACE(Args);
        ExpectError(Run(Args), 2, Error);
        EXPECT_FALSE(fs::exists(P("x")));
    }
    EXPECT_FALSE(fs::exists(P("t.vcd")));
    // A spidev device this machine does not have: the port's error (exit 3).
    const TRun R = Run("-c 25LC640 -p spi:7.3" + X);
    ExpectError(R, 3, "cannot open SPI device /dev/spidev7.3");
    EXPECT_FALSE(fs::exists(P("x")));
}

// detect on SPI says what can be learnt without writing: whether a chip
// answers, its status, and the electronic signature where parts have one.
TEST_F(Eepromctl, SpiDetectSaysWhatItCanLearn)
{
    const struct {
        std::string Args;
        std::vector<const char *> Lines;
    } Cases[] = {
        {"-p sim-spidev detect",
         {"a chip answers on simulated spidev device: status register 00 (WIP 0, WEL 0, BP1 BP0 00, WPEN 0)\n",
          "electronic signature: none (RDID reads FF); a 25xx has no ID otherwise, so its size, page and maker "
          "cannot be read without writing: give --chip CHIP\n"}},
        {"-p sim-spidev --sim-chip 25LC1024 --sim-status 0x8C detect",
         {"status register 8C (WIP 0, WEL 0, BP1 BP0 11, WPEN 1)\n", "electronic signature: 29: 25xx1024\n"}},
        {"-c 25LC1024 -p sim-spidev detect", {"the 25xx1024 given with --chip fits the signature read\n"}},
        {"-c 25LC1024 -p sim-spidev --sim-chip M95M01 detect",
         {"the 25xx1024 given with --chip does not fit what was read: its parts answer RDID with 29\n"}},
        {"-c 25LC640 -p sim-spidev --sim-status 0x04 detect",
         {"protection: BP1 BP0 = 01: the upper quarter (0x1800-0x1FFF) is write-protected\n",
          "electronic signature: none on the 25xx640's parts",
          "the 25xx640 given with --chip: nothing read here can confirm it or rule it out\n"}},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Args);
        const TRun R = Run(C.Args);
        EXPECT_EQ(R.Exit, 0) << R.Err;
        for (const char *Line : C.Lines)
            EXPECT_TRUE(Has(R.Out, Line)) << R.Out;
    }
}

// chips lists the SPI rows after the I2C rows with their bus, --names
// offers their names for completion, ports says the buses each adapter
// serves, and --verbose shows each SPI message.
TEST_F(Eepromctl, SpiChipsInTheListsAndVerbose)
{
    const TRun C = Run("chips");
    ASSERT_EQ(C.Exit, 0) << C.Err;
    const size_t I2C = C.Out.find("\nM24M02 "), Spi = C.Out.find("\n25xx640 ");
    ASSERT_NE(Spi, std::string::npos) << C.Out;
    EXPECT_LT(I2C, Spi);
    EXPECT_TRUE(Has(C.Out, "\n25xx640    SPI          8192    32  2 bytes  5ms    BP1 BP0 (quarters); /WP guards the "
                           "status with WPEN\n"))
        << C.Out;
    EXPECT_TRUE(Has(C.Out, "\n25xx1024   SPI        131072   256  3 bytes  6ms    BP1 BP0 (quarters); /WP guards the "
                           "status with WPEN; signature 29\n"))
        << C.Out;
    const TRun Only = Run("chips M95");
    EXPECT_TRUE(Has(Only.Out, "\nM95M01 ")) << Only.Out;
    EXPECT_FALSE(Has(Only.Out, "device addresses")) << Only.Out;
    const TRun Names = Run("chips --names");
    for (const char *Name : {"\n25LC640\n", "\nM95640\n", "\nAT25640\n", "\n24LC65\n"})
        EXPECT_TRUE(Has(Names.Out, Name)) << Name;

    const TRun P = Run("ports");
    EXPECT_TRUE(Has(P.Out, "Linux SPI adapters (--port /dev/spidevB.C, or spi:B.C), for SPI and Microwire chips:")) << P.Out;
    // The CH341A's line names every bus it serves: its I2C socket, and its
    // SPI socket with the 93xx chips on its pins.
    const std::string Ch341Heading = "CH341A USB programmers (--port ch341:BUS:DEV, or ch341 for the first), for ";
    const size_t At = P.Out.find(Ch341Heading);
    ASSERT_NE(At, std::string::npos) << P.Out;
    const std::string Ch341Line = P.Out.substr(At, P.Out.find('\n', At) - At);
    for (TBus B : {TBus::I2C, TBus::Spi, TBus::Microwire})
        EXPECT_EQ(Ch341Line.find(BusName(B)) != std::string::npos, PortServes(TPortKind::Ch341, B)) << Ch341Line;
    EXPECT_TRUE(Has(P.Out, "  sim-spidev  a Linux SPI adapter")) << P.Out;
    EXPECT_TRUE(Has(Run("ports --names").Out, "\nsim-spidev\n"));

    const TRun V = Run("-c 25LC640 -p sim-spidev -v dump --offset 0x100 --length 16");
    EXPECT_EQ(V.Exit, 0) << V.Err;
    EXPECT_TRUE(Has(V.Err, "spi: [06]: ok\nspi: [05 00] (both ways): ok\nspi: [04]: ok\nspi: [03 01 00] | R 16: ok\n"))
        << V.Err;
}

// -v: what each transfer of an SPI message sends (its first bytes, then how
// many more), how many bytes it keeps, and how the message ended.
TEST(VerboseSpiMaster, SummarisesEachMessage)
{
    const uint8_t Write[] = {0x02, 0x1F, 0xE0, 0x11, 0x22, 0x33};
    uint8_t Rx[4];
    TSpiTransfer Both{Write, Rx, 2}, Long{Write, nullptr, sizeof Write}, Keep{nullptr, Rx, 4};
    EXPECT_EQ(TVerboseSpiMaster::Summary(&Long, 1, {}), "spi: [02 1F E0 11] +2: ok");
    EXPECT_EQ(TVerboseSpiMaster::Summary(&Both, 1, {}), "spi: [02 1F] (both ways): ok");
    TSpiTransfer Read[2] = {{Write, nullptr, 3}, Keep};
    EXPECT_EQ(TVerboseSpiMaster::Summary(Read, 2, {TSpiResult::SystemError, "gone"}),
              "spi: [02 1F E0] | R 4: error: gone");
}

} // namespace
