/*
 * Tests the S-record reader ParseSRecord, the writer FormatSRecord, and ReadImage on S-record
 * files. S builds any record line with a correct checksum, so the tables can state files record by
 * record. Contents lays a parsed image's data records out address by address for comparison. The
 * error table matches each message by prefix, and SRecordOracle checks both directions against
 * srec_cat under a cap on the size of the files it writes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "files/fileio.h"
#include "files/image_file.h"
#include "files/srec.h"
#include "support/file_faults.h"
#include "support/sim_bus.h"

namespace fs = std::filesystem;

namespace {

// One S-record line with its checksum, built by hand for the tables below.
std::string S(int Type, int AddressBytes, uint32_t Address, const std::vector<uint8_t> &Data = {})
{
    // The count byte covers the address, the data and the checksum. For S(1, 2, 0, {1, 2, 3}) it
    // is 6, the bytes 06 00 00 01 02 03 sum to 0x0C, and the checksum is its ones' complement
    // 0xF3, giving S1060000010203F3.
    std::vector<uint8_t> Rec{uint8_t(AddressBytes + Data.size() + 1)};
    // The address is written big-endian in AddressBytes bytes, and any higher bytes are dropped.
    for (int i = AddressBytes - 1; i >= 0; --i)
        Rec.push_back(uint8_t(Address >> (8 * i)));
    Rec.insert(Rec.end(), Data.begin(), Data.end());
    unsigned Sum = 0;
    for (uint8_t B : Rec)
        Sum += B;
    Rec.push_back(uint8_t(~Sum));
    std::string Line = std::string("S") + std::to_string(Type);
    char Buf[4];
    for (uint8_t B : Rec) {
        std::snprintf(Buf, sizeof Buf, "%02X", B);
        Line += Buf;
    }
    return Line + "\n";
}

// The bytes each address gets, laid out from the records.
std::map<uint32_t, uint8_t> Contents(const TSRecordImage &Image)
{
    // A later record at the same address would overwrite an earlier one here, but the error table
    // shows ParseSRecord refuses repeated addresses.
    std::map<uint32_t, uint8_t> At;
    for (const TSRecordData &D : Image.Data)
        for (size_t i = 0; i < D.Data.size(); ++i)
            At[D.Address + uint32_t(i)] = D.Data[i];
    return At;
}

TEST(SRecord, LineBuilderMatchesSrecCatOutput)
{
    // These lines pin the builder to known outputs before the tables rely on it.
    EXPECT_EQ(S(1, 2, 0, {1, 2, 3}), "S1060000010203F3\n");
    EXPECT_EQ(S(2, 3, 0x123456, {1, 2, 3}), "S20712345601020356\n");
    EXPECT_EQ(S(3, 4, 0x12345678, {1, 2, 3}), "S30812345678010203DD\n");
    EXPECT_EQ(S(5, 2, 1), "S5030001FB\n");
}

TEST(SRecord, ReadsEveryRecordType)
{
    // Start is the termination record's address, or 0 when the file ends with a count record.
    // Header is the S0 record's data as text, and it is empty when S0 holds no data or is absent.
    const struct {
        const char *Name;
        std::string Text;
        std::map<uint32_t, uint8_t> Bytes;
        uint32_t Start;
        std::string Header;
    } Cases[] = {
        {"S19", S(0, 2, 0, {'H', 'D', 'R'}) + S(1, 2, 0x0010, {0xAA, 0xBB}) + S(5, 2, 1) + S(9, 2, 0x0010),
         {{0x10, 0xAA}, {0x11, 0xBB}}, 0x10, "HDR"},
        {"S28", S(2, 3, 0x123456, {7}) + S(8, 3, 0x123456), {{0x123456, 7}}, 0x123456, ""},
        {"S37", S(3, 4, 0xFFFFFFFF, {9}) + S(7, 4, 0x80000000), {{0xFFFFFFFF, 9}}, 0x80000000, ""},
        {"S6 count", S(1, 2, 0, {1}) + S(1, 2, 1, {2}) + S(6, 3, 2) + S(9, 2, 0), {{0, 1}, {1, 2}}, 0, ""},
        {"count closes the file", S(0, 2, 0) + S(1, 2, 4, {5}) + S(5, 2, 1), {{4, 5}}, 0, ""},
        {"mixed sizes, CR LF, blank lines", "\r\n" + S(1, 2, 0, {1}) + "\n" + S(3, 4, 1, {2}) + S(9, 2, 0) + "\n",
         {{0, 1}, {1, 2}}, 0, ""},
        {"empty data record", S(1, 2, 8) + S(1, 2, 0, {3}) + S(5, 2, 2) + S(9, 2, 0), {{0, 3}}, 0, ""},
        {"lower-case digits", "S1060000010203f3\nS9030000FC\n", {{0, 1}, {1, 2}, {2, 3}}, 0, ""},
    };
    // In the empty data record case, the record at 8 adds no byte but still counts toward the S5
    // value of 2.
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        const TSRecordImage Image = ParseSRecord(C.Text);
        EXPECT_EQ(Contents(Image), C.Bytes);
        EXPECT_EQ(Image.Start, C.Start);
        EXPECT_EQ(Image.Header, C.Header);
    }
}

TEST(SRecord, BadFilesNameTheLineAndTheFault)
{
    // Data is one valid three-byte record at 0, reused as the good line before each fault.
    const std::string Data = S(1, 2, 0, {1, 2, 3});
    const struct {
        const char *Name;
        std::string Text, Error;
    } Cases[] = {
        {"checksum", Data + "S1060003010203F3\nS9030000FC\n",
         "line 2: checksum mismatch (record has 0xF3, its bytes need 0xF0)"},
        {"count too large", "S1070000010203F3\n", "line 1: byte count 7 does not match the record length (6 bytes"},
        {"count too small", "S1050000010203F3\n", "line 1: byte count 5 does not match"},
        {"odd digits", "S1060000010203F\n", "line 1: record too short or of odd length"},
        {"no count", "S1\n", "line 1: record too short or of odd length"},
        {"not hex", "S10600000102G3F3\n", "line 1: not a hexadecimal digit"},
        {"no S", Data + "\n:00000001FF\n", "line 3: a record must start with 'S'"},
        {"type S4", "S4030000FC\n", "line 1: unknown record type S4"},
        {"type letter", "SX030000FC\n", "line 1: the record type must be a digit from 0 to 9"},
        {"address cut", "S3030000FC\n", "line 1: byte count 3 is too small for an S3 record"},
        {"S5 mismatch", Data + Data.substr(0, 4) + "0003010203F0\n" + S(5, 2, 1) + S(9, 2, 0),
         "line 3: the count record gives 1 data records, but 2 come before it"},
        {"S6 mismatch", Data + S(6, 3, 0) + S(9, 2, 0), "line 2: the count record gives 0 data records, but 1 come"},
        {"count with data", Data + S(5, 2, 1, {0}) + S(9, 2, 0), "line 2: a count record holds no data"},
        {"terminator with data", Data + S(9, 2, 0, {0}), "line 2: a termination record holds no data"},
        {"after terminator", Data + S(9, 2, 0) + Data, "line 3: data after the termination record"},
        {"truncated", S(0, 2, 0) + Data, "line 2: no termination record (S7, S8 or S9) nor a count record"},
        {"empty", "", "line 0: no termination record"},
        {"overlap", S(1, 2, 0x20, {1, 2, 3, 4}) + S(1, 2, 0x10, {5}) + S(2, 3, 0x22, {6}) + S(9, 2, 0),
         "line 3: address 0x0022 is given again (first on line 1)"},
        {"same address twice", S(1, 2, 0x10, {1}) + S(1, 2, 0x10, {1}) + S(9, 2, 0),
         "line 2: address 0x0010 is given again (first on line 1)"},
        {"past 4 GiB", S(3, 4, 0xFFFFFFFF, {1, 2}) + S(7, 4, 0), "line 1: data runs past address 0xFFFFFFFF"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        try {
            ParseSRecord(C.Text);
            ADD_FAILURE() << "accepted";
        } catch (const TSRecordError &E) {
            // The expected text need only begin the message.
            EXPECT_EQ(std::string(E.what()).rfind(C.Error, 0), 0u) << E.what();
        }
    }
}

TEST(SRecord, WriterPicksTheAddressSizeByTheLastAddress)
{
    // An empty header still gets an S0 record, and a count record is written even with no data.
    EXPECT_EQ(FormatSRecord({1, 2, 3}), "S0030000FC\nS1060000010203F3\nS5030001FB\nS9030000FC\n");
    EXPECT_EQ(FormatSRecord({}, "A"), "S004000041BA\nS5030000FC\nS9030000FC\n");
    const struct {
        size_t Size;
        char Data, End;
    } Cases[] = {{1, '1', '9'}, {0x10000, '1', '9'}, {0x10001, '2', '8'}, {0x1000000, '2', '8'}, {0x1000001, '3', '7'}};
    // The address size follows the last address, Size - 1. So 0x10000 bytes end at 0xFFFF and
    // still fit S1, 0x10001 bytes need S2, and 0x1000001 bytes need S3, with S9, S8 or S7 to
    // match.
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Size);
        const std::vector<uint8_t> Bytes = Pattern(C.Size, 4);
        const std::string Text = FormatSRecord(Bytes, "chip.s19");
        EXPECT_EQ(Text.substr(0, 2), "S0");
        const size_t LastData = Text.rfind(std::string("\nS") + std::string(1, C.Data));
        ASSERT_NE(LastData, std::string::npos);
        // No data record of the other small type appears: S1 files hold no S2 record, and S2 and
        // S3 files hold no S1 record.
        EXPECT_EQ(Text.find(std::string("\nS") + std::string(1, C.Data == '1' ? '2' : '1')), std::string::npos);
        const size_t Records = (C.Size + SRecordDataBytes - 1) / SRecordDataBytes;
        // The last line, found from the newline before the final one, must be the termination
        // record. For Size 1 the first data record's count is 04: two address bytes, one data byte
        // and a checksum.
        EXPECT_EQ(Text.substr(Text.rfind('\n', Text.size() - 2) + 1, 2), (std::string{'S', C.End}));
        // Every data record but the last holds the fixed number of bytes.
        EXPECT_EQ(Text.substr(Text.find('\n') + 1, 4),
                  std::string(1, 'S') + C.Data +
                      (C.Size >= SRecordDataBytes ? (C.Data == '1' ? "23" : C.Data == '2' ? "24" : "25")
                                                  : (C.Data == '1' ? "04" : "05")));
        const TSRecordImage Back = ParseSRecord(Text);
        EXPECT_EQ(Back.Header, "chip.s19");
        ASSERT_EQ(Back.Data.size(), Records);
        std::vector<uint8_t> Laid;
        for (const TSRecordData &D : Back.Data) {
            // Records come in address order with no gap, each starting where the previous one
            // ended.
            EXPECT_EQ(D.Address, Laid.size());
            Laid.insert(Laid.end(), D.Data.begin(), D.Data.end());
        }
        EXPECT_EQ(Laid, Bytes);
    }
}

// srec_cat, of the srecord package, checks both directions: what we write it
// reads to the same bytes, and what it writes we read to the same bytes.
class SRecordOracle : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(std::system("command -v srec_cat >/dev/null 2>&1"), 0) << "srec_cat (package srecord) is needed";
        Dir = OpenTempDir("srecord");
    }
    void TearDown() override { fs::remove_all(Dir); }
    // Runs srec_cat, none of whose files may grow beyond MaxBytes: an address
    // written wrong (a record at 0xFFFFFF00) must fail the test, not fill the
    // disk with a binary file reaching up to it.
    void Run(const std::string &Args, size_t MaxBytes = size_t(1) << 20)
    {
        // The default cap is 1 MiB, enough for every file these tests write with it.
        int Status = -1;
        WithFileSizeLimit(rlim_t(MaxBytes), [&] { Status = std::system(("srec_cat " + Args + " 2>&1").c_str()); });
        ASSERT_EQ(Status, 0) << Args;
    }
    std::string Dir;
};

TEST_F(SRecordOracle, SrecCatReadsWhatWeWrite)
{
    // 0x1000000 + 40 bytes run 40 bytes past 16 MiB, so they need S3 addresses.
    for (size_t Size : {size_t(512), size_t(8192), size_t(70000), size_t(0x1000000 + 40)}) {
        SCOPED_TRACE(Size);
        const std::vector<uint8_t> Bytes = Pattern(Size, 9);
        for (const char *Name : {"/ours.s19", "/ours.hex"}) {
            // Name[6] is the first letter of the extension, s or h, after the slash and "ours.".
            if (Name[6] == 'h' && Size > 0x10000)
                continue;  // Intel HEX past 64 KiB has srec_cat tests of its own in ihex_test
            SaveImageFile(Dir + Name, FormatForSaving(Name), Bytes);
            // The cap is the image plus 4 KiB, so a byte placed far too high makes srec_cat fail.
            Run(Dir + Name + (Name[6] == 's' ? " -motorola" : " -intel") + " -o " + Dir + "/theirs.bin -binary",
                Size + 4096);
            EXPECT_EQ(ReadFileBytes(Dir + "/theirs.bin"), Bytes) << Name;
        }
    }
}

TEST_F(SRecordOracle, WeReadWhatSrecCatWrites)
{
    const std::vector<uint8_t> Bytes = Pattern(4096, 5);
    WriteFileReplacing(Dir + "/in.bin", Bytes);
    const struct {
        const char *Name, *Output;
        const char *Expect;  // the first record of data
    } Cases[] = {
        {"theirs.s19", "-motorola", "S1"},
        {"theirs.s28", "-motorola -address-length=3", "S2"},
        {"theirs.s37", "-motorola -address-length=4", "S3"},
        {"started.s19", "-motorola -execution-start-address=0x100", "S1"},
        {"theirs.hex", "-intel", ":"},
        {"wide.hex", "-intel -output_block_size=64", ":"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Path = Dir + "/" + C.Name;
        Run(Dir + "/in.bin -binary -o " + Path + " " + C.Output);
        const std::vector<uint8_t> Raw = ReadFileBytes(Path);
        // A line starting with the expected type after a newline shows that srec_cat used the
        // address size asked for.
        EXPECT_NE(std::string(Raw.begin(), Raw.end()).find(std::string("\n") + C.Expect), std::string::npos);
        const TLoadedImage Image = ReadImage(Path, std::nullopt, "24LC32", 4096);
        EXPECT_EQ(Image.Bytes, Bytes);
        EXPECT_EQ(Image.Defined, (std::vector<TAddressRun>{{0, 4096}}));
    }
    // An image placed high, with a gap before it.
    Run(Dir + "/in.bin -binary -crop 0 16 -offset 0x70000 -o " + Dir + "/high.s28 -motorola");
    // The crop keeps the first 16 bytes and the offset moves them to 0x70000, leaving a gap before
    // them.
    const TLoadedImage High = ReadImage(Dir + "/high.s28", std::nullopt, "24LC1025", 131072 * 4);
    EXPECT_EQ(High.Defined, (std::vector<TAddressRun>{{0x70000, 0x70010}}));
    // Bytes is only as long as the highest defined address, so its tail from 0x70000 is exactly
    // those 16 bytes.
    EXPECT_EQ(std::vector<uint8_t>(High.Bytes.begin() + 0x70000, High.Bytes.end()),
              std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + 16));
}

} // namespace
