// One memory-chip interface over the chip families (as the kernel's nvmem
// sits over at24, at25 and eeprom_93xx46): size, read, write, verify, erase,
// blank check and protection, without the bus. A 24xx chip on I2C, a 25xx
// chip on SPI and a 93xx chip on Microwire each have an implementation over
// their driver; the commands of the programs can take a TMemoryChip and
// leave the bus to it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "eeprom/chip_table.h"
#include "eeprom/driver_24xx.h"
#include "eeprom/driver_25xx.h"
#include "eeprom/driver_93xx.h"

// What protects a chip from writes, as far as the program can see it.
struct TChipProtection {
    bool Register = false;  // the chip has a protection register (a 25xx's status)
    uint8_t Raw = 0;        // that register as read
    unsigned Bp = 0;        // its BP1 BP0
    bool Wpen = false;      // its WPEN: /WP guards the register
    TProtectedRange Range;  // the bytes it protects
    std::string Text;       // one sentence for the user
};

struct TBlankCheck {
    size_t Other = 0;    // bytes that do not hold the value
    uint32_t First = 0;  // the first of them
};

class TMemoryChip {
public:
    virtual ~TMemoryChip() = default;

    virtual const TChipRow &Row() const = 0;
    uint32_t Size() const { return Row().SizeBytes; }
    virtual uint32_t PageBytes() const = 0;

    virtual TEepromResult Read(uint32_t Addr, uint8_t *Out, size_t Count, const TEepromProgress &Progress = {}) = 0;
    // Page or byte writes, a mask and changed-only: TWriteOptions.
    virtual TEepromResult Write(uint32_t Addr, const uint8_t *Bytes, size_t Count, const TWriteOptions &Options,
                                TWriteStats *Stats = nullptr) = 0;
    // Read, then compare with Expected among the bytes Mask selects.
    TEepromResult Verify(uint32_t Addr, const uint8_t *Expected, size_t Count, const std::vector<bool> *Mask,
                         std::vector<TByteMismatch> &Mismatches, const TEepromProgress &Progress = {});
    // Fills the range with Value, writing only what does not hold it yet.
    virtual TEepromResult Erase(uint32_t Addr, size_t Count, uint8_t Value = 0xFF, TWriteStats *Stats = nullptr,
                        const TEepromProgress &Progress = {});
    TEepromResult Blank(uint32_t Addr, size_t Count, uint8_t Value, TBlankCheck &Out,
                        const TEepromProgress &Progress = {});

    virtual TEepromResult Protection(TChipProtection &Out) = 0;
    // Clears what protects the chip from writes, where the program can.
    virtual TEepromResult Unprotect() = 0;

    virtual void StopWhen(const std::atomic<bool> *Flag) = 0;
    virtual std::string Describe(const TEepromResult &Result) const = 0;
};

// What both families' chips take straight from their driver.
template <class TDriver>
class TMemoryChipOn : public TMemoryChip {
public:
    explicit TMemoryChipOn(std::unique_ptr<TDriver> Driver) : Chip(std::move(Driver)) {}
    TDriver &Driver() { return *Chip; }

    const TChipRow &Row() const override { return Chip->Row(); }
    uint32_t PageBytes() const override { return Chip->PageBytes(); }
    TEepromResult Read(uint32_t Addr, uint8_t *Out, size_t Count, const TEepromProgress &Progress = {}) override
    {
        return Chip->Read(Addr, Out, Count, Progress);
    }
    TEepromResult Write(uint32_t Addr, const uint8_t *Bytes, size_t Count, const TWriteOptions &Options,
                        TWriteStats *Stats = nullptr) override
    {
        return Chip->Write(Addr, Bytes, Count, Options, Stats);
    }
    void StopWhen(const std::atomic<bool> *Flag) override { Chip->StopWhen(Flag); }
    std::string Describe(const TEepromResult &R) const override { return Chip->Describe(R); }

protected:
    std::unique_ptr<TDriver> Chip;
};

// A 24xx chip over TEeprom: no protection register (its WP pin is out of
// the program's reach).
class TMemoryChip24 final : public TMemoryChipOn<TEeprom> {
public:
    using TMemoryChipOn::TMemoryChipOn;
    TEepromResult Protection(TChipProtection &Out) override;
    TEepromResult Unprotect() override;
};

// A 25xx chip over TEeprom25: the status register's BP bits and WPEN.
class TMemoryChip25 final : public TMemoryChipOn<TEeprom25> {
public:
    using TMemoryChipOn::TMemoryChipOn;
    TEepromResult Protection(TChipProtection &Out) override;
    TEepromResult Unprotect() override { return Chip->Unprotect(); }
};

// A 93xx chip over TEeprom93. It has no protection register: EWEN and EWDS
// only open and close the chip to the next write command (the driver sends
// them around each one), and protect no block; nothing is left to clear.
// Erasing the whole chip to FF is one ERAL, read back, with the words it
// left written one by one (a chip whose ERAL needs more supply than it has
// takes word writes).
class TMemoryChip93 final : public TMemoryChipOn<TEeprom93> {
public:
    using TMemoryChipOn::TMemoryChipOn;
    TEepromResult Erase(uint32_t Addr, size_t Count, uint8_t Value = 0xFF, TWriteStats *Stats = nullptr,
                        const TEepromProgress &Progress = {}) override;
    TEepromResult Protection(TChipProtection &Out) override;
    TEepromResult Unprotect() override { return Chip->Probe(); }
};
