// The USB interface on libusb-1.0: the only file that calls libusb.
#include <libusb.h>

#include <sys/time.h>

#include "port/errors.h"
#include "port/clock.h"
#include "usb/usb.h"

namespace {

constexpr bool Same(int Ours, int Libusb)
{
    return Ours == Libusb;
}
static_assert(Same(UsbErrorIo, LIBUSB_ERROR_IO) &&
              Same(UsbErrorInvalidParam, LIBUSB_ERROR_INVALID_PARAM) &&
              Same(UsbErrorAccess, LIBUSB_ERROR_ACCESS) &&
              Same(UsbErrorNoDevice, LIBUSB_ERROR_NO_DEVICE) &&
              Same(UsbErrorNotFound, LIBUSB_ERROR_NOT_FOUND) &&
              Same(UsbErrorBusy, LIBUSB_ERROR_BUSY) &&
              Same(UsbErrorTimeout, LIBUSB_ERROR_TIMEOUT) &&
              Same(UsbErrorOverflow, LIBUSB_ERROR_OVERFLOW) &&
              Same(UsbErrorPipe, LIBUSB_ERROR_PIPE) &&
              Same(UsbErrorInterrupted, LIBUSB_ERROR_INTERRUPTED) &&
              Same(UsbErrorNoMem, LIBUSB_ERROR_NO_MEM) &&
              Same(UsbErrorNotSupported, LIBUSB_ERROR_NOT_SUPPORTED) &&
              Same(UsbErrorOther, LIBUSB_ERROR_OTHER));

// An asynchronous transfer and what its completion reported.
struct TPending {
    libusb_transfer *Transfer = nullptr;
    bool Done = true;
    libusb_transfer_status Status = LIBUSB_TRANSFER_COMPLETED;
    int Length = 0;

    TPending() : Transfer(libusb_alloc_transfer(0)) {}
    ~TPending() { libusb_free_transfer(Transfer); }
    TPending(const TPending &) = delete;
    TPending &operator=(const TPending &) = delete;
};

void LIBUSB_CALL Finished(libusb_transfer *Transfer)
{
    auto *P = static_cast<TPending *>(Transfer->user_data);
    P->Status = Transfer->status;
    P->Length = Transfer->actual_length;
    P->Done = true;
}

int ErrorOf(libusb_transfer_status Status)
{
    switch (Status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return LIBUSB_SUCCESS;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_CANCELLED:
        break;
    }
    return LIBUSB_ERROR_IO;
}

class TLibUsbDevice final : public TUsbDevice {
public:
    TLibUsbDevice(libusb_context *Context, libusb_device_handle *Handle) : Context(Context), Handle(Handle) {}
    ~TLibUsbDevice() override { libusb_close(Handle); }

    int KernelDriverActive(int Interface) override { return libusb_kernel_driver_active(Handle, Interface); }
    int DetachKernelDriver(int Interface) override { return libusb_detach_kernel_driver(Handle, Interface); }
    int AttachKernelDriver(int Interface) override { return libusb_attach_kernel_driver(Handle, Interface); }
    int GetConfiguration(int &Configuration) override { return libusb_get_configuration(Handle, &Configuration); }
    int SetConfiguration(int Configuration) override { return libusb_set_configuration(Handle, Configuration); }
    int ClaimInterface(int Interface) override { return libusb_claim_interface(Handle, Interface); }
    int ReleaseInterface(int Interface) override { return libusb_release_interface(Handle, Interface); }

