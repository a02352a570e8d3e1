#include "eeprom/chip_table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fnmatch.h>
#include <iterator>
#include <utility>

namespace {

// What every 93xx part needs a user to know beyond its row's figures.
constexpr const char Mw93SupplyNote[] =
    "supply: Microchip 93AA parts work from 1.8 V, 93LC from 2.5 V, 93C from 4.5 V; ST M93Cx6 from 4.5 V "
    "(M93Cx6-W 2.5 V, -R 1.8 V); AT93C and CAT93C parts from 1.8 V; all to 5.5 V. On a 3.3 V programmer "
    "a 93C or M93Cx6 part reads and writes wrong or not at all";

// A 93xx row: Variant 'A' (x8), 'B' (x16) or 'C' (the ORG pin chooses).
constexpr TChipRow Mw93Row(const char *Name, const char *Sizes, uint32_t Bytes, char Variant, uint8_t Bits8,
                           uint8_t Bits16, uint32_t CycleUs, const char *Source, const char *SoldAs = "")
{
    const uint8_t Word = Variant == 'A' ? 8 : Variant == 'B' ? 16 : 0;
    const uint16_t WordBytes = Word ? uint16_t(Word / 8) : 1;
    TChipRow Row{.Name = Name, .Sizes = Sizes, .SizeBytes = Bytes, .AddressBytes = 0, .PageBytes = WordBytes,
                 .WriteBytes = WordBytes, .WriteCycleUs = CycleUs, .BlockBits = 0, .SelectBits = 0,
                 .IgnoredBits = 0, .RolloverBytes = Bytes, .Source = Source};
    Row.SoldAs = SoldAs;
    Row.Note = Mw93SupplyNote;
    Row.Bus = TBus::Microwire;
    Row.WordBits = Word;
    Row.AddressBits8 = Bits8;
    Row.AddressBits16 = Bits16;
    Row.SupplyMinMv = 4500;
    Row.SupplyMaxMv = 5500;
    return Row;
}

// Sources of the 93xx rows, one per size.
constexpr const char Mw93_46[] =
    "Microchip 93AA46A/B/C, 93LC46A/B/C, 93C46A/B/C DS21749 (A x8, B x16, C the ORG pin; 7 address bits x8, 6 "
    "x16; 6 ms write cycle, 93C46 2 ms); AT93C46D (ORG pin, 5 ms); ST M93C46 (ORG pin, 5 ms); supply per "
    "family as the note says";
constexpr const char Mw93_56[] =
    "Microchip 93AA56A/B/C, 93LC56A/B/C, 93C56A/B/C (9 address bits x8, 8 x16, the top one not decoded; 6 ms); "
    "AT93C56B table 5-1 (the same commands and don't-care bit); ST M93C56; Fairchild FM93C56 is x16 only";
constexpr const char Mw93_66[] =
    "Microchip 93AA66A/B/C, 93LC66A/B/C, 93C66A/B/C (9 address bits x8, 8 x16; 6 ms); AT93C66B; ST M93C66 "
    "(ORG pin, 5 ms)";
constexpr const char Mw93_76[] =
    "Microchip 93AA76A/B/C, 93LC76A/B/C, 93C76A/B/C (11 address bits x8, 10 x16, the top one not decoded; 5 ms); "
    "ST M93C76; the write cycle of every maker not retrieved here: 10 ms";
constexpr const char Mw93_86[] =
    "Microchip 93AA86A/B/C, 93LC86A/B/C, 93C86A/B/C (11 address bits x8, 10 x16; 5 ms); AT93C86A; ST M93C86; "
    "the write cycle of every maker not retrieved here: 10 ms";

// Where makers differ on a figure, the row holds the one that is safe for
// all of them: the smallest page, the longest write cycle.
constexpr TChipRow Rows[] = {
    {
        .Name = "24xx00", .Sizes = "00", .SizeBytes = 16, .AddressBytes = 1,
        .PageBytes = 1, .WriteBytes = 1, .WriteCycleUs = 5000,
        .BlockBits = 0x00, .SelectBits = 0x00, .IgnoredBits = 0x07, .RolloverBytes = 16,
        .Source = "Microchip DS21930 fig. 5-3 (device bits don't care, no page mode); Linux at24 24c00 "
                  "(takes 8 addresses); write cycle: the family's 5 ms, not confirmed for this part",
    },
    {
        .Name = "24xx01", .Sizes = "01", .SizeBytes = 128, .AddressBytes = 1,
        .PageBytes = 8, .WriteBytes = 8, .WriteCycleUs = 5000,
        .BlockBits = 0x00, .SelectBits = 0x07, .IgnoredBits = 0x07, .RolloverBytes = 128,
        .Source = "Microchip DS21930 (24LC01B: device bits don't care); 8-byte page (ch341eeprom's table) "
                  "where ST's M24C01 takes 16; write cycle: the family's 5 ms",
    },
    {
        .Name = "24xx02", .Sizes = "02", .SizeBytes = 256, .AddressBytes = 1,
        .PageBytes = 8, .WriteBytes = 8, .WriteCycleUs = 5000,
        .BlockBits = 0x00, .SelectBits = 0x07, .IgnoredBits = 0x07, .RolloverBytes = 256,
        .Source = "Microchip DS21709 (24LC02B: 8-byte page, device bits don't care); AT24HC02C (8-byte "
                  "page, 5 ms); ST M24C02 takes 16",
    },
    {
        .Name = "24xx02E48", .Sizes = "", .SizeBytes = 256, .AddressBytes = 1,
        .PageBytes = 8, .WriteBytes = 8, .WriteCycleUs = 5000,
        .BlockBits = 0x00, .SelectBits = 0x07, .IgnoredBits = 0x07, .RolloverBytes = 256,
        .Source = "Microchip DS20002124G (24AA02E48/24AA025E48): 2 Kbit, the upper half (0x80-0xFF) permanently "
                  "write-protected with the EUI-48 at 0xFA-0xFF; A2-A0 don't care on the 24AA02E48, chip select "
                  "on the 24AA025E48 (16-byte page); the 24AA02E48's 8-byte page and the 5 ms are not "
                  "retrieved here: the family's 24xx02 figures",
        .SoldAs = "24AA02E48 24AA025E48",
        .ProtectedBegin = 0x80, .ProtectedEnd = 0x100,
        .Note = "0x80-0xFF hold the factory EUI-48 (at 0xFA-0xFF) and can never be written: writes there are "
                "refused before anything is sent; 0x00-0x7F are an ordinary EEPROM",
        .Detectable = false,
    },
    {
        .Name = "AT24MAC402", .Sizes = "", .SizeBytes = 256, .AddressBytes = 1,
        .PageBytes = 16, .WriteBytes = 16, .WriteCycleUs = 5000,
        .BlockBits = 0x00, .SelectBits = 0x07, .IgnoredBits = 0x00, .RolloverBytes = 256,
        .Source = "Atmel-8807E (AT24MAC402/602): 2 Kbit at 1010 A2 A1 A0 (pins compared), a factory 128-bit "
                  "serial number read at 1011 A2 A1 A0, a software write-protect register at 0110 A2 A1 A0; "
                  "the 16-byte page and 5 ms are not retrieved here",
        .SoldAs = "AT24MAC402 AT24MAC602",
        .IdDevice = 0x58,
        .Note = "the serial number and the EUI are not in this array: they are read at device address 0x58 "
                "(plus the chip-select pins), which eepromctl does not read. A write-protect register at "
                "0x30-0x37, which eepromctl never writes, may protect part of the array: writes there then fail, "
                "and the verify after write shows it",
        .Detectable = false,
    },
    {
        .Name = "34xx02", .Sizes = "", .SizeBytes = 256, .AddressBytes = 1,
        .PageBytes = 16, .WriteBytes = 16, .WriteCycleUs = 10000,
        .BlockBits = 0x00, .SelectBits = 0x07, .IgnoredBits = 0x00, .RolloverBytes = 256,
        .Source = "Microchip 34AA02/34LC02, ST M34C02, Atmel AT34C02 (memory-module SPD EEPROMs): 2 Kbit, 16-byte "
                  "page, chip-select pins A2 A1 A0; software write protection of the lower half set by a "
                  "command at device address 0x30-0x37; write cycle not retrieved for every maker: 10 ms",
        .SoldAs = "34C02 34AA02 34LC02 M34C02 AT34C02",
        .Note = "read and written as a 2 Kbit EEPROM with 16-byte pages. The lower half (0x00-0x7F) may have "
                "been write-protected by a command at device address 0x30-0x37 (on some parts for good), "
                "which eepromctl never sends: a protected chip refuses or drops writes there, and the verify "
                "after write shows which bytes were not stored",
        .Detectable = false,
    },
    {
        .Name = "24xx04", .Sizes = "04", .SizeBytes = 512, .AddressBytes = 1,
        .PageBytes = 16, .WriteBytes = 16, .WriteCycleUs = 5000,
        .BlockBits = 0x01, .SelectBits = 0x06, .IgnoredBits = 0x06, .RolloverBytes = 512,
        .Source = "Microchip DS21930 (A8 in the device address, B2 B1 don't care); ST M24C04 (1010 E2 E1 "
                  "A8, 16-byte page); write cycle: the family's 5 ms",
    },
    {
        .Name = "24xx08", .Sizes = "08", .SizeBytes = 1024, .AddressBytes = 1,
        .PageBytes = 16, .WriteBytes = 16, .WriteCycleUs = 5000,
        .BlockBits = 0x03, .SelectBits = 0x04, .IgnoredBits = 0x04, .RolloverBytes = 1024,
        .Source = "Microchip DS21930; ST M24C08 (1010 E2 A9 A8, 16-byte page); write cycle: the family's 5 "
                  "ms",
    },
    {
        .Name = "24xx16", .Sizes = "16", .SizeBytes = 2048, .AddressBytes = 1,
        .PageBytes = 16, .WriteBytes = 16, .WriteCycleUs = 5000,
        .BlockBits = 0x07, .SelectBits = 0x00, .IgnoredBits = 0x00, .RolloverBytes = 2048,
        .Source = "Microchip DS21703 (24LC16B: 16-byte page, A10-A8 in the device address, no chip-select "
                  "pins); AT24C16C (5 ms)",
    },
    {
        .Name = "24xx32", .Sizes = "32", .SizeBytes = 4096, .AddressBytes = 2,
        .PageBytes = 8, .WriteBytes = 8, .WriteCycleUs = 10000,
        .BlockBits = 0x00, .SelectBits = 0x07, .IgnoredBits = 0x00, .RolloverBytes = 4096,
        .Source = "24LC32A (32-byte page, 5 ms); the older 24AA32/24C32 (DS21124) has 8-byte pages, so 8; "
                  "ST M24C32 takes 10 ms at 1.6 V, so 10 ms",
    },
    {
        .Name = "24xx64", .Sizes = "64", .SizeBytes = 8192, .AddressBytes = 2,
        .PageBytes = 32, .WriteBytes = 32, .WriteCycleUs = 5000,
        .BlockBits = 0x00, .SelectBits = 0x07, .IgnoredBits = 0x00, .RolloverBytes = 8192,
        .Source = "24LC64 (32-byte page buffer); write cycle: the family's 5 ms",
    },
    {
        .Name = "24xx65", .Sizes = "65", .SizeBytes = 8192, .AddressBytes = 2,
        .PageBytes = 8, .WriteBytes = 64, .WriteCycleUs = 5000,
        .BlockBits = 0x00, .SelectBits = 0x07, .IgnoredBits = 0x00, .RolloverBytes = 8192,
        .Source = "Microchip DS21073K: 8-byte pages through a 64-byte input cache, 5 ms for each page "
                  "written",
    },
    {
        .Name = "24xx128", .Sizes = "128", .SizeBytes = 16384, .AddressBytes = 2,
        .PageBytes = 64, .WriteBytes = 64, .WriteCycleUs = 5000,
        .BlockBits = 0x00, .SelectBits = 0x07, .IgnoredBits = 0x00, .RolloverBytes = 16384,
        .Source = "24AA128/24LC128/24FC128 (64-byte page); write cycle: the family's 5 ms",
    },
    {
        .Name = "24xx256", .Sizes = "256", .SizeBytes = 32768, .AddressBytes = 2,
        .PageBytes = 64, .WriteBytes = 64, .WriteCycleUs = 6000,
        .BlockBits = 0x00, .SelectBits = 0x07, .IgnoredBits = 0x00, .RolloverBytes = 32768,
        .Source = "24LC256, AT24C256 and FM24C256 (64-byte page; FM24C256 6 ms); ST M24256-B takes 128",
    },
    {
        .Name = "24xx512", .Sizes = "512", .SizeBytes = 65536, .AddressBytes = 2,
        .PageBytes = 128, .WriteBytes = 128, .WriteCycleUs = 5000,
        .BlockBits = 0x00, .SelectBits = 0x07, .IgnoredBits = 0x00, .RolloverBytes = 65536,
        .Source = "24LC512, 24FC512 (128-byte page); write cycle: the family's 5 ms",
    },
    {
        .Name = "24xx1025", .Sizes = "1025", .SizeBytes = 131072, .AddressBytes = 2,
        .PageBytes = 128, .WriteBytes = 128, .WriteCycleUs = 5000,
        .BlockBits = 0x04, .SelectBits = 0x03, .IgnoredBits = 0x00, .RolloverBytes = 65536,
        .Source = "Microchip DS21941 (1010 B0 A1 A0: A16 as the bank bit, 128-byte page, sequential reads "
                  "stay in one 64 KiB half); 3 ms typical, the family's 5 ms as the limit",
    },
    {
        .Name = "24xx1026", .Sizes = "1026", .SizeBytes = 131072, .AddressBytes = 2,
        .PageBytes = 128, .WriteBytes = 128, .WriteCycleUs = 5000,
        .BlockBits = 0x01, .SelectBits = 0x06, .IgnoredBits = 0x00, .RolloverBytes = 65536,
        .Source = "Microchip DS20002270 (1010 A2 A1 B0, 128-byte page, reads stay in one 64 KiB half); the "
                  "family's 5 ms as the limit",
    },
    {
        .Name = "M24M01", .Sizes = "M01", .SizeBytes = 131072, .AddressBytes = 2,
        .PageBytes = 256, .WriteBytes = 256, .WriteCycleUs = 5000,
        .BlockBits = 0x01, .SelectBits = 0x06, .IgnoredBits = 0x00, .RolloverBytes = 131072,
        .Source = "ST M24M01 DocID12943 (256-byte page, 5 ms, 1010 E2 E1 A16, reads roll over the whole "
                  "array); AT24CM01 DS20006170A; Atmel AT24C1024B 5194F (1010 A2 A1 P0: A16 as P0, 256-byte "
                  "page) and AT24C1024 1471H (1010 0 A1 P0: A1 only); their write cycle is not retrieved, ack "
                  "polling allows 25 ms",
        .SoldAs = "AT24C1024 AT24C1024B",
    },
    {
        .Name = "M24M02", .Sizes = "M02", .SizeBytes = 262144, .AddressBytes = 2,
        .PageBytes = 256, .WriteBytes = 256, .WriteCycleUs = 10000,
        .BlockBits = 0x03, .SelectBits = 0x04, .IgnoredBits = 0x00, .RolloverBytes = 262144,
        .Source = "ST M24M02-DR DocID18204 (256-byte page, 10 ms, 1010 E2 A17 A16); AT24CM02",
    },

    // The 25xx family on SPI. READ 03 and WRITE 02 take the address after
    // the instruction; WRITE needs WREN (06) before it and wraps inside its
    // page; a read rolls over at the end of the array. Where makers differ
    // the row holds the safe figure: the smallest page, the longest cycle.
    {
        .Name = "25xx010", .Sizes = "010", .SizeBytes = 128, .AddressBytes = 1,
        .PageBytes = 8, .WriteBytes = 8, .WriteCycleUs = 5000,
        .BlockBits = 0, .SelectBits = 0, .IgnoredBits = 0, .RolloverBytes = 128,
        .Source = "AT25010B-040B (8-byte page, 5 ms) where Microchip 25AA010A and ST M95010 take 16; "
                  "/WP of the 1-4 Kbit Microchip parts guards every write (no WPEN), taken for all makers",
        .Bus = TBus::Spi, .InstructionA8Bit = 0, .Protect = TBlockProtect::Quarters,
        .WpPin = TWpPin::AllWrites,
    },
    {
        .Name = "25xx020", .Sizes = "020", .SizeBytes = 256, .AddressBytes = 1,
        .PageBytes = 8, .WriteBytes = 8, .WriteCycleUs = 5000,
        .BlockBits = 0, .SelectBits = 0, .IgnoredBits = 0, .RolloverBytes = 256,
        .Source = "AT25010B-040B (8-byte page, 5 ms) where Microchip 25AA020A and ST M95020 take 16; "
                  "/WP as the 25xx010",
        .Bus = TBus::Spi, .InstructionA8Bit = 0, .Protect = TBlockProtect::Quarters,
        .WpPin = TWpPin::AllWrites,
    },
    {
        .Name = "25xx040", .Sizes = "040", .SizeBytes = 512, .AddressBytes = 1,
        .PageBytes = 8, .WriteBytes = 8, .WriteCycleUs = 5000,
        .BlockBits = 0, .SelectBits = 0, .IgnoredBits = 0, .RolloverBytes = 512,
        .Source = "Microchip 25AA040A DS21204E and AT25040B (A8 in bit 3 of the instruction, 5 ms); AT25040B "
                  "8-byte page where 25AA040A and ST M95040 take 16; /WP as the 25xx010",
        .Bus = TBus::Spi, .InstructionA8Bit = 0x08, .Protect = TBlockProtect::Quarters,
        .WpPin = TWpPin::AllWrites,
    },
    {
        .Name = "25xx080", .Sizes = "080", .SizeBytes = 1024, .AddressBytes = 2,
        .PageBytes = 16, .WriteBytes = 16, .WriteCycleUs = 5000,
        .BlockBits = 0, .SelectBits = 0, .IgnoredBits = 0, .RolloverBytes = 1024,
        .Source = "Microchip 25AA080A/C (16-byte page) where AT25080B and ST M95080 take 32; AT25080B-640B "
                  "(WPEN with /WP guards the status register, 5 ms)",
        .Bus = TBus::Spi, .InstructionA8Bit = 0, .Protect = TBlockProtect::Quarters,
        .WpPin = TWpPin::StatusWithWpen,
    },
    {
        .Name = "25xx160", .Sizes = "160", .SizeBytes = 2048, .AddressBytes = 2,
        .PageBytes = 16, .WriteBytes = 16, .WriteCycleUs = 5000,
        .BlockBits = 0, .SelectBits = 0, .IgnoredBits = 0, .RolloverBytes = 2048,
        .Source = "Microchip 25AA160A (16-byte page) where 25AA160B, AT25160B and ST M95160 take 32; "
                  "AT25080B-640B (WPEN, 5 ms)",
        .Bus = TBus::Spi, .InstructionA8Bit = 0, .Protect = TBlockProtect::Quarters,
        .WpPin = TWpPin::StatusWithWpen,
    },
    {
        .Name = "25xx320", .Sizes = "320", .SizeBytes = 4096, .AddressBytes = 2,
        .PageBytes = 32, .WriteBytes = 32, .WriteCycleUs = 5000,
        .BlockBits = 0, .SelectBits = 0, .IgnoredBits = 0, .RolloverBytes = 4096,
        .Source = "AT25320B, Microchip 25AA320A, ST M95320 (32-byte page); AT25080B-640B (WPEN, 5 ms)",
        .Bus = TBus::Spi, .InstructionA8Bit = 0, .Protect = TBlockProtect::Quarters,
        .WpPin = TWpPin::StatusWithWpen,
    },
    {
        .Name = "25xx640", .Sizes = "640", .SizeBytes = 8192, .AddressBytes = 2,
        .PageBytes = 32, .WriteBytes = 32, .WriteCycleUs = 5000,
        .BlockBits = 0, .SelectBits = 0, .IgnoredBits = 0, .RolloverBytes = 8192,
        .Source = "AT25640B, Microchip 25AA640A, ST M95640 (32-byte page); AT25080B-640B (WPEN, 5 ms)",
        .Bus = TBus::Spi, .InstructionA8Bit = 0, .Protect = TBlockProtect::Quarters,
        .WpPin = TWpPin::StatusWithWpen,
    },
    {
        .Name = "25xx128", .Sizes = "128", .SizeBytes = 16384, .AddressBytes = 2,
        .PageBytes = 64, .WriteBytes = 64, .WriteCycleUs = 5000,
        .BlockBits = 0, .SelectBits = 0, .IgnoredBits = 0, .RolloverBytes = 16384,
        .Source = "Atmel AT25128/256 sheet 0872O (64-byte page, quarter/half/all block protection, 5 ms); "
                  "AT25128B/256B (WPEN with /WP guards the status register)",
        .Bus = TBus::Spi, .InstructionA8Bit = 0, .Protect = TBlockProtect::Quarters,
        .WpPin = TWpPin::StatusWithWpen,
    },
    {
        .Name = "25xx256", .Sizes = "256", .SizeBytes = 32768, .AddressBytes = 2,
        .PageBytes = 64, .WriteBytes = 64, .WriteCycleUs = 5000,
        .BlockBits = 0, .SelectBits = 0, .IgnoredBits = 0, .RolloverBytes = 32768,
        .Source = "Atmel AT25128/256 sheet 0872O (64-byte page, 5 ms); AT25128B/256B (WPEN); Microchip "
                  "25LC256 and ST M95256 64-byte page",
        .Bus = TBus::Spi, .InstructionA8Bit = 0, .Protect = TBlockProtect::Quarters,
        .WpPin = TWpPin::StatusWithWpen,
    },
    {
        .Name = "25xx512", .Sizes = "512", .SizeBytes = 65536, .AddressBytes = 2,
        .PageBytes = 128, .WriteBytes = 128, .WriteCycleUs = 5000,
        .BlockBits = 0, .SelectBits = 0, .IgnoredBits = 0, .RolloverBytes = 65536,
        .Source = "AT25512 (128-byte page, WPEN with /WP guards the status register), Microchip 25AA512 "
                  "and ST M95512 128-byte page; 5 ms",
        .Bus = TBus::Spi, .InstructionA8Bit = 0, .Protect = TBlockProtect::Quarters,
        .WpPin = TWpPin::StatusWithWpen,
    },
    {
        .Name = "25xx1024", .Sizes = "1024", .SizeBytes = 131072, .AddressBytes = 3,
        .PageBytes = 256, .WriteBytes = 256, .WriteCycleUs = 6000,
        .BlockBits = 0, .SelectBits = 0, .IgnoredBits = 0, .RolloverBytes = 131072,
        .Source = "Microchip 25AA1024/25LC1024 DS21836D (three address bytes, 256-byte page, 6 ms, "
                  "electronic signature 0x29)",
        .Bus = TBus::Spi, .InstructionA8Bit = 0, .Protect = TBlockProtect::Quarters,
        .WpPin = TWpPin::StatusWithWpen, .Signature = 0x29,
    },
    {
        .Name = "M95M01", .Sizes = "M01", .SizeBytes = 131072, .AddressBytes = 3,
        .PageBytes = 256, .WriteBytes = 256, .WriteCycleUs = 5000,
        .BlockBits = 0, .SelectBits = 0, .IgnoredBits = 0, .RolloverBytes = 131072,
        .Source = "ST M95M01 (three address bytes, 256-byte page, 5 ms, SRWD with /W guards the status "
                  "register); Atmel AT25M01",
        .Bus = TBus::Spi, .InstructionA8Bit = 0, .Protect = TBlockProtect::Quarters,
        .WpPin = TWpPin::StatusWithWpen,
    },
    {
        .Name = "M95M02", .Sizes = "M02", .SizeBytes = 262144, .AddressBytes = 3,
        .PageBytes = 256, .WriteBytes = 256, .WriteCycleUs = 10000,
        .BlockBits = 0, .SelectBits = 0, .IgnoredBits = 0, .RolloverBytes = 262144,
        .Source = "ST M95M02-DR (three address bytes, 256-byte page, 10 ms); Atmel AT25M02",
        .Bus = TBus::Spi, .InstructionA8Bit = 0, .Protect = TBlockProtect::Quarters,
        .WpPin = TWpPin::StatusWithWpen,
    },

    // The 93xx family on Microwire: the chip select active high, commands
    // of a start bit, two opcode bits and the address, words of 8 or 16
    // bits, each written in its own self-timed cycle (READY/BUSY on DO).
    Mw93Row("93xx46A", "46A", 128, 'A', 7, 6, 6000, Mw93_46),
    Mw93Row("93xx46B", "46B", 128, 'B', 7, 6, 6000, Mw93_46, "AT93C46A"),
    Mw93Row("93xx46C", "46C", 128, 'C', 7, 6, 6000, Mw93_46),
    Mw93Row("93xx56A", "56A", 256, 'A', 9, 8, 6000, Mw93_56),
    Mw93Row("93xx56B", "56B", 256, 'B', 9, 8, 6000, Mw93_56),
    Mw93Row("93xx56C", "56C", 256, 'C', 9, 8, 6000, Mw93_56),
    Mw93Row("93xx66A", "66A", 512, 'A', 9, 8, 6000, Mw93_66),
    Mw93Row("93xx66B", "66B", 512, 'B', 9, 8, 6000, Mw93_66),
    Mw93Row("93xx66C", "66C", 512, 'C', 9, 8, 6000, Mw93_66),
    Mw93Row("93xx76A", "76A", 1024, 'A', 11, 10, 10000, Mw93_76),
    Mw93Row("93xx76B", "76B", 1024, 'B', 11, 10, 10000, Mw93_76),
    Mw93Row("93xx76C", "76C", 1024, 'C', 11, 10, 10000, Mw93_76),
    Mw93Row("93xx86A", "86A", 2048, 'A', 11, 10, 10000, Mw93_86),
    Mw93Row("93xx86B", "86B", 2048, 'B', 11, 10, 10000, Mw93_86),
    Mw93Row("93xx86C", "86C", 2048, 'C', 11, 10, 10000, Mw93_86),
};

// The rows of each bus are one run, I2C first, so that each bus's rows are
// a span of the one table.
constexpr size_t I2CRowCount()
{
    size_t N = 0;
    while (N < std::size(Rows) && Rows[N].Bus == TBus::I2C)
        ++N;
    return N;
}
constexpr size_t SpiRowEnd()
{
    size_t N = I2CRowCount();
    while (N < std::size(Rows) && Rows[N].Bus == TBus::Spi)
        ++N;
    return N;
}
constexpr bool RowsGroupedByBus()
{
    for (size_t I = SpiRowEnd(); I < std::size(Rows); ++I)
        if (Rows[I].Bus != TBus::Microwire)
            return false;
    return true;
}
static_assert(RowsGroupedByBus(), "the chip table holds its I2C rows first, then its SPI rows, then its Microwire rows");

// Maker prefixes seen before the "24" of a part number.
constexpr const char *MakerPrefixes[] = {"CAT", "AT", "BR", "FM", "GT", "HT", "KS", "S-", "M"};

std::string Upper(const std::string &Text)
{
    std::string Out;
    for (char C : Text)
        if (!std::isspace(static_cast<unsigned char>(C)))
            Out += char(std::toupper(static_cast<unsigned char>(C)));
    return Out;
}

// The size code a part number names ("02", "1025", "M01"), or "".
std::string SizeCode(const std::string &Name)
{
    std::string S = Upper(Name);
    if (S.rfind("24", 0) != 0) {
        for (const char *Prefix : MakerPrefixes) {
            const std::string P = Prefix;
            if (S.rfind(P + "24", 0) == 0) {
                S.erase(0, P.size());
                break;
            }
        }
    }
    if (S.rfind("24", 0) != 0)
        return "";
    size_t I = 2;
    std::string Letters;
    while (I < S.size() && std::isalpha(static_cast<unsigned char>(S[I])) && Letters.size() < 3)
        Letters += S[I++];
    std::string Digits;
    while (I < S.size() && std::isdigit(static_cast<unsigned char>(S[I])))
        Digits += S[I++];
    if (Digits.empty())
        return "";
    // Suffix letters (24LC02B, 24LC32A), then an optional package or grade
    // code after a dash or slash (24LC256-I/P).
    while (I < S.size() && std::isalpha(static_cast<unsigned char>(S[I])))
        ++I;
    if (I < S.size() && S[I] != '-' && S[I] != '/')
        return "";
    // The 1-Mbit and 2-Mbit parts: M24M01, AT24CM01.
    if (!Letters.empty() && Letters.back() == 'M') {
        Letters.pop_back();
        if (!Letters.empty() && Letters != "C")
            return "";
        return "M" + Digits;
    }
    return Digits;
}

// Maker prefixes seen before the "25" of a SPI part number (ST's "M95" is
// a family of its own).
constexpr const char *SpiMakerPrefixes[] = {"CAT", "AT", "BR", "FM", "GT", "HT", "S-"};

// The size code of a 25xx part number ("010", "640", "1024", "M01"), or "":
// 25LC640, 25AA040A, AT25640B, CAT25640, BR25G640, M95640-W, M95M02-DR.
std::string SpiSizeCode(const std::string &Name)
{
    std::string S = Upper(Name);
    std::string Letters;
    size_t I;
    if (S.rfind("M95", 0) == 0) {
        I = 3;
    } else {
        for (const char *Prefix : SpiMakerPrefixes) {
            const std::string P = Prefix;
            if (S.rfind(P + "25", 0) == 0) {
                S.erase(0, P.size());
                break;
            }
        }
        if (S.rfind("25", 0) != 0)
            return "";
        I = 2;
        while (I < S.size() && std::isalpha(static_cast<unsigned char>(S[I])) && Letters.size() < 3)
            Letters += S[I++];
    }
    // The 1-Mbit and 2-Mbit parts: M95M01, AT25M02.
    bool Mega = false;
    if (Letters == "M") {
        Mega = true;
    } else if (Letters.empty() && I < S.size() && S[I] == 'M') {
        Mega = true;
        ++I;
    }
    std::string Digits;
    while (I < S.size() && std::isdigit(static_cast<unsigned char>(S[I])))
        Digits += S[I++];
    if (Digits.empty())
        return "";
    while (I < S.size() && std::isalpha(static_cast<unsigned char>(S[I])))
        ++I;
    if (I < S.size() && S[I] != '-' && S[I] != '/')
        return "";
    return Mega ? "M" + Digits : Digits;
}

// Maker prefixes seen before the "93" of a Microwire part number, and the
// makers among them whose parts are x16 only (Fairchild, National, Rohm).
constexpr const char *MwMakerPrefixes[] = {"CAT", "AT", "BR", "FM", "NM", "HT", "GT", "KS", "S-", "S", "M"};
constexpr const char *MwWordOnlyPrefixes[] = {"BR", "FM", "NM"};

// The row key of a 93xx part number ("46A", "66C"), or "": 93LC46B,
// 93AA66C-I/P, 93C46, AT93C56, M93C66-W, CAT93C46, FM93C56.
std::string MicrowireSizeCode(const std::string &Name)
{
    std::string S = Upper(Name);
    std::string Maker;
    if (S.rfind("93", 0) != 0) {
        for (const char *Prefix : MwMakerPrefixes) {
            const std::string P = Prefix;
            if (S.rfind(P + "93", 0) == 0) {
                Maker = P;
                S.erase(0, P.size());
                break;
            }
        }
    }
    if (S.rfind("93", 0) != 0)
        return "";
    size_t I = 2;
    std::string Letters;
    while (I < S.size() && std::isalpha(static_cast<unsigned char>(S[I])) && Letters.size() < 3)
        Letters += S[I++];
    if (Letters.empty())
        return "";
    std::string Digits;
    while (I < S.size() && std::isdigit(static_cast<unsigned char>(S[I])))
        Digits += S[I++];
    if (Digits.size() != 2)
        return "";
    std::string Suffix;
    while (I < S.size() && std::isalpha(static_cast<unsigned char>(S[I])))
        Suffix += S[I++];
    if (I < S.size() && S[I] != '-' && S[I] != '/')
        return "";
    for (const char *P : MwWordOnlyPrefixes)
        if (Maker == P)
            return Digits + "B";
    // Microchip's letters: A x8, B x16, C the ORG pin (an X after them: the
    // rotated SOIC pinout). Other makers' letters after the size are
    // revisions (AT93C46D): their parts have the ORG pin.
    if (Maker.empty() && (Suffix == "A" || Suffix == "B" || Suffix == "C" || Suffix == "AX" || Suffix == "BX" ||
                          Suffix == "CX"))
        return Digits + Suffix[0];
    return Digits + "C";
}

std::vector<std::string> Words(const char *Text)
{
    std::vector<std::string> Out;
    std::string Word;
    for (const char *C = Text; ; ++C) {
        if (*C && *C != ' ') {
            Word += *C;
            continue;
        }
        if (!Word.empty())
            Out.push_back(Word);
        Word.clear();
        if (!*C)
            return Out;
    }
}

// Name without a package or grade code after '-' or '/' (24AA02E48-I/OT).
std::string PartNumber(const std::string &Name)
{
    const std::string S = Upper(Name);
    return S.substr(0, S.find_first_of("-/"));
}

bool NamedExactly(const TChipRow &Row, const std::string &Name)
{
    const std::string Part = PartNumber(Name);
    if (Part.empty())
        return false;
    if (Upper(Row.Name) == Upper(Name))
        return true;
    for (const std::string &Sold : Words(Row.SoldAs))
        if (Sold == Part)
            return true;
    return false;
}

// Letters to add, drop or change to turn A into B.
size_t EditDistance(const std::string &A, const std::string &B)
{
    std::vector<size_t> Row(B.size() + 1);
    for (size_t J = 0; J <= B.size(); ++J)
        Row[J] = J;
    for (size_t I = 1; I <= A.size(); ++I) {
        size_t Diagonal = Row[0];
        Row[0] = I;
        for (size_t J = 1; J <= B.size(); ++J) {
            const size_t Above = Row[J];
            Row[J] = std::min({Row[J] + 1, Row[J - 1] + 1, Diagonal + (A[I - 1] == B[J - 1] ? 0 : 1)});
            Diagonal = Above;
        }
    }
    return Row[B.size()];
}

} // namespace

