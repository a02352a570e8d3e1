// SPI adapters with a simulated 25xx or 93xx chip behind them, for the SPI
// adapter contract and the 25xx and 93xx drivers' tests: one rig per adapter, each made by
// name, so that an adapter added later (the CH341A's SPI) joins every
// suite by one line here.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "eeprom/chip_table.h"
#include "sim/microwire_eeprom_model.h"
#include "sim/sim_spidev.h"
#include "sim/spi_eeprom_model.h"
#include "spi/transfer.h"

class TSpiRig {
public:
    virtual ~TSpiRig() = default;
    virtual TSpiMaster &Master() = 0;
    // The chip in the socket (nullptr: none).
    virtual TSimSpiEeprom *Chip() = 0;
    // The 93xx chip in the socket, made from a Microwire row (nullptr: none,
    // or an adapter that cannot carry one).
    virtual TSimMicrowireEeprom *MicrowireChip() { return nullptr; }
    // Messages that reached the bus so far.
    virtual uint64_t Messages() = 0;
    // What an empty socket's MISO reads as.
    virtual void SetMisoIdle(uint8_t Level) = 0;
};

class TSpiDevRig final : public TSpiRig {
public:
    explicit TSpiDevRig(const TChipRow *Row) : Sim(Row) {}
    TSpiMaster &Master() override { return Sim.Master(); }
    TSimSpiEeprom *Chip() override { return Sim.Chip(); }
    TSimMicrowireEeprom *MicrowireChip() override { return Sim.MicrowireChip(); }
    uint64_t Messages() override { return Sim.System().Messages; }
    void SetMisoIdle(uint8_t Level) override { Sim.System().MisoIdle = Level; }
    TSimSpiDev Sim;
};

struct TSpiAdapter {
    const char *Name;
    std::function<std::unique_ptr<TSpiRig>(const TChipRow *Row)> Make;
};

inline void PrintTo(const TSpiAdapter &Adapter, std::ostream *Out)
{
    *Out << Adapter.Name;
}

inline const std::vector<TSpiAdapter> &SpiAdapters()
{
    static const std::vector<TSpiAdapter> Adapters = {
        {"spidev", [](const TChipRow *Row) { return std::make_unique<TSpiDevRig>(Row); }},
    };
    return Adapters;
}
