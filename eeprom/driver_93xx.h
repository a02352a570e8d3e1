// The 93xx Microwire EEPROM driver: a chip-table row of the Microwire family
// of fixed organisation (an A or B row; a C row's organisation is chosen
// first with MicrowireOrganised) on any SPI master that can drive its chip
// select active high (the counterpart of Linux's eeprom_93xx46 driver). The
// bus is only seen as messages (spi/transfer.h); results are the 24xx
// driver's TEepromResult.
//
// A 93xx command is a start bit, two opcode bits and 6 to 11 address bits,
// and the chip ignores zeros before its start bit: every command goes out
// as whole bytes with leading zeros, chosen so that its last bit (for a
// READ: the dummy 0 bit the chip sends after the address) ends a byte, and
// the data that follows is byte-aligned.
//
//   reads        one READ for as many words as one message of the adapter
//                keeps; the chip's address counter runs on, sending no
//                further dummy bit
//   writes       word by word: EWEN, WRITE, then READY/BUSY on DO polled
//                (0 busy, 1 ready, shown while the select is high) bounded
//                by time, then EWDS; changed-only and masks as TWriteOptions
//                says; a word only partly in the range or the mask keeps its
//                other byte as the chip holds it
//   erase all    EWEN, ERAL, the same polling, EWDS
//   no chip      every READ checks its dummy bit: DO high there means
//                nothing drives it (an empty socket on a pulled-up line);
//                a write that never shows READY on a chip that never showed
//                a 1 is "no chip" (a DO line held low reads as a chip of
//                zeros until something is written)
//
// The byte order of a x16 chip's image: each word's high byte (bits 15-8)
// first, then its low byte, which is the order the bits leave the chip
// and the order of the files of the programmers 93xx users compare with
// (the EZP2010's, and those IMSProg users hold against its dumps: IMSProg
// issue #24, where a Fairchild 93C56's VIN "1J4F..." reads "J1F4..." in
// IMSProg's low-byte-first dump). LowByteFirst reads and writes the other
// order: the dumps of IMSProg and of the TL866's MiniPro software (whose
// users report its files swapped against its own hex view and the
// EZP2010's).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "eeprom/chip_table.h"
#include "eeprom/driver_24xx.h"
#include "spi/transfer.h"

enum class TWordOrder : uint8_t {
    HighByteFirst,  // bits 15-8 of a word at the even address (the default)
    LowByteFirst,   // bits 7-0 at the even address
};

class TEeprom93 {
public:
    // Row must be a Microwire row of fixed organisation (A or B); throws
    // std::invalid_argument otherwise (a C row: choose its organisation).
    TEeprom93(TSpiMaster &Master, const TChipRow &Row, TWordOrder Order = TWordOrder::HighByteFirst);

    const TChipRow &Row() const { return *ChipRow; }
    uint32_t Size() const { return ChipRow->SizeBytes; }
    // One word: the most one WRITE stores.
    uint32_t PageBytes() const { return WordBytes; }
    TWordOrder Order() const { return ByteOrder; }
    TSpiMaster &Master() { return Bus; }

    // Reads the first word and checks that a chip sends its dummy bit:
    // NoChip otherwise. What Write and EraseAll do first.
    TEepromResult Probe();

    // Count bytes from Addr into Out. Throws std::out_of_range past the end.
    TEepromResult Read(uint32_t Addr, uint8_t *Out, size_t Count, const TEepromProgress &Progress = {});

    // Count bytes from Addr, word by word (Options.Pages changes nothing: a
    // word is the most a WRITE takes); mask and changed-only as
    // TWriteOptions says.
    TEepromResult Write(uint32_t Addr, const uint8_t *Bytes, size_t Count, const TWriteOptions &Options,
                        TWriteStats *Stats = nullptr);

    // ERAL: every word to all ones in one self-timed cycle.
    TEepromResult EraseAll(TWriteStats *Stats = nullptr);

    void StopWhen(const std::atomic<bool> *Flag) { StopFlag = Flag; }

    // One sentence for the user: the chip, the adapter, the address and the reason.
    std::string Describe(const TEepromResult &Result) const;

    // Reads go in messages as long as the adapter keeps; on an adapter
    // without a limit, in messages of this size, so that progress moves.
    static constexpr uint32_t ReadPieceBytes = 8192;

private:
    // Bits (most significant first, N of them) as whole bytes with leading
    // zeros in one message; Rx, when given, gets what DO showed.
    TSpiResult Send(uint64_t Bits, unsigned N, uint8_t *Rx = nullptr);
    TSpiResult Special(uint8_t Sub);
    TEepromResult Begin();
    TEepromResult ReadWords(uint32_t Word, uint32_t Count, uint8_t *Raw, const TEepromProgress &Progress = {},
                            size_t ProgressBase = 0, size_t ProgressTotal = 0);
    TEepromResult PollReady(uint64_t DeadlineUs, uint32_t Addr, unsigned &Polls, uint64_t &FirstOverUs);
    // EWEN, the command, READY/BUSY bounded by TimeoutUs, EWDS.
    TEepromResult Changing(uint64_t Bits, unsigned N, uint32_t Addr, uint64_t TimeoutUs, uint64_t CycleUs);
    TEepromResult FromSpi(const TSpiResult &R, uint32_t Addr) const;
    bool StopAsked() const { return StopFlag && StopFlag->load(); }
    // The image byte at offset K of a word, as a byte of the word's bits on
    // the wire (0: bits 15-8).
    unsigned WireByte(unsigned K) const;

    TSpiMaster &Bus;
    const TChipRow *ChipRow;
    TWordOrder ByteOrder;
    unsigned WordBytes;
    unsigned WordBits;
    // A chip has shown a 1 besides its dummy 0: something drives DO both ways.
    bool Answered = false;
    const std::atomic<bool> *StopFlag = nullptr;
};