std::span<const TChipRow> ChipTable(TBus Bus)
{
    const std::span<const TChipRow> All = Rows;
    switch (Bus) {
    case TBus::I2C:
        return All.first(I2CRowCount());
    case TBus::Spi:
        return All.subspan(I2CRowCount(), SpiRowEnd() - I2CRowCount());
    case TBus::Microwire:
        return All.subspan(SpiRowEnd());
    }
    return {};
}

std::span<const TChipRow> AllChips()
{
    return Rows;
}

const char *BusName(TBus Bus)
{
    switch (Bus) {
    case TBus::I2C:
        return "I2C";
    case TBus::Spi:
        return "SPI";
    case TBus::Microwire:
        return "Microwire";
    }
    return "?";
}

std::string BusWithArticle(TBus Bus)
{
    return std::string(Bus == TBus::Microwire ? "a " : "an ") + BusName(Bus);
}

const TChipRow *FindChip(const std::string &Name)
{
    // A name a row is sold under, exactly, before the size codes.
    for (const TChipRow &Row : Rows)
        if (NamedExactly(Row, Name))
            return &Row;
    const std::pair<TBus, std::string> Codes[] = {
        {TBus::I2C, SizeCode(Name)}, {TBus::Spi, SpiSizeCode(Name)}, {TBus::Microwire, MicrowireSizeCode(Name)}};
    for (const auto &[Bus, Code] : Codes) {
        if (Code.empty())
            continue;
        for (const TChipRow &Row : ChipTable(Bus))
            if (Code == Row.Sizes)
                return &Row;
    }
    return nullptr;
}

