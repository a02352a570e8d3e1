// The work every adapter must carry alike, run once per adapter: the EEPROM
// driver over the bit-banging master on the simulated parallel port (every
// row of the chip table), over the i2c-dev adapter on its simulated kernel
// side and over the CH341A adapter on its simulated programmer (a
// representative set of rows): page and byte writes read back without a
// page wrap, changed-only writes, verify, and detect storing nothing.
// What one adapter does differently (round trips, errno, packets) is tested
// in its own file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "eeprom/driver_24xx.h"
#include "sim/sim_ch341.h"
#include "sim/sim_i2cdev.h"
#include "support/chip_rows.h"
#include "support/eeprom_checks.h"
#include "support/sim_bus.h"

namespace {

// One simulated chip of a row at 0x50 behind one adapter.
class TAdapterRig {
public:
    virtual ~TAdapterRig() = default;
    virtual TI2CMaster &Master() = 0;
    virtual TSimEeprom &Sim() = 0;
};

class TBitBangRig final : public TAdapterRig {
public:
    explicit TBitBangRig(const TChipRow &Row) : Bus(Row.Name) {}
    TI2CMaster &Master() override { return Bus.Master; }
    TSimEeprom &Sim() override { return Bus.Chip(); }

private:
    TSimBitBangBus Bus;
};

class TI2CDevRig final : public TAdapterRig {
public:
    explicit TI2CDevRig(const TChipRow &Row) : Adapter(&Row) {}
    TI2CMaster &Master() override { return Adapter.Master(); }
    TSimEeprom &Sim() override { return *Adapter.Chip(); }

private:
    TSimI2CDev Adapter;
};

class TCh341Rig final : public TAdapterRig {
public:
    explicit TCh341Rig(const TChipRow &Row) : Adapter(&Row) {}
    ~TCh341Rig() override
    {
        // The programmer goes on clocking after a NACK: nothing may follow one.
        EXPECT_EQ(Adapter.Usb().DataAfterNack, 0u);
        EXPECT_EQ(Adapter.Usb().ProtocolErrors, std::vector<std::string>{});
    }
    TI2CMaster &Master() override { return Adapter.Master(); }
    TSimEeprom &Sim() override { return *Adapter.Chip(); }

private:
    TSimCh341 Adapter;
};

struct TContractCase {
    const char *Adapter;
    const TChipRow *Row;
};

std::unique_ptr<TAdapterRig> MakeRig(const TContractCase &C)
{
    const std::string Adapter = C.Adapter;
    if (Adapter == "BitBang")
        return std::make_unique<TBitBangRig>(*C.Row);
    if (Adapter == "I2CDev")
        return std::make_unique<TI2CDevRig>(*C.Row);
    return std::make_unique<TCh341Rig>(*C.Row);
}

std::vector<TContractCase> Cases()
{
    std::vector<TContractCase> Out;
    for (const TChipRow *Row : EveryRow())
        Out.push_back({"BitBang", Row});
    for (const char *Adapter : {"I2CDev", "Ch341"})
        for (const char *Name : RepresentativeRows)
            Out.push_back({Adapter, FindChip(Name)});
    return Out;
}

class AdapterContract : public ::testing::TestWithParam<TContractCase> {
protected:
    void SetUp() override
    {
        Rig = MakeRig(GetParam());
        Chip = std::make_unique<TEeprom>(Rig->Master(), Row());
    }
    void TearDown() override
    {
        EXPECT_EQ(Rig->Sim().PageWraps, 0u) << "a write ran over the end of a page";
        Chip.reset();
        Rig.reset();
    }
    const TChipRow &Row() const { return *GetParam().Row; }

    std::unique_ptr<TAdapterRig> Rig;
    std::unique_ptr<TEeprom> Chip;
};

TEST_P(AdapterContract, PageWriteAndReadRoundTrip)
{
    ExpectPageWriteAndReadBack(*Chip, Rig->Sim(), Row());
}

TEST_P(AdapterContract, ByteWriteRoundTripAcrossTheMiddleBlockBoundary)
{
    ExpectByteWritesAcrossTheMiddle(*Chip, Rig->Sim(), Row());
}

TEST_P(AdapterContract, ChangedOnlyWritesOnlyTheUnitsThatDiffer)
{
    ExpectChangedOnlyWritesTheUnitsThatDiffer(*Chip, Rig->Sim(), Row());
}

TEST_P(AdapterContract, VerifyListsTheMismatchesTheMaskSelects)
{
    ExpectVerifyListsTheMismatchesTheMaskSelects(*Chip, Rig->Sim(), Row());
}

TEST_P(AdapterContract, DetectFindsTheRowAndStoresNothing)
{
    ExpectDetectFindsTheRowAndStoresNothing(Rig->Master(), Rig->Sim(), Row());
}

INSTANTIATE_TEST_SUITE_P(EveryAdapter, AdapterContract, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TContractCase> &Info) {
                             return std::string(Info.param.Adapter) + "_" + Info.param.Row->Name;
                         });

} // namespace
