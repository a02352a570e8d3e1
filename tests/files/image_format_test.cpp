/*
 * Tests how an image file's format is chosen and how ReadImage loads it. FormatForSaving and
 * FormatFromOption map a path's extension or a command option to a format. DetectFormat lets
 * record-shaped content decide and lets a forced format override everything. The name settles
 * empty content, and a text-format name turns non-record content into an error naming the file and
 * line. ReadImage combines detection, parsing and the chip's size, and the ImageRead fixture gives
 * each test its own temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "files/fileio.h"
#include "files/image_file.h"
#include "files/image_format.h"
#include "support/file_faults.h"

namespace fs = std::filesystem;

namespace {

// Both constants are complete, valid files that the cases below reuse whole, cut short or with
// bytes appended.
const std::string Hex = ":0400100001020304E2\n:00000001FF\n";            // 0x10 to 0x13
const std::string SRec = "S0030000FC\nS107002001020304CE\nS9030000FC\n";  // 0x20 to 0x23

TEST(ImageFormat, FormatForSavingFollowsTheExtension)
{
    const struct {
        const char *Path;
        TImageFormat Format;
    } Cases[] = {
        {"a.s19", TImageFormat::SRecord},  {"a.S28", TImageFormat::SRecord},   {"a.s37", TImageFormat::SRecord},
        {"a.srec", TImageFormat::SRecord}, {"dir/a.MOT", TImageFormat::SRecord}, {"a.hex", TImageFormat::IntelHex},
        {"a.IHEX", TImageFormat::IntelHex}, {"a.ihx", TImageFormat::IntelHex}, {"a.bin", TImageFormat::Binary},
        {"a.eep", TImageFormat::Binary},   {"hex", TImageFormat::Binary},      {"a.hex/b", TImageFormat::Binary},
        {"a.s19.bin", TImageFormat::Binary},
    };
    // Only the last extension of the last path component counts, in any letter case. So a.hex/b
    // and a.s19.bin are binary, and so is a bare hex with no dot.
    for (const auto &C : Cases)
        EXPECT_EQ(FormatForSaving(C.Path), C.Format) << C.Path;
    EXPECT_EQ(FormatFromOption("bin"), TImageFormat::Binary);
    EXPECT_EQ(FormatFromOption("ihex"), TImageFormat::IntelHex);
    EXPECT_EQ(FormatFromOption("srec"), TImageFormat::SRecord);
    // The option spelling is ihex, so hex names no format.
    EXPECT_EQ(FormatFromOption("hex"), std::nullopt);
}

TEST(ImageFormat, ContentDecidesAndTheNameBreaksTies)
{
    // Record-shaped content wins over a misleading extension, and empty content falls back to the
    // extension. Content that merely starts with ':' or 'S' but holds no record is binary, and a
    // forced format wins even over valid records.
    const struct {
        const char *Name;
        std::string Content;
        std::optional<TImageFormat> Forced;
        TImageFormat Format;
    } Cases[] = {
        {"x.bin", Hex, {}, TImageFormat::IntelHex},
        {"x.hex", SRec, {}, TImageFormat::SRecord},
        {"x.eep", Hex, {}, TImageFormat::IntelHex},
        {"noext", SRec, {}, TImageFormat::SRecord},
        {"x.s19", Hex, {}, TImageFormat::IntelHex},
        {"x.bin", "", {}, TImageFormat::Binary},
        {"x.hex", "", {}, TImageFormat::IntelHex},
        {"x.mot", "", {}, TImageFormat::SRecord},
        {"colon.bin", ":\x01\x02\xff binary", {}, TImageFormat::Binary},
        {"ess.bin", "S1\x13\x00\n\xfe", {}, TImageFormat::Binary},
        {"hex digits only.bin", ":\n\x01", {}, TImageFormat::Binary},
        {"no type digit.bin", "SX0030000FC\n", {}, TImageFormat::Binary},
        {"blank.bin", "\n\n", {}, TImageFormat::Binary},
        // Well-formed records that say something wrong are still that format.
        {"truncated.bin", ":0400100001020304E2\n", {}, TImageFormat::IntelHex},
        {"twice.bin", "S107002001020304CE\nS107002001020304CE\nS9030000FC\n", {}, TImageFormat::SRecord},
        {"forced bin", Hex, TImageFormat::Binary, TImageFormat::Binary},
        {"forced.hex", SRec, TImageFormat::IntelHex, TImageFormat::IntelHex},
        {"forced.bin", "junk", TImageFormat::SRecord, TImageFormat::SRecord},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(DetectFormat(C.Content, C.Name, C.Forced), C.Format) << C.Name;
}

TEST(ImageFormat, TextNameWithOtherContentNamesTheFirstBadLine)
{
    const struct {
        const char *Name;
        std::string Content, Error;
    } Cases[] = {
        {"x.hex", "\x01\x02\x03", "x.hex: not valid Intel HEX: line 1: a record must start with ':'"},
        {"x.ihx", ":00000001FF\n\n:0400\n", "x.ihx: not valid Intel HEX: line 3: record too short or of odd length"},
        {"x.s19", "binary\n", "x.s19: not valid S-record text: line 1: a record must start with 'S'"},
        {"x.srec", "S0030000FC\nS1030000FC\nS1xx\n", "x.srec: not valid S-record text: line 3: not a hexadecimal"},
        {"x.s37", "\x01:0400100001020304E3\n:00000001FF\n", "x.s37: not valid S-record text: line 1: a record must"},
    };
    for (const auto &C : Cases) {
        try {
            // With no forced format, a text extension on content that is no record of that format
            // throws instead of falling back to binary.
            DetectFormat(C.Content, C.Name);
            ADD_FAILURE() << C.Name << " accepted";
        } catch (const TFileError &E) {
            EXPECT_EQ(std::string(E.what()).rfind(C.Error, 0), 0u) << E.what();
        }
    }
}

// Text that starts as records of a format is that format, whatever its name:
// a line further on that is no record (the file cut off mid-line, a DOS
// Ctrl-Z at the end) is an error naming it, never binary data for the chip.
TEST(ImageFormat, TextThatStartsAsRecordsButDoesNotParseNamesTheLineWhateverTheName)
{
    // Each case starts like records of one format, so that format is used whatever the name is,
    // even .bin, .s37 or none. The error then names that format's parser.
    const struct {
        const char *Name;
        std::string Content, Error;
    } Cases[] = {
        {"dos.eep", Hex + "\x1a", "not valid Intel HEX: line 3: a DOS end-of-file character (Ctrl-Z) where a record"},
        {"dos.bin", SRec + "\x1a", "not valid S-record text: line 4: a DOS end-of-file character (Ctrl-Z)"},
        {"cut.eep", Hex.substr(0, 14), "not valid Intel HEX: line 1: record too short or of odd length"},
        {"cut", ":0400100001020304E2\n:0000", "not valid Intel HEX: line 2: record too short or of odd length"},
        {"cut.s19", SRec.substr(0, 20), "not valid S-record text: line 2: record too short or of odd length"},
        {"cut.hex", SRec.substr(0, 20), "not valid S-record text: line 2: record too short or of odd length"},
        {"binary after.bin", ":00000001FF\n\x01\x02", "not valid Intel HEX: line 2: a record must start with ':'"},
        {"checksum.s37", ":0400100001020304E3\n:00000001FF\n", "not valid Intel HEX: line 1: checksum mismatch"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        try {
            DetectFormat(C.Content, C.Name);
            ADD_FAILURE() << "accepted";
        } catch (const TFileError &E) {
            // The error begins with the name as given, then the format, then the line.
            EXPECT_EQ(std::string(E.what()).rfind(std::string(C.Name) + ": " + C.Error, 0), 0u) << E.what();
        }
        // Only the user's word makes such a file binary.
        EXPECT_EQ(DetectFormat(C.Content, C.Name, TImageFormat::Binary), TImageFormat::Binary);
    }
}

class ImageRead : public ::testing::Test {
protected:
    void SetUp() override { Dir = OpenTempDir("imageread"); }
    void TearDown() override { fs::remove_all(Dir); }
    std::string Put(const std::string &Name, const std::string &Text)
    {
        WriteFileReplacing(Dir + "/" + Name, std::vector<uint8_t>(Text.begin(), Text.end()));
        return Dir + "/" + Name;
    }
    std::string Dir;
};

TEST_F(ImageRead, LoadsByContent)
{
    // colon.bin and ess.s start with a record's first character but are no records, so they load
    // as binary from 0. Forced binary keeps the hex text as raw bytes in one run as long as the
    // text. The records of gaps.mot at 0, 0x10 and 0x11 give two runs.
    const struct {
        const char *Name;
        std::string Text;
        std::optional<TImageFormat> Forced;
        TImageFormat Format;
        std::vector<TAddressRun> Defined;
        uint32_t First;  // the first defined address, which holds 01
    } Cases[] = {
        {"hex.bin", Hex, {}, TImageFormat::IntelHex, {{0x10, 0x14}}, 0x10},
        {"srec.hex", SRec, {}, TImageFormat::SRecord, {{0x20, 0x24}}, 0x20},
        {"hex.eep", Hex, {}, TImageFormat::IntelHex, {{0x10, 0x14}}, 0x10},
        {"srec.s19", SRec, {}, TImageFormat::SRecord, {{0x20, 0x24}}, 0x20},
        {"colon.bin", "\x3a\x01\x02", {}, TImageFormat::Binary, {{0, 3}}, 1},
        {"ess.s", "S\x01", {}, TImageFormat::Binary, {{0, 2}}, 1},
        {"forced.bin", Hex, TImageFormat::Binary, TImageFormat::Binary, {{0, uint32_t(Hex.size())}}, 0xFFFF},
        {"forced dos.eep", Hex + "\x1a", TImageFormat::Binary, TImageFormat::Binary, {{0, uint32_t(Hex.size() + 1)}},
         0xFFFF},
        {"gaps.mot", "S1040000AA51\nS1040010BB30\nS1040011CC1E\nS5030003F9\n", {}, TImageFormat::SRecord,
         {{0, 1}, {0x10, 0x12}}, 0xFFFF},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        // ReadImage takes the path, an optional forced format, the chip's name and its size in
        // bytes.
        const TLoadedImage Image = ReadImage(Put(C.Name, C.Text), C.Forced, "24LC04", 512);
        EXPECT_EQ(Image.Format, C.Format);
        EXPECT_EQ(Image.Defined, C.Defined);
        EXPECT_EQ(Image.Bytes.size(), C.Defined.back().End);
        // A First of 0xFFFF skips the check, for cases whose first defined byte is not 01.
        if (C.First != 0xFFFF) {
            EXPECT_EQ(Image.Bytes.at(C.First), 0x01);
        }
    }
}

TEST_F(ImageRead, RefusesWithTheFileTheLineAndTheAddress)
{
    // far beyond names the S3 record's address 0xFFFFFF rather than the first address past 512.
    // count.srec has an S5 record claiming 2 data records where only 1 precedes it. long.bin's 513
    // 'S' bytes are refused as one byte too many for the chip.
    const struct {
        const char *Name;
        std::string Text;
        std::optional<TImageFormat> Forced;
        std::string Error;  // after the path
    } Cases[] = {
        {"empty.hex", "", {}, ": holds no data"},
        {"empty.s19", "", {}, ": holds no data"},
        {"empty.bin", "", {}, ": holds no data"},
        {"no data.s19", "S0030000FC\nS9030000FC\n", {}, ": holds no data (no data records)"},
        {"beyond.s19", "S1040000AA51\nS10501FF1122C7\nS9030000FC\n", {},
         ": line 2: address 0x0200 is beyond the end of the 24LC04 (512 bytes)"},
        {"far beyond.bin", "S30800FFFFFF010203F4\nS70500000000FA\n", {},
         ": line 1: address 0xFFFFFF is beyond the end of the 24LC04 (512 bytes)"},
        {"twice.bin", "S1040010AA41\nS1040010AA41\nS9030000FC\n", {},
         ": not valid S-record text: line 2: address 0x0010 is given again (first on line 1)"},
        {"count.srec", "S1040010AA41\nS5030002FA\nS9030000FC\n", {},
         ": not valid S-record text: line 2: the count record gives 2 data records, but 1 come before it"},
        {"checksum.s28", "S1040010AA40\nS9030000FC\n", {},
         ": not valid S-record text: line 1: checksum mismatch (record has 0x40, its bytes need 0x41)"},
        {"binary.hex", "\x01\x02", {}, ": not valid Intel HEX: line 1: a record must start with ':'"},
        {"forced.hex", Hex, TImageFormat::SRecord, ": not valid S-record text: line 1: a record must start with 'S'"},
        {"long.bin", std::string(513, 'S'), {}, ": too large: 513 bytes, more than the 512 bytes the 24LC04 holds"},
        {"dos.eep", Hex + "\x1a", {}, ": not valid Intel HEX: line 3: a DOS end-of-file character (Ctrl-Z)"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Path = Put(C.Name, C.Text);
        try {
            ReadImage(Path, C.Forced, "24LC04", 512);
            ADD_FAILURE() << "accepted";
        } catch (const TFileError &E) {
            // The text after the path need only begin the message.
            EXPECT_EQ(std::string(E.what()).rfind(Path + C.Error, 0), 0u) << E.what();
        }
    }
}

// Content that is too long to be text is binary, and as binary too long
// for the chip; an endless input is read only that far.
TEST_F(ImageRead, EndlessInputIsRefusedWhateverTheName)
{
    const std::string Linked = Dir + "/zero.s19";
    // A symlink with an .s19 name leads to the same endless device.
    fs::create_symlink("/dev/zero", Linked);
    // The bare device is refused at the chip's 8192 bytes. Through the .s19 name it is refused at
    // the 16 MiB limit on S-record text.
    const struct {
        std::string Path, Error;
    } Cases[] = {
        {"/dev/zero", "/dev/zero: too large: more than the 8192 bytes the 24LC65 holds"},
        {Linked, Linked + ": too large: more than 16 MiB of S-record text"},
    };
    for (const auto &C : Cases) {
        try {
            ReadImage(C.Path, std::nullopt, "24LC65", 8192);
            ADD_FAILURE() << C.Path << " accepted";
        } catch (const TFileError &E) {
            EXPECT_EQ(E.what(), C.Error);
        }
    }
}

TEST_F(ImageRead, SavedImagesLoadBackInTheirFormat)
{
    std::vector<uint8_t> Bytes(8192);
    // The bytes vary from address to address, so a misplaced record changes the image.
    for (size_t i = 0; i < Bytes.size(); ++i)
        Bytes[i] = uint8_t(i * 7 + 3);
    for (const char *Name : {"a.s19", "a.hex", "a.bin", "a.mot"}) {
        SCOPED_TRACE(Name);
        const std::string Path = Dir + "/" + Name;
        SaveImageFile(Path, FormatForSaving(Path), Bytes);
        const std::vector<uint8_t> Raw = ReadFileBytes(Path);
        // A name with no extension leaves the saved content alone to decide the format.
        EXPECT_EQ(DetectFormat(std::string(Raw.begin(), Raw.end()), "unnamed"), FormatForSaving(Path));
        const TLoadedImage Image = ReadImage(Path, std::nullopt, "24LC65", 8192);
        EXPECT_EQ(Image.Format, FormatForSaving(Path));
        EXPECT_EQ(Image.Bytes, Bytes);
        // All 8192 bytes come back as one defined run from 0.
        EXPECT_EQ(Image.Defined, (std::vector<TAddressRun>{{0, 8192}}));
    }
}

} // namespace
