/*
 * Tests the Intel HEX reader and writer and the chip image loaders built on them. Hand-built
 * records from Record, and literal record text, go through ParseIntelHex, FormatIntelHex,
 * LoadImageFile and ReadImage. The tests check the bytes laid out, the runs of defined addresses
 * with the line that began each run, and the exact error text for bad input. The two fixtures each
 * make a temporary directory per test. SrecCat also runs the external srec_cat program in both
 * directions, under a cap on file size, as an independent judge of where bytes land past 64 KiB.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "files/fileio.h"
#include "files/ihex.h"
#include "files/image_file.h"
#include "support/file_faults.h"
#include "eeprom/chip_table.h"
#include "support/sim_bus.h"

namespace fs = std::filesystem;

namespace {

// One Intel HEX record of Type at Offset holding Data.
std::string Record(uint8_t Type, uint16_t Offset, const std::vector<uint8_t> &Data)
{
    // Builds the count, the big-endian offset and the type, then the data, and appends the byte
    // that makes the whole record sum to zero modulo 256. For {01, 02, 03} at offset 0 with type
    // 0, the bytes sum to 9, so the checksum is 0xF7 and the line is :03000000010203F7, the record
    // KnownRecords expects.
    std::vector<uint8_t> Rec = {uint8_t(Data.size()), uint8_t(Offset >> 8), uint8_t(Offset), Type};
    Rec.insert(Rec.end(), Data.begin(), Data.end());
    uint8_t Sum = 0;
    for (uint8_t B : Rec)
        Sum = uint8_t(Sum + B);
    Rec.push_back(uint8_t(-Sum));
    std::string Text = ":";
    char Hex[3];
    for (uint8_t B : Rec) {
        // %02X gives two upper-case digits per byte, and Hex has room for them and the terminator.
        std::snprintf(Hex, sizeof Hex, "%02X", B);
        Text += Hex;
    }
    return Text + "\n";
}

// Sizes 0 and 1 test the edges, and 70000 needs an extended address record past 64 KiB. Summing
// the run lengths checks that the runs together cover exactly as many bytes as were written.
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
    // Three bytes make one data record followed by the end-of-file record, with nothing before
    // them.
    EXPECT_EQ(FormatIntelHex({0x01, 0x02, 0x03}), ":03000000010203F7\n:00000001FF\n");
    // Extended linear address past 64 KiB.
    std::vector<uint8_t> Big(0x10001, 0x00);
    // A buffer of 0x10001 bytes has its last byte at 0x10000, so the writer must emit an extended
    // linear address of 0x0001 and then a one-byte record at offset 0.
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
    // The image reaches the highest given address plus one, and bytes never given read as 0xFF, as
    // the check of byte 0 shows.
    ASSERT_EQ(Image.Bytes.size(), 0x10002u);
    EXPECT_EQ(Image.Bytes[0x10000], 0x55);
    EXPECT_EQ(Image.Bytes[0x10001], 0xAA);
    EXPECT_EQ(Image.Bytes[4], 0x11);
    EXPECT_EQ(Image.Bytes[0], 0xFF);
    // Runs keep file order, not address order, and each records the line of the data record that
    // began it.
    ASSERT_EQ(Image.Runs.size(), 2u);
    EXPECT_EQ(Image.Runs[0].Begin, 0x10000u);
    EXPECT_EQ(Image.Runs[0].End, 0x10002u);
    EXPECT_EQ(Image.Runs[0].Line, 2);
    EXPECT_EQ(Image.Runs[1].Begin, 4u);
    EXPECT_EQ(Image.Runs[1].End, 6u);
    EXPECT_EQ(Image.Runs[1].Line, 4);
}

// Under an extended linear address (04), or none, a record that runs past
// offset 0xFFFF goes on at the next 64 KiB; under an extended segment
// address (02) it wraps to the start of its segment.
TEST(IntelHex, ARecordPastOffsetFFFFRunsOnUnderALinearBaseAndWrapsInASegment)
{
    const struct {
        const char *Name, *Text;
        uint32_t Wrapped;  // where CC DD land
    } Cases[] = {
        {"linear base 0", ":020000040000FA\n:04FFFE00AABBCCDDF1\n:00000001FF\n", 0x10000},
        {"no address record", ":04FFFE00AABBCCDDF1\n:00000001FF\n", 0x10000},
        {"linear base 0x10000", ":020000040001F9\n:04FFFE00AABBCCDDF1\n:00000001FF\n", 0x20000},
        {"segment 0x1000", ":020000021000EC\n:04FFFE00AABBCCDDF1\n:00000001FF\n", 0x10000},
        {"segment 0 after a linear base", ":020000040001F9\n:020000020000FC\n:04FFFE00AABBCCDDF1\n:00000001FF\n",
         0x00000},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        const THexImage Image = ParseIntelHex(C.Text);
        // Cases whose name mentions 0x1000 put AA BB at 0x1FFFE, and the others at 0xFFFE. Under
        // segment 0x1000 the base is 0x10000, so CC DD wrap back to 0x10000. Under linear base
        // 0x10000 they go on to 0x20000. A segment record after a linear base replaces that base,
        // so CC DD wrap to 0.
        const uint32_t Low = std::string(C.Name).find("0x1000") != std::string::npos ? 0x1FFFE : 0xFFFE;
        // The size is asserted first so that the indexing below stays inside the vector.
        ASSERT_GE(Image.Bytes.size(), size_t(std::max(Low, C.Wrapped) + 2));
        EXPECT_EQ(Image.Bytes[Low], 0xAA);
        EXPECT_EQ(Image.Bytes[Low + 1], 0xBB);
        EXPECT_EQ(Image.Bytes[C.Wrapped], 0xCC);
        EXPECT_EQ(Image.Bytes[C.Wrapped + 1], 0xDD);
        size_t Given = 0;
        for (const THexRun &R : Image.Runs)
            Given += R.End - R.Begin;
        // The four data bytes count once, however they split across the boundary.
        EXPECT_EQ(Given, 4u);
    }
    // A linear base near 4 GiB does not wrap to address 0.
    try {
        // Linear base 0xFFFF puts the record at 0xFFFFFFFE, and running on would pass 4 GiB. The
        // parser refuses it under its 16 MiB limit instead.
        ParseIntelHex(":02000004FFFFFC\n:04FFFE00AABBCCDDF1\n:00000001FF\n");
        ADD_FAILURE() << "accepted";
    } catch (const THexError &E) {
        EXPECT_STREQ(E.what(), "line 2: address beyond 16 MiB");
    }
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
        {"dos end of file", ":03000000010203F7\n:00000001FF\n\x1a",
         "line 3: a DOS end-of-file character (Ctrl-Z) where a record should be"},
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
            // The expected text need only begin the message, so the parser may add detail after
            // it.
            EXPECT_EQ(std::string(E.what()).rfind(C.Error, 0), 0u) << E.what();
        }
    }
}

// The same images through srec_cat, of the srecord package: what we write it
// reads to the same bytes, and what it writes we read to the same bytes.
class SrecCat : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp fails the test, rather than skipping it, when srec_cat cannot be
        // found by the shell.
        ASSERT_EQ(std::system("command -v srec_cat >/dev/null 2>&1"), 0) << "srec_cat (package srecord) is needed";
        Dir = OpenTempDir("srec");
    }
    void TearDown() override
    {
        // Dir stays empty if SetUp stopped before the directory was made, and then nothing is
        // removed.
        if (!Dir.empty())
            fs::remove_all(Dir);
    }
    // Runs srec_cat, none of whose files may grow beyond MaxBytes: an address
    // written wrong must fail the test, not fill the disk.
    void Run(const std::string &Args, size_t MaxBytes)
    {
        int Status = -1;
        WithFileSizeLimit(rlim_t(MaxBytes), [&] { Status = std::system(("srec_cat " + Args + " 2>&1").c_str()); });
        ASSERT_EQ(Status, 0) << Args;
    }
    std::string Text(const std::string &Name) const
    {
        // The file's raw bytes become a string so that ParseIntelHex can take them as text.
        const std::vector<uint8_t> Raw = ReadFileBytes(Dir + "/" + Name);
        return std::string(Raw.begin(), Raw.end());
    }
    std::string Dir;
};

TEST_F(SrecCat, OurHexLoadsIntoSrecCatAndBack)
{
    const std::vector<uint8_t> Bytes = Pattern(8192, 12);
    SaveImageFile(Dir + "/ours.hex", TImageFormat::IntelHex, Bytes);
    // srec_cat's binary output must be the same bytes. The cap of twice the image size stops an
    // address written far too high from making a huge file.
    Run(Dir + "/ours.hex -Intel -o " + Dir + "/theirs.bin -Binary", 2 * Bytes.size());
    EXPECT_EQ(ReadFileBytes(Dir + "/theirs.bin"), Bytes);

    WriteFileReplacing(Dir + "/in.bin", Bytes);
    // The default, 32-byte and 255-byte records must all read back to the same bytes.
    for (const char *Style : {"", " -Output_Block_Size 32", " -Output_Block_Size 255"}) {
        SCOPED_TRACE(Style);
        Run(Dir + "/in.bin -Binary -o " + Dir + "/theirs.hex -Intel" + Style, 4 * Bytes.size());
        EXPECT_EQ(ParseIntelHex(Text("theirs.hex")).Bytes, Bytes);
    }
}

// The chips beyond 64 KiB, every 64 KiB boundary of theirs crossed: by
// records of srec_cat's under extended linear addresses (which run on past
// offset 0xFFFF) and under extended segment addresses (which it splits),
// by ours, and by records made to cross each boundary under either kind of
// address record, which srec_cat lays out as we must.
TEST_F(SrecCat, ImagesPast64KiBLandWhereSrecCatPutsThem)
{
    // Both chips are larger than 64 KiB, so every image here crosses at least one 64 KiB boundary.
    for (const char *Chip : {"24xx1025", "M24M02"}) {
        const TChipRow &Row = *FindChip(Chip);
        const size_t Size = Row.SizeBytes;
        SCOPED_TRACE(Chip);
        const std::vector<uint8_t> Bytes = Pattern(Size, 21);
        WriteFileReplacing(Dir + "/in.bin", Bytes);
        const struct {
            const char *Name, *Style;
        } Theirs[] = {
            {"linear", "-Output_Block_Size 255"},           // records run past 0xFFFF
            {"segments", "-Output_Block_Size 255 --address-length=3"},
        };
        for (const auto &T : Theirs) {
            SCOPED_TRACE(T.Name);
            Run(Dir + "/in.bin -binary -o " + Dir + "/theirs.hex -intel " + T.Style, 4 * Size);
            // ReadImage detects the format from the content and checks it against the chip's name
            // and size. The whole chip must come back as one defined run.
            const TLoadedImage Image = ReadImage(Dir + "/theirs.hex", std::nullopt, Row.Name, uint32_t(Size));
            EXPECT_TRUE(Image.Bytes == Bytes);
            EXPECT_EQ(Image.Defined, (std::vector<TAddressRun>{{0, uint32_t(Size)}}));
        }
        SaveImageFile(Dir + "/ours.hex", TImageFormat::IntelHex, Bytes);
        // Our file, read back by srec_cat, must give the chip image byte for byte.
        Run(Dir + "/ours.hex -intel -o " + Dir + "/back.bin -binary", 2 * Size);
        EXPECT_TRUE(ReadFileBytes(Dir + "/back.bin") == Bytes);

        // One record of 4 bytes across each boundary, 2 before it and 2 after.
        for (uint32_t Boundary = 0x10000; Boundary < Size; Boundary += 0x10000) {
            for (bool Segment : {false, true}) {
                SCOPED_TRACE(std::to_string(Boundary >> 16) + (Segment ? " x 64 KiB, segment" : " x 64 KiB, linear"));
                // The base record puts the segment or linear base 64 KiB below Boundary. For
                // Boundary 0x20000, segment value 0x1000 gives base 0x10000, so CC DD wrap to
                // 0x10000. Linear value 0x0001 also gives base 0x10000, and CC DD run on to
                // 0x20000.
                const std::vector<uint8_t> Base = {uint8_t(Segment ? (Boundary - 0x10000) >> 12 : (Boundary - 0x10000) >> 24),
                                                   uint8_t(Segment ? 0 : (Boundary - 0x10000) >> 16)};
                const std::vector<uint8_t> Data = {0xAA, 0xBB, 0xCC, 0xDD};
                std::string Hex = Record(Segment ? 2 : 4, 0, Base) + Record(0, 0xFFFE, Data) + ":00000001FF\n";
                WriteFileReplacing(Dir + "/across.hex", std::vector<uint8_t>(Hex.begin(), Hex.end()));
                // Filling 0 to Size with 0xFF makes srec_cat's binary exactly Size bytes long,
                // with 0xFF wherever the record gives nothing.
                Run(Dir + "/across.hex -intel -fill 0xFF 0 " + std::to_string(Size) + " -o " + Dir +
                        "/across.bin -binary",
                    2 * Size);
                const std::vector<uint8_t> SrecCatSays = ReadFileBytes(Dir + "/across.bin");
                ASSERT_EQ(SrecCatSays.size(), Size);
                std::vector<uint8_t> WeSay = ReadImage(Dir + "/across.hex", std::nullopt, Row.Name, uint32_t(Size)).Bytes;
                // Our image ends at the highest byte given, so it is padded with 0xFF to compare
                // with srec_cat's filled output.
                WeSay.resize(Size, 0xFF);
                EXPECT_TRUE(WeSay == SrecCatSays);
                // The third byte lands at Boundary when the base is linear, and at Boundary -
                // 0x10000 when the segment wraps.
                EXPECT_EQ(WeSay[Segment ? Boundary - 0x10000 : Boundary], 0xCC);
            }
        }
    }
}

// ---- Image files for a chip ---------------------------------------------------

class ImageFile : public ::testing::Test {
protected:
    void SetUp() override { Dir = OpenTempDir("imagefile"); }
    void TearDown() override { fs::remove_all(Dir); }

    // Writes Text to a file in Dir and returns its path, because the loaders take paths.
    std::string Put(const std::string &Name, const std::string &Text)
    {
        WriteFileReplacing(Dir + "/" + Name, std::vector<uint8_t>(Text.begin(), Text.end()));
        return Dir + "/" + Name;
    }
    std::string Dir;
};

TEST_F(ImageFile, DefinesTheAddressesTheFileGives)
{
    // Binary files define every byte from 0. Hex files define only the addresses their data
    // records give, and adjacent records merge into one run even when given out of order, as in
    // adjacent.hex.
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
        // Here the format comes from the file name, not the content. The chip is a 24LC04 of 512
        // bytes.
        TLoadedImage Image = LoadImageFile(Path, FormatFromName(Path), "24LC04", 512);
        EXPECT_EQ(Image.Defined, C.Defined);
        // Bytes ends at the last defined address, so a short file yields a short image, not 512
        // bytes.
        EXPECT_EQ(Image.Bytes.size(), C.Defined.back().End);
    }
}

TEST_F(ImageFile, RefusesWhatHasNoDataOrDoesNotFitTheChip)
{
    // In across.hex, four bytes from 0x1FE reach 0x200, one past the 512-byte chip, and the error
    // names that first address outside it.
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
            // The whole message must match: the path, then the case's text.
            EXPECT_EQ(E.what(), Path + C.Error);
        }
    }
}

// An endless input is read only as far as a chip image can reach.
TEST_F(ImageFile, EndlessInputIsRefusedNotReadIntoMemory)
{
    for (TImageFormat Format : {TImageFormat::Binary, TImageFormat::IntelHex}) {
        try {
            // /dev/zero never ends, so the loader must give up once the data can no longer fit
            // 8192 bytes. Only the start of the message is fixed.
            LoadImageFile("/dev/zero", Format, "24LC65", 8192);
            ADD_FAILURE() << "accepted";
        } catch (const TFileError &E) {
            EXPECT_EQ(std::string(E.what()).rfind("/dev/zero: too large: more ", 0), 0u) << E.what();
        }
    }
}

} // namespace
