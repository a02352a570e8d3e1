#include "cmdline/port_args.h"

#include <cctype>
#include <stdexcept>

#include "eeprom/chip_models.h"
#include "i2c/ch341.h"
#include "i2c/i2cdev.h"
#include "port/direct.h"
#include "spi/spidev.h"

namespace {

const char PortForms[] =
    "sim, sim-i2cdev, sim-smbus, sim-ch341, direct, /dev/parportN, /dev/i2c-N (or N), ch341 or ch341:BUS:DEV; "
    "for SPI: sim-spidev, /dev/spidevB.C or spi:B.C";

} // namespace

std::vector<std::string> PortWords()
{
    return {"sim", "sim-i2cdev", "sim-smbus", "sim-ch341", "sim-spidev", "direct", "ch341"};
}

namespace {

bool AllDigits(const std::string &Text)
{
    if (Text.empty())
        return false;
    for (char C : Text)
        if (!std::isdigit((unsigned char)C))
            return false;
    return true;
}

void SetPort(TPortSpec &Spec, const std::string &Word)
{
    Spec.Device.clear();
    if (Word == "sim") {
        Spec.Kind = TPortKind::Sim;
    } else if (Word == "sim-i2cdev") {
        Spec.Kind = TPortKind::SimI2CDev;
    } else if (Word == "sim-smbus") {
        Spec.Kind = TPortKind::SimSmbus;
    } else if (Word == "sim-ch341") {
        Spec.Kind = TPortKind::SimCh341;
    } else if (Word == "sim-spidev") {
        Spec.Kind = TPortKind::SimSpiDev;
    } else if (Word == "direct") {
        Spec.Kind = TPortKind::Direct;
    } else if (IsSpiDevPort(Word)) {
        Spec.Kind = TPortKind::SpiDev;
        Spec.Device = SpiDevPath(Word);
    } else if (IsCh341Port(Word)) {
        const std::string Problem = Ch341PortProblem(Word);
        if (!Problem.empty())
            throw std::invalid_argument(Problem);
        Spec.Kind = TPortKind::Ch341;
        Spec.Device = Word;
    } else if (AllDigits(Word) && Word.size() <= 4) {
        // i2c-tools' habit: the adapter's number alone.
        Spec.Kind = TPortKind::I2CDev;
        Spec.Device = "/dev/i2c-" + std::to_string(std::stoul(Word));
    } else if (IsI2CDevPort(Word)) {
        Spec.Kind = TPortKind::I2CDev;
        Spec.Device = Word[0] == '/' ? Word : "/dev/" + Word;
    } else if (Word[0] == '/' || Word.rfind("./", 0) == 0 || Word.rfind("../", 0) == 0) {
        // Any other device node is taken for a parallel port; opening it
        // says when it is not one.
        Spec.Kind = TPortKind::Ppdev;
        Spec.Device = Word;
    } else {
        throw std::invalid_argument("--port: no adapter called '" + Word + "'; the forms are " + PortForms +
                                    " ('eepromctl ports' lists what is connected)");
    }
}

} // namespace

const TChipRow &DefaultSimChip()
{
    return TI2C2465::Row();
}

// The chip of a simulated SPI socket when --sim-chip is not given, as the
// user would name it.
const char DefaultSimSpiChipName[] = "25LC640";

const TChipRow &DefaultSimSpiChip()
{
    return *FindChip(DefaultSimSpiChipName);
}

TPortArgs::TPortArgs()
{
    Spec.SimChip = &DefaultSimChip();
    Spec.SimChipName = TI2C2465::Name;
}

bool IsPortArg(const std::string &Name)
{
    return Name == "port" || Name == "speed" || Name == "sim-chip" || Name == "sim-wp" || Name == "sim-image" ||
           Name == "sim-status" || Name == "trace";
}

bool PortArgIsFlag(const std::string &Name)
{
    return Name == "sim-wp";
}

