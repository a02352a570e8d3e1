// The CH341A as a USB device, whichever bus it drives: its identity, its
// endpoints and packet size, and the pin (UIO) stream both of its sockets
// are wired to. The I2C stream is in i2c/ch341_protocol.h, the SPI stream
// in spi/ch341_spi.h; the fake programmer (sim/sim_ch341) reads all three.
//
// In I2C/SPI mode (USB id 1a86:5512) the chip takes its work as 32-byte
// command packets on bulk endpoint 0x02 and answers on bulk endpoint 0x82.
// One bulk OUT transfer may carry many packets back to back, each in its own
// 32-byte slot; USB ends a transfer at its first short packet, so only the
// last packet of a transfer may be shorter than 32 bytes. The answer of each
// command packet (if it has one) comes back as a USB packet of its own, and a
// bulk IN transfer ends at the first short packet.
//
// The pin stream (WCH's mCH341A_CMD_UIO_STREAM) drives the pins D5..D0 and
// reads D7..D0: a packet is 0xAB, sub-commands, 0x20:
//
//   0x80|bits   D5..D0 take the levels of bits 5..0 (outputs only)  [UIO_OUT]
//   0x40|bits   D5..D0 become outputs where bits 5..0 are set       [UIO_DIR]
//   0x00        the levels of D7..D0 are read: one byte of answer   [UIO_IN]
//   0xC0|n      the chip waits n us (0-63)                          [UIO_US]
//   0x20        end of the packet's sub-commands                    [UIO_END]
//
// Sources: WCH's CH341DLL.H; the pin use of the 25xx socket as the common
// CH341A boards wire it, and as flashrom and IMSProg drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "usb/usb.h"

namespace Ch341 {

// Identity and endpoints of the CH341A in I2C/SPI mode.
inline constexpr uint16_t Vendor = 0x1A86;   // WinChipHead
inline constexpr uint16_t Product = 0x5512;  // I2C/SPI/GPIO mode
inline constexpr uint16_t ProductUart = 0x5523;     // the same chip strapped for serial (UART) mode
inline constexpr uint16_t ProductPrinter = 0x5584;  // ... and for printer mode
inline constexpr int Configuration = 1;
inline constexpr int Interface = 0;
inline constexpr uint8_t BulkOut = 0x02;
inline constexpr uint8_t BulkIn = 0x82;
inline constexpr size_t PacketBytes = 32;  // bulk wMaxPacketSize
// Packets in one bulk OUT: 4 KiB, the largest request known to work (in
// frank-zago's kernel driver; flashrom's SPI code sends up to 256).
inline constexpr size_t MaxPacketsOut = 128;

// The pin stream.
inline constexpr uint8_t CmdUioStream = 0xAB;
inline constexpr uint8_t UioOut = 0x80;
inline constexpr uint8_t UioDir = 0x40;
inline constexpr uint8_t UioIn = 0x00;
inline constexpr uint8_t UioUs = 0xC0;
inline constexpr uint8_t UioEnd = 0x20;
inline constexpr uint8_t UioPinMask = 0x3F;  // D5..D0 in 0x80|bits and 0x40|bits
inline constexpr uint8_t UioUsMask = 0x3F;   // n in 0xC0|n

// The pins of the 25xx (SPI) socket.
inline constexpr uint8_t PinCs = 0x01;    // D0: the chip's /CS
inline constexpr uint8_t PinSck = 0x08;   // D3: SCK
inline constexpr uint8_t PinMosi = 0x20;  // D5: the chip's SI
inline constexpr uint8_t PinMiso = 0x80;  // D7: the chip's SO (an input)

} // namespace Ch341

// The CH341A at Bus:Address opened through Usb, with its interface claimed:
// taken from a kernel driver that holds it (some kernels' serial driver
// also takes the I2C/SPI mode's id), and set to its configuration. Name
// names it in messages ("CH341A at USB 1:4"). Throws TPortError with one
// sentence naming the programmer and the reason.
struct TCh341Claim {
    std::unique_ptr<TUsbDevice> Device;
    bool DriverDetached = false;
};
TCh341Claim ClaimCh341(TUsbSystem &Usb, uint8_t Bus, uint8_t Address, const std::string &Name);
// Gives the interface back, and to the kernel driver it was taken from.
void ReleaseCh341(TCh341Claim &Claim);

// One opened device shared by the adapters of one process: the CH341A's I2C
// and SPI masters claim the same interface, which the system gives to one
// handle only (a second claim is refused as busy). Open hands out handles
// onto one opened device per Bus:Address; the interface is claimed at the
// first claim and released at the last, and a kernel driver is given its
// interface back only when no handle claims it any more.
class TUsbShare final : public TUsbSystem {
public:
    explicit TUsbShare(TUsbSystem &Usb) : Base(Usb) {}
    explicit TUsbShare(std::unique_ptr<TUsbSystem> Usb) : Owned(std::move(Usb)), Base(*Owned) {}
    ~TUsbShare() override;

    int Devices(std::vector<TUsbDeviceId> &Out) override { return Base.Devices(Out); }
    int Open(uint8_t Bus, uint8_t Address, std::unique_ptr<TUsbDevice> &Out) override;
    uint64_t NowUs() override { return Base.NowUs(); }
    void WaitUs(uint64_t Us) override { Base.WaitUs(Us); }

    struct TShared;

private:
    std::unique_ptr<TUsbSystem> Owned;
    TUsbSystem &Base;
    std::vector<std::weak_ptr<TShared>> Opened;
};
