// The CH341A USB programmer (USB id 1a86:5512, I2C/SPI mode) as an I2C
// master, over libusb-1.0 behind the USB interface in usb/usb.h. The
// stream protocol is in i2c/ch341_protocol.h.
//
// The chip does not stop when a byte is not acknowledged: whatever follows
// in its packets still goes out on the bus. So the acknowledge of every
// device address comes back as a status byte, and the data of a write
// message goes out only once its address is known to be acknowledged:
//
//  - a transfer opens with the address phase (start, device address) in a
//    round trip of its own, left open when acknowledged; the data and the
//    stop follow in the next round trip. An address nobody acknowledged is
//    closed by a stop that opens the next round trip instead of costing one.
//  - an address-only write (an acknowledge poll) that is acknowledged is
//    likewise left open; when the next transfer writes to the same device
//    address (the page write or random read that the poll was waiting
//    for), it goes on from there, so a page write costs one round trip;
//    otherwise the next transfer begins with the stop.
//  - the data bytes of a write go out one by one with their acknowledge
//    reported (0x80 b), in the same round trip, so that a chip that refuses
//    data (write protect) or vanishes in the middle is reported at the byte.
//  - a read message's address and its bytes go in one round trip: after an
//    address nobody acknowledged the adapter only clocks in 0xFF, which is
//    thrown away, never returned as data. So does the write message of a
//    random read (its word address) before it: nobody stores a word
//    address, and the repeated start drops it.
//  - a run of page writes (WritePages) is the exception: each one's data
//    follows its address without waiting for its answer, and the chip's
//    write cycle is a pause the CH341A makes itself, so that many page
//    writes cost one bulk OUT. The device address and the word address of
//    each are sent with their acknowledges reported, the data in 0x80|n
//    commands that report none: a status byte in every packet would cost
//    a bulk IN each (the answer of a packet is a USB packet of its own,
//    and a short one ends the bulk IN). A write whose address was not
//    acknowledged (the chip still busy) put its data on a bus where nobody
//    listened, and is written again on its own, the plain way, as is the
//    first write of a run when the chip was ready at once after it (a data
//    byte the chip refuses is reported then; otherwise by the verify that
//    follows a write). The last write's cycle is paused for, not polled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "i2c/ack_poll.h"
#include "i2c/ch341_protocol.h"
#include "i2c/transfer.h"
#include "usb/usb.h"

// Whether the user's --port text names a CH341A: "ch341" or "ch341:...".
bool IsCh341Port(const std::string &Port);
// Why such a text cannot name one ("" when it can).
std::string Ch341PortProblem(const std::string &Port);

class TCh341Master final : public TI2CMaster {
public:
    // Opens the CH341A that Port names ("ch341": the first one found,
    // "ch341:BUS:DEV": the one lsusb shows at that bus and device number),
    // claims its interface (detaching a kernel driver that holds it) and sets
    // the bus speed. Throws TPortError with one sentence naming the device
    // and the reason, std::invalid_argument for a Port of another form.
    TCh341Master(TUsbSystem &Usb, const std::string &Port = "ch341", TCh341Speed Speed = DefaultCh341Speed);
    // The same, owning Usb.
    TCh341Master(std::unique_ptr<TUsbSystem> Usb, const std::string &Port, TCh341Speed Speed);
    ~TCh341Master() override;
    TCh341Master(const TCh341Master &) = delete;
    TCh341Master &operator=(const TCh341Master &) = delete;

    TI2CResult Transfer(TI2CMsg *Msgs, size_t Count) override;
    // The page writes back to back in bulk OUT transfers of up to 128
    // packets, the write cycles made pauses by the chip (its delay
    // sub-commands), the acknowledges of each write's device and word
    // address reported, and a look after the run's first write at whether
    // the chip went busy: one bulk OUT for many writes, and a bulk IN for
    // each packet that answers, taken while the programmer pauses. Then
    // each write not taken is written again the plain way.
    size_t WritePages(TI2CPageWrite *Writes, size_t Count) override;
    TI2CLimits Limits() const override;
    TBusClock &Clock() override { return UsbClock; }
    std::string Name() const override { return AdapterName; }
    void SetName(std::string Name) { AdapterName = std::move(Name); }

    uint8_t Bus() const { return BusNumber; }
    uint8_t Address() const { return DeviceAddress; }
    TCh341Speed Speed() const { return BusSpeed; }

