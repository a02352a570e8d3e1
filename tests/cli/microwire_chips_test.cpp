// eepromctl on the 93xx chips of the Microwire bus, through the simulated
// spidev adapter and the simulated CH341A's SPI socket: every command on every row in each organisation it has,
// the byte order of a 16-bit chip's image both ways, a socket without a
// chip, and the options that choose the organisation and the byte order.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/eepromctl_fixture.h"
#include "eeprom/chip_table.h"
#include "support/sim_bus.h"

namespace {

bool Has(const std::string &Text, const std::string &Part)
{
    return Text.find(Part) != std::string::npos;
}

// A row and the --org given with it: 8 or 16 for a C row (the ORG pin), the
// width of an A or B row (which takes a matching --org), or 0 for none.
struct TOrganised {
    const TChipRow *Row;
    unsigned Org;
    const char *Port = "sim-spidev";
};

class MicrowireChip : public Eepromctl, public ::testing::WithParamInterface<TOrganised> {
protected:
    std::string Chip() const
    {
        const TOrganised &C = GetParam();
        return std::string("--chip ") + C.Row->Name + (C.Org ? " --org " + std::to_string(C.Org) : "") +
               " --port " + C.Port + " --sim-image " + P("chip.bin");
    }
    unsigned WordBytes() const
    {
        const TOrganised &C = GetParam();
        return (C.Row->WordBits ? C.Row->WordBits : C.Org) / 8;
    }
};

// Every command a user runs on a chip, each checked against the simulated
// chip's image (which holds a 16-bit word's high byte first, as the chip
// sends it, and so holds the file's bytes as they are).
TEST_P(MicrowireChip, EveryCommandOnTheSimulatedAdapters)
{
    const TChipRow &Row = *GetParam().Row;
    const std::vector<uint8_t> Image = Pattern(Row.SizeBytes, Row.SizeBytes % 241 + GetParam().Org);
    WriteFileReplacing(P("in.bin"), Image);

    TRun W = Run(Chip() + " write " + P("in.bin"));
    ASSERT_EQ(W.Exit, 0) << W.Err;
    EXPECT_TRUE(Has(W.Out, "verify ok: " + std::to_string(Row.SizeBytes) + " bytes")) << W.Out;
    EXPECT_TRUE(Has(W.Err, ": " + std::to_string(Row.SizeBytes / WordBytes()) + " word-write transactions"))
        << W.Err;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Image);

    TRun R = Run(Chip() + " read -o " + P("out.bin"));
    ASSERT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(ReadFileBytes(P("out.bin")), Image);
    EXPECT_EQ(Run(Chip() + " verify " + P("in.bin")).Exit, 0);

    // One byte changed in the last word: one word written, and verify
    // against the old file names it.
    std::vector<uint8_t> Changed = Image;
    Changed[Row.SizeBytes - 1] ^= 0x5A;
    WriteFileReplacing(P("changed.bin"), Changed);
    TRun C = Run(Chip() + " write --changed-only " + P("changed.bin"));
    ASSERT_EQ(C.Exit, 0) << C.Err;
    EXPECT_TRUE(Has(C.Err, ": 1 word-write transaction\n")) << C.Err;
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
    // The whole chip to FF: one ERAL.
    TRun E = Run(Chip() + " erase");
    ASSERT_EQ(E.Exit, 0) << E.Err;
    EXPECT_TRUE(Has(E.Err, " to FF: 1 write command\n")) << E.Err;
    EXPECT_TRUE(Has(E.Out, "verify ok")) << E.Out;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), std::vector<uint8_t>(Row.SizeBytes, 0xFF));
    TRun B = Run(Chip() + " blank");
    EXPECT_EQ(B.Exit, 0) << B.Err;
    EXPECT_TRUE(Has(B.Out, "blank: all " + std::to_string(Row.SizeBytes) + " bytes")) << B.Out;

    TRun S = Run(Chip() + " status");
    EXPECT_EQ(S.Exit, 0) << S.Err;
    EXPECT_TRUE(Has(S.Out, "has no protection register; EWEN and EWDS only open it to each write command")) << S.Out;

    TRun T = Run(Chip() + " detect");
    EXPECT_EQ(T.Exit, 0) << T.Err;
    EXPECT_TRUE(Has(T.Out, "a chip answers as the ")) << T.Out;
    EXPECT_TRUE(Has(T.Out, "a 93xx has no ID")) << T.Out;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), std::vector<uint8_t>(Row.SizeBytes, 0xFF));
}

