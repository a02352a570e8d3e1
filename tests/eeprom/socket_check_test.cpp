// The look at the chip in the socket before a write: for every row in the
// socket, the row itself always fits, whatever the chip holds (a chip blank
// but for a few bytes can look like a smaller one); a row of the other
// address width never does, once the chip holds data wherever it is read;
// and nothing is stored, by an EEPROM or an FRAM.
#include <gtest/gtest.h>

#include <set>

#include "eeprom/socket_check.h"
#include "support/chip_rows.h"
#include "support/sim_bus.h"

namespace {

enum class TFill { Scrambled, MostlyBlank, Blank };

class SocketCheckEveryRow : public ::testing::TestWithParam<const TChipRow *> {};

TEST_P(SocketCheckEveryRow, ItsOwnRowFitsAndTheOtherWidthDoesNot)
{
    const TChipRow &Row = *GetParam();
    for (const TFill Fill : {TFill::Scrambled, TFill::MostlyBlank, TFill::Blank}) {
        for (const bool Fram : {false, true}) {
            SCOPED_TRACE(testing::Message() << "fill " << int(Fill) << (Fram ? ", FRAM" : ""));
            TSimBitBangBus Bus(Row.Name);
            Bus.Chip().StoresAtAck = Fram;
            if (Fill == TFill::Scrambled)
                Bus.Chip().Memory = Scrambled(Row.SizeBytes, 3);
            if (Fill == TFill::MostlyBlank) {
                // Erased, then a few bytes written where the look reads: the
                // first run comes round to its start early, as a smaller
                // chip's does.
                const std::vector<uint8_t> Some = Scrambled(std::min<size_t>(32, Row.SizeBytes / 2), 4);
                std::copy(Some.begin(), Some.end(), Bus.Chip().Memory.begin() + std::min<size_t>(0x40, Row.SizeBytes / 4));
            }
            const std::vector<uint8_t> Before = Bus.Chip().Memory;
            for (const TChipRow &Chosen : ChipTable()) {
                if (Fill != TFill::Scrambled && &Chosen != &Row)
                    continue;
                const TSocketCheck C = CheckChipInSocket(Bus.Master, Chosen, EepromDeviceCode);
                ASSERT_NE(C.Verdict, TSocketCheck::Failed);
                ASSERT_NE(C.Verdict, TSocketCheck::NoChip);
                if (&Chosen == &Row) {
                    EXPECT_EQ(C.Verdict, TSocketCheck::Fits) << C.Found;
                } else if (Chosen.AddressBytes != Row.AddressBytes && Fill == TFill::Scrambled) {
                    EXPECT_EQ(C.Verdict, TSocketCheck::Differs) << Chosen.Name << " found as " << C.Found;
                }
                if (Fill == TFill::Scrambled) {
                    EXPECT_EQ(C.TwoAddressBytes, Row.AddressBytes == 2) << C.Found;
                }
            }
            EXPECT_EQ(Bus.Chip().Memory, Before);
            EXPECT_EQ(Bus.Chip().WriteCycles, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ChipTable, SocketCheckEveryRow, ::testing::ValuesIn(EveryRow()), RowName);

// Among rows of one address width, only a row that what was read
// contradicts is refused.
TEST(SocketCheck, OneAddressByteLayoutsAreToldApartWhereTheReadsProveIt)
{
    const struct {
        const char *Socket, *Chosen;
        TSocketCheck::TVerdict Verdict;
    } Cases[] = {
        {"24xx16", "24xx02", TSocketCheck::Differs},  // its runs go on into the next block
        {"24xx04", "24xx02", TSocketCheck::Differs},
        // Not proof: a 24xx16 whose eight blocks hold the same bytes, a 24xx02
        // whose halves do, read as these.
        {"24xx02", "24xx16", TSocketCheck::Fits},
        {"24xx01", "24xx02", TSocketCheck::Fits},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(std::string(C.Chosen) + " chosen, " + C.Socket + " in the socket");
        TSimBitBangBus Bus(C.Socket);
        Bus.Chip().Memory = Scrambled(Bus.Chip().Memory.size(), 5);
        const TSocketCheck R = CheckChipInSocket(Bus.Master, *FindChip(C.Chosen), EepromDeviceCode);
        EXPECT_EQ(R.Verdict, C.Verdict) << R.Found;
        EXPECT_NE(R.Found.find(FindChip(C.Socket)->Name), std::string::npos) << R.Found;
    }
}

// A chip with two address bytes whose first stretch is erased reads like a
// blank chip in a few bytes: it is refused for a row with one address byte
// once the look has read as far as the data.
TEST(SocketCheck, ATwoAddressByteChipBlankWhereFirstReadIsStillRefused)
{
    for (const size_t BlankFor : {size_t(32), size_t(100)}) {
        SCOPED_TRACE(testing::Message() << "blank for " << BlankFor << " bytes");
        TSimBitBangBus Bus("24xx256");
        Bus.Chip().Memory = Scrambled(Bus.Chip().Memory.size(), 6);
        std::fill_n(Bus.Chip().Memory.begin(), BlankFor, 0xFF);
        const std::vector<uint8_t> Before = Bus.Chip().Memory;
        for (const char *Chosen : {"24xx01", "24xx02", "24xx16"}) {
            const TSocketCheck C = CheckChipInSocket(Bus.Master, *FindChip(Chosen), EepromDeviceCode);
            EXPECT_EQ(C.Verdict, TSocketCheck::Differs) << Chosen << " found as " << C.Found;
        }
        EXPECT_EQ(Bus.Chip().Memory, Before);
    }
}

// A 24xx01 or 24xx02 answers at all eight device addresses; looking at
// each costs half of writing the chip. A chip that fits its row is looked
// at where the row puts its first byte only (and at the reserved address,
// which shows a stuck SDA).
TEST(SocketCheck, AOneBlockChipThatFitsIsReadAtItsFirstAddressOnly)
{
    for (const char *Name : {"24xx01", "24xx02"}) {
        for (const bool Blank : {false, true}) {
            SCOPED_TRACE(testing::Message() << Name << (Blank ? ", blank" : ""));
            TSimBitBangBus Bus(Name);
            if (!Blank)
                Bus.Chip().Memory = Scrambled(Bus.Chip().Memory.size(), 7);
            Bus.Decoder.Take();
            EXPECT_EQ(CheckChipInSocket(Bus.Master, *FindChip(Name), EepromDeviceCode).Verdict, TSocketCheck::Fits);
            const std::vector<std::string> Events = Bus.Decoder.Take();
            std::set<std::string> Addressed;
            for (size_t i = 0; i + 1 < Events.size(); ++i)
                if (Events[i] == "S")
                    Addressed.insert(Events[i + 1].substr(0, 2));
            EXPECT_EQ(Addressed, (std::set<std::string>{"06", "A0", "A1"}));
        }
    }
}

TEST(SocketCheck, AnEmptySocketIsLeftToTheCommand)
{
    TSimBitBangBus Bus(nullptr);
    EXPECT_EQ(CheckChipInSocket(Bus.Master, *FindChip("24xx65"), EepromDeviceCode).Verdict, TSocketCheck::NoChip);
}

} // namespace
