// A simulated CH341A programmer: the other side of the USB interface
// (usb/usb.h), so that the real CH341A adapter (i2c/ch341) runs unchanged
// against simulated chips.
//
// It decodes the bulk transfers as the chip does (i2c/ch341_protocol.h):
// 32-byte packets, each 0xAA, sub-commands, 0x00, and turns them into bus
// events for the simulated EEPROMs in its socket (TSimEeprom). Like the real
// chip it goes on clocking after a byte nobody acknowledged, so a driver
// that sends data after an unanswered address does reach the bus here; the
// simulation counts it (DataAfterNack) for the tests to forbid. Whatever breaks
// the packet rules is noted in ProtocolErrors.
//
// Time is simulated and deterministic: every bulk transfer, OUT or IN, costs
// LatencyUs (a full-speed USB frame), every byte nine bit times at the speed
// set, every start and stop one, a delay sub-command (0x50|t, 0x40|t) its
// time; the chips' write cycles run on that clock, and a chip in its write
// cycle acknowledges nothing.
//
// The answers come back as USB carries them, the strict way: the answer of
// each 32-byte command packet is a USB packet of its own (up to 32 bytes),
// ready once the whole command packet has run, and a bulk IN transfer ends
// at the first short packet, so a stream of
// packets that each answer a status byte or two costs a bulk IN each. The
// host's IN transfer is in flight while the programmer works (usb/usb.h
// submits it first); the programmer holds one answer packet, and waits
// with the next until the host has taken it, and the host takes the next
// packet a frame after a transfer ended. Whether the real chip buffers more
// than one answer, or ends a transfer at a packet of exactly 32 bytes, is
// not known; this is the stricter case. A bulk OUT the host sends behind
// another (TUsbDevice::BulkExchangeThen) leaves when the first has gone, a
// frame after it, and arrives a frame later: its packets run after the
// first's, while the host still takes their answers; a chain of them
// (TUsbDevice::BulkExchangeChain) goes the same way, one a frame after
// another, their answers taken as they come. SerialUs() adds up
// what the same work would take if no transfer overlapped the programmer's
// work.
//
// Its SPI socket (the 25xx socket) takes the pin stream (0xAB) and the SPI
// stream (0xA8) of spi/ch341_spi.h and usb/ch341_usb.h, played to a
// simulated 25xx chip (TSimSpiEeprom) on the pins D0 (its /CS), D3 (SCK),
// D5 (SI) and D7 (SO), as strictly as the hardware is known to be, and
// stricter where it is not:
//  - a bulk OUT is cut into 32-byte packets, each one command; an SPI
//    packet shifts the bytes after its 0xA8, whatever they are (padding
//    too), each reversed as the chip shifts it least significant bit first,
//    at Ch341SpiClockHz;
//  - each SPI packet's answer (a byte per byte) is a USB packet of its own,
//    always short, so each ends a bulk IN;
//  - SCK and SI reach the chip only while D3 and D5 are outputs (0x40|bits),
//    and /CS is low only while D0 is an output driven low; an undriven /CS
//    is taken as high (a pull-up; whether the boards have one is not known);
//  - a pin-stream packet ends at its 0x20; bytes after it other than 0x20
//    are noted as protocol errors (the chip may well ignore them);
//  - an empty socket, or a chip not selected, leaves SO floating: it reads
//    as SpiMisoIdle.
// The socket takes a 93xx Microwire chip instead (TSimMicrowireEeprom, on
// an adapter board that routes the same pins to its CS, SK, DI and DO):
// its select is active high, so it is selected while D0 is high, driven or
// undriven (the pull-up taken above), and a message under a low D0 reaches
// nothing; each SPI-stream byte is clocked into it bit by bit, most
// significant bit first on the wire, DO sampled at each rising edge of SK
// and floating (SpiMisoIdle) where the chip does not drive it.
// A pin-stream sub-command takes PinStepUs (a measured ~2.25 us per step
// in flashrom's notes; an estimate).
//
// Faults: no programmer connected, permission denied on open (no udev
// rule), a kernel driver holding the interface (detaching frees it),
// another program holding it, the programmer unplugged after a number of
// bulk transfers, the chip taken out of the socket, an answer packet that
// comes a byte short.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "eeprom/chip_table.h"
#include "i2c/ch341.h"
#include "i2c/ch341_protocol.h"
#include "usb/usb.h"
#include "sim/eeprom_model.h"
#include "sim/microwire_eeprom_model.h"
#include "sim/sim_socket.h"
#include "sim/spi_eeprom_model.h"
#include "spi/ch341_spi.h"
#include "usb/ch341_usb.h"

