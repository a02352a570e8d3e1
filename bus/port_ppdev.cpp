#include "port_ppdev.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "port_error.h"

int TPpdevSys::Open(const char *Path, int Flags) { return ::open(Path, Flags); }
int TPpdevSys::Ioctl(int Fd, unsigned long Request, void *Arg) { return ::ioctl(Fd, Request, Arg); }
int TPpdevSys::Close(int Fd) { return ::close(Fd); }

namespace {
TPpdevSys RealSys;
}

TPpdevPortIO::TPpdevPortIO(const std::string &Device, uint16_t Base, TPpdevSys *Sys)
    : Device(Device), Base(Base), Sys(Sys ? Sys : &RealSys)
{
    Fd = this->Sys->Open(Device.c_str(), O_RDWR | O_CLOEXEC);
    if (Fd < 0)
        Fail("cannot open", errno);
    if (this->Sys->Ioctl(Fd, PPCLAIM, nullptr) != 0) {
        int Err = errno;
        this->Sys->Close(Fd);
        Fd = -1;
        Fail("cannot claim", Err);
    }
}

TPpdevPortIO::~TPpdevPortIO()
{
    if (Fd >= 0) {
        Sys->Ioctl(Fd, PPRELEASE, nullptr);
        Sys->Close(Fd);
    }
}

void TPpdevPortIO::Fail(const std::string &What, int Err) const
{
    std::string Text = What + " parallel port " + Device + ": " + std::strerror(Err);
    if (Err == EACCES || Err == EPERM)
        Text += " (join the lp group, or run as root)";
    else if (Err == ENOENT || Err == ENODEV || Err == ENXIO)
        Text += " (no such port here; is the ppdev module loaded?)";
    else if (Err == EBUSY)
        Text += " (another program is using it)";
    throw TPortError(Text);
}

void TPpdevPortIO::Out(uint16_t Addr, uint8_t Value)
{
    unsigned char Byte = Value;
    int Result = 0;
    switch (Addr - Base) {
    case 0:
        Result = Sys->Ioctl(Fd, PPWDATA, &Byte);
        break;
    case 2:
        // The kernel writes only the control lines it knows (bits 0-3 and
        // the direction bit); bit 4 is the interrupt enable and is dropped,
        // which the adapter does not mind.
        Result = Sys->Ioctl(Fd, PPWCONTROL, &Byte);
        break;
    default:
        return;  // the status register is read-only; nothing else is ours
    }
    if (Result != 0)
        Fail("cannot write to", errno);
}

uint8_t TPpdevPortIO::In(uint16_t Addr)
{
    unsigned char Byte = 0xFF;
    unsigned long Request;
    switch (Addr - Base) {
    case 0: Request = PPRDATA; break;
    case 1: Request = PPRSTATUS; break;
    case 2: Request = PPRCONTROL; break;
    default: return 0xFF;
    }
    if (Sys->Ioctl(Fd, Request, &Byte) != 0)
        Fail("cannot read from", errno);
    return Byte;
}