std::vector<TOrganised> MicrowireRows()
{
    std::vector<TOrganised> Rows;
    for (const TChipRow &Row : ChipTable(TBus::Microwire)) {
        if (Row.WordBits == 0) {
            Rows.push_back({&Row, 8});
            Rows.push_back({&Row, 16});
        } else {
            // The A rows without --org, the B rows with the one that fits.
            Rows.push_back({&Row, Row.WordBits == 16 ? 16u : 0u});
        }
    }
    // The same on the CH341A's SPI socket.
    const size_t OnSpidev = Rows.size();
    for (size_t i = 0; i < OnSpidev; ++i)
        Rows.push_back({Rows[i].Row, Rows[i].Org, "sim-ch341"});
    return Rows;
}

INSTANTIATE_TEST_SUITE_P(ChipTable, MicrowireChip, ::testing::ValuesIn(MicrowireRows()), [](const auto &Info) {
    std::string Port = Info.param.Port;
    std::replace(Port.begin(), Port.end(), '-', '_');
    return std::string(Info.param.Row->Name) + (Info.param.Org ? "_org" + std::to_string(Info.param.Org) : "") + "_" +
           Port;
});

// A 16-bit chip whose first words are 0x314A 0x3446 (a VIN's "1J4F", which
// the chip sends high byte first): the image holds "1J4F" by default, and
// "J1F4" with --word-order low-first, both ways. An 8-bit chip's bytes have
// no order to choose.
TEST_F(Eepromctl, MicrowireWordOrderBothWays)
{
    std::vector<uint8_t> Chip(256, 0xFF);
    const std::string Vin = "1J4F";
    std::copy(Vin.begin(), Vin.end(), Chip.begin());
    WriteFileReplacing(P("chip.bin"), Chip);
    const std::string C = "-c 93C56 --org 16 -p sim-spidev --sim-image " + P("chip.bin") + " ";

    ASSERT_EQ(Run(C + "read --length 4 -o " + P("high.bin")).Exit, 0);
    EXPECT_EQ(Text(P("high.bin")), "1J4F");
    ASSERT_EQ(Run(C + "read --word-order high-first --length 4 -o " + P("high2.bin")).Exit, 0);
    EXPECT_EQ(Text(P("high2.bin")), "1J4F");
    ASSERT_EQ(Run(C + "read --word-order low-first --length 4 -o " + P("low.bin")).Exit, 0);
    EXPECT_EQ(Text(P("low.bin")), "J1F4");
    TRun D = Run(C + "dump --word-order low-first --length 16");
    EXPECT_EQ(D.Out.rfind("00000000  4a 31 46 34 ff ff", 0), 0u) << D.Out;

    // The low-first file verifies in its own order only.
    Put("swapped.bin", "J1F4");
    EXPECT_EQ(Run(C + "verify --word-order low-first " + P("swapped.bin")).Exit, 0);
    TRun V = Run(C + "verify " + P("swapped.bin"));
    EXPECT_EQ(V.Exit, 1);
    EXPECT_TRUE(Has(V.Out, "0x0000: file 4A, chip 31\n")) << V.Out;

    // Written low-first, the chip holds each word as the file means it.
    Put("vin.bin", "J1F4Hx");
    TRun W = Run(C + "write --word-order low-first --offset 0x10 " + P("vin.bin"));
    ASSERT_EQ(W.Exit, 0) << W.Err;
    EXPECT_TRUE(Has(W.Err, ": 3 word-write transactions\n")) << W.Err;
    const std::vector<uint8_t> After = ReadFileBytes(P("chip.bin"));
    EXPECT_EQ(std::string(After.begin() + 0x10, After.begin() + 0x16), "1J4FxH");

    // A range that ends inside a word keeps the word's other byte as the
    // chip holds it; an erase of part of the chip writes word by word.
    TRun E = Run(C + "erase --offset 0x11 --length 2 --value 0x00");
    ASSERT_EQ(E.Exit, 0) << E.Err;
    EXPECT_TRUE(Has(E.Err, ": 2 word-write transactions\n")) << E.Err;
    const std::vector<uint8_t> Erased = ReadFileBytes(P("chip.bin"));
    EXPECT_EQ(std::vector<uint8_t>(Erased.begin() + 0x10, Erased.begin() + 0x14),
              (std::vector<uint8_t>{'1', 0, 0, 'F'}));

    // The same chip wired for 8-bit words: bytes as they are.
    WriteFileReplacing(P("chip.bin"), Chip);
    ASSERT_EQ(Run("-c 93C56 --org 8 -p sim-spidev --sim-image " + P("chip.bin") + " read --length 4 -o " +
                  P("x8.bin"))
                  .Exit,
              0);
    EXPECT_EQ(Text(P("x8.bin")), "1J4F");
}

