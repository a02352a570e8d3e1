// Traces drawn from transfers: what each outcome of a transfer looks like on
// the lines, the timing at the bus speed, the EEPROM driver's work over the
// i2c-dev adapter, and sigrok reading the VCD file the same way.
#include <gtest/gtest.h>

#include <filesystem>

#include "eeprom/driver_24xx.h"
#include "sim/sim_i2cdev.h"
#include "support/file_faults.h"
#include "support/sim_bus.h"
#include "support/vcd_events.h"
#include "trace/trace.h"
#include "trace/transfer_trace.h"

namespace fs = std::filesystem;

namespace {

using Events = std::vector<std::string>;

// A master whose transfers end as the test says; reads get ReadBytes in turn.
class TScriptedMaster final : public TI2CMaster {
public:
    TI2CResult Result;
    std::vector<uint8_t> ReadBytes;
    uint64_t TransferUs = 0;  // how far its clock moves in a transfer

    TI2CResult Transfer(TI2CMsg *Msgs, size_t Count) override
    {
        size_t Next = 0;
        for (size_t m = 0; m < Count; ++m)
            if (Msgs[m].Read)
                for (size_t i = 0; i < Msgs[m].Len && Next < ReadBytes.size(); ++i)
                    Msgs[m].Buf[i] = ReadBytes[Next++];
        Time.Us += TransferUs;
        return Result;
    }
    TBusClock &Clock() override { return Time; }
    std::string Name() const override { return "scripted"; }