std::string ChipNames(TBus Bus)
{
    std::string Out;
    for (const TChipRow &Row : ChipTable(Bus)) {
        if (!Out.empty())
            Out += ", ";
        Out += Row.Name;
    }
    return Out;
}

std::vector<std::string> ChipNameForms(const TChipRow &Row)
{
    std::vector<std::string> Out{Row.Name};
    for (const std::string &Sold : Words(Row.SoldAs))
        Out.push_back(Sold);
    const std::string Name = Row.Name;
    if (Name.rfind("24xx", 0) == 0) {
        const std::string Size = Name.substr(4);
        for (const char *Form : {"24C", "24LC", "24AA", "AT24C", "M24C", "CAT24C"})
            Out.push_back(Form + Size);
    } else if (Name.rfind("M24M", 0) == 0) {
        Out.push_back("AT24CM" + Name.substr(4));
    } else if (Name.rfind("25xx", 0) == 0) {
        const std::string Size = Name.substr(4);
        for (const char *Form : {"25LC", "25AA", "AT25", "M95", "CAT25"})
            Out.push_back(Form + Size);
    } else if (Name.rfind("M95M", 0) == 0) {
        Out.push_back("AT25M" + Name.substr(4));
    } else if (Name.rfind("93xx", 0) == 0) {
        const std::string Size = Name.substr(4, 2), Variant = Name.substr(6);
        for (const char *Form : {"93C", "93LC", "93AA"})
            Out.push_back(Form + Size + Variant);
        if (Variant == "C")
            for (const char *Form : {"93C", "AT93C", "M93C", "CAT93C"})
                Out.push_back(Form + Size);
        if (Variant == "B")
            Out.push_back("FM93C" + Size);
    }
    // Only forms that name this row (24xx02E48 gives no 24C02E48).
    std::erase_if(Out, [&](const std::string &Form) { return FindChip(Form) != &Row; });
    return Out;
}

