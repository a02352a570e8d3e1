// A simulated 24xx serial EEPROM, built from its chip-table row, that sees
// only I2C bus events (TI2CTarget): the line-level simulated adapter feeds
// it through TI2CTargetEngine, message-level simulated adapters call it directly.
//
// It behaves as the datasheets say, hazards included:
//  - it answers the device addresses its row and its chip-select pins give
//    (block bits select a block; ignored bits are not compared);
//  - it takes one or two word-address bytes; a write collects its bytes in
//    the page latch, where the low address bits wrap inside the page (the
//    24xx65 instead fills a cache of several pages from a page boundary);
//  - the write is committed at the stop only: a start or a repeated start
//    abandons it;
//  - then the write cycle runs, WriteCycleUs for each page written, and the
//    chip acknowledges nothing until it ends;
//  - a sequential read wraps inside blocks of RolloverBytes;
//  - with its WP pin high it acknowledges the data and stores nothing, and
//    needs no write cycle (some makers' parts refuse the data instead);
//  - or, as an FRAM, it stores every data byte at once (StoresAtAck).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eeprom/chip_table.h"
#include "sim/i2c_target.h"

class TSimEeprom final : public TI2CTarget {
public:
    // A new, erased (all 0xFF) chip with its chip-select pins strapped to
    // give Select (0x50-0x57; bits the row uses otherwise are not looked at).
    explicit TSimEeprom(const TChipRow &Row, uint8_t Select = EepromDeviceCode);

    const TChipRow &Model() const { return *Row; }
    uint8_t Select() const { return SelectAddress; }

    // The array.
    std::vector<uint8_t> Memory;

    // Raw image files, for tests that keep a chip's contents between two
    // simulators. FillFromFile overwrites the array from address 0 with as
    // many bytes as the file and the chip both have (the adapters' image
    // files, which must be the chip's size exactly, are open/'s). Both
    // throw TFileError naming the file and the reason.
    void FillFromFile(const std::string &Path);
    void SaveImage(const std::string &Path) const;

    // Bus events.
    void Start(uint64_t NowUs) override;
    bool Address(uint8_t Addr, bool Read, uint64_t NowUs) override;
    bool WriteByte(uint8_t Byte, uint64_t NowUs) override;
    uint8_t ReadByte(uint64_t NowUs) override;
    void MasterAck(bool Ack, uint64_t NowUs) override;
    void Stop(uint64_t NowUs) override;

    bool Busy(uint64_t NowUs) const { return StuckBusy || NowUs < BusyUntilUs; }

    // The WP pin held high, and how the part reacts to writes then.
    enum class TWriteProtect {
        Off,
        IgnoresData,  // acknowledges every byte, stores nothing, ready at once (Microchip)
        RefusesData,  // does not acknowledge data bytes (ST's WC pin)
    };
    TWriteProtect WriteProtect = TWriteProtect::Off;

    // An FRAM in the same footprint (FM24C04, FM24C16, FM24CL16, FM24C64,
    // ...): it stores each data byte as it acknowledges it, so no start or
    // repeated start discards anything; it has no page latch (the counter
    // runs on through the array) and no write cycle.
    bool StoresAtAck = false;

    // Faults: a chip that never finishes its write cycle, and one that has
    // been taken out of its socket (it then answers nothing).
    bool StuckBusy = false;
    void Remove() { Connected = false; Mode = TMode::Idle; }
    bool Present() const { return Connected; }

    // Counters for tests and benchmarks.
    uint64_t WriteCycles = 0;  // write transactions committed
    // Write transactions whose bytes went round inside the page latch (or the
    // 24xx65's cache), overwriting bytes of the same page before the start
    // address: on a real chip that destroys data, so no driver may cause one.
    uint64_t PageWraps = 0;
    uint32_t AddressPointer() const { return Pointer; }

private:
    enum class TMode { Idle, AddressHigh, AddressLow, Data, Transmit };

    void Stage(uint8_t Byte);
    void Commit(uint64_t NowUs);

    const TChipRow *Row;
    uint8_t SelectAddress;
    bool Connected = true;
    TMode Mode = TMode::Idle;
    uint32_t Block = 0;      // the address bits the device address carried
    uint32_t WordHigh = 0;
    uint32_t Pointer = 0;    // the internal address counter
    uint64_t BusyUntilUs = 0;

    // A write in progress, committed at the stop.
    uint32_t WriteBase = 0;     // first address of the first page
    uint32_t WriteOffset = 0;   // position in the current page
    uint32_t WriteLine = 0;     // the page of the cache being filled
    bool Wrapped = false;       // the position went round to the first byte
    std::vector<int16_t> Latch; // -1: not written in this transaction
    uint32_t Staged = 0;
    bool StoredAtAck = false;   // an FRAM took data in this transaction
};