    int BulkExchange(uint8_t OutEndpoint, const uint8_t *Out, size_t OutLen, uint8_t InEndpoint, uint8_t *In,
                     size_t InLen, size_t &InDone, unsigned TimeoutMs) override
    {
        return BulkExchangeThen(OutEndpoint, Out, OutLen, nullptr, 0, InEndpoint, In, InLen, InDone, TimeoutMs);
    }
    int BulkExchangeThen(uint8_t OutEndpoint, const uint8_t *Out, size_t OutLen, const uint8_t *Then,
                         size_t ThenLen, uint8_t InEndpoint, uint8_t *In, size_t InLen, size_t &InDone,
                         unsigned TimeoutMs) override
    {
        const TUsbOut After{Then, ThenLen, 0};
        return Chain(OutEndpoint, Out, OutLen, &After, Then && ThenLen > 0 ? 1 : 0, InEndpoint, In, InLen, InDone,
                     TimeoutMs);
    }
    int BulkExchangeChain(uint8_t OutEndpoint, const TUsbOut *Outs, size_t Count, uint8_t InEndpoint, uint8_t *In,
                          size_t &InDone, unsigned TimeoutMs) override
    {
        InDone = 0;
        if (Count == 0)
            return LIBUSB_SUCCESS;
        size_t InLen = 0;
        for (size_t k = 0; k < Count; ++k)
            InLen += Outs[k].Answer;
        return Chain(OutEndpoint, Outs[0].Data, Outs[0].Len, Outs + 1, Count - 1, InEndpoint, In, InLen, InDone,
                     TimeoutMs);
    }

private:
    // Out, then each of Thens as soon as the one before has gone, while the
    // IN transfers collect InLen bytes of answers.
    int Chain(uint8_t OutEndpoint, const uint8_t *Out, size_t OutLen, const TUsbOut *Thens, size_t ThenCount,
              uint8_t InEndpoint, uint8_t *In, size_t InLen, size_t &InDone, unsigned TimeoutMs);

    libusb_context *Context;
    libusb_device_handle *Handle;
};

int TLibUsbDevice::Chain(uint8_t OutEndpoint, const uint8_t *Out, size_t OutLen, const TUsbOut *Thens,
                         size_t ThenCount, uint8_t InEndpoint, uint8_t *In, size_t InLen, size_t &InDone,
                         unsigned TimeoutMs)
{
    InDone = 0;
    TBusClock &Clock = SystemClock();
    const uint64_t Deadline = Clock.NowUs() + uint64_t(TimeoutMs) * 1000;
    TPending OutX, InX, ThenX;
    if (!OutX.Transfer || !InX.Transfer || !ThenX.Transfer)
        return LIBUSB_ERROR_NO_MEM;
    // Each of Thens goes once the one before has gone whole: the endpoint
    // keeps the order.
    size_t NextThen = 0;

    // The IN transfer is in flight before the OUT one: the device answers
    // each packet as it works through them and waits while its answer is
    // not taken. A transfer for exactly the bytes still due ends at every
    // short packet (the answer of a packet with few status bytes), so it is
    // submitted again for the rest.
    //
    // A program kept off the processor between two of these may find the
    // deadline past though the answer has long been waiting: the transfer
    // is then submitted once more with a frame's grace, and the exchange
    // fails only when a transfer begun after the deadline found nothing.
    auto SubmitIn = [&]() {
        const uint64_t Now = Clock.NowUs();
        constexpr unsigned GraceMs = 2;
        const unsigned LeftMs = Now >= Deadline ? GraceMs : unsigned((Deadline - Now + 999) / 1000);
        libusb_fill_bulk_transfer(InX.Transfer, Handle, InEndpoint, In + InDone, int(InLen - InDone), Finished, &InX,
                                  LeftMs);
        InX.Done = false;
        const int R = libusb_submit_transfer(InX.Transfer);
        if (R < 0)
            InX.Done = true;
        return R;
    };

    int Error = LIBUSB_SUCCESS;
    bool InOver = InLen == 0;
    if (!InOver) {
        Error = SubmitIn();
        if (Error < 0)
            return Error;
    }
    libusb_fill_bulk_transfer(OutX.Transfer, Handle, OutEndpoint, const_cast<uint8_t *>(Out), int(OutLen), Finished,
                              &OutX, TimeoutMs);
    OutX.Done = false;
    Error = libusb_submit_transfer(OutX.Transfer);
    if (Error < 0) {
        OutX.Done = true;
        if (!InOver)
            libusb_cancel_transfer(InX.Transfer);
    }

    for (;;) {
        if (NextThen < ThenCount && OutX.Done && Error == LIBUSB_SUCCESS && OutX.Status == LIBUSB_TRANSFER_COMPLETED &&
            ThenX.Done && ThenX.Status == LIBUSB_TRANSFER_COMPLETED) {
            const TUsbOut &Then = Thens[NextThen++];
            libusb_fill_bulk_transfer(ThenX.Transfer, Handle, OutEndpoint, const_cast<uint8_t *>(Then.Data),
                                      int(Then.Len), Finished, &ThenX, TimeoutMs);
            ThenX.Done = false;
            const int R = libusb_submit_transfer(ThenX.Transfer);
            if (R < 0) {
                ThenX.Done = true;
                Error = R;
            }
        }
        if (OutX.Done && InX.Done && ThenX.Done && (NextThen == ThenCount || Error != LIBUSB_SUCCESS))
            break;
        struct timeval Tick = {0, 50000};
        const int R = libusb_handle_events_timeout_completed(Context, &Tick, nullptr);
        if (R < 0 && R != LIBUSB_ERROR_INTERRUPTED && Error == LIBUSB_SUCCESS)
            Error = R;
        if (OutX.Done && OutX.Status != LIBUSB_TRANSFER_COMPLETED && Error == LIBUSB_SUCCESS)
            Error = ErrorOf(OutX.Status);
        if (ThenX.Done && ThenX.Status != LIBUSB_TRANSFER_COMPLETED && Error == LIBUSB_SUCCESS)
            Error = ErrorOf(ThenX.Status);
        if (!InOver && InX.Done) {
            InDone += size_t(InX.Length);
            if (InX.Status != LIBUSB_TRANSFER_COMPLETED) {
                if (Error == LIBUSB_SUCCESS)
                    Error = ErrorOf(InX.Status);
                InOver = true;
            } else if (InDone >= InLen || Error != LIBUSB_SUCCESS) {
                InOver = true;
            } else if (InX.Length == 0 && Clock.NowUs() >= Deadline) {
                Error = LIBUSB_ERROR_TIMEOUT;  // nothing more came, and the time is up
                InOver = true;
            } else {
                const int S = SubmitIn();
                if (S < 0) {
                    Error = S;
                    InOver = true;
                }
            }
        }
        if (Error != LIBUSB_SUCCESS) {
            // Nothing may stay in flight on buffers this call is about to drop.
            if (!OutX.Done)
                libusb_cancel_transfer(OutX.Transfer);
            if (!InX.Done)
                libusb_cancel_transfer(InX.Transfer);
            if (!ThenX.Done)
                libusb_cancel_transfer(ThenX.Transfer);
        }
    }
    return Error;
}

class TLibUsb final : public TUsbSystem {
public:
    TLibUsb()
    {
        const int E = libusb_init(&Context);
        if (E < 0)
            throw TPortError(std::string("cannot use USB: libusb failed to start: ") + libusb_strerror(E));
    }
    ~TLibUsb() override { libusb_exit(Context); }