    struct TTime final : TBusClock {
        uint64_t NowUs() override { return Us; }
        void WaitUs(uint64_t D) override { Us += D; }
        uint64_t Us = 0;
    } Time;
};

// Decodes the lines and records when each change came.
class TRecorder final : public TLineObserver {
public:
    void OnLines(uint64_t Time, bool Scl, bool Sda) override
    {
        Changes.push_back({Time, Scl, Sda});
        Decoder.Feed(Scl, Sda);
    }
    struct TChange {
        uint64_t Time;
        bool Scl, Sda;
    };
    std::vector<TChange> Changes;
    TI2CDecoder Decoder;
};

// Both lines of an observer.
class TTee final : public TLineObserver {
public:
    TTee(TLineObserver &A, TLineObserver &B) : A(A), B(B) {}
    void OnLines(uint64_t Time, bool Scl, bool Sda) override
    {
        A.OnLines(Time, Scl, Sda);
        B.OnLines(Time, Scl, Sda);
    }

private:
    TLineObserver &A, &B;
};

TI2CResult Outcome(TI2CResult::TStatus Status, size_t Msg = 0, size_t Byte = 0)
{
    TI2CResult R;
    R.Status = Status;
    R.Msg = Msg;
    R.Byte = Byte;
    if (Status == TI2CResult::SystemError)
        R.Reason = "gone";
    return R;
}

TEST(TransferTrace, EachOutcomeIsDrawnAsTheBusSawIt)
{
    uint8_t Word[4] = {0x00, 0x10, 0x33, 0x44};
    uint8_t In[2];
    const struct {
        const char *Name;
        std::vector<TI2CMsg> Msgs;
        TI2CResult Result;
        Events Drawn;
    } Cases[] = {
        {"poll answered", {{0x50, false, nullptr, 0}}, Outcome(TI2CResult::Done), {"S", "A0+", "P"}},
        {"poll unanswered", {{0x50, false, nullptr, 0}}, Outcome(TI2CResult::AddressNack), {"S", "A0-", "P"}},
        {"random read",
         {{0x50, false, Word, 2}, {0x50, true, In, 2}},
         Outcome(TI2CResult::Done),
         {"S", "A0+", "00+", "10+", "S", "A1+", "5A+", "5B-", "P"}},
        {"read's address unanswered",
         {{0x50, false, Word, 2}, {0x51, true, In, 2}},
         Outcome(TI2CResult::AddressNack, 1),
         {"S", "A0+", "00+", "10+", "S", "A3-", "P"}},
        {"data refused",
         {{0x52, false, Word, 4}},
         Outcome(TI2CResult::DataNack, 0, 2),
         {"S", "A4+", "00+", "10+", "33-", "P"}},
        {"adapter failed", {{0x50, false, Word, 4}}, Outcome(TI2CResult::SystemError), {}},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TScriptedMaster Inner;
        Inner.Result = C.Result;
        Inner.ReadBytes = {0x5A, 0x5B};
        TRecorder Lines;
        TTracingI2C Tracer(Inner, Lines);
        std::vector<TI2CMsg> Msgs = C.Msgs;
        const TI2CResult R = Tracer.Transfer(Msgs.data(), Msgs.size());
        EXPECT_EQ(R.Status, C.Result.Status);
        EXPECT_EQ(Lines.Decoder.Events, C.Drawn);
        // The bus is left idle, both lines high, and one line changes at a time.
        if (!Lines.Changes.empty()) {
            EXPECT_TRUE(Lines.Changes.back().Scl);
            EXPECT_TRUE(Lines.Changes.back().Sda);
        }
        bool Scl = true, Sda = true;
        for (const auto &Change : Lines.Changes) {
            EXPECT_EQ(int(Change.Scl != Scl) + int(Change.Sda != Sda), 1);
            Scl = Change.Scl;
            Sda = Change.Sda;
        }
    }
}

TEST(TransferTrace, BitsTakeTheirTimeAtTheBusSpeedFromTheAdaptersClock)
{
    for (uint32_t Hz : {100000u, 400000u}) {
        SCOPED_TRACE(Hz);
        TScriptedMaster Inner;
        Inner.Time.Us = 7000;
        TRecorder Lines;
        TTracingI2C Tracer(Inner, Lines, Hz);
        TI2CMsg Poll{0x50, false, nullptr, 0};
        Tracer.Transfer(&Poll, 1);
        // The adapter's clock has not moved: the next one waits its turn.
        Tracer.Transfer(&Poll, 1);
        ASSERT_FALSE(Lines.Changes.empty());
        EXPECT_EQ(Lines.Changes.front().Time, 7000000u);
        std::vector<uint64_t> Rises;
        for (size_t i = 1; i < Lines.Changes.size(); ++i) {
            ASSERT_GT(Lines.Changes[i].Time, Lines.Changes[i - 1].Time);
            if (Lines.Changes[i].Scl && !Lines.Changes[i - 1].Scl)
                Rises.push_back(Lines.Changes[i].Time);
        }
        // Nine clocks for the address byte, then the stop's; twice.
        ASSERT_EQ(Rises.size(), 20u);
        for (size_t i = 1; i < 9; ++i)
            EXPECT_EQ(Rises[i] - Rises[i - 1], 1000000000u / Hz);
        EXPECT_EQ(Lines.Decoder.Events, (Events{"S", "A0+", "P", "S", "A0+", "P"}));
    }
}

TEST(TransferTrace, TheDriversWorkOverI2CDevIsDrawnWithItsPolls)
{
    TSimI2CDevKernel Fake;
    Fake.AddChip(*FindChip("24xx02"));
    TI2CDevMaster Adapter("/dev/i2c-0", &Fake);
    TRecorder Lines;
    TTracingI2C Tracer(Adapter, Lines, Fake.BusHz);
    TEeprom Chip(Tracer, *FindChip("24xx02"));
    const uint8_t Bytes[3] = {0x11, 0x22, 0x33};
    ASSERT_TRUE(Chip.WritePage(0x10, Bytes, 3).Ok());
    uint8_t Back[3] = {0xA5, 0xA5, 0xA5};
    ASSERT_TRUE(Chip.Read(0x10, Back, 3).Ok());

    const Events &E = Lines.Decoder.Events;
    ASSERT_GT(E.size(), 10u);
    EXPECT_EQ(Events(E.begin(), E.begin() + 7), (Events{"S", "A0+", "10+", "11+", "22+", "33+", "P"}));
    // Polls until the write cycle is over, then the read (its address is its poll).
    size_t i = 7;
    size_t Unanswered = 0;
    while (i + 2 < E.size() && E[i + 1] == "A0-") {
        EXPECT_EQ(E[i], "S");
        EXPECT_EQ(E[i + 2], "P");
        i += 3;
        ++Unanswered;
    }
    EXPECT_GT(Unanswered, 0u);
    EXPECT_EQ(Events(E.begin() + i, E.end()),
              (Events{"S", "A0+", "P", "S", "A0+", "10+", "S", "A1+", "11+", "22+", "33-", "P"}));
}

TEST(TransferTrace, SigrokAndTheSimulatorsDecoderReadTheVcdFileAlike)
{
    if (!HaveSigrok())
        GTEST_SKIP() << "sigrok-cli is not installed";
    const std::string Dir = OpenTempDir("transfer-trace");
    const std::string Vcd = Dir + "/t.vcd";
    TRecorder Direct;
    {
        TSimI2CDevKernel Fake;
        Fake.AddChip(*FindChip("24xx04")).Memory = Pattern(512, 6);
        TI2CDevMaster Adapter("/dev/i2c-0", &Fake);
        TVcdWriter File(Vcd, TTracingI2C::Timescale, true, true);
        TTee Both(File, Direct);
        TTracingI2C Tracer(Adapter, Both, Fake.BusHz);
        TEeprom Chip(Tracer, *FindChip("24xx04"));
        const uint8_t Bytes[3] = {0x11, 0x22, 0x33};
        ASSERT_TRUE(Chip.WritePage(0x1F0, Bytes, 3).Ok());
        std::vector<uint8_t> Back(40);
        ASSERT_TRUE(Chip.Read(0xF0, Back.data(), Back.size()).Ok());
        TI2CMsg Nobody{0x48, false, nullptr, 0};
        EXPECT_EQ(Tracer.Transfer(&Nobody, 1).Status, TI2CResult::AddressNack);
        File.Close();
    }
    const Events Ours = DecodeVcdText(ReadText(Vcd));
    EXPECT_EQ(Ours, Direct.Decoder.Events);
    Events Theirs;
    ASSERT_TRUE(SigrokEvents(Vcd, Dir + "/sigrok.txt", Theirs)) << ReadText(Dir + "/sigrok.txt");
    EXPECT_GT(Ours.size(), 60u);
    EXPECT_EQ(Theirs, Ours);
    fs::remove_all(Dir);
}

} // namespace
