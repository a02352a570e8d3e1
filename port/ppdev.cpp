#include "port/ppdev.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <linux/major.h>
#include <linux/ppdev.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "port/errors.h"

int TPpdevSys::Open(const char *Path, int Flags) { return ::open(Path, Flags); }
int TPpdevSys::Fstat(int Fd, struct stat *St) { return ::fstat(Fd, St); }
int TPpdevSys::Flock(int Fd, int Operation) { return ::flock(Fd, Operation); }
int TPpdevSys::Ioctl(int Fd, unsigned long Request, void *Arg) { return ::ioctl(Fd, Request, Arg); }
int TPpdevSys::Close(int Fd) { return ::close(Fd); }

bool IsParallelPortDevice(const struct stat &St)
{
    return S_ISCHR(St.st_mode) && major(St.st_rdev) == PP_MAJOR;
}

namespace {
TPpdevSys RealSys;
}

TPpdevPortIO::TPpdevPortIO(const std::string &Device, uint16_t Base, TPpdevSys *Sys)
    : Device(Device), Base(Base), Sys(Sys ? Sys : &RealSys)
{
    // Nothing but a parallel-port device gets ppdev requests, nor is any
    // other node opened read-write: the same numbers mean other things to
    // other drivers, and opening some devices has effects of its own.
    PathFd = this->Sys->Open(Device.c_str(), O_PATH | O_CLOEXEC);
    if (PathFd < 0)
        FailOpen("cannot open", errno);
    struct stat St;
    if (this->Sys->Fstat(PathFd, &St) != 0)
        FailOpen("cannot open", errno);
    if (!IsParallelPortDevice(St)) {
        ClosePath();
        throw TPortError(Device + " is not a parallel-port device");
    }

    Fd = OpenAndLock();
    if (this->Sys->Ioctl(Fd, PPEXCL, nullptr) != 0)
        FailOpen("cannot claim", errno);
    if (this->Sys->Ioctl(Fd, PPCLAIM, nullptr) == 0) {
        ClosePath();
        return;
    }
    if (errno != ENXIO)
        FailOpen("cannot claim", errno);

    // Refused as exclusive: another driver is registered on the port. The
    // exclusive flag cannot be taken back on this descriptor; start over.
    CloseFd();
    ExclusiveClaim = false;
    Fd = OpenAndLock();
    if (this->Sys->Ioctl(Fd, PPCLAIM, nullptr) == 0) {
        ClosePath();
        return;
    }
    // Refused even shared: another program holds the port exclusively.
    FailOpen("cannot claim", errno);
}

TPpdevPortIO::~TPpdevPortIO()
{
    if (Fd >= 0) {
        Sys->Ioctl(Fd, PPRELEASE, nullptr);
        CloseFd();
    }
}

int TPpdevPortIO::OpenAndLock()
{
    // The node PathFd holds, not whatever the name leads to by now.
    const std::string Checked = "/proc/self/fd/" + std::to_string(PathFd);
    Fd = Sys->Open(Checked.c_str(), O_RDWR | O_CLOEXEC);
    if (Fd < 0)
        FailOpen("cannot open", errno);
    struct stat St;
    if (Sys->Fstat(Fd, &St) != 0)
        FailOpen("cannot open", errno);
    if (!IsParallelPortDevice(St)) {
        CloseFd();
        ClosePath();
        throw TPortError(Device + " is not a parallel-port device");
    }
    if (Sys->Flock(Fd, LOCK_EX | LOCK_NB) != 0)
        FailOpen("cannot lock", errno);
    return Fd;
}

void TPpdevPortIO::CloseFd()
{
    if (Fd >= 0)
        Sys->Close(Fd);
    Fd = -1;
}

void TPpdevPortIO::ClosePath()
{
    if (PathFd >= 0)
        Sys->Close(PathFd);
    PathFd = -1;
}

void TPpdevPortIO::FailOpen(const std::string &What, int Err)
{
    CloseFd();
    ClosePath();
    // The lock held by a second copy of this program, or a claim refused
    // while another program holds the port exclusively.
    if ((What == "cannot lock" && Err == EWOULDBLOCK) || (What == "cannot claim" && (Err == ENXIO || Err == EBUSY)))
        throw TPortBusyError(Device);
    Fail(What, Err);
}

void TPpdevPortIO::Fail(const std::string &What, int Err) const
{
    std::string Text = What + " parallel port " + Device + ": " + std::strerror(Err);
    if (Err == EACCES || Err == EPERM)
        Text += " (join the lp group, or run as root)";
    else if (Err == ENOENT || Err == ENODEV || Err == ENXIO)
        Text += " (no such port here; is the ppdev module loaded?)";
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

std::vector<TParportInfo> ListParallelPorts(const std::string &Root)
{
    namespace fs = std::filesystem;
    std::map<unsigned long, TParportInfo> Found;
    std::error_code Ec;
    for (fs::directory_iterator It(fs::path(Root.empty() ? "/" : Root) / "dev", Ec), End; !Ec && It != End;
         It.increment(Ec)) {
        const std::string Name = It->path().filename().string();
        if (Name.rfind("parport", 0) != 0 || Name.size() == 7 ||
            Name.find_first_not_of("0123456789", 7) != std::string::npos)
            continue;
        TParportInfo &Info = Found[std::stoul(Name.substr(7))];
        Info.Path = "/dev/" + Name;
        Info.Usable = ::faccessat(AT_FDCWD, It->path().c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    }
    std::vector<TParportInfo> Out;
    for (auto &[N, Info] : Found)
        Out.push_back(Info);
    return Out;
}