void SetPortArg(TPortArgs &Args, const std::string &Name, const std::string &Value)
{
    TPortSpec &Spec = Args.Spec;
    if (PortArgIsFlag(Name)) {
        if (!Value.empty())
            throw std::invalid_argument("--" + Name + " takes no value");
    } else if (Value.empty()) {
        throw std::invalid_argument("--" + Name + " needs a value");
    }
    if (Name.rfind("sim-", 0) == 0 && !Args.SimOptionGiven) {
        Args.SimOptionGiven = true;
        Args.SimOptionName = "--" + Name;
    }
    if (Name == "port") {
        SetPort(Spec, Value);
        Args.PortWord = Value;
        // The default simulated chip is one of the port's bus; a chip the
        // caller chose for this bus stays.
        if (!Args.SimChipGiven && Spec.SimChip && !PortServes(Spec.Kind, Spec.SimChip->Bus)) {
            const bool Spi = PortBus(Spec.Kind) == TBus::Spi;
            Spec.SimChip = Spi ? &DefaultSimSpiChip() : &DefaultSimChip();
            Spec.SimChipName = Spi ? DefaultSimSpiChipName : TI2C2465::Name;
        }
    } else if (Name == "speed") {
        // A CH341A's I2C speed or a spidev adapter's SPI clock: which one
        // the port takes is checked once every option is given.
        Args.SpeedText = Value;
        Args.Ch341SpeedProblem.clear();
        Args.SpiSpeedProblem.clear();
        try {
            Spec.Speed = ParseCh341Speed(Value);
        } catch (const std::invalid_argument &E) {
            Args.Ch341SpeedProblem = E.what();
        }
        try {
            Spec.SpiHz = ParseSpiHz(Value);
        } catch (const std::invalid_argument &E) {
            Args.SpiSpeedProblem = E.what();
        }
        if (!Args.Ch341SpeedProblem.empty() && !Args.SpiSpeedProblem.empty())
            throw std::invalid_argument("--speed " + Value + ": the CH341A's I2C clock is 20k, 100k, 400k or 750k; "
                                        "a spidev adapter's SPI clock is in Hz, as 500k, 1M or 2000000");
        Args.SpeedGiven = true;
    } else if (Name == "sim-chip") {
        Spec.SimChipName = Value;
        Args.SimChipGiven = true;
        if (Value == "none") {
            Spec.SimChip = nullptr;
        } else {
            Spec.SimChip = FindChip(Value);
            if (!Spec.SimChip)
                throw std::invalid_argument("--sim-chip must name a 24xx chip (" + ChipNames() + "), a 25xx chip (" +
                                            ChipNames(TBus::Spi) + "), a 93xx chip (" + ChipNames(TBus::Microwire) +
                                            ") or none, not '" + Value + "'");
        }
    } else if (Name == "sim-wp") {
        Spec.SimWp = true;
    } else if (Name == "sim-status") {
        const bool Hex = Value.size() > 2 && Value[0] == '0' && (Value[1] == 'x' || Value[1] == 'X');
        const std::string Digits = Hex ? Value.substr(2) : Value;
        size_t Used = 0;
        unsigned long N = 256;
        try {
            N = std::stoul(Digits, &Used, Hex ? 16 : 10);
        } catch (const std::exception &) {
        }
        if (Digits.empty() || !std::isxdigit((unsigned char)Digits[0]) || Used != Digits.size() || N > 0xFF)
            throw std::invalid_argument("--sim-status needs a byte (0 to 0xFF), not '" + Value + "'");
        Spec.SimStatus = uint8_t(N);
        Args.SimStatusGiven = true;
    } else if (Name == "sim-image") {
        Spec.SimImage = Value;
    } else if (Name == "trace") {
        Spec.Trace = Value;
    } else {
        throw std::invalid_argument("unknown option '--" + Name + "'");
    }
}

void CheckPortArgs(const TPortArgs &Args)
{
    if (Args.SimOptionGiven && !IsSimulated(Args.Spec.Kind))
        throw std::invalid_argument(Args.SimOptionName + " goes with a simulated port (--port sim, sim-i2cdev, "
                                                         "sim-smbus, sim-ch341 or sim-spidev)");
    const TChipRow *Chip = Args.Spec.SimChip;
    if (IsSimulated(Args.Spec.Kind) && Chip && !PortServes(Args.Spec.Kind, Chip->Bus)) {
        const std::string Name = SimChipName(Args.Spec);
        if (Chip->Bus != TBus::I2C)
            throw std::invalid_argument("--sim-chip " + Name + " is " + BusWithArticle(Chip->Bus) +
                                        " EEPROM: it goes with --port sim-spidev or sim-ch341");
        throw std::invalid_argument("--sim-chip " + Name +
                                    " is an I2C EEPROM, and --port sim-spidev takes a 25xx or 93xx chip");
    }
    if (Args.SimStatusGiven && IsSimulated(Args.Spec.Kind) && !PortServes(Args.Spec.Kind, TBus::Spi))
        throw std::invalid_argument("--sim-status goes with a simulated SPI port (--port sim-spidev): it sets a "
                                    "simulated 25xx chip's status register");
    if (!Args.Spec.Trace.empty() && !PortServes(Args.Spec.Kind, TBus::I2C))
        throw std::invalid_argument("--trace records SCL and SDA: it goes with an I2C port, and " +
                                    (Args.PortWord.empty() ? std::string("this port") : Args.PortWord) +
                                    " is an SPI adapter");
    if (Args.SpeedGiven && !TakesSpeed(Args.Spec.Kind))
        throw std::invalid_argument("--speed goes with a CH341A programmer (--port ch341 or sim-ch341: its I2C "
                                    "clock) or a spidev adapter (--port /dev/spidevB.C, spi:B.C or sim-spidev: its "
                                    "SPI clock)");
    const bool Spi = PortBus(Args.Spec.Kind) == TBus::Spi;
    const std::string &Problem = Spi ? Args.SpiSpeedProblem : Args.Ch341SpeedProblem;
    if (Args.SpeedGiven && !Problem.empty())
        throw std::invalid_argument(Problem);
}

