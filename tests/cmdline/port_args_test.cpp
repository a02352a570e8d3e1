#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cmdline/port_args.h"

namespace {

std::string ErrorOf(TPortArgs &Args, const std::string &Name, const std::string &Value)
{
    try {
        SetPortArg(Args, Name, Value);
    } catch (const std::invalid_argument &E) {
        return E.what();
    }
    return "";
}

struct TPortWordCase {
    const char *Word;
    TPortKind Kind;
    const char *Device;
};

class PortWords : public ::testing::TestWithParam<TPortWordCase> {};

TEST_P(PortWords, NameTheirAdapter)
{
    const TPortWordCase &C = GetParam();
    TPortArgs Args;
    ASSERT_EQ(ErrorOf(Args, "port", C.Word), "");
    EXPECT_EQ(Args.Spec.Kind, C.Kind);
    EXPECT_EQ(Args.Spec.Device, C.Device);
    EXPECT_EQ(Args.PortWord, C.Word);
}

INSTANTIATE_TEST_SUITE_P(
    EveryForm, PortWords,
    ::testing::Values(TPortWordCase{"sim", TPortKind::Sim, ""}, TPortWordCase{"sim-i2cdev", TPortKind::SimI2CDev, ""},
                      TPortWordCase{"sim-smbus", TPortKind::SimSmbus, ""},
                      TPortWordCase{"sim-ch341", TPortKind::SimCh341, ""},
                      TPortWordCase{"sim-spidev", TPortKind::SimSpiDev, ""},
                      TPortWordCase{"/dev/spidev0.1", TPortKind::SpiDev, "/dev/spidev0.1"},
                      TPortWordCase{"spi:1.0", TPortKind::SpiDev, "/dev/spidev1.0"},
                      TPortWordCase{"direct", TPortKind::Direct, ""},
                      TPortWordCase{"/dev/parport1", TPortKind::Ppdev, "/dev/parport1"},
                      TPortWordCase{"/etc/passwd", TPortKind::Ppdev, "/etc/passwd"},
                      TPortWordCase{"/dev/i2c-3", TPortKind::I2CDev, "/dev/i2c-3"},
                      TPortWordCase{"i2c-3", TPortKind::I2CDev, "/dev/i2c-3"},
                      TPortWordCase{"1", TPortKind::I2CDev, "/dev/i2c-1"},
                      TPortWordCase{"012", TPortKind::I2CDev, "/dev/i2c-12"},
                      TPortWordCase{"ch341", TPortKind::Ch341, "ch341"},
                      TPortWordCase{"ch341:1:4", TPortKind::Ch341, "ch341:1:4"}));

TEST(PortArgs, RefuseWhatNamesNoAdapterWithTheForms)
{
    struct {
        const char *Name, *Value, *Says;
    } const Cases[] = {
        {"port", "ch314", "--port: no adapter called 'ch314'; the forms are sim, "},
        {"port", "parport0", "no adapter called 'parport0'"},
        {"port", "", "--port needs a value"},
        {"port", "ch341:1", "a CH341A is \"ch341\""},
        {"speed", "fast", "the CH341A's I2C clock is 20k, 100k, 400k or 750k; a spidev adapter's SPI clock is in "
                          "Hz, as 500k, 1M or 2000000"},
        {"sim-chip", "24LC03", "--sim-chip must name a 24xx chip (24xx00, 24xx01"},
        {"sim-wp", "yes", "--sim-wp takes no value"},
        {"trace", "", "--trace needs a value"},
        {"bogus", "x", "unknown option '--bogus'"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(std::string(C.Name) + "=" + C.Value);
        TPortArgs Args;
        const std::string Error = ErrorOf(Args, C.Name, C.Value);
        EXPECT_NE(Error.find(C.Says), std::string::npos) << Error;
    }
}

TEST(PortArgs, StoreTheSimulatorsSettingsTyped)
{
    TPortArgs Args;
    EXPECT_EQ(Args.Spec.SimChip, &DefaultSimChip());
    SetPortArg(Args, "port", "sim-ch341");
    SetPortArg(Args, "speed", "400k");
    SetPortArg(Args, "sim-chip", "at24c256");
    SetPortArg(Args, "sim-wp");
    SetPortArg(Args, "sim-image", "a.bin");
    SetPortArg(Args, "trace", "t.vcd");
    EXPECT_EQ(Args.Spec.Speed, TCh341Speed::Khz400);
    EXPECT_EQ(Args.Spec.SimChip, FindChip("24xx256"));
    EXPECT_EQ(SimChipName(Args.Spec), "at24c256");
    EXPECT_TRUE(Args.Spec.SimWp);
    EXPECT_EQ(Args.Spec.SimImage, "a.bin");
    EXPECT_EQ(Args.Spec.Trace, "t.vcd");
    EXPECT_NO_THROW(CheckPortArgs(Args));

    SetPortArg(Args, "sim-chip", "none");
    EXPECT_EQ(Args.Spec.SimChip, nullptr);

    // A simulated 25xx chip's status register as an earlier program left it.
    TPortArgs Spi;
    SetPortArg(Spi, "sim-status", "0x8C");
    EXPECT_EQ(Spi.Spec.SimStatus, 0x8C);
    SetPortArg(Spi, "sim-status", "12");
    EXPECT_EQ(Spi.Spec.SimStatus, 12);
    for (const char *Bad : {"0x100", "-1", "0x", "12k", "256"})
        EXPECT_THROW(SetPortArg(Spi, "sim-status", Bad), std::invalid_argument) << Bad;
}

TEST(PortArgs, SimulatorAndSpeedOptionsGoWithTheirAdapters)
{
    struct {
        const char *Port, *Option, *Value;
        bool Fits;
    } const Cases[] = {
        {"sim", "sim-chip", "24LC04", true},    {"direct", "sim-chip", "24LC04", false},
        {"/dev/i2c-1", "sim-wp", "", false},    {"sim-i2cdev", "sim-image", "x.bin", true},
        {"ch341", "speed", "400k", true},       {"sim-ch341", "speed", "20k", true},
        {"sim", "speed", "400k", false},        {"/dev/i2c-1", "speed", "400k", false},
        {"sim-spidev", "sim-status", "0x8C", true}, {"sim", "sim-status", "0x0C", false},
        {"/dev/spidev0.0", "sim-status", "0x0C", false},
        {"/dev/spidev0.0", "speed", "1M", true}, {"spi:1.2", "speed", "500k", true},
        {"sim-spidev", "speed", "2000000", true},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(std::string(C.Port) + " --" + C.Option);
        TPortArgs Args;
        SetPortArg(Args, C.Option, C.Value);
        SetPortArg(Args, "port", C.Port);
        if (C.Fits) {
            EXPECT_NO_THROW(CheckPortArgs(Args));
        } else {
            try {
                CheckPortArgs(Args);
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument &E) {
                EXPECT_NE(std::string(E.what()).find(std::string("--") + C.Option + " goes with"), std::string::npos)
                    << E.what();
            }
        }
    }
}

// --speed is a CH341A's I2C speed or a spidev adapter's SPI clock: which
// one is told by --port, given before it or after.
TEST(PortArgs, SpeedIsTheClockOfTheAdaptersBus)
{
    struct {
        const char *Port, *Speed;
        bool SpeedFirst;
        TCh341Speed Ch341;  // the CH341A's speed stored
        uint32_t SpiHz;     // the SPI clock stored (0: none)
        const char *Error;  // from CheckPortArgs, or nullptr
    } const Cases[] = {
        {"/dev/spidev0.0", "1M", true, DefaultCh341Speed, 1000000, nullptr},
        {"spi:0.1", "500k", false, DefaultCh341Speed, 500000, nullptr},
        {"sim-spidev", "2000000", false, DefaultCh341Speed, 2000000, nullptr},
        {"sim-spidev", "400k", true, TCh341Speed::Khz400, 400000, nullptr},
        {"ch341", "750k", false, TCh341Speed::Khz750, 750000, nullptr},
        {"ch341", "300k", true, DefaultCh341Speed, 300000,
         "--speed 300k: the CH341A's I2C clock is 20k, 100k, 400k or 750k"},
        {"sim-ch341", "1M", false, DefaultCh341Speed, 1000000, "the CH341A's I2C clock is 20k"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(std::string(C.Port) + " --speed " + C.Speed);
        TPortArgs Args;
        if (!C.SpeedFirst)
            SetPortArg(Args, "port", C.Port);
        EXPECT_EQ(ErrorOf(Args, "speed", C.Speed), "");
        if (C.SpeedFirst)
            SetPortArg(Args, "port", C.Port);
        EXPECT_EQ(Args.Spec.Speed, C.Ch341);
        EXPECT_EQ(Args.Spec.SpiHz, C.SpiHz);
        try {
            CheckPortArgs(Args);
            EXPECT_EQ(C.Error, nullptr);
        } catch (const std::invalid_argument &E) {
            ASSERT_NE(C.Error, nullptr) << E.what();
            EXPECT_NE(std::string(E.what()).find(C.Error), std::string::npos) << E.what();
        }
    }
}

TEST(PortArgs, SpiClocksAsUsersWriteThem)
{
    const struct {
        const char *Text;
        uint32_t Hz;
    } Good[] = {{"500k", 500000}, {"500K", 500000}, {"1M", 1000000}, {"1.5M", 1500000}, {"2000000", 2000000},
                {"2.5k", 2500}, {"400kHz", 400000}, {"10MHz", 10000000}, {"1k", 1000}, {"100M", 100000000},
                {".5M", 500000}, {"0.125M", 125000}};
    for (const auto &G : Good)
        EXPECT_EQ(ParseSpiHz(G.Text), G.Hz) << G.Text;
    for (const char *Bad : {"", "0", "999", "100.5M", "101M", "1.0005k", "-1M", "1e6", "0x10", "k", "1..5M", "1m",
                            "1 M", "M1", "1.5", "5G", "4294967296", "1000000000000M"}) {
        try {
            ParseSpiHz(Bad);
            ADD_FAILURE() << "accepted '" << Bad << "'";
        } catch (const std::invalid_argument &E) {
            EXPECT_NE(std::string(E.what()).find("as 500k, 1M or 2000000"), std::string::npos) << E.what();
        }
    }
}

TEST(PortArgs, HelpNamesEveryFormAndTheDefaults)
{
    const std::string All = PortArgsHelp(true);
    for (const char *Word : {"/dev/parportN", "direct", "/dev/i2c-N", "ch341:BUS:DEV", "sim-i2cdev", "sim-ch341",
                             "0x378-0x37A", "--speed", "default 24LC65"})
        EXPECT_NE(All.find(Word), std::string::npos) << Word;
    const std::string Lines = PortArgsHelp(false);
    EXPECT_NE(Lines.find("--port sim|direct|/dev/parportN"), std::string::npos);
    EXPECT_EQ(Lines.find("--speed"), std::string::npos);
}

// A simulated SPI port gets a 25xx chip unless one is named, and each
// simulated port takes only chips of the buses it serves (a CH341A both),
// whichever option came first.
TEST(PortArgs, SimulatedChipsGoWithTheirBus)
{
    TPortArgs Spi;
    SetPortArg(Spi, "port", "sim-spidev");
    EXPECT_EQ(Spi.Spec.SimChip, &DefaultSimSpiChip());
    EXPECT_EQ(Spi.Spec.SimChip->Bus, TBus::Spi);
    EXPECT_NO_THROW(CheckPortArgs(Spi));

    const struct {
        std::vector<std::pair<const char *, const char *>> Options;
        const char *Refusal;  // "" when the options go together
        const char *Chip;
    } Cases[] = {
        {{{"sim-chip", "M95M02"}, {"port", "sim-spidev"}}, "", "M95M02"},
        {{{"port", "sim-spidev"}, {"sim-chip", "AT25080B"}}, "", "25xx080"},
        {{{"port", "sim"}, {"sim-chip", "25LC640"}}, "goes with --port sim-spidev", ""},
        {{{"sim-chip", "25LC640"}, {"port", "sim-ch341"}}, "", "25xx640"},
        {{{"port", "sim-ch341"}, {"sim-chip", "24LC256"}}, "", "24xx256"},
        {{{"port", "sim-spidev"}, {"sim-chip", "24LC256"}}, "takes a 25xx or 93xx chip", ""},
        {{{"sim-chip", "25LC640"}, {"port", "sim"}, {"port", "sim-spidev"}}, "", "25xx640"},
        // A 93xx chip sits on the simulated spidev and CH341A too, its select
        // driven high.
        {{{"port", "sim-spidev"}, {"sim-chip", "93C66"}}, "", "93xx66C"},
        {{{"port", "sim-ch341"}, {"sim-chip", "93C66"}}, "", "93xx66C"},
        {{{"sim-chip", "93LC46B"}, {"port", "sim-spidev"}}, "", "93xx46B"},
        {{{"sim-chip", "93LC46B"}, {"port", "sim"}}, "Microwire EEPROM: it goes with --port sim-spidev or sim-ch341", ""},
    };
    for (const auto &C : Cases) {
        TPortArgs Args;
        for (const auto &[Name, Value] : C.Options)
            SetPortArg(Args, Name, Value);
        std::string Error;
        try {
            CheckPortArgs(Args);
        } catch (const std::invalid_argument &E) {
            Error = E.what();
        }
        if (*C.Refusal) {
            EXPECT_NE(Error.find(C.Refusal), std::string::npos) << Error;
            continue;
        }
        EXPECT_EQ(Error, "");
        ASSERT_NE(Args.Spec.SimChip, nullptr);
        EXPECT_STREQ(Args.Spec.SimChip->Name, C.Chip);
    }
}

} // namespace