std::vector<std::string> NearestChipNames(const std::string &Name, size_t Most)
{
    const std::string Typed = PartNumber(Name);
    if (Typed.empty())
        return {};
    // Near: at most a third of the letters typed differ (and never more than 3).
    const size_t Limit = std::min<size_t>(3, std::max<size_t>(1, Typed.size() / 3));
    std::vector<std::pair<size_t, std::string>> Near;
    // The chips the programs drive: every row.
    for (const TChipRow &Row : AllChips())
        for (const std::string &Form : ChipNameForms(Row)) {
            const size_t D = EditDistance(Typed, Upper(Form));
            // Equally near, a name that holds what was typed comes first
            // (24C1024: AT24C1024 before 24C128).
            if (D <= Limit)
                Near.push_back({2 * D - (Upper(Form).find(Typed) != std::string::npos ? 1 : 0), Form});
        }
    std::stable_sort(Near.begin(), Near.end(), [](const auto &A, const auto &B) { return A.first < B.first; });
    std::vector<std::string> Out;
    for (const auto &N : Near) {
        if (Out.size() == Most)
            break;
        // One name per row: the first (nearest) form.
        const TChipRow *Row = FindChip(N.second);
        bool Seen = false;
        for (const std::string &O : Out)
            Seen = Seen || FindChip(O) == Row;
        if (!Seen)
            Out.push_back(N.second);
    }
    return Out;
}

