// SPI adapters with a simulated 25xx or 93xx chip behind them, for the SPI
// adapter contract and the 25xx and 93xx drivers' tests: one rig per
// adapter, each made by name, so that an adapter added later joins every
// suite by one line here.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "eeprom/chip_table.h"
#include "sim/sim_ch341.h"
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
    // What the adapter did that the hardware would not take (none allowed).
    virtual std::vector<std::string> ProtocolErrors() { return {}; }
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

// The CH341A as the ports "ch341" and "sim-ch341" run it: its SPI master
// beside its I2C master on one shared claim of the simulated programmer.
class TCh341PortRig final : public TSpiRig {
public:
    explicit TCh341PortRig(const TChipRow *Row) : Sim(Row) {}
    TSpiMaster &Master() override { return Sim.SpiMaster(); }
    TSimSpiEeprom *Chip() override { return Sim.SpiChip(); }
    TSimMicrowireEeprom *MicrowireChip() override { return Sim.MicrowireChip(); }
    uint64_t Messages() override { return Sim.Usb().SpiSelects; }
    void SetMisoIdle(uint8_t Level) override { Sim.Usb().SpiMisoIdle = Level; }
    std::vector<std::string> ProtocolErrors() override { return Sim.Usb().ProtocolErrors; }
    TSimCh341 Sim;
};

// The CH341A's SPI master alone on the libusb seam's fake programmer.
class TCh341UsbRig final : public TSpiRig {
public:
    explicit TCh341UsbRig(const TChipRow *Row)
    {
        if (Row && Row->Bus == TBus::Microwire)
            Fake.InsertMicrowireChip(*Row);
        else if (Row)
            Fake.InsertSpiChip(*Row);
        Adapter = std::make_unique<TCh341SpiMaster>(Fake, 1, 4);
    }
    TSpiMaster &Master() override { return *Adapter; }
    TSimSpiEeprom *Chip() override { return Fake.SpiChip(); }
    TSimMicrowireEeprom *MicrowireChip() override { return Fake.MicrowireChip(); }
    uint64_t Messages() override { return Fake.SpiSelects; }
    void SetMisoIdle(uint8_t Level) override { Fake.SpiMisoIdle = Level; }
    std::vector<std::string> ProtocolErrors() override { return Fake.ProtocolErrors; }
    TSimCh341Usb Fake;
    std::unique_ptr<TCh341SpiMaster> Adapter;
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
        {"ch341", [](const TChipRow *Row) { return std::make_unique<TCh341PortRig>(Row); }},
        {"ch341_usb", [](const TChipRow *Row) { return std::make_unique<TCh341UsbRig>(Row); }},
    };
    return Adapters;
}