class TSimCh341Usb final : public TUsbSystem, public TSimSocket {
public:
    // Where the programmer sits on the USB bus ("Bus 001 Device 004").
    explicit TSimCh341Usb(uint8_t Bus = 1, uint8_t Address = 4);
    ~TSimCh341Usb() override;

    // The socket and the bus behind it (TSimSocket): InsertChip, AddChip,
    // EmptySocket, Chip.

    // The USB side.
    std::vector<TUsbDeviceId> OtherDevices;  // what else lsusb would list
    bool Connected = true;                   // false: no CH341A on the bus at all
    bool AccessDenied = false;               // opening it is not permitted (no udev rule)
    bool KernelDriverAttached = false;       // a kernel driver holds interface 0
    bool HeldElsewhere = false;              // another program has claimed interface 0
    int Configuration = Ch341::Configuration;
    // After Transfers more bulk transfers the programmer is gone: every call
    // then fails with "no device", as libusb reports an unplugged device.
    void UnplugAfter(uint64_t Transfers) { TransfersToUnplug = Transfers; }
    // After Transfers more bulk transfers the chips leave the socket.
    void RemoveChipAfter(uint64_t Transfers) { TransfersToRemoval = Transfers; }
    // The time one bulk transfer (OUT or IN) takes on USB, bus time aside.
    uint64_t LatencyUs = 1000;

    // The SPI socket: a new (erased) 25xx chip of Row in it, or none.
    TSimSpiEeprom &InsertSpiChip(const TChipRow &Row);
    TSimSpiEeprom *SpiChip() { return SpiSocket.get(); }
    // ... or a new 93xx chip of the Microwire row Row (OrgBits: the ORG pin
    // of a C row), in place of any 25xx chip.
    TSimMicrowireEeprom &InsertMicrowireChip(const TChipRow &Row, unsigned OrgBits = 16);
    TSimMicrowireEeprom *MicrowireChip() { return MwSocket.get(); }
    uint8_t SpiMisoIdle = 0xFF;  // SO floating: 0xFF pulled up, 0x00 held low
    // The next SPI packet's answer comes one byte short (a USB glitch).
    void ShortenAnswerAfter(uint64_t Packets) { SpiPacketsToShortAnswer = Packets; }
    static constexpr uint64_t PinStepNs = 2250;
    uint64_t SpiPackets = 0;   // SPI stream packets run
    uint64_t SpiBytes = 0;     // bytes they shifted
    uint64_t UioPackets = 0;   // pin stream packets run
    uint64_t SpiSelects = 0;   // the SPI chip's /CS falling edges (a 93xx's CS rising)
    uint8_t PinLevels() const { return Levels; }
    uint8_t PinOutputs() const { return Outputs; }

    // What the adapter did.
    uint64_t BulkTransfers = 0;  // bulk OUT transfers
    uint64_t RoundTrips = 0;     // ... that waited for an answer
    uint64_t BulkIns = 0;        // bulk IN transfers that took the answers (each ends at a short packet)
    uint64_t OutBytes = 0;
    uint64_t InBytes = 0;
    // Bytes of a write put on the bus after a device address nobody
    // acknowledged, counted at the write's stop. An I2C transfer ends at the
    // first byte nobody acknowledges; a driver that sends on regardless has
    // lost track of what it wrote where, so it must never cause one. Two
    // exceptions: a random read's word address sent with its read in one
    // round trip (a repeated start follows, and nobody took it: it is not
    // counted), and a queue of page writes (TCh341Master::WritePages)
    // meeting a chip busy beyond its row's write cycle, or gone: every
    // page's address acknowledge comes back, and the page is written again
    // or the write stops.
    uint64_t DataAfterNack = 0;
    // Bytes clocked in after a read address nobody acknowledged: nobody
    // drives SDA then, so they read 0xFF and must not be passed on as data.
    uint64_t ReadsAfterNack = 0;
    std::vector<std::string> ProtocolErrors;
    bool SpeedSet = false;
    TCh341Speed Speed = DefaultCh341Speed;  // the chip's power-on rate
    bool Claimed() const { return ClaimedBy != nullptr; }
    int OpenHandles() const { return Handles; }
    // The OUT bytes of every bulk transfer, while KeepLog is on.
    bool KeepLog = false;
    std::vector<std::vector<uint8_t>> Log;

    // The status byte of 0x80 b: only bit 7 (not acknowledged) is known to
    // mean anything; the other bits are set so that an adapter that reads
    // more than bit 7 fails here.
    static constexpr uint8_t AckStatus = 0x2C;
    static constexpr uint8_t NackStatus = Ch341::StatusNack | AckStatus;