bool ChipMatches(const TChipRow &Row, const std::string &Pattern)
{
    if (FindChip(Pattern) == &Row)
        return true;
    const std::string P = Upper(Pattern);
    const bool Wild = P.find_first_of("*?[") != std::string::npos;
    for (const std::string &Form : ChipNameForms(Row)) {
        const std::string F = Upper(Form);
        if (Wild ? ::fnmatch(P.c_str(), F.c_str(), 0) == 0 : F.find(P) != std::string::npos)
            return true;
    }
    return false;
}

uint8_t DeviceAddress(const TChipRow &Row, uint8_t Select, uint32_t Addr)
{
    // The address bits above the word address, deposited into the block
    // bits from the lowest up (24xx16: A10 A9 A8 into b2 b1 b0; 24xx1025:
    // A16 into b2; M24M02: A17 A16 into b1 b0).
    uint32_t High = Addr >> (8 * Row.AddressBytes);
    uint8_t Bits = 0;
    for (uint8_t Bit = 1; Bit <= 4; Bit <<= 1) {
        if (!(Row.BlockBits & Bit))
            continue;
        if (High & 1)
            Bits |= Bit;
        High >>= 1;
    }
    return uint8_t((Select & ~Row.BlockBits) | Bits);
}

uint32_t BlockBase(const TChipRow &Row, uint8_t Device)
{
    uint32_t High = 0;
    unsigned Next = 0;
    for (uint8_t Bit = 1; Bit <= 4; Bit <<= 1) {
        if (!(Row.BlockBits & Bit))
            continue;
        if (Device & Bit)
            High |= 1u << Next;
        ++Next;
    }
    return High << (8 * Row.AddressBytes);
}

