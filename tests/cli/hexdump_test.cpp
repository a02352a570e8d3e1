// The dump command's layout, which is hexdump -C's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "files/fileio.h"
#include "hexdump.h"
#include "support/file_faults.h"
#include "support/sim_bus.h"

namespace fs = std::filesystem;

namespace {

TEST(HexDump, LayoutOfHexdumpC)
{
    std::vector<uint8_t> Bytes(49, 0);
    Bytes[0] = 'h';
    Bytes[1] = 'i';
    Bytes[48] = 'x';
    EXPECT_EQ(HexDump(Bytes),
              "00000000  68 69 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |hi..............|\n"
              "00000010  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n"
              "*\n"
              "00000030  78                                                |x|\n"
              "00000031\n");
    EXPECT_EQ(HexDump({}), "00000000\n");
}

TEST(HexDump, MatchesTheHexdumpCommand)
{
    if (std::system("command -v hexdump >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "hexdump is not installed";
    const std::string Dir = OpenTempDir("hexdump");
    for (size_t Size : {size_t(1), size_t(17), size_t(512)}) {
        std::vector<uint8_t> Bytes = Pattern(Size, 2);
        for (size_t i = 64; i < std::min<size_t>(Size, 200); ++i)
            Bytes[i] = 0x41;  // identical rows to fold
        WriteFileReplacing(Dir + "/in.bin", Bytes);
        ASSERT_EQ(std::system(("hexdump -C " + Dir + "/in.bin > " + Dir + "/out.txt").c_str()), 0);
        std::vector<uint8_t> Theirs = ReadFileBytes(Dir + "/out.txt");
        EXPECT_EQ(HexDump(Bytes), std::string(Theirs.begin(), Theirs.end())) << Size;
    }
    fs::remove_all(Dir);
}

} // namespace
