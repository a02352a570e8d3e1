// The CH341A's SPI socket (the 25xx socket of the common programmer
// boards) as an SPI master, over the USB seam in usb/usb.h. The chip as a
// USB device, its pin stream and the socket's pins are in usb/ch341_usb.h.
//
// The SPI stream (WCH's mCH341A_CMD_SPI_STREAM): a command packet is 0xA8
// and up to 31 bytes, which the chip shifts out on D5 (MOSI) with its clock
// on D3 (SCK), in mode 0, while it shifts in as many from D7 (MISO); their
// count is the packet's length, so a packet shorter than 32 bytes, which
// ends its bulk OUT, is the last of its transfer. The chip shifts each byte
// least significant bit first: the host reverses the bits of every byte it
// sends and of every byte that comes back. Each command packet is answered
// by a USB packet of its own with one byte for each byte sent; at most 31
// bytes, it is always short, so it ends the host's bulk IN, and the USB
// seam asks again for the rest.
//
// A message goes out as:
//   bulk OUT  [0xAB: pins to outputs, chip select active, 0x20, padding]
//             [0xA8 + 31] ... [0xA8 + the rest]    up to 128 packets
//   bulk IN   one answer packet per SPI packet
//   (more bulk OUTs of SPI packets, each with its answers, for a long message)
//   bulk OUT  [0xAB: chip select inactive, 0x20]
// A batch of messages (TransferBatch) puts a pin-stream packet that raises
// the select and lowers it again between two messages, at the head of the
// next bulk OUT when the message before ended in a short SPI packet; the
// batch's bulk OUTs go one behind another (TUsbDevice::BulkExchangeChain),
// without a round trip for each, while the answers of all their packets
// come in.
// The last pin-stream packet rides in the last bulk OUT when the SPI packets
// before it are all whole; after a short one it is a bulk OUT of its own.
// Chip select is D0, active low for 25xx chips, active high when asked
// (93xx); the other selects of the board (D1, D2) are held high.
//
// The SPI clock is the chip's own and cannot be set: about 1.5 MHz is an
// estimate (Ch341SpiClockHz), used to bound the waits and in benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "spi/transfer.h"
#include "usb/ch341_usb.h"

namespace Ch341 {

inline constexpr uint8_t CmdSpiStream = 0xA8;
inline constexpr size_t SpiPacketBytes = PacketBytes - 1;  // bytes shifted by one SPI command packet

} // namespace Ch341

// The CH341A's SPI clock: not documented and not settable; about 1.5 MHz is
// an estimate from measurements (flashrom's notes), not a datasheet figure.
inline constexpr uint32_t Ch341SpiClockHz = 1500000;

// The bit order of a byte reversed: the SPI stream shifts least significant
// bit first.
uint8_t Ch341BitReverse(uint8_t Byte);

class TCh341SpiMaster final : public TSpiMaster {
public:
    // Opens the CH341A at Bus:Address through Usb (which must outlive the
    // object) and claims its interface; Name names it in messages ("": "CH341A
    // at USB B:A"). Throws TPortError naming the programmer and the reason.
    // Nothing reaches the pins until the first message.
    TCh341SpiMaster(TUsbSystem &Usb, uint8_t Bus, uint8_t Address, std::string Name = "");
    ~TCh341SpiMaster() override;
    TCh341SpiMaster(const TCh341SpiMaster &) = delete;
    TCh341SpiMaster &operator=(const TCh341SpiMaster &) = delete;

    TSpiResult Transfer(TSpiTransfer *Transfers, size_t Count) override;
    // The messages' packets in as few bulk OUTs as the packet rule allows:
    // between two messages one pin-stream packet raises the select and
    // lowers it again; a message whose last SPI packet is short ends its
    // bulk OUT there, and the next message's select packet opens the next.
    // The batch as a whole carries at most MaxMessageBytes each way.
    TSpiResult TransferBatch(TSpiMessage *Messages, size_t Count) override;
    TSpiLimits Limits() const override;
    TBusClock &Clock() override { return UsbClock; }
    std::string Name() const override { return AdapterName; }
    TSpiResult SetChipSelectHigh(bool High) override;

    // The bytes one message carries: 4 KiB each way keeps a message within a
    // few bulk OUTs (about 140 ms of USB frames), as the I2C side's messages.
    static constexpr size_t MaxMessageBytes = 4096;

    // The bulk OUT transfers of one message (Bytes: what goes out on SPI, bits
    // as the chip sees them, not yet reversed), and the answer bytes each
    // waits for. For tests of the packet rule.
    struct TOutTransfer {
        std::vector<uint8_t> Out;
        size_t Answer = 0;
    };
    static std::vector<TOutTransfer> Pack(const std::vector<uint8_t> &Bytes, bool CsHigh);
    // A batch: each message's bytes under a select of its own.
    static std::vector<TOutTransfer> Pack(const std::vector<std::vector<uint8_t>> &Messages, bool CsHigh);

private:
    class TUsbClock final : public TBusClock {
    public:
        explicit TUsbClock(TUsbSystem &Usb) : Usb(Usb) {}
        uint64_t NowUs() override { return Usb.NowUs(); }
        void WaitUs(uint64_t Us) override { Usb.WaitUs(Us); }

    private:
        TUsbSystem &Usb;
    };

    TSpiResult Failed(std::string Reason);

    TUsbSystem &Usb;
    TUsbClock UsbClock;
    TCh341Claim Claim;
    std::string AdapterName;
    bool CsActiveHigh = false;
    // Why the programmer is not used any more ("" while it is): after a
    // failed exchange its answers may be out of step with the messages, and
    // the next message would take a stale answer for its own.
    std::string Broken;
};
