// Bus traces: the VCD writer, and the tracer for real ports, whose picture
// of SDA comes from the master's writes and the status reads only.
#include <gtest/gtest.h>

#include <filesystem>

#include "files/fileio.h"
#include "eeprom/chip_models.h"
#include "trace/trace.h"
#include "support/sim_bus.h"

namespace {

// Decodes what the tracer reports, and keeps the report order honest.
class TTimedDecoder final : public TLineObserver {
public:
    void OnLines(uint64_t Time, bool Scl, bool Sda) override
    {
        EXPECT_GE(Time, Last);
        Last = Time;
        Decoder.Feed(Scl, Sda);
    }
    TI2CDecoder Decoder;
    uint64_t Last = 0;
};

TEST(Tracer, SeesWhatTheChipSeesFromWritesAndStatusReads)
{
    for (const char *Chip : {"24LC65", "24LC04"}) {
        SCOPED_TRACE(Chip);
        TSimBus Bus(Chip);  // its decoder sees the true lines
        Bus.Chip().Memory = Pattern(Bus.Chip().Memory.size(), 4);
        TTimedDecoder Traced;
        TTracingPortIO Tracer(Bus.Sim, Traced);
        TScopedPortIO Scope(&Tracer);

        std::unique_ptr<TI2CBase> Model;
        if (std::string(Chip) == "24LC65")
            Model = std::make_unique<TI2C2465>();
        else
            Model = std::make_unique<TI2C2404>();
        Model->ReadByte(0x1A3);
        ASSERT_TRUE(Model->WriteByte(0x1A4, 0x00));
        Model->ReadByte(0x1A5);  // busy: not acknowledged
        std::vector<uint8_t> Block(40);
        Bus.Sim.AdvanceUs(10000);
        Model->ReadBlock(0x1F0, Block);

        EXPECT_GT(Bus.Decoder.Events.size(), 60u);
        EXPECT_EQ(Traced.Decoder.Events, Bus.Decoder.Events);
    }
}

TEST(VcdWriter, HeaderChangesAndErrors)
{
    const std::string Path = testing::TempDir() + "trace_test.vcd";
    {
        TVcdWriter W(Path, "1us", true, true);
        W.OnLines(7, true, false);
        W.OnLines(10, false, false);
        W.OnLines(10, false, false);  // no change: nothing written
        W.OnLines(13, false, true);
        W.Close();
        EXPECT_EQ(W.Changes(), 3u);
    }
    std::vector<uint8_t> B = ReadFileBytes(Path);
    const std::string Text(B.begin(), B.end());
    EXPECT_NE(Text.find("$timescale 1us $end\n"), std::string::npos);
    EXPECT_NE(Text.find("$var wire 1 ! scl $end\n$var wire 1 \" sda $end\n"), std::string::npos);
    EXPECT_NE(Text.find("$dumpvars\n1!\n1\"\n$end\n#7\n0\"\n#10\n0!\n#13\n1\"\n#14\n"), std::string::npos) << Text;
    std::filesystem::remove(Path);

    try {
        TVcdWriter W("/no/such/dir/t.vcd", "1us", true, true);
        FAIL() << "created a trace in a missing directory";
    } catch (const TFileError &E) {
        EXPECT_EQ(std::string(E.what()), "/no/such/dir/t.vcd: No such file or directory");
    }
}

} // namespace
