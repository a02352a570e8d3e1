// Linux spidev: SPI messages through /dev/spidevB.C, the kernel's
// user-space door to chip select C of SPI controller B (a Raspberry Pi's
// SPI0, USB-SPI bridges such as the MCP2210 or CH341 with a kernel driver).
// The kernel's controller driver does the bit timing; a message here is one
// SPI_IOC_MESSAGE request, its transfers as they are.
//
// spidev copies every message through two bounce buffers of bufsiz bytes
// (a module parameter, 4096 unless set otherwise, readable in
// /sys/module/spidev/parameters/bufsiz): the transfers that send share one,
// the transfers that receive the other, and a message beyond either is
// refused with EMSGSIZE. This adapter reads bufsiz when it opens and says it
// in Limits(), so that a driver splits long reads into messages of that
// size; it refuses a longer message itself, naming the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "spi/transfer.h"

// The system calls spidev needs, and the clock the adapter waits on;
// replaceable so that the adapter can be tested, and demonstrated, without
// a kernel that has SPI (sim/sim_spidev). Each call returns what the system
// call does and sets errno as it does.
class TSpiDevSys : public TBusClock {
public:
    virtual int Open(const char *Path, int Flags);
    virtual int Ioctl(int Fd, unsigned long Request, void *Arg);
    virtual int Close(int Fd);
    virtual int Stat(const char *Path, struct stat *Out);
    virtual int Fstat(int Fd, struct stat *Out);
    // The first line of a small text file (a sysfs attribute); false when
    // it cannot be read.
    virtual bool ReadLine(const char *Path, std::string &Line);

    // The monotonic wall clock.
    uint64_t NowUs() override;
    void WaitUs(uint64_t Us) override;
};

// The character-device major number of spidev (drivers/spi/spidev.c:
// SPIDEV_MAJOR 153, "assigned").
inline constexpr unsigned SpiDevMajor = 153;
// spidev's bufsiz when its module parameter cannot be read: the kernel's
// default (drivers/spi/spidev.c, "bufsiz = 4096").
inline constexpr size_t SpiDevDefaultBufsiz = 4096;
inline constexpr char SpiDevBufsizPath[] = "/sys/module/spidev/parameters/bufsiz";
// Between two status polls of a chip in its write cycle: a poll costs a
// system call and 16 clocks, a write cycle milliseconds; a tenth of a
// millisecond keeps the wait within a few percent of the cycle.
inline constexpr uint64_t SpiDevPollIntervalUs = 100;

class TSpiDevMaster final : public TSpiMaster {
public:
    // Opens the device, checks that it is a spidev node, and sets mode 0,
    // 8 bits per word and, when SpeedHz is not 0, the clock; throws
    // TPortError naming Path and saying what is wrong. Sys must outlive the
    // object (nullptr: the real system calls). Name names the adapter in
    // messages ("": Path).
    explicit TSpiDevMaster(const std::string &Path, TSpiDevSys *Sys = nullptr, std::string Name = "",
                           uint32_t SpeedHz = 0);
    ~TSpiDevMaster() override;
    TSpiDevMaster(const TSpiDevMaster &) = delete;
    TSpiDevMaster &operator=(const TSpiDevMaster &) = delete;

    TSpiResult Transfer(TSpiTransfer *Transfers, size_t Count) override;
    // The batch as one SPI_IOC_MESSAGE request, cs_change on the last
    // transfer of every message but the last.
    TSpiResult TransferBatch(TSpiMessage *Messages, size_t Count) override;
    TSpiLimits Limits() const override;
    // Mode 0 with SPI_CS_HIGH, or without, through SPI_IOC_WR_MODE (only
    // when it changes); a controller that cannot drive its select high
    // refuses SPI_CS_HIGH with EINVAL, and the mode stays as it was.
    TSpiResult SetChipSelectHigh(bool High) override;
    TBusClock &Clock() override { return *Sys; }
    std::string Name() const override { return AdapterName; }

    size_t Bufsiz() const { return BufferBytes; }
    uint32_t SpeedHz() const { return Hz; }

private:
    TSpiResult Failed(int Err);

    std::string Path;
    std::string AdapterName;
    TSpiDevSys *Sys;
    int Fd = -1;
    size_t BufferBytes = SpiDevDefaultBufsiz;
    uint32_t Hz = 0;
    bool SelectHigh = false;
    bool Gone = false;
};

// Whether the text after --port names a spidev device: /dev/spidevB.C, or
// "spi:B.C" for short.
bool IsSpiDevPort(const std::string &PortText);
// The device node the text names ("spi:0.1" -> "/dev/spidev0.1"); "" when
// it names none.
std::string SpiDevPath(const std::string &PortText);

// Opens the device the text after --port names; throws TPortError naming
// the device and the reason.
std::unique_ptr<TSpiMaster> OpenSpiDevPort(const std::string &PortText, uint32_t SpeedHz = 0);
