// The adapter options both programs take (--port, --speed, --sim-chip,
// --sim-wp, --sim-status, --sim-image, --trace): their words, their defaults and their
// help, in one place. Each program runs its own option parser and hands
// every one of these options here by name; what comes out is the typed
// TPortSpec that the opener takes.
#pragma once

#include <string>
#include <vector>

#include "open/port_open.h"

// The chip in a simulated socket when --sim-chip is not given: the one the
// window starts with, and on a simulated SPI adapter a 25xx chip.
const TChipRow &DefaultSimChip();
const TChipRow &DefaultSimSpiChip();

struct TPortArgs {
    TPortSpec Spec;
    bool SpeedGiven = false;
    // --speed as given, and why it is no CH341A speed or no SPI clock ("":
    // it is one): which it must be is known once --port is.
    std::string SpeedText, Ch341SpeedProblem, SpiSpeedProblem;
    bool SimOptionGiven = false;  // --sim-chip, --sim-wp, --sim-status or --sim-image
    bool SimChipGiven = false;
    bool SimStatusGiven = false;
    std::string SimOptionName;    // the first of them, for messages
    std::string PortWord;         // --port as given, for messages

    TPortArgs();
};

// True when Name (without "--") is one of the options above.
bool IsPortArg(const std::string &Name);
// True when the option Name takes no value (--sim-wp).
bool PortArgIsFlag(const std::string &Name);

// Stores option Name (without "--") with Value. Throws std::invalid_argument
// with a one-line message for an empty or bad value: an unknown --port word
// is refused here, listing the forms, before anything is opened.
void SetPortArg(TPortArgs &Args, const std::string &Name, const std::string &Value = "");

// An SPI clock as users write it: 500k, 1M, 1.5M, 2000000 (Hz; k and M
// multiply by 1000 and 1000000, a trailing "Hz" is allowed), from 1 kHz
// to 100 MHz. Throws std::invalid_argument naming the forms.
uint32_t ParseSpiHz(const std::string &Text);

// Checks the options against each other once all are given: the --sim-*
// options go with a simulated port, --speed with a CH341A (a speed of its
// I2C clock) or a spidev adapter (an SPI clock), a 25xx
// --sim-chip with sim-spidev and a 24xx one with the others, --sim-status
// with a simulated SPI port, --trace with a port that serves I2C. Throws
// std::invalid_argument.
void CheckPortArgs(const TPortArgs &Args);

// The --port words that name no device: sim, sim-i2cdev, sim-smbus,
// sim-ch341, sim-spidev, direct, ch341 (for completion; devices are listed apart).
std::vector<std::string> PortWords();

// The lines --help prints for these options. MessageAdapters: include the
// adapters of I2C transfers (i2c-dev, CH341A) and --speed.
// Default: what --port is when not given, as this program's help says it.
std::string PortArgsHelp(bool MessageAdapters = true,
                         const std::string &Default = "/dev/parport0 if present, else direct I/O");
