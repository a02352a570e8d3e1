// The serial EEPROM families as data: one row per chip, and the only place
// where a size, a page, a write-cycle time, a device-address or instruction
// layout is written down. Drivers, the simulator, the window's chip models
// and the command-line tool all read their figures from here. Each row says
// the bus it sits on: the 24xx family on I2C, the 25xx family on SPI.
//
// 24xx (I2C):
// Device addresses are 7-bit (the control byte without its R/W bit):
// 1010 followed by three bits b2 b1 b0, which the chips use as chip-select
// pins, as the address bits above the word address ("block" or "bank"
// bits), or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The device code every 24xx chip answers to, with the three low bits 0.
inline constexpr uint8_t EepromDeviceCode = 0x50;
// The three low device-address bits.
inline constexpr uint8_t EepromDeviceBits = 0x07;

// The bus a chip sits on. Microwire (the 93xx family) travels over SPI
// adapters with the chip select active high.
enum class TBus : uint8_t { I2C, Spi, Microwire };

// Which part of the array a 25xx chip's status bits BP1 BP0 protect.
enum class TBlockProtect : uint8_t {
    None,
    Quarters,  // 00 nothing, 01 the upper quarter, 10 the upper half, 11 all
};

// What a 25xx chip's /WP pin guards when it is held low.
enum class TWpPin : uint8_t {
    None,            // I2C rows
    StatusWithWpen,  // the status register, only while its WPEN bit is set
    AllWrites,       // every write and status write; the status has no WPEN bit
};

struct TChipRow {
    const char *Name;          // canonical name, "24xx65"
    const char *Sizes;         // the size codes that name it after "24" and the family letters
    uint32_t SizeBytes;
    uint8_t AddressBytes;      // word address bytes after the device address
    uint16_t PageBytes;        // a write wraps inside its page; 1: byte writes only
    uint16_t WriteBytes;       // most bytes one write takes from a page boundary
                               // (a cache of several pages); PageBytes elsewhere
    uint32_t WriteCycleUs;     // internal write cycle per page written, datasheet maximum
    uint8_t BlockBits;         // device-address bits carrying the address bits above
                               // the word address, filled from the lowest bit up
    uint8_t SelectBits;        // device-address bits wired to chip-select pins, on
                               // the parts that have them
    uint8_t IgnoredBits;       // device-address bits the reference part does not
                               // compare at all (it answers whatever they are)
    uint32_t RolloverBytes;    // a sequential read wraps inside blocks of this size
    const char *Source;        // where the figures come from

    // The fields below have defaults: most rows need none of them.

    // Part numbers, space separated, that name this row although the size
    // code of FindChip() does not give it ("AT24C1024 AT24C1024B"); a
    // package code after '-' or '/' may follow them.
    const char *SoldAs = "";
    // Addresses ProtectedBegin to ProtectedEnd - 1 are write-protected for
    // good (a factory-programmed EUI): the driver refuses a write there
    // before anything is sent. Equal: none.
    uint32_t ProtectedBegin = 0;
    uint32_t ProtectedEnd = 0;
    // The device address (chip-select pins 0) of a separate read-only area
    // with a serial number or an EUI; 0: none.
    uint8_t IdDevice = 0;
    // What a user of this row must know beyond the figures, or nullptr.
    const char *Note = nullptr;
    // False for a chip that reading cannot tell from the plain row of its
    // size (same size, pages aside, and device addresses): detect names that
    // row, and --chip names this one.
    bool Detectable = true;

    // Rows without these are 24xx rows on I2C.
    TBus Bus = TBus::I2C;
    // 25xx (SPI): AddressBytes (1 to 3) follow the instruction byte; the
    // 4-Kbit parts carry address bit A8 in this bit of the instruction
    // (0: none); block protection and the /WP pin as below.
    uint8_t InstructionA8Bit = 0;
    TBlockProtect Protect = TBlockProtect::None;
    TWpPin WpPin = TWpPin::None;
    // The electronic signature RDID (0xAB, three dummy address bytes) reads
    // back; 0: the row's parts have none (a 25xx has no ID otherwise).
    uint8_t Signature = 0;

