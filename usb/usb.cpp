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
