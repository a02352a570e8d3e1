#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "files/fileio.h"
#include "hexdump.h"
#include "files/ihex.h"
#include "files/image_file.h"
#include "support/file_faults.h"
#include "support/sim_bus.h"

namespace fs = std::filesystem;

namespace {

TEST(IntelHex, RoundTripBothChipSizes)
{
    for (size_t Size : {size_t(512), size_t(8192), size_t(70000), size_t(1), size_t(0)}) {
        SCOPED_TRACE(Size);
        const std::vector<uint8_t> Bytes = Pattern(Size, 3);
        const std::string Text = FormatIntelHex(Bytes);
        THexImage Back = ParseIntelHex(Text);
        EXPECT_EQ(Back.Bytes, Bytes);
        size_t Given = 0;
        for (const THexRun &R : Back.Runs)
            Given += R.End - R.Begin;
        EXPECT_EQ(Given, Size);
    }
}

TEST(IntelHex, KnownRecords)
{
    EXPECT_EQ(FormatIntelHex({0x01, 0x02, 0x03}), ":03000000010203F7\n:00000001FF\n");
    // Extended linear address past 64 KiB.
    std::vector<uint8_t> Big(0x10001, 0x00);
    const std::string Text = FormatIntelHex(Big);
    EXPECT_NE(Text.find(":020000040001F9\n:0100000000FF\n"), std::string::npos);
}

TEST(IntelHex, AddressRecordsGapsAndCrlf)
{
    const std::string Text =
        ":020000021000EC\r\n"   // segment base 0x10000
        ":0200000055AAFF\r\n"
        ":020000040000FA\r\n"   // linear base 0
        ":020004001122C7\r\n"   // bytes 4 and 5; 0 to 3 never given
        ":0400000500000000F7\r\n"
        ":00000001FF\r\n";
    THexImage Image = ParseIntelHex(Text);
    ASSERT_EQ(Image.Bytes.size(), 0x10002u);
    EXPECT_EQ(Image.Bytes[0x10000], 0x55);
    EXPECT_EQ(Image.Bytes[0x10001], 0xAA);
    EXPECT_EQ(Image.Bytes[4], 0x11);
    EXPECT_EQ(Image.Bytes[0], 0xFF);
    ASSERT_EQ(Image.Runs.size(), 2u);
    EXPECT_EQ(Image.Runs[0].Begin, 0x10000u);
    EXPECT_EQ(Image.Runs[0].End, 0x10002u);
    EXPECT_EQ(Image.Runs[0].Line, 2);
    EXPECT_EQ(Image.Runs[1].Begin, 4u);
    EXPECT_EQ(Image.Runs[1].End, 6u);
    EXPECT_EQ(Image.Runs[1].Line, 4);
}

TEST(IntelHex, BadFilesNameTheLine)
{
    const struct {
        const char *Name, *Text, *Error;
    } Cases[] = {
        {"truncated", ":03000000010203F7\n", "line 1: no end-of-file record (file truncated?)"},
        {"cut record", ":03000000010203F7\n:0300030004\n:00000001FF\n", "line 2: byte count 3 does not match"},
        {"checksum", ":03000000010203F7\n:03000300040506E8\n:00000001FF\n", "line 2: checksum mismatch"},
        {"no colon", "03000000010203F7\n", "line 1: a record must start with ':'"},
        {"bad digit", ":0300000001020XF7\n:00000001FF\n", "line 1: not a hexadecimal digit"},
        {"after end", ":00000001FF\n:03000000010203F7\n", "line 2: data after the end-of-file record"},
        {"unknown type", ":00000007F9\n:00000001FF\n", "line 1: unknown record type 07"},
        {"overlap", ":0400000001020304F2\n:0100100011DE\n:020002000506F1\n:00000001FF\n",
         "line 3: address 0x0002 is given again (first on line 1)"},
        {"same address twice", ":0100100011DE\n:0100100011DE\n:00000001FF\n",
         "line 2: address 0x0010 is given again (first on line 1)"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        try {
            ParseIntelHex(C.Text);
            ADD_FAILURE() << "accepted";
        } catch (const THexError &E) {
            EXPECT_EQ(std::string(E.what()).rfind(C.Error, 0), 0u) << E.what();
        }
    }
}

// The same images through srec_cat, when the srecord package is installed.
class SrecCat : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v srec_cat >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "srec_cat is not installed";
        Dir = OpenTempDir("srec");
    }
    void TearDown() override
    {
        if (!Dir.empty())
            fs::remove_all(Dir);
    }
    std::string Dir;
};