    // 93xx (Microwire): the width of a word, 8 (the A parts) or 16 (the B
    // parts); 0 where the ORG pin chooses it (the C parts: see
    // MicrowireOrganised). SizeBytes is the array in bytes either way;
    // PageBytes and WriteBytes are one word, the most one WRITE takes.
    uint8_t WordBits = 0;
    // The address bits of a command in the x8 and the x16 organisation,
    // counting the top bit the 93xx56 and 93xx76 take and do not decode.
    uint8_t AddressBits8 = 0;
    uint8_t AddressBits16 = 0;
    // The supply range in which every part the row names works, in
    // millivolts (0: not given); Note says which parts take less.
    uint16_t SupplyMinMv = 0;
    uint16_t SupplyMaxMv = 0;
};

// The rows of one bus, smallest chip first. Without an argument, the I2C
// rows: what every caller of the 24xx-only days iterates (detection, the
// simulator, the chip lists) goes on seeing only the chips it can drive.
std::span<const TChipRow> ChipTable(TBus Bus = TBus::I2C);
// Every row: the I2C rows, then the SPI rows, then the Microwire rows.
std::span<const TChipRow> AllChips();

// The row a user's chip name stands for, or nullptr. Case does not matter,
// and the usual maker prefixes (AT, CAT, M, BR, FM, ...), family letters
// (C, AA, LC, FC, ...) and suffix letters name the same row: 24C02, 24LC02B,
// AT24C02, M24C02 and CAT24C02 are all the 24xx02; 25LC640, 25AA640A,
// AT25640B, M95640 and CAT25640 are all the 25xx640. A 93xx name's
// A, B or C after the size picks Microchip's x8, x16 or ORG-pin part
// (93LC46B: the 93xx46B); a name without it, or with a maker's prefix (AT,
// M, CAT), is the ORG-pin part (93C46, AT93C46D, M93C46: the 93xx46C); the
// x16-only makers' parts (FM93C56, NM93C46, BR93L46) are the B row.
const TChipRow *FindChip(const std::string &Name);

// The canonical row names of one bus, comma separated, for messages and help.
std::string ChipNames(TBus Bus = TBus::I2C);

// "I2C", "SPI", "Microwire": the bus as messages name it.
const char *BusName(TBus Bus);
// "an I2C", "an SPI", "a Microwire": the bus after "is" in messages.
std::string BusWithArticle(TBus Bus);

// Every name FindChip() takes for Row in the forms users type (24C02,
// 24LC02, AT24C02, M24C02, CAT24C02 ...; AT24C1024), the canonical name
// first: for completion and for suggestions.
std::vector<std::string> ChipNameForms(const TChipRow &Row);

// For a name FindChip() does not know: the few known names nearest to it
// (fewest letters to change), nearest first; none when nothing is near.
std::vector<std::string> NearestChipNames(const std::string &Name, size_t Most = 3);

// Whether Row answers to Pattern: FindChip(Pattern) is Row, or Pattern
// (shell wildcards * ? [...] allowed, case ignored) matches one of its
// ChipNameForms(), or is part of one.
bool ChipMatches(const TChipRow &Row, const std::string &Pattern);

// The 7-bit device address of byte Addr of a chip whose chip-select pins
// give Select (EepromDeviceCode plus select bits): the address bits above
// the word address go into the row's block bits.
uint8_t DeviceAddress(const TChipRow &Row, uint8_t Select, uint32_t Addr);

// The inverse: the first chip address of the block that device address
// Device selects (its block bits as the address bits above the word address).
uint32_t BlockBase(const TChipRow &Row, uint8_t Device);

// Whether a chip whose chip-select pins give Select answers to Device: the
// device code and the select pins must match; block bits and ignored bits
// may be anything.
bool DeviceAnswers(const TChipRow &Row, uint8_t Select, uint8_t Device);

// The word address bytes of byte Addr, high byte first; returns how many.
size_t WordAddress(const TChipRow &Row, uint32_t Addr, uint8_t Out[2]);

// Why a chip-select address cannot be used with Row ("" when it can):
// outside 0x50-0x57, or bits that the row uses as block bits; an SPI row
// has no device address at all.
std::string SelectAddressProblem(const TChipRow &Row, unsigned Address);