// --org and --word-order are refused where they do not fit, in one sentence
// and before anything is opened or written.
TEST_F(Eepromctl, MicrowireUsageErrors)
{
    Put("in.bin", "data");
    const std::string X = " read -o " + P("x");
    const std::string Sim = " -p sim-spidev --sim-image " + P("chip.bin");
    const std::vector<std::pair<std::string, std::string>> Cases = {
        {"-c 93C46" + Sim + X, "the 93xx46C has an ORG pin, which sets 8- or 16-bit words: give --org 8 (ORG to GND) "
                               "or --org 16 (ORG to VCC, or left open)"},
        {"-c AT93C66 -p /dev/spidev0.0" + X, "the 93xx66C has an ORG pin"},
        {"-c 93LC46A --org 16" + Sim + X, "--org 16: the 93xx46A has 8-bit words only (the C parts have the ORG pin)"},
        {"-c 93LC86B --org 8" + Sim + X, "--org 8: the 93xx86B has 16-bit words only"},
        {"-c 93C46 --org 12" + Sim + X, "--org must be 8 or 16 (bits per word, as the ORG pin sets them), not '12'"},
        {"-c 24C02 -p sim --org 8" + X, "--org goes with a 93xx chip, whose ORG pin sets 8- or 16-bit words; the "
                                        "24xx02 is an I2C EEPROM"},
        {"-p sim-spidev --org 8 detect", "--org goes with --chip CHIP, a 93xx chip"},
        {"-c 93C46 --org 8 --word-order low-first" + Sim + X,
         "--word-order goes with a 93xx chip of 16-bit words; the 93xx46A has 8-bit words, one byte each"},
        {"-c 93LC46A --word-order high-first" + Sim + X, "the 93xx46A has 8-bit words"},
        {"-c 25LC640 -p sim-spidev --word-order low-first" + X,
         "--word-order goes with a 93xx chip of 16-bit words; the 25xx640 is an SPI EEPROM of bytes"},
        {"-c 24C02 -p sim --word-order low-first" + X, "the 24xx02 is an I2C EEPROM of bytes"},
        {"-c 93C46 --org 16 --word-order little" + Sim + X,
         "--word-order must be high-first or low-first, not 'little'"},
        {"-c 93C46 --org 16" + Sim + " erase --word-order low-first", "erase does not take --word-order"},
        {"-c 93C46 --org 16" + Sim + " write --byte " + P("in.bin"),
         "--byte does not apply to the 93xx46B: every write to it is one word per WRITE command"},
        {"-c 93C46 --org 16" + Sim + " write --page-size 4 " + P("in.bin"), "--page-size does not apply"},
        {"-c 93C46 --org 16 -a 0x50" + Sim + X, "--address: the 93xx46B is a Microwire EEPROM, chosen by its "
                                                 "chip-select line"},
        {"-c 93C46 --org 16 -p sim" + X,
         "the 93xx46B is a Microwire EEPROM, and --port sim is an adapter for I2C chips; nothing was done"},
        {"-c 93C46 --org 16 -p sim-spidev --sim-chip 93C47" + X, "a 93xx chip (93xx46A, "},
        {"-c 93C47" + Sim + X, "--chip: no chip called '93C47' (did you mean 93C46"},
        // --speed: a spidev adapter's SPI clock, a CH341A's I2C clock only.
        {"-c 93C46 --org 16 --speed 50" + Sim + X, "--speed 50: the CH341A's I2C clock is 20k, 100k, 400k or 750k; "
                                                   "a spidev adapter's SPI clock is in Hz, as 500k, 1M or 2000000"},
        {"-c 93C46 --org 16 --speed 750" + Sim + X, "--speed 750: the CH341A's I2C clock is 20k"},
        {"-c 25LC640 -p sim-ch341 --speed 400k" + X,
         "--speed sets the CH341A's I2C clock; the 25xx640 is on its SPI socket, whose clock is the CH341A's own"},
        {"-c 24C02 -p sim-ch341 --speed 1M" + X, "--speed 1M: the CH341A's I2C clock is 20k, 100k, 400k or 750k"},
        {"-c 24C02 -p sim --speed 400k" + X, "--speed goes with a CH341A programmer (--port ch341 or sim-ch341: its "
                                             "I2C clock) or a spidev adapter"},
    };
    for (const auto &[Args, Error] : Cases) {
        SCOPED_TRACE(Args);
        ExpectError(Run(Args), 2, Error);
        EXPECT_FALSE(fs::exists(P("x")));
        EXPECT_FALSE(fs::exists(P("chip.bin")));
    }
    // A spidev device this machine does not have: the port's error (exit 3),
    // once the organisation is known.
    for (const char *Port : {"spi:7.3", "/dev/spidev7.3"}) {
        const TRun R = Run(std::string("-c 93C46 --org 16 -p ") + Port + " --speed 1M" + X);
        ExpectError(R, 3, "cannot open SPI device /dev/spidev7.3");
        EXPECT_FALSE(fs::exists(P("x")));
    }
}

