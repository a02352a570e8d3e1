// Linux ppdev: the parallel port through /dev/parportN, usable without root
// by members of the lp group. The three registers at the base map to the
// ppdev data, status and control ioctls.
#pragma once

#include <cstdint>
#include <string>

#include "portio.h"
#include "wiring.h"

// The system calls ppdev needs, replaceable so that the register mapping can
// be tested without a parallel port.
class TPpdevSys {
public:
    virtual ~TPpdevSys() = default;
    virtual int Open(const char *Path, int Flags);
    virtual int Ioctl(int Fd, unsigned long Request, void *Arg);
    virtual int Close(int Fd);
};

class TPpdevPortIO final : public TPortIO {
public:
    // Opens and claims the port; throws TPortError naming the device and the
    // reason. Sys must outlive the object (nullptr: the real system calls).
    explicit TPpdevPortIO(const std::string &Device, uint16_t Base = LptBase, TPpdevSys *Sys = nullptr);
    ~TPpdevPortIO() override;  // releases and closes

    void Out(uint16_t Addr, uint8_t Value) override;
    uint8_t In(uint16_t Addr) override;

private:
    [[noreturn]] void Fail(const std::string &What, int Err) const;

    std::string Device;
    uint16_t Base;
    TPpdevSys *Sys;
    int Fd = -1;
};
