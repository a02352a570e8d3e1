// A write the chip refuses part of the way through a page: the bytes before
// the refused one were taken, so the chip writes them at the stop and does
// not answer during that write cycle. It refused data; it did not stop
// answering, and the message must say which byte it refused.
#include <gtest/gtest.h>

#include "eeprom/driver_24xx.h"
#include "support/pass_through_master.h"
#include "support/sim_bus.h"

namespace {

// Cuts the Nth write message that carries data after its first Keep data
// bytes, as a chip that stops acknowledging there does: the bytes before
// reach the chip, which stores them at the stop.
class TRefusesMidPage final : public TPassThroughMaster {
public:
    TRefusesMidPage(TI2CMaster &Inner, size_t AddressBytes, unsigned Nth, size_t Keep)
        : TPassThroughMaster(Inner), AddressBytes(AddressBytes), Nth(Nth), Keep(Keep)
    {
    }
    TI2CResult Transfer(TI2CMsg *Msgs, size_t Count) override
    {
        if (Count == 1 && !Msgs[0].Read && Msgs[0].Len > AddressBytes + Keep && ++Seen == Nth) {
            TI2CMsg Cut = Msgs[0];
            Cut.Len = AddressBytes + Keep;
            const TI2CResult R = TPassThroughMaster::Transfer(&Cut, 1);
            if (!R.Ok())
                return R;
            if (GoneAtRefusal)
                GoneAtRefusal->Remove();
            TI2CResult Refused;
            Refused.Status = TI2CResult::DataNack;
            Refused.Byte = AddressBytes + Keep;
            return Refused;
        }
        return TPassThroughMaster::Transfer(Msgs, Count);
    }

    // A chip taken out of its socket at the refused byte, when set.
    TSimEeprom *GoneAtRefusal = nullptr;

private:
    size_t AddressBytes;
    unsigned Nth, Seen = 0;
    size_t Keep;
};

TEST(WriteFailure, AByteRefusedMidPageIsRefusedDataAtItsAddress)
{
    for (const char *Name : {"24xx02", "24xx256"}) {
        SCOPED_TRACE(Name);
        TSimBitBangBus Bus(Name);
        const TChipRow &Row = *FindChip(Name);
        TRefusesMidPage Master(Bus.Master, Row.AddressBytes, 3, 5);
        TEeprom Chip(Master, Row);
        const std::vector<uint8_t> Data = Pattern(Row.PageBytes * 4, 3);
        const TEepromResult R = Chip.Write(0, Data.data(), Data.size(), TWriteOptions{});
        EXPECT_EQ(R.Status, TEepromResult::DataRefused) << Chip.Describe(R);
        EXPECT_EQ(R.Address, 2 * Row.PageBytes + 5);
        EXPECT_NE(Chip.Describe(R).find("refused the data for address"), std::string::npos) << Chip.Describe(R);
    }
}

// A chip that went at the byte it did not acknowledge (taken out, or reset)
// answers nothing afterwards: it did not refuse data, it stopped answering,
// and the write names the page it was at.
TEST(WriteFailure, AChipGoneAtTheUnacknowledgedByteStoppedAnswering)
{
    TSimBitBangBus Bus("24xx256");
    const TChipRow &Row = *FindChip("24xx256");
    TRefusesMidPage Master(Bus.Master, Row.AddressBytes, 3, 5);
    Master.GoneAtRefusal = &Bus.Chip();
    TEeprom Chip(Master, Row);
    const std::vector<uint8_t> Data = Pattern(Row.PageBytes * 4, 3);
    const TEepromResult R = Chip.Write(0, Data.data(), Data.size(), TWriteOptions{});
    EXPECT_EQ(R.Status, TEepromResult::StoppedAnswering) << Chip.Describe(R);
    EXPECT_EQ(R.Address, 2 * Row.PageBytes);
}

// An adapter that reports fewer page writes than it was handed, all of them
// done: nothing says the others were written, and the write must not say so.
TEST(WriteFailure, PagesAnAdapterLeftUnreportedAreNotTakenForWritten)
{
    struct TReportsOne final : TPassThroughMaster {
        using TPassThroughMaster::TPassThroughMaster;
        TI2CLimits Limits() const override
        {
            TI2CLimits L = TPassThroughMaster::Limits();
            L.QueuesWrites = true;
            return L;
        }
        size_t WritePages(TI2CPageWrite *Writes, size_t Count) override
        {
            return TI2CMaster::WritePages(Writes, Count > 1 ? 1 : Count);
        }
    };
    TSimBitBangBus Bus("24xx02");
    const TChipRow &Row = *FindChip("24xx02");
    TReportsOne Master(Bus.Master);
    TEeprom Chip(Master, Row);
    const std::vector<uint8_t> Data = Pattern(Row.PageBytes * 4, 3);
    const TEepromResult R = Chip.Write(0, Data.data(), Data.size(), TWriteOptions{});
    EXPECT_EQ(R.Status, TEepromResult::SystemError);
    EXPECT_EQ(R.Address, Row.PageBytes);
    EXPECT_NE(Chip.Describe(R).find("reported 1 of 4 page writes"), std::string::npos) << Chip.Describe(R);
}

} // namespace
