// Whole-chip work for the command-line tool, built on the same chip models
// and line driver as the window: one sequential read, byte writes with
// acknowledge polling (the window's way), page writes aligned to the chip's
// page size, and comparison against an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/i2c.h"
#include "files/image_file.h"

// One row per chip.
struct TChipInfo {
    const char *Name;
    uint32_t SizeBytes;
    uint8_t AddressBytes;  // after the control byte
    uint32_t PageBytes;    // a page write must stay inside one page
    std::unique_ptr<TI2CBase> (*Create)();
};

const TChipInfo *FindChipInfo(const std::string &Name);

using TProgress = std::function<void(size_t Done, size_t Total)>;

// Why a chip operation stopped.
struct TChipResult {
    bool Ok = true;
    uint32_t FailedAddress = 0;  // the address the chip stopped answering at
    uint64_t WriteTransactions = 0;
};

class TChipOps {
public:
    TChipOps(const TChipInfo &Info);

    const TChipInfo &Info;
    std::unique_ptr<TI2CBase> Model;

    // The control byte that addresses Addr (the 24LC04 carries address bit 8 in it).
    uint8_t ControlByte(uint32_t Addr) const;

    // True when a chip acknowledges the control byte (a stop follows).
    bool Present(uint8_t Control);
    // Polls until the chip acknowledges again after a write cycle; false when
    // it has not after AckPollAttempts tries.
    bool WaitReady();

    // The whole chip in one sequential read. False when no chip answers.
    bool Read(std::vector<uint8_t> &Out, const TProgress &Progress = {});

    // Writes the bytes of Image at the addresses Defined gives, and no
    // others. Byte mode uses one byte-write transaction per byte; page mode
    // one transaction per stretch of defined bytes inside one page. With
    // Skip (what the chip holds), units whose bytes all match it are left
    // alone. Runs must lie inside the chip.
    TChipResult Write(const std::vector<uint8_t> &Image, const std::vector<TAddressRun> &Defined, bool Pages,
                      const std::vector<uint8_t> *Skip, const TProgress &Progress = {});
    // The same for Image from address 0 (at most the chip's size).
    TChipResult Write(const std::vector<uint8_t> &Image, bool Pages, const std::vector<uint8_t> *Skip,
                      const TProgress &Progress = {});

private:
    bool WriteUnit(uint32_t Addr, const uint8_t *Bytes, size_t Count, bool Pages);
};

// What a probe of the bus found.
struct TBusProbe {
    bool SdaIdleHigh = true;    // SDA reads high with the bus idle
    bool PhantomAck = false;    // an address no EEPROM has was acknowledged
    uint8_t AckedControls = 0;  // bit n: control byte 0xA0 + 2n was acknowledged

    bool LinesLookStuck() const { return !SdaIdleHigh || PhantomAck; }
    bool Acked(uint8_t Control) const { return AckedControls >> ((Control - 0xA0) / 2) & 1; }
};

// Probes the eight EEPROM control bytes 0xA0 to 0xAE (chip select or block
// bits), and checks the idle level of SDA and an address nobody should answer.
TBusProbe ProbeBus();

struct TMismatch {
    uint32_t Address;
    uint8_t FileValue;
    uint8_t ChipValue;
};

// Every address below both sizes where the bytes differ.
std::vector<TMismatch> Compare(const std::vector<uint8_t> &File, const std::vector<uint8_t> &Chip);
// The same, at the addresses Defined gives only.
std::vector<TMismatch> Compare(const std::vector<uint8_t> &File, const std::vector<uint8_t> &Chip,
                               const std::vector<TAddressRun> &Defined);
