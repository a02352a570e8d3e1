// Linux i2c-dev: I2C transfers through /dev/i2c-N, the kernel's user-space
// door to every I2C adapter it drives (a Raspberry Pi's controller, USB
// bridges such as the MCP2221, CP2112, FT260 or i2c-tiny-usb). The kernel's
// bus driver does the bit timing; a transfer here is one I2C_RDWR request
// carrying the messages as they are.
//
// What the kernel does not give back is where a transfer failed: every bus
// driver reports a missing acknowledge as an error number of its own
// (ENXIO, EREMOTEIO, ETIMEDOUT, EIO, ENODEV), the same for the address and
// for a data byte. This adapter tells them apart by asking again: an
// address-only probe of each device address the transfer used.
//
// Adapters that offer no plain I2C transfers (I2C_FUNC_I2C), only SMBus
// commands (a PC's SMBus controller such as i801 or piix4, several USB
// bridges), run in SMBus mode, as Linux's at24 driver does on them: a read
// after a one-byte word address is I2C block reads (or byte-data reads)
// with the word address as command; after a two-byte word address, a
// byte-data write of the low byte with the high byte as command sets the
// chip's address counter and receive-byte commands read on from there; a
// write is a byte-data write or an I2C block write (at most 32 bytes after
// the command); a poll is a quick write or a receive-byte. A write message
// and the read after it are then two transactions with a stop between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "i2c/transfer.h"

// The system calls i2c-dev needs, and the clock the adapter waits on;
// replaceable so that the adapter can be tested, and demonstrated, without
// a kernel that has I2C (sim/sim_i2cdev). Each call returns what the
// system call does and sets errno as it does.
class TI2CDevSys : public TBusClock {
public:
    virtual int Open(const char *Path, int Flags);
    virtual int Ioctl(int Fd, unsigned long Request, void *Arg);
    virtual int Close(int Fd);
    virtual int Stat(const char *Path, struct stat *Out);
    virtual int Fstat(int Fd, struct stat *Out);

    // The monotonic wall clock.
    uint64_t NowUs() override;
    void WaitUs(uint64_t Us) override;
};

// The character-device major number of i2c-dev (the kernel's devices.txt:
// "89 char I2C bus interface").
inline constexpr unsigned I2CDevMajor = 89;
// Longest message the kernel's i2c-dev takes in an I2C_RDWR request
// (drivers/i2c/i2c-dev.c refuses longer ones with EINVAL); the number of
// messages is I2C_RDWR_IOCTL_MAX_MSGS from <linux/i2c-dev.h>.
inline constexpr size_t I2CDevMaxMsgBytes = 8192;
// Between two acknowledge polls, as the kernel's own at24 driver sleeps
// (1 to 1.5 ms): a write cycle lasts milliseconds, and a faster poll only
// keeps the bus busy.
inline constexpr uint64_t I2CDevPollIntervalUs = 1000;
// ... and once the chip's write cycle is due to be over: a poll 1 ms late
// would cost a page of an M24M02 a tenth of its write cycle.
inline constexpr uint64_t I2CDevFinePollIntervalUs = 100;

class TI2CDevMaster final : public TI2CMaster {
public:
    // Opens the adapter and checks that it is one and can do plain I2C
    // transfers; throws TPortError naming Path and saying what is wrong.
    // Sys must outlive the object (nullptr: the real system calls). Name
    // names the adapter in messages ("": Path).
    explicit TI2CDevMaster(const std::string &Path, TI2CDevSys *Sys = nullptr, std::string Name = "");
    ~TI2CDevMaster() override;
    TI2CDevMaster(const TI2CDevMaster &) = delete;
    TI2CDevMaster &operator=(const TI2CDevMaster &) = delete;

    TI2CResult Transfer(TI2CMsg *Msgs, size_t Count) override;
    TI2CLimits Limits() const override;
    TBusClock &Clock() override { return *Sys; }
    std::string Name() const override { return AdapterName; }

