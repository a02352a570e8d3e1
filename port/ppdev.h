// Linux ppdev: the parallel port through /dev/parportN, usable without root
// by members of the lp group. The three registers at the base map to the
// ppdev data, status and control ioctls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "port/portio.h"
#include "port/wiring.h"

// The system calls ppdev needs, replaceable so that the register mapping and
// the claim can be tested without a parallel port.
class TPpdevSys {
public:
    virtual ~TPpdevSys() = default;
    virtual int Open(const char *Path, int Flags);
    virtual int Fstat(int Fd, struct stat *St);
    virtual int Flock(int Fd, int Operation);
    virtual int Ioctl(int Fd, unsigned long Request, void *Arg);
    virtual int Close(int Fd);
};

// True for a character device of the parallel-port kind (ppdev's major).
bool IsParallelPortDevice(const struct stat &St);

// The port is claimed for this program alone for the object's whole life:
// an advisory lock on the device keeps out a second copy of this program or
// the window at once (the kernel's claim would make it wait), and the claim
// is exclusive, so that no other parallel-port driver may take the port in
// between. The kernel refuses an exclusive claim while another driver, such
// as lp, is registered on the port, even an idle one; the port is then
// claimed shared, as every ppdev program does.
class TPpdevPortIO final : public TPortIO {
public:
    // Opens, locks and claims the port; throws TPortError naming the device
    // and the reason (TPortBusyError when another program holds it). Sys
    // must outlive the object (nullptr: the real system calls).
    //
    // Device is looked up once, into a descriptor that can do nothing to
    // the node (O_PATH), and checked to be a parallel port through it; only
    // then is that very node opened for reading and writing, through the
    // descriptor, so that a name swapped for another node in between (a
    // disk, a tape that rewinds when opened) is never opened.
    explicit TPpdevPortIO(const std::string &Device, uint16_t Base = LptBase, TPpdevSys *Sys = nullptr);
    ~TPpdevPortIO() override;  // releases and closes

    void Out(uint16_t Addr, uint8_t Value) override;
    uint8_t In(uint16_t Addr) override;

    // False when another driver made the kernel refuse the exclusive claim.
    bool Exclusive() const { return ExclusiveClaim; }

private:
    [[noreturn]] void Fail(const std::string &What, int Err) const;
    [[noreturn]] void FailOpen(const std::string &What, int Err);
    int OpenAndLock();
    void CloseFd();
    void ClosePath();

    std::string Device;
    uint16_t Base;
    TPpdevSys *Sys;
    int PathFd = -1;  // O_PATH on the checked node while the port is being opened
    int Fd = -1;
    bool ExclusiveClaim = true;
};

// The parallel ports Linux's ppdev shows, for a port listing.
struct TParportInfo {
    std::string Path;     // "/dev/parport0"
    bool Usable = false;  // this user may open it for reading and writing
};

// Every /dev/parportN, by number. Root is prepended ("/" on a running
// system, a directory tree in tests); paths in the result are without it.
std::vector<TParportInfo> ListParallelPorts(const std::string &Root = "/");
