// A simulated Linux spidev device: the kernel's side of TSpiDevSys, with a
// simulated 25xx or 93xx chip on the chip select. It answers the requests spidev
// answers (SPI_IOC_WR/RD_MODE, _LSB_FIRST, _BITS_PER_WORD, _MAX_SPEED_HZ,
// SPI_IOC_MESSAGE), refuses what spidev refuses (a message beyond its
// bufsiz-byte bounce buffers: EMSGSIZE; a request whose size is not whole
// transfers: EINVAL), and plays each message to the chip as its pins see
// it: chip select falling, a byte in and a byte out per byte, chip select
// rising; a transfer marked cs_change ends with the select rising and
// falling again before the next (on a message's last transfer: the select
// stays active until the next message), so that a batch of commands in one
// request reaches the chip as separate commands. A 93xx chip sees its select rise instead (SPI_CS_HIGH), and each
// bit at its clock edge; while the select is set active low the message is
// refused with EIO and counted (on hardware the chip would be selected
// between messages and deselected during them: any result would be wrong).
//
// Time is simulated, so runs are deterministic and a chip's write cycle ends
// in bus time: each request costs RequestUs (the system call and the
// controller's set-up) plus eight clocks of SpeedHz for every byte; waiting
// on the clock lets time pass at once.
//
// The real adapter code runs on it unchanged: tests use it to check the
// adapter, and "sim-spidev" offers it to users as a port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "eeprom/chip_table.h"
#include "sim/microwire_eeprom_model.h"
#include "sim/spi_eeprom_model.h"
#include "spi/spidev.h"

struct spi_ioc_transfer;

class TSimSpiDevKernel final : public TSpiDevSys {
public:
    // The device /dev/spidevB.C at Path, with minor number Minor.
    explicit TSimSpiDevKernel(std::string Path = "/dev/spidev0.0", unsigned Minor = 0);
    ~TSimSpiDevKernel() override;

    enum class TNode {
        Device,           // a spidev character device
        Missing,          // nothing (SPI not enabled, spidev not bound)
        RegularFile,
        OtherCharDevice,  // a character device of some other driver
    };
    TNode Node = TNode::Device;
    int OpenErrno = 0;  // open() fails with it (EACCES: not in the spi group)

    // spidev's bounce buffers (its bufsiz module parameter) and whether
    // sysfs shows it; the controller's clock and the mode it was left in
    // (by another program, or the device tree): mode 1, so that a program
    // that does not set mode 0 clocks its bits on the wrong edge, which
    // this chip does not take at all (it sees no select, MISO floats).
    size_t Bufsiz = SpiDevDefaultBufsiz;
    bool BufsizReadable = true;
    uint32_t SpeedHz = 1000000;
    uint8_t Mode = 1;
    uint8_t BitsPerWord = 8;
    bool LsbFirst = false;
    uint64_t RequestUs = 20;
    // The select's time inactive at a cs_change (the controller's
    // cs_change_delay; 10 us is the kernel's default).
    uint64_t CsChangeNs = 10000;
    // Whether the controller can drive its chip select active high (some
    // cannot, and refuse SPI_CS_HIGH with EINVAL).
    bool CsHighSupported = true;

    // The chip on the chip select; with none, MISO reads as MisoIdle (a
    // pulled-up line 0xFF, one held low 0x00).
    TSimSpiEeprom &InsertChip(const TChipRow &Row);
    TSimSpiEeprom *Chip() { return Socket.get(); }
    // A 93xx chip instead (OrgBits: the ORG pin of a C row).
    TSimMicrowireEeprom &InsertMicrowireChip(const TChipRow &Row, unsigned OrgBits = 16);
    TSimMicrowireEeprom *MicrowireChip() { return MwSocket.get(); }
    void RemoveChip()
    {
        Socket.reset();
        MwSocket.reset();
    }
    // Messages refused because a 93xx chip sat behind an active-low select.
    uint64_t ActiveLowRefusals = 0;
    uint8_t MisoIdle = 0xFF;

    // Faults: the device gone (controller unbound, USB bridge unplugged)
    // before the message after the next Messages: spidev then answers
    // ESHUTDOWN.
    void UnplugAfter(uint64_t Messages) { UnplugAt = this->Messages + Messages; }

    // What reached the bus: SPI_IOC_MESSAGE requests, and with Logging on one
    // line per request, each transfer as its direction and length:
    // "MSG T4 R4096" (sends 4, then keeps 4096), "MSG TR1" (both).
    uint64_t Messages = 0;
    uint64_t BusBytes = 0;
    bool Logging = false;
    std::vector<std::string> Log;
    bool IsOpen() const { return OpenFds > 0; }

    uint64_t NowNs() const { return Ns; }

    int Open(const char *Path, int Flags) override;
    int Ioctl(int Fd, unsigned long Request, void *Arg) override;
    int Close(int Fd) override;
    int Stat(const char *Path, struct stat *Out) override;
    int Fstat(int Fd, struct stat *Out) override;
    bool ReadLine(const char *Path, std::string &Line) override;
    uint64_t NowUs() override { return Ns / 1000; }
    void WaitUs(uint64_t Us) override { Ns += Us * 1000; }

private:
    int Fail(int Err);
    void Describe(TNode Kind, struct stat *Out) const;
    int Message(unsigned long Request, void *Arg);
    // The transfers of one message on Chip, behind its select. Byte(Out,
    // ByteNs) clocks one byte through the chip, advancing the time by
    // ByteNs, and returns what came back.
    template <class TChip, class TByte>
    int Transfers(TChip *Chip, bool ChipSees, const struct spi_ioc_transfer *T, size_t Count, size_t Total,
                  TByte Byte);

    std::string DevicePath;
    unsigned Minor;
    std::unique_ptr<TSimSpiEeprom> Socket;
    std::unique_ptr<TSimMicrowireEeprom> MwSocket;
    int OpenFds = 0;
    int NextFd = 3;
    uint64_t Ns = 0;
    uint64_t UnplugAt = UINT64_MAX;
    bool HeldSelected = false;  // left selected by a cs_change on a message's last transfer
    bool Gone = false;
};

// The spidev adapter code on the simulated kernel side, with a simulated
// 25xx or 93xx chip on its chip select: what the port "sim-spidev" runs.
class TSimSpiDev {
public:
    // Row: the chip (an SPI or Microwire row; nullptr: none; OrgBits: the
    // ORG pin of a 93xx C row). Throws std::invalid_argument for an I2C row.
    explicit TSimSpiDev(const TChipRow *Row, unsigned OrgBits = 16);

    TSpiMaster &Master() { return *Adapter; }
    TSimSpiEeprom *Chip() { return Fake.Chip(); }
    TSimMicrowireEeprom *MicrowireChip() { return Fake.MicrowireChip(); }
    TSimSpiDevKernel &System() { return Fake; }

private:
    TSimSpiDevKernel Fake;
    std::unique_ptr<TSpiDevMaster> Adapter;
};
