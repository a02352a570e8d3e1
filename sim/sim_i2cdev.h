// A simulated Linux i2c-dev adapter: the kernel's side of TI2CDevSys, with
// simulated 24xx chips on its bus. It answers the requests the kernel's
// i2c-dev answers (I2C_FUNCS, I2C_SLAVE, I2C_RDWR, I2C_SMBUS quick write),
// refuses what the kernel and common bus drivers refuse, and plays each
// message to the chips as bus events: start, address, bytes with their
// acknowledges, stop.
//
// Time is simulated, so runs are deterministic and a chip's write cycle ends
// in bus time: each request costs RequestUs (the system call and the bus
// driver's set-up) plus its bits at BusHz, nine for every byte; waiting on
// the clock lets time pass at once.
//
// The real adapter code runs on it unchanged: tests use it to check the
// adapter, and "sim-i2cdev" offers it to users as a port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "eeprom/chip_table.h"
#include "i2c/i2cdev.h"
#include "sim/eeprom_model.h"
#include "sim/sim_socket.h"

class TSimI2CDevKernel final : public TI2CDevSys, public TSimSocket {
public:
    // The adapter /dev/i2c-Number at Path.
    explicit TSimI2CDevKernel(std::string Path = "/dev/i2c-0", unsigned Number = 0);
    ~TSimI2CDevKernel() override;

    // What sits at Path.
    enum class TNode {
        Adapter,          // an i2c-dev character device
        Missing,          // nothing (module not loaded, adapter unplugged)
        RegularFile,
        OtherCharDevice,  // a character device of some other driver (/dev/null's 1:3)
    };
    TNode Node = TNode::Adapter;
    int OpenErrno = 0;   // open() fails with it (EACCES: not in the i2c group)
    int FuncsErrno = 0;  // I2C_FUNCS fails with it (ENOTTY: no I2C adapter after all)

    // The bus driver: its functionality mask, the errors it gives for an
    // address and for a data byte nobody acknowledged, whether it takes
    // messages of no bytes (many refuse them), and whether it is one of the
    // USB bridges (MCP2221, CP2112) that take one message, or a write and a
    // read of the same address, and nothing else.
    unsigned long Funcs;
    // An SMBus controller such as a PC's i801: no plain I2C (I2C_RDWR fails
    // with EOPNOTSUPP), quick, byte, byte-data, word-data and I2C block
    // commands.
    static constexpr unsigned long SmbusOnlyFuncs = 0x0C7F0000;  // checked in the .cpp
    int AddressNackErrno;
    int DataNackErrno;
    bool ZeroLengthMessages = false;
    bool TwoMessagesOnly = false;
    // The kernel's limits on an I2C_RDWR request (i2c-dev's own: 42 and 8192).
    size_t MaxMsgs;
    size_t MaxMsgBytes;

    uint32_t BusHz = 100000;
    uint64_t RequestUs = 50;

    // The chips on the bus: TSimSocket's InsertChip, AddChip, Chip.

    // Faults: the adapter unplugged before the bus request after the next
    // Requests (its node vanishes, transfers fail with ENODEV; I2C_FUNCS
    // still answers from what the kernel kept); the first chip taken out of
    // its socket before the request after the next Requests.
    void UnplugAfter(uint64_t Requests) { UnplugAt = BusRequests + Requests; }
    void RemoveChipAfter(uint64_t Requests) { RemoveAt = BusRequests + Requests; }
    bool Unplugged() const { return Gone; }

    // What reached the bus: I2C_RDWR requests and SMBus commands, and how
    // many of the latter were quick writes. With Logging on, one line per
    // request: "RDWR W50:2 R50:32", "QUICK 50", "SMBUS R50 I2C_BLOCK 00:32",
    // "SLAVE 50", "FUNCS".
    uint64_t BusRequests = 0;
    uint64_t QuickWrites = 0;
    uint64_t SmbusCommands = 0;
    bool Logging = false;
    std::vector<std::string> Log;
    bool IsOpen() const { return OpenFds > 0; }
    unsigned Opens = 0;  // open() calls that reached the node

    uint64_t NowNs() const { return Ns; }

    int Open(const char *Path, int Flags) override;
    int Ioctl(int Fd, unsigned long Request, void *Arg) override;
    int Close(int Fd) override;
    int Stat(const char *Path, struct stat *Out) override;
    int Fstat(int Fd, struct stat *Out) override;
    uint64_t NowUs() override { return Ns / 1000; }
    void WaitUs(uint64_t Us) override { Ns += Us * 1000; }

private:
    int Fail(int Err);
    void Describe(TNode Kind, struct stat *Out) const;
    int ReadWrite(void *Arg);
    int Smbus(void *Arg);
    // Before a request reaches the bus: the faults that are due.
    bool Reach();
    uint64_t BitNs() const { return 1000000000ull / BusHz; }
    void StartCondition();
    void StopCondition();
    // The address byte; the chips that acknowledged it become the addressed ones.
    bool AddressByte(uint8_t Addr, bool Read);
    // A byte to the addressed chips, and one from them (Ack: the master's).
    bool DataOut(uint8_t Byte);
    uint8_t DataIn(bool Ack);

    std::string DevicePath;
    unsigned Number;
    int OpenFds = 0;
    int NextFd = 3;
    int Target = 0;  // the address I2C_SLAVE set
    uint64_t Ns = 0;
    uint64_t UnplugAt = UINT64_MAX;
    uint64_t RemoveAt = UINT64_MAX;
    bool Gone = false;
};

// The kernel's names for the adapters the simulations stand for, as sysfs
// gives them: a USB bridge that a user plugs a chip into, and a PC's SMBus
// controller, whose bus holds the memory modules' SPD EEPROMs (so a program
// keeps from writing there: IsProgrammerBus).
inline constexpr char SimI2CDevKernelName[] = "i2c-tiny-usb at bus 001 device 002";
inline constexpr char SimSmbusKernelName[] = "SMBus I801 adapter at f000";

// The i2c-dev adapter code on the simulated kernel side, with a simulated chip on its bus:
// what the ports "sim-i2cdev" and "sim-smbus" run.
class TSimI2CDev {
public:
    // Row: the chip on the bus, strapped to Select (nullptr: none); an
    // SMBus-only adapter ("sim-smbus") with SmbusOnly.
    explicit TSimI2CDev(const TChipRow *Row, uint8_t Select = EepromDeviceCode, bool SmbusOnly = false);

    TI2CMaster &Master() { return *Adapter; }
    TSimEeprom *Chip() { return Fake.Chip(); }
    TSimI2CDevKernel &System() { return Fake; }

private:
    TSimI2CDevKernel Fake;
    std::unique_ptr<TI2CDevMaster> Adapter;
};
