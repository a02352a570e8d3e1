// A simulated 93xx Microwire EEPROM, built from its chip-table row, that
// sees only what its pins see: chip select rising (it is active high), a
// bit on DI at every rising edge of SK with DO read just before that edge,
// chip select falling. The simulated spidev kernel side feeds it bit by bit.
//
// It is as strict as the datasheets (Microchip 93AA46 DS21749, AT93C56B):
//  - a command begins at the first 1 on DI after chip select rises (the
//    start bit; zeros before it are ignored), then two opcode bits and the
//    address bits of the organisation, the undecoded top bit of the 93xx56
//    and 93xx76 included;
//  - READ drives a dummy 0 on DO after the last address bit, then the
//    word's bits, most significant first, and goes on with the next word
//    (the address counter runs on, round the end of the array) for as
//    long as it is clocked; no dummy bit between words;
//  - WRITE, ERASE, ERAL and WRAL act only after EWEN and until EWDS (both
//    taking effect at chip select falling); WRITE and WRAL take exactly a
//    word of data after the address: a command with fewer bits, or more,
//    before chip select falls is ignored (the datasheets leave extra clocks
//    open: the stricter case);
//  - the self-timed cycle starts at chip select falling (Microchip's rule;
//    Atmel's parts start at the last data bit, earlier) and runs on the
//    clock the caller passes in, so simulated time can jump; while it runs
//    every command is ignored;
//  - after a cycle has started, DO shows READY/BUSY (1/0) whenever chip
//    select is high, until a start bit is clocked in after the cycle (one
//    during it is ignored with its command); at any other time
//    outside read data DO is high impedance, and reads as the line's idle
//    level.
// The organisation of a C row is its ORG pin: x16 unless OrgBits says 8
// (an unconnected ORG pin is pulled up inside AT93C and ST M93C parts).
#pragma once

#include <cstdint>
#include <vector>

#include "eeprom/chip_table.h"

class TSimMicrowireEeprom final {
public:
    // A new, erased (all 0xFF), write-disabled chip. OrgBits: the ORG pin
    // of a C row (8 or 16); ignored for A and B rows.
    explicit TSimMicrowireEeprom(const TChipRow &Row, unsigned OrgBits = 16);

    const TChipRow &Model() const { return *Row; }
    // The row of the organisation the chip runs in (an A or B row).
    const TChipRow &Organised() const { return *Org; }
    unsigned WordBits() const { return Org->WordBits; }

    // The array as bytes; a 16-bit word W is Memory[2W] (bits 15-8) and
    // Memory[2W + 1] (bits 7-0), as it leaves the chip.
    std::vector<uint8_t> Memory;

    // The pins. Clock returns DO as the master samples it at this rising
    // edge (-1: high impedance), then takes Di.
    void Select(uint64_t NowUs);
    int Clock(bool Di, uint64_t NowUs);
    void Deselect(uint64_t NowUs);

    bool WriteEnabled() const { return Enabled; }
    bool Busy(uint64_t NowUs) const { return NowUs < BusyUntilUs; }
    bool StuckBusy = false;  // a chip whose write cycles, from the next on, never end
    // A chip that ignores ERAL and WRAL (some parts take them only at a
    // higher supply than their other commands; users report an ERAL that
    // does nothing): no cycle, DO stays high impedance.
    bool IgnoresBulk = false;

    // Counters for tests and benchmarks.
    uint64_t WriteCycles = 0;      // WRITE, ERASE, ERAL, WRAL committed
    uint64_t IgnoredWrites = 0;    // write commands refused (disabled, busy, wrong length)
    uint64_t EraseAlls = 0;        // ERAL committed
    uint64_t Commands = 0;         // start bits seen

private:
    enum class TState { Idle, Command, ReadData, WriteData, Done, Ignore };

    uint16_t Word(uint32_t W) const;
    void SetWord(uint32_t W, uint16_t Value);
    unsigned AddressBits() const { return MicrowireAddressBits(*Org); }
    uint32_t Words() const { return Row->SizeBytes * 8 / Org->WordBits; }

    const TChipRow *Row;
    const TChipRow *Org;
    TState State = TState::Idle;
    bool Selected = false;
    uint32_t Shift = 0;     // bits after the start bit
    unsigned Count = 0;     // how many
    uint32_t Data = 0;
    unsigned DataCount = 0;
    uint32_t ReadWord = 0;
    int ReadBit = 0;        // the bit of ReadWord on DO next
    int Out = -1;           // DO after the last edge
    bool ShowStatus = false;
    bool Enabled = false;
    uint64_t BusyUntilUs = 0;
};
