#include "usb/usb.h"

std::string UsbErrorText(int Code)
{
    switch (Code) {
    case UsbOk:
        return "success";
    case UsbErrorIo:
        return "input/output error";
    case UsbErrorInvalidParam:
        return "invalid parameter";
    case UsbErrorAccess:
        return "permission denied";
    case UsbErrorNoDevice:
        return "no such device (it may have been unplugged)";
    case UsbErrorNotFound:
        return "entity not found";
    case UsbErrorBusy:
        return "resource busy";
    case UsbErrorTimeout:
        return "operation timed out";
    case UsbErrorOverflow:
        return "the device sent more than was asked for (overflow)";
    case UsbErrorPipe:
        return "the device stalled the endpoint (pipe error)";
    case UsbErrorInterrupted:
        return "system call interrupted";
    case UsbErrorNoMem:
        return "out of memory";
    case UsbErrorNotSupported:
        return "not supported on this platform";
    default:
        break;
    }
    return "USB error " + std::to_string(Code);
}

int TUsbDevice::BulkExchangeThen(uint8_t OutEndpoint, const uint8_t *Out, size_t OutLen, const uint8_t *Then,
                                 size_t ThenLen, uint8_t InEndpoint, uint8_t *In, size_t InLen, size_t &InDone,
                                 unsigned TimeoutMs)
{
    const int E = BulkExchange(OutEndpoint, Out, OutLen, InEndpoint, In, InLen, InDone, TimeoutMs);
    if (E < 0 || ThenLen == 0)
        return E;
    size_t None = 0;
    return BulkExchange(OutEndpoint, Then, ThenLen, InEndpoint, nullptr, 0, None, TimeoutMs);
}

int TUsbDevice::BulkExchangeChain(uint8_t OutEndpoint, const TUsbOut *Outs, size_t Count, uint8_t InEndpoint,
                                  uint8_t *In, size_t &InDone, unsigned TimeoutMs)
{
    InDone = 0;
    for (size_t k = 0; k < Count; ++k) {
        const bool ThenLast = k + 2 == Count && Outs[k + 1].Answer == 0;
        size_t Got = 0;
        const int E = ThenLast ? BulkExchangeThen(OutEndpoint, Outs[k].Data, Outs[k].Len, Outs[k + 1].Data,
                                                  Outs[k + 1].Len, InEndpoint, In + InDone, Outs[k].Answer, Got,
                                                  TimeoutMs)
                               : BulkExchange(OutEndpoint, Outs[k].Data, Outs[k].Len, InEndpoint, In + InDone,
                                              Outs[k].Answer, Got, TimeoutMs);
        InDone += Got;
        if (E < 0)
            return E;
        if (Got != Outs[k].Answer)
            return UsbErrorTimeout;
        if (ThenLast)
            break;
    }
    return UsbOk;
}