// Every device address the chip with these select pins occupies (one per
// combination of block bits and ignored bits), lowest first; returns how many.
size_t DeviceAddressesUsed(const TChipRow &Row, uint8_t Select, uint8_t Out[8]);

// Device addresses as messages show them: runs joined, "0x50-0x53, 0x57";
// "none" for none.
std::string DeviceAddressRanges(const std::vector<uint8_t> &Devices);

// Longest time a write of Pages pages may keep the chip busy, with margin:
// twice the datasheet figure, and never less than the 25 ms that Linux's
// at24 driver allows.
uint64_t WriteTimeoutUs(const TChipRow &Row, uint32_t Pages = 1);

// 93xx (Microwire): the row of a part in organisation WordBits (8 or 16).
// A C row (the ORG pin chooses) gives the A or B row of its size, whose
// figures the driver and the window use once the user has said how the
// pin is wired; an A or B row gives itself for its own width. nullptr for
// any other width, a width an A or B part does not have, or a row of
// another bus.
const TChipRow *MicrowireOrganised(const TChipRow &Row, unsigned WordBits);
// The address bits of a command to a 93xx row of fixed width (an A or B
// row): AddressBits8 or AddressBits16; 0 for a C row or another bus.
unsigned MicrowireAddressBits(const TChipRow &Row);

// 93xx (Microwire) commands: a start bit 1, two opcode bits, then the
// address bits (AT93C56B table 5-1, Microchip 93AA46 DS21749). The four
// commands with opcode 00 tell themselves apart by the two address bits
// at the top (the rest don't care).
namespace Mw93 {
inline constexpr uint8_t Read = 0b10;
inline constexpr uint8_t Write = 0b01;
inline constexpr uint8_t Erase = 0b11;
inline constexpr uint8_t Special = 0b00;   // EWEN, EWDS, ERAL, WRAL
inline constexpr uint8_t Ewen = 0b11;      // the top two address bits of opcode 00
inline constexpr uint8_t Ewds = 0b00;
inline constexpr uint8_t Eral = 0b10;
inline constexpr uint8_t Wral = 0b01;
} // namespace Mw93

// The bits of a 93xx command on a row of fixed width, most significant
// first in the low Out bits: start bit, opcode and the AddressBits address
// bits (Addr for READ, WRITE and ERASE; Special's sub-code in the top two
// for opcode 00). Returns how many bits.
unsigned MicrowireCommand(const TChipRow &Row, uint8_t Opcode, uint32_t AddrOrSub, uint32_t &Out);

// 25xx (SPI) instructions (Microchip 25AA040A DS21204E, AT25010B-040B).
namespace Spi25 {
inline constexpr uint8_t Wrsr = 0x01;  // write status register
inline constexpr uint8_t Write = 0x02;
inline constexpr uint8_t Read = 0x03;
inline constexpr uint8_t Wrdi = 0x04;  // reset the write-enable latch
inline constexpr uint8_t Rdsr = 0x05;  // read status register
inline constexpr uint8_t Wren = 0x06;  // set the write-enable latch
inline constexpr uint8_t Rdid = 0xAB;  // read the electronic signature, leave deep power-down
// Status register bits.
inline constexpr uint8_t Wip = 0x01;   // write in progress
inline constexpr uint8_t Wel = 0x02;   // write-enable latch
inline constexpr uint8_t Bp0 = 0x04;   // block protection
inline constexpr uint8_t Bp1 = 0x08;
inline constexpr uint8_t Wpen = 0x80;  // /WP guards the status register
} // namespace Spi25

// The instruction byte of a 25xx command on byte Addr and the address bytes
// after it, high byte first (A8 of the 4-Kbit parts in the instruction);
// returns how many bytes, at most 4.
size_t SpiCommand(const TChipRow &Row, uint8_t Instruction, uint32_t Addr, uint8_t Out[4]);

// The bytes of a 25xx row that block-protect bits Bp (0-3, BP1 BP0) protect:
// [first, end) of the array, empty when none.
struct TProtectedRange {
    uint32_t First = 0;
    uint32_t End = 0;
    bool Empty() const { return First >= End; }
};
TProtectedRange ProtectedRange(const TChipRow &Row, unsigned Bp);
