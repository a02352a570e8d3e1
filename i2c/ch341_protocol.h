// The CH341A's I2C stream protocol, as the adapter (i2c/ch341) writes it and
// the fake (sim/sim_ch341) reads it.
//
// The chip as a USB device (its id, endpoints, 32-byte packets) is in
// usb/ch341_usb.h. Every I2C packet begins with the stream command 0xAA, then sub-commands, ended by
// 0x00; one bulk transfer may carry many packets back to back, each in its
// own 32-byte slot. Sub-commands (WCH's CH341DLL.H names in brackets):
//
//   0x74        start, or repeated start                      [STM_STA]
//   0x75        stop                                          [STM_STO]
//   0x80|n      the next n bytes (1-63) go out on the bus; no acknowledge
//               is reported                                   [STM_OUT]
//   0x80 b      (n = 0) byte b goes out and the packet's answer gets one
//               status byte: bit 7 set when b was not acknowledged
//   0xC0|n      n bytes (1-32) are read, each acknowledged; must begin its
//               packet                                        [STM_IN]
//   0xC0        (n = 0) one byte read and not acknowledged: the last byte
//               of a read
//   0x60|s      bus speed: 0 = 20 kHz, 1 = 100 kHz, 2 = 400 kHz, 3 = 750 kHz [STM_SET]
//   0x50|t      the chip waits t ms (0-15) before the next sub-command  [STM_MS]
//   0x40|t      ... t us (0-15)                                [STM_US]
//   0x00        end of the packet's sub-commands              [STM_END]
//
// Each packet's answer (status bytes, bytes read) holds at most 32 bytes.
// The chip does not stop at a missing acknowledge: what follows in the
// packets still goes out on the bus.
//
// Sizes of one bulk transfer, as assumed here: one bulk OUT carries up to
// Ch341::MaxPacketsOut packets. The answers come back as USB packets of their own, one
// (of up to 32 bytes) for each command packet that answers anything; a
// bulk IN transfer ends at the first short packet, and the USB layer
// (usb/usb.h) asks again for the rest. So a stream costs a bulk IN for
// every packet whose answer is shorter than 32 bytes: a read in whole
// 32-byte packets is one, a page write's status bytes are one each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "usb/ch341_usb.h"

namespace Ch341 {

inline constexpr uint8_t CmdI2cStream = 0xAA;
inline constexpr uint8_t StmStart = 0x74;
inline constexpr uint8_t StmStop = 0x75;
inline constexpr uint8_t StmOut = 0x80;
inline constexpr uint8_t StmIn = 0xC0;
inline constexpr uint8_t StmSet = 0x60;
inline constexpr uint8_t StmUs = 0x40;
inline constexpr uint8_t StmMs = 0x50;
inline constexpr uint8_t StmEnd = 0x00;
inline constexpr uint8_t StmLengthMask = 0x3F;  // n in 0x80|n and 0xC0|n
inline constexpr uint8_t StmDelayMask = 0x0F;   // t in 0x40|t and 0x50|t
inline constexpr uint8_t StmSpeedMask = 0x03;   // s in 0x60|s; bit 2 is the SPI dual-data bit

inline constexpr uint8_t StatusNack = 0x80;  // in the status byte of a 0x80 b
inline constexpr size_t MaxInBytes = 32;     // bytes one 0xC0|n reads
inline constexpr uint64_t MaxDelayMs = 15;        // t of 0x50|t

} // namespace Ch341

// The I2C clock rates the CH341A offers.
enum class TCh341Speed : uint8_t { Khz20 = 0, Khz100 = 1, Khz400 = 2, Khz750 = 3 };

inline constexpr TCh341Speed DefaultCh341Speed = TCh341Speed::Khz100;

// SCL frequency of a speed setting.
uint32_t Ch341BusHz(TCh341Speed Speed);
// "20k", "100k", "400k", "750k".
const char *Ch341SpeedName(TCh341Speed Speed);
// The user's --speed text: 20k, 100k, 400k or 750k. Throws
// std::invalid_argument with a one-line message for anything else.
TCh341Speed ParseCh341Speed(const std::string &Text);

// Packs sub-commands into stream packets: each begins with 0xAA and ends
// with 0x00, none is longer than 32 bytes, none answers more than 32 bytes,
// a sub-command never straddles two packets and every read begins a packet.
// Each call that makes the chip answer returns where its first byte will be
// in the answer.
class TCh341Stream {
public:
    void Start();
    void Stop();
    void Speed(TCh341Speed Speed);
    // One byte out with its acknowledge reported: 0x80 b.
    size_t WriteChecked(uint8_t Byte);
    // Count bytes out with no acknowledge reported: 0x80|n commands, split
    // over as many packets as they need.
    void Write(const uint8_t *Bytes, size_t Count);
    // Count bytes read, all acknowledged but the last (Count >= 1): 0xC0|n
    // commands of up to 32 bytes, the last byte alone as 0xC0.
    size_t Read(size_t Count);
    // The chip idles for at least Us before going on (0x50|t sub-commands,
    // rounded up to whole milliseconds).
    void Delay(uint64_t Us);

    bool Empty() const { return Packets == 0; }
    bool EndsWithStop() const { return LastWasStop; }
    // The bytes of one bulk transfer: every packet but the last padded to 32 bytes.
    std::vector<uint8_t> Bytes() const;
    size_t PacketCount() const { return Packets; }
    size_t AnswerBytes() const { return Answer; }
    // Bit times on the bus: nine a byte, one a start or stop.
    uint64_t BusBits() const { return Bits; }
    // Time spent in Delay().
    uint64_t DelayUs() const { return Delayed; }

private:
    void Command(const uint8_t *Bytes, size_t Len, size_t Answers, bool BeginsPacket);

    std::vector<uint8_t> Out;
    size_t PacketStart = 0;
    size_t PacketAnswer = 0;
    size_t Packets = 0;
    size_t Answer = 0;
    uint64_t Bits = 0;
    uint64_t Delayed = 0;
    bool LastWasStop = false;
};
