// A simulated 25xx SPI EEPROM, built from its chip-table row, that sees only
// what its pins see: chip select falling, a byte clocked in while one is
// clocked out, chip select rising. The simulated spidev kernel side feeds it.
//
// It is as strict as the datasheets (Microchip 25AA040A DS21204E,
// AT25010B-040B, AT25080B-640B):
//  - an instruction begins at chip select falling and ends at chip select
//    rising; WREN and WRDI act at that rising edge;
//  - WRITE and WRSR need the write-enable latch (WEL), set by a WREN of its
//    own before each of them, and clear it whether they are taken or not;
//  - WRITE collects its bytes in the page latch, where the low address bits
//    wrap inside the page, and is committed at chip select rising, after
//    whole bytes only; a write into a block its BP bits protect, or while
//    /WP guards every write, is ignored;
//  - then the write cycle runs, WriteCycleUs on a clock that the caller
//    passes in (so simulated time can jump), and the chip answers only RDSR
//    until it ends (WIP set); anything else is ignored and MISO floats;
//  - WRSR sets BP1 BP0 (and WPEN where the row has it) after its own write
//    cycle, unless /WP low with WPEN set (or, on the small parts, /WP low)
//    guards the status register;
//  - READ rolls over at the end of the array; on the 4-Kbit parts address
//    bit A8 comes in bit 3 of the instruction;
//  - RDID (on the rows with a signature) sends the signature after three
//    dummy address bytes, for as long as it is clocked.
// Where a datasheet leaves a case open, the stricter behaviour is modelled
// and said so at the case.
#pragma once

#include <cstdint>
#include <vector>

#include "eeprom/chip_table.h"

class TSimSpiEeprom final {
public:
    // A new, erased (all 0xFF), unprotected chip.
    explicit TSimSpiEeprom(const TChipRow &Row);

    const TChipRow &Model() const { return *Row; }

    // The array.
    std::vector<uint8_t> Memory;

    // The pins, as a socket wires them.
    void Select(uint64_t NowUs);
    uint8_t Exchange(uint8_t In, uint64_t NowUs);  // a byte in on SI, a byte out on SO
    void Deselect(uint64_t NowUs);

    // The /WP pin held low.
    bool WpLow = false;
    // The status register's non-volatile bits (BP1 BP0, WPEN), as a chip
    // protected by an earlier program comes.
    void SetStatus(uint8_t Status);
    uint8_t Status(uint64_t NowUs) const;

    bool Busy(uint64_t NowUs) const { return StuckBusy || NowUs < BusyUntilUs; }
    bool StuckBusy = false;  // a chip whose write cycle never ends

    // Counters for tests and benchmarks.
    uint64_t WriteCycles = 0;     // writes and status writes committed
    uint64_t IgnoredWrites = 0;   // WRITE or WRSR instructions that changed nothing
    // Writes whose bytes went round inside the page latch, overwriting bytes
    // of the same page before the start address: no driver may cause one.
    uint64_t PageWraps = 0;

private:
    enum class TState { Idle, Instruction, Address, ReadData, WriteData, Status, StatusWrite, Signature, Ignore };

    const TChipRow *Row;
    TState State = TState::Idle;
    uint8_t Op = 0;
    uint32_t Address = 0;
    unsigned AddressLeft = 0;
    uint8_t NonVolatile = 0;  // BP1 BP0 WPEN
    bool Wel = false;
    uint64_t BusyUntilUs = 0;
    // The page latch of a write in progress.
    std::vector<int16_t> Latch;
    uint32_t PageBase = 0;
    uint32_t Offset = 0;
    uint32_t Start = 0;
    uint32_t Loaded = 0;
    uint8_t NewStatus = 0;
    bool StatusLoaded = false;
};