    // The longest message. A 4 KiB read is 130 packets out and 4 KiB back in
    // one round trip (three bulk INs: the status bytes, the 32-byte packets
    // the odd one leads, the last byte), 0.37 s of bus time at 100 kHz and
    // 1.8 s at 20 kHz: a whole 24xx65 reads in two of them, and progress
    // still moves.
    static constexpr size_t MaxMsgBytes = 4096;

private:
    class TUsbClock final : public TBusClock {
    public:
        explicit TUsbClock(TUsbSystem &Usb) : Usb(Usb) {}
        uint64_t NowUs() override { return Usb.NowUs(); }
        void WaitUs(uint64_t Us) override { Usb.WaitUs(Us); }

    private:
        TUsbSystem &Usb;
    };

    // What a byte of the answer of a round trip is.
    struct TExpect {
        enum TKind { AddressStatus, ByteStatus, ReadBytes } Kind;
        size_t Msg;
        size_t Byte;  // the byte of a write message; the count of a read
        size_t At;    // where in the answer
    };

    void Open(const std::string &Port, TCh341Speed Speed);
    void Close();
    // Sends Stream and checks its answer: false with Result filled at the
    // first byte not acknowledged or at a USB failure; the bytes read are
    // stored only when everything before them was acknowledged.
    bool RoundTrip(const TCh341Stream &Stream, const std::vector<TExpect> &Expect, TI2CMsg *Msgs,
                   TI2CResult &Result);
    std::string UsbFailure(int Error, unsigned TimeoutMs) const;
    // Where a queued write's acknowledges are in the answer of its bulk OUT.
    struct TQueuedPlace {
        size_t Address;  // its device address's
        size_t Data;     // its word address's
        size_t Ready;    // the look after it, when it has one
    };
    // The steps of WritePages: the bulk OUTs (QueuePages: each one's stream
    // from QueueStream, its answer read by ReadQueueAnswer), which fill in
    // what each write's acknowledges say and return how many writes have a
    // result; then each write not taken written again (ConfirmQueued).
    size_t QueuePages(TI2CPageWrite *Writes, size_t Count);
    size_t QueueStream(const TI2CPageWrite *Writes, size_t From, size_t Count, TCh341Stream &S,
                       std::vector<TQueuedPlace> &Places);
    void ReadQueueAnswer(TI2CPageWrite *Writes, const std::vector<TQueuedPlace> &Places,
                         const std::vector<uint8_t> &In, bool Looked);
    size_t ConfirmQueued(TI2CPageWrite *Writes, size_t Sent);
    // The bulk transfers for Stream, and its whole answer; false with
    // Result filled when they fail.
    bool Exchange(const TCh341Stream &Stream, std::vector<uint8_t> &In, TI2CResult &Result);

    std::unique_ptr<TUsbSystem> OwnedUsb;
    TUsbSystem &Usb;
    TUsbClock UsbClock;
    std::unique_ptr<TUsbDevice> Device;
    std::string AdapterName;
    uint8_t BusNumber = 0;
    uint8_t DeviceAddress = 0;
    TCh341Speed BusSpeed = DefaultCh341Speed;
    bool Claimed = false;
    bool DriverDetached = false;
    // The bus between transfers: after an address nobody acknowledged, whose
    // stop is still to be sent; or after an acknowledged address-only write
    // to OpenAddress, which the next transfer may go on from.
    bool StopOwed = false;
    int OpenAddress = -1;
};

// Opens the CH341A that the user's --port text names, on libusb.
std::unique_ptr<TCh341Master> OpenCh341Port(const std::string &Port, TCh341Speed Speed = DefaultCh341Speed);

// A CH341 found on the USB bus, for the port listing.
struct TCh341PortInfo {
    std::string Port;  // what --port takes: "ch341:1:5"
    uint8_t Bus = 0;
    uint8_t Address = 0;
    bool CanOpen = false;
    std::string Note;  // why it cannot be used, or what using it will do; "" when nothing needs saying
};

// Every CH341 on the bus, those in I2C mode first; each is opened (not
// claimed from anyone) to see whether this user may use it. Throws
// TPortError when the USB devices cannot be listed.
std::vector<TCh341PortInfo> ListCh341Ports(TUsbSystem &Usb);
std::vector<TCh341PortInfo> ListCh341Ports();
