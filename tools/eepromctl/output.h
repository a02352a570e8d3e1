// What eepromctl shows: results on standard output (failing loudly when
// they cannot be written), progress on a terminal, and each I2C transfer or
// SPI message with --verbose.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "i2c/transfer.h"
#include "spi/transfer.h"

void Print(const char *Format, ...) __attribute__((format(printf, 1, 2)));
// Raw bytes to standard output (a file or image written to '-').
void PrintBytes(const std::vector<uint8_t> &Bytes);
// Flushes standard output; throws TFileError("standard output", ...) when
// anything written to it was lost.
void FinishStdout();

// A progress line on stderr, only when stderr is a terminal: the bytes done,
// the rate and the time left.
class TProgressBar {
public:
    TProgressBar(const char *Label, bool Quiet);
    ~TProgressBar() { Finish(); }

    void operator()(size_t Done, size_t Total);
    void Finish();

private:
    const char *Label;
    bool Enabled;
    bool Shown = false;
    std::chrono::steady_clock::time_point Start, LastShown;
};

// Passes every transfer to Inner and prints a summary of each on stderr:
// "i2c: W 50 [00 10] +16 | R 50 16: ok".
class TVerboseMaster : public TI2CMaster {
public:
    explicit TVerboseMaster(TI2CMaster &Inner) : Inner(Inner) {}
    TI2CResult Transfer(TI2CMsg *Msgs, size_t Count) override;
    TI2CLimits Limits() const override { return Inner.Limits(); }
    TBusClock &Clock() override { return Inner.Clock(); }
    std::string Name() const override { return Inner.Name(); }

    // One transfer's line, without the newline.
    static std::string Summary(const TI2CMsg *Msgs, size_t Count, const TI2CResult &Result);

private:
    TI2CMaster &Inner;
};

// The same for SPI messages: "spi: [03 00 10] | R 64: ok" (what each
// transfer sends, its first bytes and how many more, or how many it keeps).
class TVerboseSpiMaster : public TSpiMaster {
public:
    explicit TVerboseSpiMaster(TSpiMaster &Inner) : Inner(Inner) {}
    TSpiResult Transfer(TSpiTransfer *Transfers, size_t Count) override;
    TSpiLimits Limits() const override { return Inner.Limits(); }
    TBusClock &Clock() override { return Inner.Clock(); }
    std::string Name() const override { return Inner.Name(); }
    TSpiResult SetChipSelectHigh(bool High) override { return Inner.SetChipSelectHigh(High); }

    static std::string Summary(const TSpiTransfer *Transfers, size_t Count, const TSpiResult &Result);

private:
    TSpiMaster &Inner;
};