// --speed sets a spidev adapter's clock: a slow one stretches each word's
// polls, and the write still ends within its bounds.
TEST_F(Eepromctl, MicrowireAtTheSpeedGiven)
{
    WriteFileReplacing(P("in.bin"), Pattern(256, 9));
    for (const char *Speed : {"10k", "2.5M", "3000000"}) {
        SCOPED_TRACE(Speed);
        const TRun W = Run(std::string("-c 93LC56B -p sim-spidev --speed ") + Speed + " --sim-image " + P("chip.bin") +
                           " write " + P("in.bin"));
        EXPECT_EQ(W.Exit, 0) << W.Err;
        EXPECT_EQ(ReadFileBytes(P("chip.bin")), Pattern(256, 9));
        fs::remove(P("chip.bin"));
    }
}

// A simulated C part given with --sim-chip has its ORG pin wired as --org
// says: an x8 chip of 128 bytes takes 128 word writes.
TEST_F(Eepromctl, MicrowireSimChipTakesTheOrganisation)
{
    WriteFileReplacing(P("in.bin"), Pattern(128, 5));
    const TRun W = Run("-c 93C46 --org 8 -p sim-spidev --sim-chip 93C46 --sim-image " + P("chip.bin") + " write " +
                       P("in.bin"));
    ASSERT_EQ(W.Exit, 0) << W.Err;
    EXPECT_TRUE(Has(W.Err, ": 128 word-write transactions\n")) << W.Err;
    EXPECT_EQ(ReadFileBytes(P("chip.bin")), Pattern(128, 5));
}