    int Devices(std::vector<TUsbDeviceId> &Out) override;
    int Open(uint8_t Bus, uint8_t Address, std::unique_ptr<TUsbDevice> &Out) override;
    uint64_t NowUs() override { return TimeNs / 1000; }
    // The bus time and delays of every bulk transfer so far, and a frame for
    // each transfer, as if none had overlapped the programmer's work.
    uint64_t SerialUs() const { return SerialNs / 1000; }
    void WaitUs(uint64_t Us) override
    {
        TimeNs += Us * 1000;
        SerialNs += Us * 1000;
    }

private:
    class THandle;
    friend class THandle;

    enum class TBus { Idle, Address, Write, Read, ReadOver, Nacked };

    bool Present() const { return Connected && !Unplugged; }
    // More: further bulk OUTs of a chain, after Out and before Then.
    int Exchange(THandle &Handle, uint8_t OutEndpoint, const uint8_t *Out, size_t OutLen, const uint8_t *Then,
                 size_t ThenLen, uint8_t InEndpoint, uint8_t *In, size_t InLen, size_t &InDone, unsigned TimeoutMs,
                 const TUsbOut *More = nullptr, size_t MoreCount = 0);
    void RunPacket(const uint8_t *Packet, size_t Len, std::vector<uint8_t> &Answer);
    void RunPinPacket(const uint8_t *Packet, size_t Len, std::vector<uint8_t> &Answer);
    void RunSpiPacket(const uint8_t *Packet, size_t Len, std::vector<uint8_t> &Answer);
    // The SPI chip's /CS as the pins drive it, told to the chip on a change.
    bool CsLow() const { return (Outputs & Ch341::PinCs) && !(Levels & Ch341::PinCs); }
    // Whether the chip in the socket is selected: a 25xx by /CS low, a 93xx
    // by CS high.
    bool SpiSelected() const { return MwSocket ? !CsLow() : CsLow(); }
    void PinsChanged(bool WasSelected);
    uint8_t MicrowireByte(uint8_t Wire);
    void Error(const std::string &What);
    void BusStart();
    void BusStop();
    bool BusWrite(uint8_t Byte);
    uint8_t BusRead(bool Ack);
    void Tick(uint64_t Bits);

    const uint8_t BusNumber;
    const uint8_t DeviceAddress;
    TBus State = TBus::Idle;
    uint64_t TimeNs = 0;
    uint64_t UnheardBytes = 0;  // written since the last address nobody took
    uint64_t SerialNs = 0;
    uint64_t TransfersToUnplug = UINT64_MAX;
    uint64_t TransfersToRemoval = UINT64_MAX;
    bool Unplugged = false;
    THandle *ClaimedBy = nullptr;
    int Handles = 0;
    std::unique_ptr<TSimSpiEeprom> SpiSocket;
    std::unique_ptr<TSimMicrowireEeprom> MwSocket;
    bool SpiChipOut = false;  // taken out by RemoveChipAfter
    uint8_t Levels = 0xFF;    // D5..D0 as last set; pins start as inputs
    uint8_t Outputs = 0x00;
    uint64_t SpiPacketsToShortAnswer = UINT64_MAX;
};

// The simulated CH341A as the command-line tool offers it: the real I2C and
// SPI adapters opened on the simulated programmer (sharing its one claimed
// interface, as on hardware), with a simulated chip in the socket of its bus.
class TSimCh341 {
public:
    // Row: the chip (nullptr: both sockets empty), strapped to Select when it
    // is an I2C chip; a 25xx row goes into the SPI socket, and so does a
    // 93xx row (on its adapter board; OrgBits: the ORG pin of a C row).
    explicit TSimCh341(const TChipRow *Row, uint8_t Select = EepromDeviceCode, TCh341Speed Speed = DefaultCh341Speed,
                       unsigned OrgBits = 16);
    ~TSimCh341();

    TSimCh341Usb &Usb() { return Programmer; }
    TCh341Master &Master() { return *Adapter; }
    TCh341SpiMaster &SpiMaster() { return *SpiAdapter; }
    TSimEeprom *Chip() { return Programmer.Chip(); }
    TSimSpiEeprom *SpiChip() { return Programmer.SpiChip(); }
    TSimMicrowireEeprom *MicrowireChip() { return Programmer.MicrowireChip(); }

private:
    TSimCh341Usb Programmer;
    TUsbShare Share{Programmer};
    std::unique_ptr<TCh341Master> Adapter;
    std::unique_ptr<TCh341SpiMaster> SpiAdapter;
};
