// The 24xx EEPROM driver: a chip-table row at a chip-select address, on any
// I2C master (the counterpart of Linux's at24 driver). Everything a program
// does with a chip goes through here; the bus is only seen as transfers.
//
//   driver_24xx.cpp      construction, results and their messages
//   ack_polling.cpp      waiting for the chip: before a command, inside a busy transfer
//   sequential_read.cpp  reads, split where the chip rolls over or the adapter limits a message
//   page_write.cpp       byte writes, page writes, whole-image writes (mask, changed-only),
//                        handed to the adapter as page writes (TI2CMaster::WritePages)
//   compare.cpp          comparison with an image, verify
//   detect.h/.cpp        which chips answer, and which rows fit them
//
// The device-address layout (block bits, the 24xx1025's bank bit, chip-select
// pins) comes from the chip table: DeviceAddress() in chip_table.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "eeprom/chip_table.h"
#include "i2c/ack_poll.h"
#include "i2c/transfer.h"

struct TEepromResult {
    enum TStatus {
        Done,
        NoChip,            // nothing answers at Device
        StoppedAnswering,  // the chip answered before, then not at Address (or its write cycle never ended)
        DataRefused,       // the chip did not acknowledge a data byte for Address: some makers' write protect
        BusError,          // the lines misbehaved; Reason says how
        SystemError,       // the adapter or the system failed; Reason says why
        Stopped,           // stopped as asked, between transactions; Address is the first not done
        Protected,         // refused before anything was sent: the write reaches write-protected bytes (the
                           // row's protected range, or a 25xx's BP bits); Address is the first of them,
                           // Reason names the protection
        StatusLocked,      // 25xx: the chip did not take a status write (WPEN with /WP low); Reason says why
    };
    TStatus Status = Done;
    uint8_t Device = 0;    // the device address concerned
    uint32_t Address = 0;  // the chip address concerned
    std::string Reason;

    bool Ok() const { return Status == Done; }
};

// How Result reads for Row on the adapter BusName names, for a chip that its
// chip-select line picks (a 25xx or 93xx: no device address to name).
std::string DescribeSelectedChip(const TChipRow &Row, const std::string &BusName, const TEepromResult &Result);

// The result of work that failed with Status at chip address Addr, for Reason.
TEepromResult EepromFailure(TEepromResult::TStatus Status, uint32_t Addr, std::string Reason);

// Throws std::out_of_range naming the chip when bytes Addr to Addr + Count - 1
// are not all in Row's array: a caller's mistake, not the chip's.
void CheckChipRange(const TChipRow &Row, uint32_t Addr, size_t Count);

// Called with the bytes done so far and the total, after every piece of work.
using TEepromProgress = std::function<void(size_t Done, size_t Total)>;

struct TWriteOptions {
    bool Pages = true;  // page writes; false: one byte-write transaction per byte
    // Which bytes to write (Mask[i] for byte i of the data); nullptr: all.
    // The gaps of an Intel HEX image are never written.
    const std::vector<bool> *Mask = nullptr;
    // The chip's present contents of the same range; bytes equal to the data
    // are not written (changed-only), nullptr: write everything.
    const uint8_t *Baseline = nullptr;
    TEepromProgress Progress;
};

struct TWriteStats {
    uint64_t WriteTransactions = 0;
    uint64_t BytesWritten = 0;
    // Every write found the chip ready at the first poll after its stop, and
    // that poll was over before the row's write cycle could have ended. A
    // real write takes a write cycle, so this is how a chip looks that
    // acknowledges and stores nothing: one whose WP pin is held high. (On
    // an adapter so slow that its first poll comes after the write cycle,
    // readiness proves nothing, and this is false.)
    bool AllReadyAtOnce = true;
};

struct TByteMismatch {
    uint32_t Address;
    uint8_t Expected;
    uint8_t Chip;
};

// Every address in [Addr, Addr + Count) where Expected and Chip differ,
// among the bytes Mask selects (nullptr: all).
std::vector<TByteMismatch> Compare(uint32_t Addr, const uint8_t *Expected, const uint8_t *Chip, size_t Count,
                                   const std::vector<bool> *Mask = nullptr);

class TEeprom {
public:
    // Select is the chip-select address (0x50-0x57, SelectAddressProblem()
    // must have nothing to say); PageBytes overrides the row's page (0: the
    // row's). Throws std::invalid_argument for either being unusable.
    TEeprom(TI2CMaster &Master, const TChipRow &Row, uint8_t Select = EepromDeviceCode, uint32_t PageBytes = 0);

    // Why a page size cannot be used with Row ("" when it can): a power of
    // two from 1 up to the chip's size.
    static std::string PageSizeProblem(const TChipRow &Row, uint32_t PageBytes);

    const TChipRow &Row() const { return *ChipRow; }
    uint32_t Size() const { return ChipRow->SizeBytes; }
    uint8_t Select() const { return SelectAddress; }
    uint32_t PageBytes() const { return Page; }
    // Most bytes one write takes from a page boundary (the 24xx65's cache).
    uint32_t WriteBytes() const { return CacheBytes; }
    TI2CMaster &Master() { return Bus; }

    // Waits until the chip acknowledges its first device address, bounded
    // by the longest write cycle a previous command may have left running:
    // NoChip when it never does. Every command below starts with it.
    TEepromResult WaitReady();

