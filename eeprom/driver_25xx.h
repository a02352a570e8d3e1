// The 25xx SPI EEPROM driver: a chip-table row of the SPI family on any SPI
// master (the counterpart of Linux's at25 driver). The bus is only seen as
// messages (spi/transfer.h); results are the 24xx driver's TEepromResult.
//
//   reads        READ and the address, then as many bytes as one message
//                of the adapter keeps; the chip's counter runs on
//   page writes  WREN, then WRITE inside one page, then the status polled
//                until WIP clears, bounded by time
//   protection   the status register's BP1 BP0: a write into a protected
//                block is refused before anything is written; unprotect
//                writes the status register (WRSR)
//   no chip      SPI has no acknowledge, so every command starts by setting
//                the write-enable latch and reading it back (WREN, RDSR,
//                WRDI in one batch of messages, a read's first READ behind
//                them): a socket whose MISO is stuck at FF or 00 shows no
//                latch, and is "no chip", never a page of FF read as data
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "eeprom/chip_table.h"
#include "eeprom/driver_24xx.h"
#include "spi/transfer.h"

// A 25xx status register as read.
struct TSpiStatus {
    uint8_t Raw = 0;
    bool Busy() const { return Raw & Spi25::Wip; }
    bool WriteEnabled() const { return Raw & Spi25::Wel; }
    unsigned Bp() const { return (Raw >> 2) & 3; }
    bool Wpen() const { return Raw & Spi25::Wpen; }
};

// "BP1 BP0 = 01: the upper quarter (0x1800-0x1FFF) is write-protected";
// "BP1 BP0 = 00: nothing is write-protected".
std::string DescribeProtection(const TChipRow &Row, unsigned Bp);

class TEeprom25 {
public:
    // Row must be an SPI row; PageBytes overrides its page (0: the row's).
    // Throws std::invalid_argument otherwise.
    TEeprom25(TSpiMaster &Master, const TChipRow &Row, uint32_t PageBytes = 0);

    const TChipRow &Row() const { return *ChipRow; }
    uint32_t Size() const { return ChipRow->SizeBytes; }
    uint32_t PageBytes() const { return Page; }
    TSpiMaster &Master() { return Bus; }

    // Makes sure a chip answers (sets the write-enable latch, reads it back,
    // clears it) and that no write cycle is running, bounded by the longest
    // write cycle: NoChip when the status never shows a chip. Every command
    // below starts with it; Status holds what it read.
    TEepromResult WaitReady();
    // The status register, after WaitReady.
    TEepromResult ReadStatus(TSpiStatus &Out);

    // Count bytes from Addr into Out. Throws std::out_of_range past the end.
    TEepromResult Read(uint32_t Addr, uint8_t *Out, size_t Count, const TEepromProgress &Progress = {});

    // One WRITE inside one page (std::invalid_argument otherwise), then the
    // status polled until its write cycle is over.
    TEepromResult WritePage(uint32_t Addr, const uint8_t *Bytes, size_t Count, TWriteStats *Stats = nullptr);

    // Count bytes from Addr, in page or byte writes, never one that wraps
    // inside a page; mask and changed-only as TWriteOptions says. Refused
    // with Protected, before anything is written, when a byte to write lies
    // in a block the BP bits protect.
    TEepromResult Write(uint32_t Addr, const uint8_t *Bytes, size_t Count, const TWriteOptions &Options,
                        TWriteStats *Stats = nullptr);

    // The electronic signature (RDID) of a row that has one: Present is
    // false, and nothing is sent, for the others (a 25xx has no ID
    // otherwise). Read whatever the chip answers; Row().Signature says
    // what a chip of the row answers.
    TEepromResult ReadSignature(uint8_t &Out, bool &Present);

    // Clears BP1 BP0 and WPEN with WRSR and reads the status back;
    // StatusLocked, saying why (WPEN and /WP), when the chip did not take it.
    TEepromResult Unprotect();

    void StopWhen(const std::atomic<bool> *Flag) { StopFlag = Flag; }

    // One sentence for the user: the chip, the adapter, the address and the reason.
    std::string Describe(const TEepromResult &Result) const;

    // The last status read (by WaitReady, a poll or ReadStatus).
    TSpiStatus Status() const { return Last; }

    // Reads go in messages as long as the adapter keeps; on an adapter
    // without a limit, in messages of this size, so that progress moves.
    static constexpr uint32_t ReadPieceBytes = 8192;

private:
    // WaitReady's check, with Then (nullptr: none) sent in the same batch
    // behind it; Then's answer is the ready chip's only when this succeeds.
    TEepromResult Check(TSpiMessage *Then);
    TSpiResult Instruction(uint8_t Op);
    TSpiResult Rdsr(TSpiStatus &Out);
    // Polls the status until WIP clears, or until a poll that began at or
    // after DeadlineUs still shows it. Polls counts the polls made.
    TEepromResult PollReady(uint64_t DeadlineUs, uint32_t Addr, unsigned &Polls, uint64_t &FirstOverUs);
    TEepromResult WriteUnit(uint32_t Addr, const uint8_t *Bytes, size_t Count, TWriteStats *Stats);
    // READs of Count bytes at Addr into Out, with no readiness check first.
    TEepromResult ReadRaw(uint32_t Addr, uint8_t *Out, size_t Count, const TEepromProgress &Progress = {});
    TEepromResult FromSpi(const TSpiResult &R, uint32_t Addr) const;
    bool StopAsked() const { return StopFlag && StopFlag->load(); }

    TSpiMaster &Bus;
    const TChipRow *ChipRow;
    uint32_t Page;
    TSpiStatus Last;
    bool Answered = false;
    const std::atomic<bool> *StopFlag = nullptr;
    std::vector<uint8_t> Buffer;
};
