// The chip the selector names and the buffer that holds its image.
//
// Every item is a row of the chip table and a buffer of the row's size.
// The 24LC65 and 24LC04 items are also their line-level models, which own
// their buffer and run Read Chip, Write Chip and Compare on a parallel-port
// adapter; every other row is only the row and the buffer, and its commands
// run the EEPROM driver.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "eeprom/chip_models.h"
#include "eeprom/chip_table.h"

class TChipImage {
public:
    virtual ~TChipImage() = default;
    TChipImage(const TChipImage &) = delete;
    TChipImage &operator=(const TChipImage &) = delete;

    const TChipRow &Row;
    // The chip image; index = chip address. Its length is the chip's size.
    std::vector<uint8_t> &Data;

    // The line-level model of a 24LC65 or 24LC04 item, nullptr for any other row.
    virtual TI2CBase *Lines() { return nullptr; }
    // Every byte 0.
    virtual void Clear() { std::fill(Data.begin(), Data.end(), uint8_t(0)); }

protected:
    TChipImage(const TChipRow &Row, std::vector<uint8_t> &Data) : Row(Row), Data(Data) {}
};

// A row of the chip table and its buffer.
class TRowImage final : public TChipImage {
public:
    explicit TRowImage(const TChipRow &Row) : TChipImage(Row, Bytes), Bytes(Row.SizeBytes, 0) {}

private:
    std::vector<uint8_t> Bytes;
};

// The 24LC65 or 24LC04 item: the chip's line-level model, whose buffer it is.
template <class TModel>
class TLineImage final : public TModel, public TChipImage {
public:
    TLineImage() : TModel(), TChipImage(TModel::Row(), TModel::Data) {}
    TI2CBase *Lines() override { return this; }
    void Clear() override { TModel::Clear(); }
};