uint32_t ParseSpiHz(const std::string &Text)
{
    const std::string Forms = "--speed " + Text + ": an SPI clock is from 1k to 100M (Hz), as 500k, 1M or 2000000";
    std::string T = Text;
    if (T.size() > 2 && (T.compare(T.size() - 2, 2, "Hz") == 0 || T.compare(T.size() - 2, 2, "hz") == 0))
        T.resize(T.size() - 2);
    uint64_t Unit = 1;
    if (!T.empty() && (T.back() == 'k' || T.back() == 'K')) {
        Unit = 1000;
        T.pop_back();
    } else if (!T.empty() && T.back() == 'M') {
        Unit = 1000000;
        T.pop_back();
    }
    // Digits with at most one decimal point, and nothing else (no sign, no
    // exponent, no hexadecimal); worked in whole numbers, whatever the
    // locale says a decimal point is.
    const size_t Point = T.find('.');
    const std::string Whole = T.substr(0, Point), Fraction = Point == std::string::npos ? "" : T.substr(Point + 1);
    if ((Whole.empty() && Fraction.empty()) || Whole.size() + Fraction.size() > 12 ||
        Whole.find_first_not_of("0123456789") != std::string::npos ||
        Fraction.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument(Forms);
    uint64_t Scale = 1;
    for (size_t I = 0; I < Fraction.size(); ++I)
        Scale *= 10;
    const uint64_t Numerator =
        (Whole.empty() ? 0 : std::stoull(Whole)) * Scale + (Fraction.empty() ? 0 : std::stoull(Fraction));
    // A clock is a whole number of Hz: 1.5k is, 1.0005k is not.
    if ((Numerator * Unit) % Scale != 0)
        throw std::invalid_argument(Forms);
    const uint64_t Hz = Numerator * Unit / Scale;
    if (Hz < 1000 || Hz > 100000000)
        throw std::invalid_argument(Forms);
    return uint32_t(Hz);
}

std::string PortArgsHelp(bool MessageAdapters, const std::string &Default)
{
    const std::string Direct = "IN/OUT at " + DirectPortRange();
    // "the adapter (default: ...):" in lines of 79 columns at most.
    std::string First = "  --port PORT          the adapter (default: " + Default + "):", Lines;
    while (First.size() > 79) {
        const size_t Break = First.rfind(' ', 79);
        Lines += First.substr(0, Break) + "\n";
        First = std::string(23, ' ') + First.substr(Break + 1);
    }
    Lines += First + "\n";
    std::string Help;
    if (MessageAdapters)
        Help = Lines +
               "                         /dev/parportN  a parallel-port adapter, Linux ppdev\n"
               "                         direct         a parallel-port adapter, " + Direct + "\n"
               "                         /dev/i2c-N, N  a Linux I2C adapter (i2c-dev)\n"
               "                         ch341          the first CH341A USB programmer found\n"
               "                         ch341:BUS:DEV  the CH341A at that USB bus and device\n"
               "                         sim, sim-i2cdev, sim-smbus, sim-ch341\n"
               "                                        a simulated parallel port, i2c-dev\n"
               "                                        adapter (sim-smbus: one that offers SMBus\n"
               "                                        commands only) or CH341A, with a simulated chip\n"
               "                         /dev/spidevB.C, spi:B.C\n"
               "                                        a Linux SPI adapter (spidev), 25xx and\n"
               "                                        93xx chips\n"
               "                         sim-spidev     a simulated spidev adapter: a 25xx or\n"
               "                                        93xx chip (default " + DefaultSimSpiChipName + ")\n"
               "  --speed SPEED        a CH341A's I2C clock: 20k, 100k, 400k or 750k (default\n"
               "                       100k; its SPI clock is fixed); a spidev adapter's SPI\n"
               "                       clock in Hz: 500k, 1M, 2000000 (default: as the\n"
               "                       controller was left)\n";
    else
        Help = "  --port sim|direct|/dev/parportN\n"
               "                       the adapter: the simulated one, " + Direct + ", or\n"
               "                       Linux ppdev (default: /dev/parport0 if present, else\n"
               "                       direct I/O)\n";
    return Help +
           "  --sim-chip CHIP|none\n"
           "                       the chip in the simulated socket (default " + TI2C2465::Name + "): any\n"
           "                       24xx name, as 24LC04, AT24C256, M24M02; on an SPI port\n"
           "                       a 25xx name, as 25LC640, M95M02, or a 93xx name, as\n"
           "                       93LC66B, 93C46 (its ORG pin open: 16-bit words)\n"
           "  --sim-wp             hold the simulated chip's write-protect pin: a 24xx's WP\n"
           "                       high, a 25xx's /WP low\n"
           "  --sim-status BYTE    the simulated 25xx chip's status register as it comes:\n"
           "                       BP1 BP0 (0x0C) and WPEN (0x80), as an earlier program\n"
           "                       left them (default 0)\n"
           "  --sim-image FILE     the simulated chip's contents, exactly the chip's size:\n"
           "                       read at start (missing: an erased chip), written back\n"
           "                       at the end when the chip was written\n"
           "  --trace FILE.vcd     record SCL and SDA as a VCD file (a regular file: not a\n"
           "                       pipe or a device)\n";
}
