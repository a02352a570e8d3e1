// The work every adapter must carry alike, run once per adapter: the EEPROM
// driver over the bit-banging master on the simulated parallel port (every
// row of the chip table), over the i2c-dev adapter on its simulated kernel
// side and over the CH341A adapter on its simulated programmer (a
// representative set of rows): page and byte writes read back without a
// page wrap, changed-only writes, verify, and detect storing nothing; and
// a run of page writes handed to the adapter itself (WritePages), whose
// results mean the same whichever adapter runs it: the CH341A queues it,
// the others write it the plain way.
// What one adapter does differently (round trips, errno, packets) is tested
// in its own file.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "eeprom/driver_24xx.h"
#include "i2c/ack_poll.h"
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
    // The test sends a queued write where nobody answers, on purpose.
    virtual void AllowDataAfterNack() {}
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
        // The programmer goes on clocking after a NACK: nothing may follow
        // one, but the data of a queued write nobody took.
        if (!DataAfterNackAllowed) {
            EXPECT_EQ(Adapter.Usb().DataAfterNack, 0u);
        }
        EXPECT_EQ(Adapter.Usb().ProtocolErrors, std::vector<std::string>{});
    }
    TI2CMaster &Master() override { return Adapter.Master(); }
    TSimEeprom &Sim() override { return *Adapter.Chip(); }
    void AllowDataAfterNack() override { DataAfterNackAllowed = true; }

private:
    TSimCh341 Adapter;
    bool DataAfterNackAllowed = false;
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

// A run of whole-page writes from page 0, each what the 24xx driver would
// hand the adapter; Device replaces the chip's device address in page Odd.
struct TPageRun {
    std::vector<uint8_t> Data;
    std::vector<uint8_t> Storage;
    std::vector<TI2CPageWrite> Writes;

    TPageRun(const TChipRow &Row, size_t Pages, size_t Odd = SIZE_MAX, uint8_t Device = 0)
        : Data(Pattern(Row.PageBytes * Pages, 17))
    {
        Storage.reserve(Pages * (2 + Row.PageBytes));
        for (size_t p = 0; p < Pages; ++p) {
            const uint32_t At = uint32_t(p * Row.PageBytes);
            uint8_t Word[2];
            const size_t WordBytes = WordAddress(Row, At, Word);
            uint8_t *Msg = Storage.data() + Storage.size();
            Storage.insert(Storage.end(), Word, Word + WordBytes);
            Storage.insert(Storage.end(), Data.begin() + At, Data.begin() + At + Row.PageBytes);
            TI2CPageWrite W;
            W.Msg = {p == Odd ? Device : DeviceAddress(Row, EepromDeviceCode, At), false, Msg,
                     WordBytes + Row.PageBytes};
            W.AddressBytes = WordBytes;
            W.BusyUs = WriteTimeoutUs(Row);
            W.CycleUs = Row.WriteCycleUs;
            W.TimeoutUs = WriteTimeoutUs(Row);
            Writes.push_back(W);
        }
    }
};

TEST_P(AdapterContract, WritePagesReportsEachPageAlike)
{
    const TChipRow &R = Row();
    const std::vector<uint8_t> Erased(R.PageBytes * 3, 0xFF);
    using TWP = TSimEeprom::TWriteProtect;
    const struct {
        const char *Name;
        TWP Protect;
        uint8_t Nobody;          // a device address nobody answers, for the second page (0: none)
        size_t Reported;
        TI2CResult::TStatus Last;  // the last page reported
        TI2CPageWrite::TLook Look;  // the first page's
        bool Stored;
    } Cases[] = {
        {"writable", TWP::Off, 0, 3, TI2CResult::Done, TI2CPageWrite::NotAtOnce, true},
        {"WP high, data ignored", TWP::IgnoresData, 0, 3, TI2CResult::Done, TI2CPageWrite::ReadyAtOnce, false},
        {"WP high, data refused", TWP::RefusesData, 0, 1, TI2CResult::DataNack, TI2CPageWrite::NotLooked, false},
        {"second page to nobody", TWP::Off, 0x48, 2, TI2CResult::AddressNack, TI2CPageWrite::NotAtOnce, true},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        std::unique_ptr<TAdapterRig> Fresh = MakeRig(GetParam());
        TSimEeprom &Sim = Fresh->Sim();
        Sim.WriteProtect = C.Protect;
        if (C.Nobody)
            Fresh->AllowDataAfterNack();
        TPageRun Run(R, 3, 1, C.Nobody ? C.Nobody : DeviceAddress(R, EepromDeviceCode, R.PageBytes));
        TI2CMaster &Master = Fresh->Master();
        ASSERT_EQ(Master.WritePages(Run.Writes.data(), Run.Writes.size()), C.Reported);
        for (size_t p = 0; p + 1 < C.Reported; ++p) {
            EXPECT_TRUE(Run.Writes[p].Result.Ok()) << "page " << p << ": " << Run.Writes[p].Result.Reason;
            EXPECT_TRUE(Run.Writes[p].Answered) << "page " << p;
        }
        const TI2CPageWrite &Last = Run.Writes[C.Reported - 1];
        EXPECT_EQ(Last.Result.Status, C.Last);
        EXPECT_EQ(Last.Answered, C.Last != TI2CResult::AddressNack);
        if (C.Last == TI2CResult::DataNack) {
            // The first data byte, after the word address; i2c-dev's kernel
            // does not say which byte, and reports the message's first.
            if (GetParam().Adapter != std::string("I2CDev")) {
                EXPECT_EQ(Last.Result.Byte, Last.AddressBytes);
            }
        }
        if (C.Look != TI2CPageWrite::NotLooked) {
            EXPECT_EQ(Run.Writes[0].Look, C.Look);
        }
        // The first page is in the chip (or not, under write protect), and
        // the chip is ready for the next command once its cycle is over.
        const std::vector<uint8_t> First(Sim.Memory.begin(), Sim.Memory.begin() + R.PageBytes);
        EXPECT_EQ(First, C.Stored ? std::vector<uint8_t>(Run.Data.begin(), Run.Data.begin() + R.PageBytes)
                                  : std::vector<uint8_t>(R.PageBytes, 0xFF));
        const TI2CPageWrite &Final = Run.Writes[C.Reported - 1];
        if (C.Last == TI2CResult::Done && !Final.CycleSeenOver) {
            TI2CPoll P;
            EXPECT_TRUE(PollAcknowledge(Master, Final.Msg.Addr, Master.Clock().NowUs() + Final.TimeoutUs, P));
        }
        if (C.Reported == 3 && C.Stored) {
            EXPECT_EQ(std::vector<uint8_t>(Sim.Memory.begin(), Sim.Memory.begin() + Run.Data.size()), Run.Data);
        }
        EXPECT_EQ(Sim.PageWraps, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryAdapter, AdapterContract, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TContractCase> &Info) {
                             return std::string(Info.param.Adapter) + "_" + Info.param.Row->Name;
                         });

} // namespace