// An empty socket: DO is never driven, so the dummy 0 bit before the data
// reads 1. Every command says "no chip" (exit 4) and writes nothing to -o.
TEST_F(Eepromctl, NoMicrowireChipIsNoChip)
{
    WriteFileReplacing(P("in.bin"), Pattern(128, 3));
    const std::string None = "-c 93C46 --org 16 -p sim-spidev --sim-chip none ";
    const std::vector<std::string> Commands = {"read -o " + P("x.bin"), "dump -o " + P("x.bin"), "write " + P("in.bin"),
                                               "verify " + P("in.bin"), "erase", "blank", "status", "unprotect"};
    for (const std::string &Command : Commands) {
        SCOPED_TRACE(Command);
        Put("x.bin", "what the file held");
        const TRun R = Run(None + Command);
        ExpectError(R, 4, "no 93xx46B answers on simulated spidev device: DO reads 1 where a chip sends the 0 bit "
                          "before its data");
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(Text(P("x.bin")), "what the file held");
    }
    const TRun D = Run(None + "detect");
    EXPECT_EQ(D.Exit, 4);
    EXPECT_TRUE(Has(D.Out, "result: no 93xx46B answers")) << D.Out;
    // Without --chip, detect looks for a 25xx and says how a 93xx is found.
    const TRun Any = Run("-p sim-spidev --sim-chip none detect");
    EXPECT_EQ(Any.Exit, 4);
    EXPECT_TRUE(Has(Any.Out, "a 93xx (Microwire) chip, whose select is active high, is looked for only with --chip"))
        << Any.Out;
}

// chips lists the 93xx rows after the 25xx rows with their bus, words,
// address bits and supply; --names offers the names users type; the help
// of --sim-chip names the family.
TEST_F(Eepromctl, MicrowireChipsInTheLists)
{
    const TRun C = Run("chips");
    ASSERT_EQ(C.Exit, 0) << C.Err;
    const size_t Spi = C.Out.find("\n25xx1024 "), Mw = C.Out.find("\n93xx46A ");
    ASSERT_NE(Mw, std::string::npos) << C.Out;
    EXPECT_LT(Spi, Mw);
    EXPECT_TRUE(Has(C.Out, "\nchip       bus         bytes  words  address bits  cycle  supply\n")) << C.Out;
    EXPECT_TRUE(Has(C.Out, "\n93xx46A    Microwire     128  x8     7             6ms    4.5-5.5 V\n")) << C.Out;
    EXPECT_TRUE(Has(C.Out, "\n93xx56C    Microwire     256  x8/x16 9/8           6ms    4.5-5.5 V\n")) << C.Out;
    EXPECT_TRUE(Has(C.Out, "\n93xx86B    Microwire    2048  x16    10            10ms   4.5-5.5 V\n")) << C.Out;
    // The supply note all 93xx rows share is said once.
    EXPECT_TRUE(Has(C.Out, "\n93xx46A to 93xx86C: supply: Microchip 93AA parts work from 1.8 V")) << C.Out;
    EXPECT_EQ(C.Out.find("supply: Microchip"), C.Out.rfind("supply: Microchip")) << C.Out;
    EXPECT_TRUE(Has(C.Out, "\n93xx46B: sold as AT93C46A.\n")) << C.Out;

    const TRun Names = Run("chips --names");
    for (const char *Name : {"\n93C46\n", "\n93LC46B\n", "\nAT93C66\n", "\nM93C86\n"})
        EXPECT_TRUE(Has(Names.Out, Name)) << Name;
    const TRun H = Run("--help");
    EXPECT_TRUE(Has(H.Out, "a 93xx name, as")) << H.Out;
    EXPECT_TRUE(Has(H.Out, "--org 8|16")) << H.Out;
    EXPECT_TRUE(Has(H.Out, "--word-order high-first|low-first")) << H.Out;
}

} // namespace
