// eepromctl's commands, run on parsed arguments.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "args.h"

// A command stopped between two transactions (Ctrl-C): Address is the
// first chip address not done.
struct TStoppedError : std::runtime_error {
    TStoppedError(uint32_t Address);
    uint32_t Address;
    // What was done before the stop ("": nothing worth saying), as "the
    // write of FILE finished".
    std::string Done;
};

// Work refused to keep a chip or a machine from harm (exit 2): what was
// found, and that --force goes on.
struct TRefusedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs A's command; the chip operations end between two transactions once
// *Stop is non-zero. Returns the exit status; throws TUsageError,
// TChipError, TRefusedError, TStoppedError, or the errors of files and ports.
int RunCommand(const TArgs &A, const std::atomic<bool> *Stop);
