// The socket of a simulated adapter and the chips on the bus behind it: the
// first is the chip in the socket, more may share its bus (a test clip on a
// circuit). Every simulated adapter (the parallel port, i2c-dev, the
// CH341A) holds its chips here, and the two that see the bus a byte at a
// time (i2c-dev, the CH341A) pass it the start, stop and address events
// that every chip sees alike.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "eeprom/chip_table.h"
#include "sim/eeprom_model.h"

class TSimSocket {
public:
    virtual ~TSimSocket();

    // A new (erased) chip of Row strapped to Select, alone in the socket.
    TSimEeprom &InsertChip(const TChipRow &Row, uint8_t Select = EepromDeviceCode);
    // A further chip on the same bus, beside the one in the socket.
    TSimEeprom &AddChip(const TChipRow &Row, uint8_t Select = EepromDeviceCode);
    void EmptySocket();
    // The chip in the socket (the first one), or nullptr.
    TSimEeprom *Chip() { return Chips.empty() ? nullptr : Chips.front().get(); }

protected:
    // What an adapter does as a chip comes onto its bus or leaves it.
    virtual void ChipAttached(TSimEeprom &) {}
    virtual void ChipDetaching(TSimEeprom &) {}
    virtual void SocketEmptied() {}

    // A start (or repeated start) and a stop on the bus: no chip is addressed after either.
    void BusStartAll(uint64_t NowUs);
    void BusStopAll(uint64_t NowUs);
    // The address byte: the chips that acknowledge it become the addressed
    // ones; whether any did.
    bool BusAddressAll(uint8_t Addr, bool Read, uint64_t NowUs);

    std::vector<std::unique_ptr<TSimEeprom>> Chips;
    std::vector<TSimEeprom *> Addressed;
};
