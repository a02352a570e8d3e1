// I2C transfers: the one interface between chip drivers and bus adapters.
//
// A transfer is a list of messages with the meaning Linux gives them
// (struct i2c_msg, I2C_RDWR): a start before the first message, a repeated
// start between messages, one stop at the end. Every message begins with
// its 7-bit device address and the R/W bit. The master acknowledges every
// byte of a read message but its last, which it does not acknowledge.
// The transfer ends at the first byte the target does not acknowledge: the
// master sends a stop and nothing more.
//
// Adapters: bit-banging over the parallel-port line driver (i2c/bitbang),
// Linux i2c-dev, the CH341A over USB. Chip drivers (eeprom/) see only this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "port/clock.h"

struct TI2CMsg {
    uint8_t Addr = 0;        // 7-bit device address
    bool Read = false;
    uint8_t *Buf = nullptr;  // the bytes to send, or room for the bytes read
    size_t Len = 0;
};

struct TI2CResult {
    enum TStatus {
        Done,
        AddressNack,  // nobody acknowledged the address of message Msg
        DataNack,     // byte Byte of write message Msg was not acknowledged
        BusError,     // the lines misbehaved (SDA held low, ...); Reason says how
        SystemError,  // the adapter or the system failed; Reason names it and why
    };
    TStatus Status = Done;
    size_t Msg = 0;
    size_t Byte = 0;
    std::string Reason;

    bool Ok() const { return Status == Done; }
};

// What an adapter can carry in one transfer. Zero means no limit.
struct TI2CLimits {
    size_t MaxMsgs = 0;       // messages in one transfer
    size_t MaxMsgBytes = 0;   // bytes in one message
    size_t MaxWriteBytes = 0; // bytes in one write message (0: MaxMsgBytes)
    uint64_t PollIntervalUs = 0;  // pause between two acknowledge polls; an
                                  // adapter whose every attempt is slow needs none
    uint64_t FinePollIntervalUs = 0;  // ... once the write cycle waited for is due
                                      // to be over (0: PollIntervalUs)
    // QueueWrites() sends many write transactions, with the pauses after
    // them, in far less time than one transfer each (a USB adapter that
    // pauses on its side of the cable).
    bool QueuesWrites = false;
    // A write message followed by a read goes out with a stop between them,
    // not a repeated start (SMBus-only adapters): a chip that takes fewer
    // word-address bytes than were sent stores the last ones as data.
    bool StopBeforeRead = false;
};

// One write transaction in a queue (TI2CMaster::QueueWrites): a single write
// message and its stop, then, with CheckReady, an address-only write at
// once (a chip that acknowledges it stored nothing: its WP pin is high),
// then the bus idle for PauseUs, the chip's write cycle.
struct TI2CQueuedWrite {
    TI2CMsg Msg;
    uint64_t PauseUs = 0;
    bool CheckReady = false;
    // The first bytes of Msg whose acknowledge says the write was taken (a
    // word address); an adapter that queues writes may send the rest with
    // no acknowledge reported, leaving a refused data byte to the verify
    // that follows. 0: every byte's.
    size_t CheckedBytes = 0;
    TI2CResult Result;       // filled in: every acknowledge of the transaction
    bool ReadyAtOnce = false;  // filled in with CheckReady
};

class TI2CMaster {
public:
    virtual ~TI2CMaster() = default;

    virtual TI2CResult Transfer(TI2CMsg *Msgs, size_t Count) = 0;
    virtual TI2CLimits Limits() const { return {}; }
    virtual TBusClock &Clock() = 0;
    // Names the adapter for messages ("/dev/i2c-1", "simulated 24xx65", ...).
    virtual std::string Name() const = 0;

    // Every write of Writes in order, each whatever became of the one before
    // (a write not acknowledged is followed by the next one all the same).
    // Returns how many went out: fewer than Count only after a write whose
    // Result is a SystemError or BusError, which ends the queue. This one
    // makes each a transfer, then waits; Limits().QueuesWrites says when an
    // adapter has a faster way.
    virtual size_t QueueWrites(TI2CQueuedWrite *Writes, size_t Count)
    {
        for (size_t i = 0; i < Count; ++i) {
            TI2CQueuedWrite &W = Writes[i];
            W.Result = Transfer(&W.Msg, 1);
            if (W.Result.Status == TI2CResult::SystemError || W.Result.Status == TI2CResult::BusError)
                return i + 1;
            if (W.CheckReady) {
                TI2CMsg Probe{W.Msg.Addr, false, nullptr, 0};
                const TI2CResult P = Transfer(&Probe, 1);
                if (P.Status == TI2CResult::SystemError || P.Status == TI2CResult::BusError) {
                    W.Result = P;
                    return i + 1;
                }
                W.ReadyAtOnce = P.Ok();
            }
            Clock().WaitUs(W.PauseUs);
        }
        return Count;
    }
};