    // The adapter's functionality mask (I2C_FUNC_*).
    unsigned long Functionality() const { return Funcs; }
    // The adapter offers SMBus commands only (see above).
    bool SmbusOnly() const { return Smbus; }
    // How transfers go: "plain I2C" or "SMBus only (...)" with what is done
    // with which command, for port listings and detection reports.
    std::string Mode() const;

private:
    // Transfers made of SMBus commands.
    TI2CResult SmbusTransfer(TI2CMsg *Msgs, size_t Count);
    // One SMBus command to Addr: 0 when it went through, else the errno.
    int SmbusCall(uint8_t Addr, char ReadWrite, uint8_t Command, int Size, void *Data);
    // The missing functionality for a transfer SMBus mode cannot do.
    TI2CResult Unsupported(const std::string &What, const std::string &Needs) const;
    // An address-only write to Addr: an SMBus quick write where the adapter
    // has one, else a one-byte read. 0 when acknowledged, else the errno.
    int Probe(uint8_t Addr);
    // Where a transfer that failed with Err went wrong: messages [First,
    // End) of Msgs made up the request that failed.
    TI2CResult Failed(int Err, TI2CMsg *Msgs, size_t First, size_t End);
    // The device node is no longer the adapter that was opened, or the
    // adapter no longer answers: unplugged, or its driver unloaded.
    bool Gone();
    TI2CResult GoneResult(int Err);

    std::string Path;
    std::string AdapterName;
    TI2CDevSys *Sys;
    int Fd = -1;
    dev_t Device = 0;
    unsigned long Funcs = 0;
    bool Smbus = false;
    int Target = -1;  // the address I2C_SLAVE_FORCE last set, for SMBus requests
    bool Unplugged = false;
};

// How an adapter with the functionality mask Funcs is used: "plain I2C
// transfers", or "SMBus only: ..." naming the command for each kind of work.
std::string I2CDevMode(unsigned long Funcs);

// Whether the text after --port names an i2c-dev adapter: /dev/i2c-N (or a
// link under /dev whose name begins with i2c-), or "i2c-N" for short.
bool IsI2CDevPort(const std::string &PortText);

// Opens the adapter the text after --port names (see IsI2CDevPort); throws
// TPortError naming the device and the reason.
std::unique_ptr<TI2CMaster> OpenI2CDevPort(const std::string &PortText);

// The i2c-dev adapters present, for a port listing.
struct TI2CDevInfo {
    unsigned Number = 0;     // N of /dev/i2c-N
    std::string Path;        // "/dev/i2c-N"
    std::string Adapter;     // the kernel's name for the adapter ("" when sysfs does not say)
    bool NodeExists = false; // /dev/i2c-N is there (udev may not have made it yet)
    bool Usable = false;     // this user may open it for reading and writing
    std::string Mode;        // I2CDevMode() of the adapter ("" when it could not be asked)
};

// Every adapter that /sys/class/i2c-dev or /dev shows, by number. Root is
// prepended to both ("/" on a running system, a directory tree in tests);
// paths in the result are as the user gives them, without Root.
std::vector<TI2CDevInfo> ListI2CDevs(const std::string &Root = "/");

// An I2C adapter that a user plugs a chip into (a USB bridge such as
// i2c-tiny-usb, MCP2221, CP2112, FT260, CH341, or a Raspberry Pi's header
// bus), by the kernel's name for it; not a PC's SMBus or a graphics card's
// display bus, whose chips (the memory modules' SPD EEPROMs, the monitors'
// EDID) must never be written by accident.
bool IsProgrammerBus(const std::string &KernelName);

// The kernel's name for the adapter the text after --port names (see
// IsI2CDevPort), from sysfs: "" when it cannot be told. Root as for
// ListI2CDevs.
std::string I2CDevKernelName(const std::string &PortText, const std::string &Root = "/");

// One line for a listing: "/dev/i2c-1  i2c-tiny-usb at bus 001 device 005",
// with a note when the user cannot use it yet.
std::string DescribeI2CDev(const TI2CDevInfo &Info);
