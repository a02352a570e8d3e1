// A simulated serial EEPROM, fed only by I2C line changes.
//
// The adapter decodes start, stop and SCL edges from the port registers and
// hands them here; the chip answers by pulling SDA low or releasing it, as a
// real 24LC65 or 24LC04 does: it matches its control byte, acknowledges on
// the ninth clock, keeps an internal address pointer, streams sequential
// reads that wrap at the end of the array, collects page writes (wrapping
// inside the page) and commits them at the stop, then runs an internal write
// cycle during which it acknowledges nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One row per chip, from the datasheets.
struct TSimChipModel {
    const char *Name;
    uint32_t SizeBytes;
    uint8_t AddressBytes;     // address bytes after the control byte
    uint32_t PageBytes;       // the low address bits that wrap in a write
    uint32_t CacheBytes;      // bytes one write can collect (several pages)
    uint32_t WriteCycleUs;    // per page written; datasheet maximum
    uint8_t ControlMask;      // control byte bits compared ...
    uint8_t ControlMatch;     // ... against these (read/write bit excluded)
    uint8_t BlockMask;        // control byte bits that are address bits 8..
};

// 24LC65: device code 1010, chip select A2..A0 = 000; 8-byte pages written
// through a 64-byte cache (up to eight pages in one write cycle each).
// 24LC04: device code 1010, A2 A1 not used, B0 = address bit 8; 16-byte pages.
inline constexpr TSimChipModel SimChipModels[] = {
    {"24LC65", 8192, 2, 8, 64, 5000, 0xFE, 0xA0, 0x00},
    {"24LC04", 512, 1, 16, 16, 5000, 0xF0, 0xA0, 0x02},
};

// The row named Name (exact match), or nullptr.
const TSimChipModel *FindSimChipModel(const std::string &Name);

class TSimEeprom {
public:
    explicit TSimEeprom(const TSimChipModel &Model);

    const TSimChipModel &Model() const { return *ModelRow; }

    // The array; a new chip is erased (all 0xFF).
    std::vector<uint8_t> Memory;

    // Raw image files, so that a simulated chip keeps its contents between
    // runs. Load takes as many bytes as the file and the chip both have.
    // Both throw std::runtime_error naming the file and the reason.
    void LoadImage(const std::string &Path);
    void SaveImage(const std::string &Path) const;

    // Line events, in simulated microseconds.
    void OnStart();
    void OnStop(uint64_t NowUs);
    void OnSclRise(bool Sda);
    void OnSclFall(uint64_t NowUs);

    // True while the chip pulls SDA low.
    bool PullsSdaLow() const { return DriveLow; }

    bool Busy(uint64_t NowUs) const { return NowUs < BusyUntilUs; }

    // Faults: a chip that never finishes its write cycle, and one that has
    // been taken out of its socket (it then drives nothing and sees nothing).
    bool StuckBusy = false;
    void Remove();
    bool Present() const { return Connected; }

    // Counters for tests and benchmarks.
    uint64_t WriteCycles = 0;  // write transactions committed
    uint32_t AddressPointer() const { return Pointer; }

private:
    enum class TMode { Idle, Control, AddressHigh, AddressLow, WriteData, Transmit };

    bool HandleByte(uint8_t Byte, uint64_t NowUs);
    void StageByte(uint8_t Byte);
    void LoadOutput();

    const TSimChipModel *ModelRow;
    TMode Mode = TMode::Idle;
    bool Connected = true;
    bool DriveLow = false;
    bool AckPhase = false;   // inside the ninth clock of a byte
    bool Sending = false;    // the chip drives the current byte
    uint8_t Output = 0;      // the byte being sent
    bool Acked = false;      // what the chip answered, or the master sent
    int Bits = 0;            // data bits of the current byte so far
    uint8_t Shift = 0;
    uint32_t Pointer = 0;    // internal address counter
    uint32_t AddressHigh = 0;
    uint64_t BusyUntilUs = 0;

    // A write in progress: collected in the cache, committed at the stop.
    uint32_t WriteBase = 0;  // first address of the first page
    uint32_t WriteOffset = 0;
    uint32_t WriteLine = 0;
    std::vector<int16_t> Cache;  // -1: not written in this transaction
    uint32_t CacheCount = 0;
};
