// SPI messages: the one interface between SPI chip drivers and SPI
// adapters, with the meaning Linux gives them (struct spi_message of
// struct spi_transfer, SPI_IOC_MESSAGE): the adapter drives the chip's
// select line low before the first transfer of a message and high after its
// last, and between messages only; every transfer is full duplex, a byte in
// for every byte out, most significant bit first, clock mode 0 (SCK idles
// low, data sampled on its rising edge).
//
// SPI has no acknowledge: a transfer goes out whether or not a chip is
// there, and a socket with no chip reads as whatever the MISO line floats
// to. Only the chip driver can tell a chip from none (eeprom/driver_25xx).
//
// Adapters: Linux spidev (spi/spidev), the CH341A (spi/ch341_spi). Chip
// drivers see only this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "port/clock.h"

struct TSpiTransfer {
    const uint8_t *Tx = nullptr;  // the Len bytes to send; nullptr: zeros
    uint8_t *Rx = nullptr;        // room for the Len bytes received; nullptr: not kept
    size_t Len = 0;
};

struct TSpiResult {
    enum TStatus {
        Done,
        SystemError,  // the adapter or the system failed; Reason names it and why
    };
    TStatus Status = Done;
    std::string Reason;

    bool Ok() const { return Status == Done; }
};

// What an adapter carries in one message. Zero means no limit.
struct TSpiLimits {
    size_t MaxTransfers = 0;  // transfers in one message
    size_t MaxTxBytes = 0;    // bytes of the transfers that send (Tx set) in one message
    size_t MaxRxBytes = 0;    // bytes of the transfers that keep (Rx set) in one message
    uint32_t ClockHz = 0;     // the SPI clock; 0: not known
    uint64_t PollIntervalUs = 0;  // pause between two status polls of a busy chip
    // Messages in one batch (TransferBatch); each message stays within the
    // limits above, and the batch as a whole within MaxTransfers and the
    // byte limits too. 0: no limit.
    size_t MaxBatchMessages = 0;
};

// One message of a batch: Count transfers under one chip select.
struct TSpiMessage {
    TSpiTransfer *Transfers = nullptr;
    size_t Count = 0;
};

class TSpiMaster {
public:
    virtual ~TSpiMaster() = default;

    // One message: the transfers in order under one chip select. A message
    // beyond Limits() is refused whole (SystemError) and nothing is sent.
    virtual TSpiResult Transfer(TSpiTransfer *Transfers, size_t Count) = 0;
    // Several messages in one go, each under a chip select of its own: the
    // select is released after each message and taken again before the
    // next (spi_transfer.cs_change on the last transfer of each message of
    // one SPI_IOC_MESSAGE), so that what a chip does at its select's rise
    // (a WREN latching, a write cycle starting) happens between them. An
    // adapter sends the batch with fewer system calls or USB round trips
    // than one message at a time; the default sends them one by one,
    // stopping at the first that fails. A batch beyond Limits() is refused
    // whole (SystemError) and nothing is sent.
    virtual TSpiResult TransferBatch(TSpiMessage *Messages, size_t Count)
    {
        for (size_t i = 0; i < Count; ++i) {
            TSpiResult R = Transfer(Messages[i].Transfers, Messages[i].Count);
            if (!R.Ok())
                return R;
        }
        return {};
    }
    virtual TSpiLimits Limits() const { return {}; }
    virtual TBusClock &Clock() = 0;
    // Names the adapter for messages ("/dev/spidev0.0", ...).
    virtual std::string Name() const = 0;

    // The chip select's active level for the messages that follow: low for
    // 25xx chips (the default), high for Microwire (93xx) chips. An adapter
    // that cannot drive it high refuses (SystemError) and stays as it was.
    virtual TSpiResult SetChipSelectHigh(bool High)
    {
        if (!High)
            return {};
        return {TSpiResult::SystemError, Name() + " cannot drive a chip select active high"};
    }
};
