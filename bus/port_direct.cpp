#include "port_direct.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "port_error.h"
#include "wiring.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define HAVE_PORT_IO 1
#else
#define HAVE_PORT_IO 0
#endif

namespace {

[[maybe_unused]] int NoIoperm(unsigned long, unsigned long, int)
{
    errno = ENOSYS;
    return -1;
}

TDirectPortIO::TIopermFn SystemIoperm()
{
#if HAVE_PORT_IO
    return &::ioperm;
#else
    return &NoIoperm;
#endif
}

std::string Hex(unsigned Value)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%X", Value);
    return Text;
}

} // namespace

TDirectPortIO::TDirectPortIO(uint16_t Base, TIopermFn Ioperm)
    : Base(Base), Ioperm(Ioperm ? Ioperm : SystemIoperm())
{
    if (this->Ioperm(Base, LptRegisterCount, 1) == 0)
        return;
    int Err = errno;
    std::string Ports = "I/O ports " + Hex(Base) + "-" + Hex(Base + LptRegisterCount - 1u);
    std::string Why;
    switch (Err) {
    case ENOSYS:
        Why = "this kernel or architecture has no I/O-port access (ioperm: " +
              std::string(std::strerror(Err)) + ")";
        break;
    case EPERM:
        Why = "permission denied: direct port access needs root or the CAP_SYS_RAWIO capability";
        break;
    default:
        Why = std::string("ioperm failed: ") + std::strerror(Err);
        break;
    }
    throw TDirectPortError("cannot access " + Ports + ": " + Why +
                               "; use the ppdev device instead (--port /dev/parport0, "
                               "for members of the lp group)",
                           Why);
}

TDirectPortIO::~TDirectPortIO()
{
    Ioperm(Base, LptRegisterCount, 0);
}

void TDirectPortIO::Check(uint16_t Addr) const
{
    // Outside the granted range the instruction would fault the process.
    if (Addr < Base || Addr >= Base + LptRegisterCount)
        throw std::out_of_range("port " + Hex(Addr) + " is outside the parallel port at " + Hex(Base));
}

void TDirectPortIO::Out(uint16_t Addr, uint8_t Value)
{
    Check(Addr);
#if HAVE_PORT_IO
    outb(Value, Addr);
#else
    (void)Value;
#endif
}

uint8_t TDirectPortIO::In(uint16_t Addr)
{
    Check(Addr);
#if HAVE_PORT_IO
    return inb(Addr);
#else
    return 0xFF;
#endif
}