    int Devices(std::vector<TUsbDeviceId> &Out) override
    {
        Out.clear();
        libusb_device **List = nullptr;
        const ssize_t Count = libusb_get_device_list(Context, &List);
        if (Count < 0)
            return int(Count);
        for (ssize_t i = 0; i < Count; ++i) {
            libusb_device_descriptor D;
            if (libusb_get_device_descriptor(List[i], &D) != 0)
                continue;
            Out.push_back({libusb_get_bus_number(List[i]), libusb_get_device_address(List[i]), D.idVendor,
                           D.idProduct});
        }
        libusb_free_device_list(List, 1);
        return LIBUSB_SUCCESS;
    }

    int Open(uint8_t Bus, uint8_t Address, std::unique_ptr<TUsbDevice> &Out) override
    {
        libusb_device **List = nullptr;
        const ssize_t Count = libusb_get_device_list(Context, &List);
        if (Count < 0)
            return int(Count);
        int Result = LIBUSB_ERROR_NO_DEVICE;
        for (ssize_t i = 0; i < Count; ++i) {
            if (libusb_get_bus_number(List[i]) != Bus || libusb_get_device_address(List[i]) != Address)
                continue;
            libusb_device_handle *Handle = nullptr;
            Result = libusb_open(List[i], &Handle);
            if (Result == LIBUSB_SUCCESS)
                Out = std::make_unique<TLibUsbDevice>(Context, Handle);
            break;
        }
        libusb_free_device_list(List, 1);
        return Result;
    }

    uint64_t NowUs() override { return SystemClock().NowUs(); }
    void WaitUs(uint64_t Us) override { SystemClock().WaitUs(Us); }

private:
    libusb_context *Context = nullptr;
};

} // namespace

std::unique_ptr<TUsbSystem> OpenLibUsb()
{
    return std::make_unique<TLibUsb>();
}