bool DeviceAnswers(const TChipRow &Row, uint8_t Select, uint8_t Device)
{
    const uint8_t Compared = uint8_t(0x7F & ~(Row.BlockBits | Row.IgnoredBits));
    return (Device & Compared) == ((EepromDeviceCode | (Select & EepromDeviceBits)) & Compared);
}

size_t WordAddress(const TChipRow &Row, uint32_t Addr, uint8_t Out[2])
{
    if (Row.AddressBytes == 2) {
        Out[0] = uint8_t(Addr >> 8);
        Out[1] = uint8_t(Addr);
        return 2;
    }
    Out[0] = uint8_t(Addr);
    return 1;
}

std::string SelectAddressProblem(const TChipRow &Row, unsigned Address)
{
    char Text[200];
    if (Row.Bus != TBus::I2C) {
        std::snprintf(Text, sizeof Text, "the %s is %s EEPROM, chosen by its chip-select line: it has no I2C "
                      "device address", Row.Name, BusWithArticle(Row.Bus).c_str());
        return Text;
    }
    if ((Address & ~unsigned(EepromDeviceBits)) != EepromDeviceCode) {
        std::snprintf(Text, sizeof Text, "0x%X is not a 24xx device address (0x50 to 0x57)", Address);
        return Text;
    }
    const unsigned Bits = Address & EepromDeviceBits;
    if (Bits & Row.BlockBits) {
        std::snprintf(Text, sizeof Text,
                      "the %s uses device-address bits 0x%X as address bits, not as chip-select pins, "
                      "so 0x%02X cannot select a chip",
                      Row.Name, unsigned(Row.BlockBits), Address);
        return Text;
    }
    if (Bits & ~unsigned(Row.SelectBits | Row.IgnoredBits)) {
        std::snprintf(Text, sizeof Text, "the %s has no chip-select pin for device-address bits 0x%X", Row.Name,
                      Bits & ~unsigned(Row.SelectBits | Row.IgnoredBits));
        return Text;
    }
    return "";
}

