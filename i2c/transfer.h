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
    // WritePages() carries a run of page writes in far less time than one
    // transfer each (a USB adapter that pauses for the write cycles on its
    // side of the cable): a chip driver hands it long runs.
    bool QueuesWrites = false;
    // A write message followed by a read goes out with a stop between them,
    // not a repeated start (SMBus-only adapters): a chip that takes fewer
    // word-address bytes than were sent stores the last ones as data.
    bool StopBeforeRead = false;
};

// One write transaction of a run (TI2CMaster::WritePages): a single write
// message and its stop, after which the chip is busy with its write cycle
// and acknowledges nothing (a 24xx EEPROM's page write).
struct TI2CPageWrite {
    TI2CMsg Msg;              // a write message: the word address, then the data
    size_t AddressBytes = 0;  // the word address at the start of Msg
    uint64_t BusyUs = 0;      // how long the chip may still be busy with an earlier write
    uint64_t CycleUs = 0;     // the write cycle the chip is due to take after the stop
    uint64_t TimeoutUs = 0;   // the longest it may take

    // Filled in. Result is Done when the chip took the write and its write
    // cycle has been waited for; AddressNack when the chip did not answer
    // within BusyUs before the write, or within TimeoutUs after it;
    // DataNack when it refused byte Byte of Msg (and has written what it
    // took before it); BusError or SystemError as for a transfer.
    TI2CResult Result;
    bool Answered = false;  // the chip acknowledged its address at some point of this write
    // The first look at the chip after the stop: ready at once, and over
    // before the write cycle could have ended, is how a chip looks that
    // acknowledges and stores nothing (its WP pin held high). An adapter
    // looks after at least the first page of a run.
    enum TLook { NotLooked, ReadyAtOnce, NotAtOnce } Look = NotLooked;
    // The chip was seen to answer after the write cycle; false: the adapter
    // paused for CycleUs and did not ask, and the next command must find
    // the chip ready before it counts on it.
    bool CycleSeenOver = false;
};

class TI2CMaster {
public:
    virtual ~TI2CMaster() = default;

    virtual TI2CResult Transfer(TI2CMsg *Msgs, size_t Count) = 0;
    virtual TI2CLimits Limits() const { return {}; }
    virtual TBusClock &Clock() = 0;
    // Names the adapter for messages ("/dev/i2c-1", "simulated 24xx65", ...).
    virtual std::string Name() const = 0;

    // Writes the pages of Writes in order and fills in each one's result;
    // returns how many have results: all of them, or fewer after one that
    // is not Done (the pages after it are not reported; an adapter that
    // queues may have sent them). This one makes each page a transfer,
    // then polls for the write cycle's end (i2c/ack_poll.h); an adapter
    // with Limits().QueuesWrites has a faster way, with results that mean
    // the same.
    virtual size_t WritePages(TI2CPageWrite *Writes, size_t Count);
};