TEST_F(SrecCat, OurHexLoadsIntoSrecCatAndBack)
{
    const std::vector<uint8_t> Bytes = Pattern(8192, 12);
    WriteFileReplacing(Dir + "/ours.hex", [&] {
        std::string T = FormatIntelHex(Bytes);
        return std::vector<uint8_t>(T.begin(), T.end());
    }());
    ASSERT_EQ(std::system(("srec_cat " + Dir + "/ours.hex -Intel -o " + Dir + "/theirs.bin -Binary").c_str()), 0);
    EXPECT_EQ(ReadFileBytes(Dir + "/theirs.bin"), Bytes);

    WriteFileReplacing(Dir + "/in.bin", Bytes);
    for (const char *Style : {"", " -Output_Block_Size 32", " -Output_Block_Size 255"}) {
        SCOPED_TRACE(Style);
        ASSERT_EQ(std::system(("srec_cat " + Dir + "/in.bin -Binary -o " + Dir + "/theirs.hex -Intel" + Style).c_str()), 0);
        std::vector<uint8_t> Raw = ReadFileBytes(Dir + "/theirs.hex");
        EXPECT_EQ(ParseIntelHex(std::string(Raw.begin(), Raw.end())).Bytes, Bytes);
    }
}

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

// ---- Image files for a chip ---------------------------------------------------

class ImageFile : public ::testing::Test {
protected:
    void SetUp() override { Dir = OpenTempDir("imagefile"); }
    void TearDown() override { fs::remove_all(Dir); }

    std::string Put(const std::string &Name, const std::string &Text)
    {
        WriteFileReplacing(Dir + "/" + Name, std::vector<uint8_t>(Text.begin(), Text.end()));
        return Dir + "/" + Name;
    }
    std::string Dir;
};

TEST_F(ImageFile, DefinesTheAddressesTheFileGives)
{
    const struct {
        const char *Name;
        std::string Text;
        std::vector<TAddressRun> Defined;
    } Cases[] = {
        {"short.bin", std::string(13, '\x3c'), {{0, 13}}},
        {"whole.bin", std::string(512, '\x3c'), {{0, 512}}},
        {"gaps.hex", ":0400000001020304F2\n:0100100011DE\n:00000001FF\n", {{0, 4}, {16, 17}}},
        {"adjacent.hex", ":0100110022CC\n:0100100011DE\n:00000001FF\n", {{16, 18}}},
        {"last byte.hex", ":0101FF007788\n:00000001FF\n", {{511, 512}}},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Path = Put(C.Name, C.Text);
        TLoadedImage Image = LoadImageFile(Path, FormatFromName(Path), "24LC04", 512);
        EXPECT_EQ(Image.Defined, C.Defined);
        EXPECT_EQ(Image.Bytes.size(), C.Defined.back().End);
    }
}

TEST_F(ImageFile, RefusesWhatHasNoDataOrDoesNotFitTheChip)
{
    const struct {
        const char *Name;
        std::string Text;
        std::string Error;  // after the path
    } Cases[] = {
        {"empty.bin", "", ": holds no data"},
        {"end only.hex", ":00000001FF\n", ": holds no data (no data records)"},
        {"long.bin", std::string(513, '\x3c'), ": too large: 513 bytes, more than the 512 bytes the 24LC04 holds"},
        {"beyond.hex", ":0400000001020304F2\n:020200001122C9\n:00000001FF\n",
         ": line 2: address 0x0200 is beyond the end of the 24LC04 (512 bytes)"},
        {"across.hex", ":0401FE0001020304F3\n:00000001FF\n",
         ": line 1: address 0x0200 is beyond the end of the 24LC04 (512 bytes)"},
        {"overlap.hex", ":0100100011DE\n:0100100011DE\n:00000001FF\n",
         ": not valid Intel HEX: line 2: address 0x0010 is given again (first on line 1)"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Path = Put(C.Name, C.Text);
        try {
            LoadImageFile(Path, FormatFromName(Path), "24LC04", 512);
            ADD_FAILURE() << "accepted";
        } catch (const TFileError &E) {
            EXPECT_EQ(E.what(), Path + C.Error);
        }
    }
}

// An endless input is read only as far as a chip image can reach.
TEST_F(ImageFile, EndlessInputIsRefusedNotReadIntoMemory)
{
    for (TImageFormat Format : {TImageFormat::Binary, TImageFormat::IntelHex}) {
        try {
            LoadImageFile("/dev/zero", Format, "24LC65", 8192);
            ADD_FAILURE() << "accepted";
        } catch (const TFileError &E) {
            EXPECT_EQ(std::string(E.what()).rfind("/dev/zero: too large: more ", 0), 0u) << E.what();
        }
    }
}

} // namespace
