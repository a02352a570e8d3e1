// Acknowledge polling: a chip in its internal write cycle acknowledges
// nothing, so a master knows the cycle is over when the chip acknowledges
// its address again. A poll is an address-only write (start, address, stop):
// it sends no word address, so it cannot move the address counter or start
// a write on any chip, whatever its address width. It is bounded by time on
// the master's clock, not by a count, since an attempt takes 0.1 ms on a
// parallel port and a few milliseconds over USB; and it ends only with an
// attempt that failed although it began after the deadline, since the
// program may have been kept waiting for the processor, or for USB, well
// past the deadline after an attempt that began before it.
//
// Page writes the plain way (TI2CMaster::WritePages, and any adapter's
// write of a page on its own) are built on it: the write's transfer, tried
// again while a chip busy with an earlier write does not answer, then polls
// until its write cycle is over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "i2c/transfer.h"

struct TI2CPoll {
    unsigned Attempts = 0;     // polls made; 0 when a transfer itself failed
    uint64_t FirstOverUs = 0;  // when the first poll had been answered (or not)
    TI2CResult Error;          // why, when Attempts is 0
};

// Polls Device with address-only writes until it acknowledges (true), or
// until a poll that began at or after DeadlineUs (on the master's clock) was
// not acknowledged; from FineFromUs (when the write cycle waited for is due
// to end) the adapter's fine interval apart.
bool PollAcknowledge(TI2CMaster &Bus, uint8_t Device, uint64_t DeadlineUs, TI2CPoll &P,
                     uint64_t FineFromUs = UINT64_MAX);

// A transfer whose first message addresses a chip that may be in a write
// cycle: while its address goes unanswered, the chip is polled and the
// transfer tried again, until a try begun after DeadlineUs has failed too.
// AddressNack of message 0 when the chip never answered; the failed poll's
// error when a poll failed in the adapter or on the bus. Answered is set
// when the chip acknowledged a poll or the whole transfer.
TI2CResult TransferWhenAnswered(TI2CMaster &Bus, TI2CMsg *Msgs, size_t Count, uint64_t DeadlineUs,
                                bool &Answered);

// One page write as a transfer, then polls until its write cycle is over
// (every field of W's result filled in).
void WritePagePolled(TI2CMaster &Bus, TI2CPageWrite &W);