size_t DeviceAddressesUsed(const TChipRow &Row, uint8_t Select, uint8_t Out[8])
{
    const uint8_t Free = Row.BlockBits | Row.IgnoredBits;
    const uint8_t Base = uint8_t(Select & ~Free);
    size_t Count = 0;
    // Every subset of the free bits, in ascending order of the address.
    for (unsigned Bits = 0; Bits <= EepromDeviceBits; ++Bits)
        if ((Bits & ~unsigned(Free)) == 0)
            Out[Count++] = uint8_t(Base | Bits);
    return Count;
}

uint64_t WriteTimeoutUs(const TChipRow &Row, uint32_t Pages)
{
    constexpr uint64_t At24TimeoutUs = 25000;  // Linux at24's write_timeout
    return std::max<uint64_t>(At24TimeoutUs, 2 * uint64_t(Row.WriteCycleUs) * std::max<uint32_t>(Pages, 1));
}

std::string DeviceAddressRanges(const std::vector<uint8_t> &Devices)
{
    std::string Out;
    for (size_t I = 0; I < Devices.size();) {
        size_t J = I;
        while (J + 1 < Devices.size() && Devices[J + 1] == Devices[J] + 1)
            ++J;
        char Text[16];
        if (J > I)
            std::snprintf(Text, sizeof Text, "0x%02X-0x%02X", Devices[I], Devices[J]);
        else
            std::snprintf(Text, sizeof Text, "0x%02X", Devices[I]);
        Out += (Out.empty() ? "" : ", ") + std::string(Text);
        I = J + 1;
    }
    return Out.empty() ? "none" : Out;
}

