// USB as a USB adapter uses it: the libusb-1.0 operations the CH341A
// adapter needs, behind an interface, so that tests can put a fake device
// (sim/sim_ch341) where the real one would be. usb_libusb.cpp is the real
// implementation and the only file that includes libusb.h.
//
// Results are libusb's: 0 (or a count) on success, a negative LIBUSB_ERROR_*
// code on failure; TUsbError names the codes this project handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// libusb's error codes, same values (checked in usb_libusb.cpp).
enum TUsbError : int {
    UsbOk = 0,
    UsbErrorIo = -1,
    UsbErrorInvalidParam = -2,
    UsbErrorAccess = -3,
    UsbErrorNoDevice = -4,
    UsbErrorNotFound = -5,
    UsbErrorBusy = -6,
    UsbErrorTimeout = -7,
    UsbErrorOverflow = -8,
    UsbErrorPipe = -9,
    UsbErrorInterrupted = -10,
    UsbErrorNoMem = -11,
    UsbErrorNotSupported = -12,
    UsbErrorOther = -99,
};

// What libusb's error means, in words ("permission denied", ...).
std::string UsbErrorText(int Code);

// A device on the bus as enumeration shows it (lsusb's "Bus 001 Device 005: ID 1a86:5512").
struct TUsbDeviceId {
    uint8_t Bus = 0;
    uint8_t Address = 0;
    uint16_t Vendor = 0;
    uint16_t Product = 0;
};

// One bulk OUT transfer of a chain, and the answer bytes it asks for.
struct TUsbOut {
    const uint8_t *Data = nullptr;
    size_t Len = 0;
    size_t Answer = 0;
};

// An opened device (libusb_device_handle); the destructor closes it.
class TUsbDevice {
public:
    virtual ~TUsbDevice() = default;

    // libusb_kernel_driver_active: 1 when a kernel driver holds the
    // interface, 0 when none does, or an error.
    virtual int KernelDriverActive(int Interface) = 0;
    virtual int DetachKernelDriver(int Interface) = 0;
    virtual int AttachKernelDriver(int Interface) = 0;
    // libusb_get_configuration / libusb_set_configuration.
    virtual int GetConfiguration(int &Configuration) = 0;
    virtual int SetConfiguration(int Configuration) = 0;
    virtual int ClaimInterface(int Interface) = 0;
    virtual int ReleaseInterface(int Interface) = 0;

    // One bulk OUT transfer of Out, and bulk IN transfers that collect its
    // answer until InLen bytes have come, submitted together (libusb's
    // asynchronous transfers): a device that answers while it still takes
    // commands would otherwise wait for the host to read, and the host for
    // the device to take the rest. InLen 0: the OUT transfer alone.
    // InDone: the bytes that came, also on failure. TimeoutMs bounds the whole.
    virtual int BulkExchange(uint8_t OutEndpoint, const uint8_t *Out, size_t OutLen, uint8_t InEndpoint,
                             uint8_t *In, size_t InLen, size_t &InDone, unsigned TimeoutMs) = 0;
    // BulkExchange, and a second bulk OUT transfer of Then (which the device
    // does not answer) submitted as soon as Out has gone, while Out's answers
    // still come in. A short packet ends a bulk OUT; what must follow it
    // (the CH341A's release of its chip select after a short SPI packet)
    // then costs no round trip of its own. Then is not sent when Out failed.
    // The base version sends Then after the exchange, in a transfer of its own.
    virtual int BulkExchangeThen(uint8_t OutEndpoint, const uint8_t *Out, size_t OutLen, const uint8_t *Then,
                                 size_t ThenLen, uint8_t InEndpoint, uint8_t *In, size_t InLen, size_t &InDone,
                                 unsigned TimeoutMs);
    // Bulk OUT transfers one after another, each submitted as soon as the
    // one before has gone (the endpoint keeps their order), and bulk IN
    // transfers that collect all their answers (the sum of their Answer
    // bytes) into In as they come: a device whose commands end their
    // transfers at short packets takes several without a round trip for
    // each. InDone: the bytes that came, also on failure. The base version
    // exchanges them one at a time (the last, when it asks no answer,
    // behind the one before).
    virtual int BulkExchangeChain(uint8_t OutEndpoint, const TUsbOut *Outs, size_t Count, uint8_t InEndpoint,
                                  uint8_t *In, size_t &InDone, unsigned TimeoutMs);
};

// The USB bus (a libusb context), and the clock the adapter waits on.
class TUsbSystem {
public:
    virtual ~TUsbSystem() = default;

    // libusb_get_device_list, with each device's descriptor, bus number and address.
    virtual int Devices(std::vector<TUsbDeviceId> &Out) = 0;
    // libusb_open of the device at Bus:Address.
    virtual int Open(uint8_t Bus, uint8_t Address, std::unique_ptr<TUsbDevice> &Out) = 0;

    // Wall-clock time for real USB; simulated time for a fake, which makes
    // its device's transfers take the time the bus would take.
    virtual uint64_t NowUs() = 0;
    virtual void WaitUs(uint64_t Us) = 0;
};

// libusb-1.0 on this machine. Throws TPortError when libusb cannot start.
std::unique_ptr<TUsbSystem> OpenLibUsb();