    // Count bytes from Addr into Out. Throws std::out_of_range past the chip's end.
    TEepromResult Read(uint32_t Addr, uint8_t *Out, size_t Count, const TEepromProgress &Progress = {});

    // One write transaction each, then acknowledge polling until the write
    // cycle is over. A page write must stay inside one page (or, from a page
    // boundary, inside WriteBytes()); std::invalid_argument otherwise.
    TEepromResult WriteByte(uint32_t Addr, uint8_t Value, TWriteStats *Stats = nullptr);
    TEepromResult WritePage(uint32_t Addr, const uint8_t *Bytes, size_t Count, TWriteStats *Stats = nullptr);

    // Count bytes from Addr, in byte or page mode, never a write that wraps
    // inside a page; see TWriteOptions for the mask and changed-only.
    TEepromResult Write(uint32_t Addr, const uint8_t *Bytes, size_t Count, const TWriteOptions &Options,
                        TWriteStats *Stats = nullptr);

    // Reads the range and compares it with Expected (among the bytes Mask selects).
    TEepromResult Verify(uint32_t Addr, const uint8_t *Expected, size_t Count, const std::vector<bool> *Mask,
                         std::vector<TByteMismatch> &Mismatches, const TEepromProgress &Progress = {});

    // Read, Write and Verify stop between two transactions, never inside
    // one, once *Flag is set (by a signal handler, or by the window's Stop
    // button on another thread: a lock-free atomic serves both), and return
    // Stopped with the first address not done. nullptr: they run to the end.
    void StopWhen(const std::atomic<bool> *Flag) { StopFlag = Flag; }

    // One sentence for the user: the chip, the device or chip address, the
    // adapter and the reason.
    std::string Describe(const TEepromResult &Result) const;

    // Reads are split at least this often, so that progress moves and a
    // read that fails has not lost much: the longest message Linux's
    // i2c-dev takes.
    static constexpr uint32_t ReadPieceBytes = 8192;

private:
    // Acknowledge polling (i2c/ack_poll.h) that counts the chip's answers.
    bool Poll(uint8_t Device, uint64_t DeadlineUs, TI2CPoll &P, uint64_t FineFromUs = UINT64_MAX);
    // A transfer whose first message addresses the chip for chip address
    // Addr; a chip that does not answer is polled (it may be in a write
    // cycle) and the transfer tried again, until a try begun after the
    // longest write cycle has failed too.
    TEepromResult TransferAnswered(TI2CMsg *Msgs, size_t Count, uint32_t Addr);
    // One write transaction: Count bytes from At.
    struct TWriteUnit {
        uint32_t At;
        const uint8_t *Bytes;
        size_t Count;
    };
    // A single write, on its own (WriteByte, WritePage).
    TEepromResult WriteUnit(uint32_t Addr, const uint8_t *Bytes, size_t Count, TWriteStats *Stats);
    // The steps of Write(): which transactions it takes (PlanWrites, each
    // as long as WriteRoom allows), how many go to the adapter at once
    // (RunEnd), each run written by the adapter and its pages counted
    // (WriteRun, CountPage), and the last write cycle waited for when the
    // adapter only paused for it (WaitWriteCycle).
    size_t WriteRoom(uint32_t At, bool Pages) const;
    std::vector<TWriteUnit> PlanWrites(uint32_t Addr, const uint8_t *Bytes, size_t Count,
                                       const TWriteOptions &Options) const;
    size_t RunEnd(const std::vector<TWriteUnit> &Units, size_t From) const;
    // CycleOwed: the last page's write cycle was paused for, not seen over.
    TEepromResult WriteRun(const TWriteUnit *Units, size_t Count, TWriteStats &Stats, bool &CycleOwed);
    // The page write for U, its message appended to Storage (which has room for it).
    TI2CPageWrite PageWrite(const TWriteUnit &U, std::vector<uint8_t> &Storage) const;
    // U's result for the user, and counted in Stats.
    TEepromResult CountPage(const TWriteUnit &U, const TI2CPageWrite &W, TWriteStats *Stats);
    TEepromResult WaitWriteCycle(const TWriteUnit &U);
    uint32_t PagesOf(const TWriteUnit &U) const;  // the pages a write fills
    TEepromResult NotAnswering(uint8_t Device, uint32_t Addr) const;
    // A transfer's result for the chip: a refused byte of a write message
    // is placed after the word address bytes that begin it.
    TEepromResult FromTransfer(const TI2CResult &R, uint8_t Device, uint32_t Addr) const;
    // The same for a transfer to a chip that may have been busy: its first
    // address never answered is no chip, or one that stopped answering.
    TEepromResult FromBusyTransfer(const TI2CResult &R, uint8_t Device, uint32_t Addr) const;
    uint64_t LongestWriteUs() const;
    void CheckRange(uint32_t Addr, size_t Count) const;
    bool StopAsked() const { return StopFlag && StopFlag->load(); }
    TEepromResult StoppedAt(uint32_t Addr) const;

    TI2CMaster &Bus;
    const TChipRow *ChipRow;
    uint8_t SelectAddress;
    uint32_t Page;
    uint32_t CacheBytes;
    bool Answered = false;  // the chip has acknowledged since this driver began
    const std::atomic<bool> *StopFlag = nullptr;
    static_assert(std::atomic<bool>::is_always_lock_free, "a stop flag is set from signal handlers");
    std::vector<uint8_t> Buffer;
};