const TChipRow *MicrowireOrganised(const TChipRow &Row, unsigned WordBits)
{
    if (Row.Bus != TBus::Microwire || (WordBits != 8 && WordBits != 16))
        return nullptr;
    if (Row.WordBits)
        return Row.WordBits == WordBits ? &Row : nullptr;
    for (const TChipRow &Other : ChipTable(TBus::Microwire))
        if (Other.SizeBytes == Row.SizeBytes && Other.WordBits == WordBits)
            return &Other;
    return nullptr;
}

unsigned MicrowireAddressBits(const TChipRow &Row)
{
    if (Row.Bus != TBus::Microwire)
        return 0;
    return Row.WordBits == 8 ? Row.AddressBits8 : Row.WordBits == 16 ? Row.AddressBits16 : 0;
}

unsigned MicrowireCommand(const TChipRow &Row, uint8_t Opcode, uint32_t AddrOrSub, uint32_t &Out)
{
    const unsigned Bits = MicrowireAddressBits(Row);
    const uint32_t Address = Opcode == Mw93::Special ? (AddrOrSub & 3) << (Bits - 2) : AddrOrSub & ((1u << Bits) - 1);
    Out = (1u << (Bits + 2)) | (uint32_t(Opcode & 3) << Bits) | Address;
    return Bits + 3;
}

size_t SpiCommand(const TChipRow &Row, uint8_t Instruction, uint32_t Addr, uint8_t Out[4])
{
    const unsigned AddressBits = 8u * Row.AddressBytes;
    Out[0] = Instruction;
    if (Row.InstructionA8Bit && (Addr >> AddressBits) & 1)
        Out[0] |= Row.InstructionA8Bit;
    for (unsigned I = 0; I < Row.AddressBytes; ++I)
        Out[1 + I] = uint8_t(Addr >> (8 * (Row.AddressBytes - 1 - I)));
    return 1u + Row.AddressBytes;
}

TProtectedRange ProtectedRange(const TChipRow &Row, unsigned Bp)
{
    if (Row.Protect != TBlockProtect::Quarters)
        return {};
    switch (Bp & 3) {
    case 1: return {Row.SizeBytes - Row.SizeBytes / 4, Row.SizeBytes};
    case 2: return {Row.SizeBytes / 2, Row.SizeBytes};
    case 3: return {0, Row.SizeBytes};
    default: return {};
    }
}
