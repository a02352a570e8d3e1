/*
 * Reads an image file into a TLoadedImage and writes one back. Reading goes through ReadImage,
 * which reads a bounded number of bytes and asks DetectFormat which format they are. A binary file
 * becomes one defined run from address 0. Intel HEX and S-record text is parsed, and its data
 * records become TRecordRun values that LayOut checks against the chip size and copies into a
 * 0xFF-filled array. Saving either writes the bytes raw or formats them as text, both through
 * WriteFileReplacing.
 */
#include "files/image_file.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

#include "files/fileio.h"
#include "files/ihex.h"
#include "files/srec.h"

// Only the defined runs count, not the gaps: runs {0,16} and {32,48} give 32.
size_t TLoadedImage::DefinedBytes() const
{
    size_t N = 0;
    for (const TAddressRun &R : Defined)
        N += R.End - R.Begin;
    return N;
}

namespace {

std::string HexAddress(uint32_t Addr)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%04X", Addr);
    return Text;
}

// Bytes holds at most the read limit, which is one byte more than ChipBytes when forced to binary,
// so any file longer than the chip arrives here longer than ChipBytes.
TLoadedImage LoadBinary(const std::string &Path, std::vector<uint8_t> Bytes, const std::string &ChipName,
                        uint32_t ChipBytes, uint64_t *Held)
{
    if (Bytes.empty())
        throw TFileError(Path, "holds no data");
    if (Held)
        *Held = Bytes.size();
    if (Bytes.size() > ChipBytes) {
        struct stat St;
        // Bytes was cut at the read limit, so its size understates a long file; stat gives a
        // regular file's real size, while a device or pipe reports only what was read.
        const bool Regular = ::stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
        if (Held) {
            *Held = Regular ? uint64_t(St.st_size) : Bytes.size();
            Bytes.resize(ChipBytes);
        } else {
            const std::string Holds = std::to_string(ChipBytes) + " bytes the " + ChipName + " holds";
            throw TFileError(Path, Regular ? "too large: " + std::to_string(St.st_size) + " bytes, more than the " + Holds
                                           : "too large: more than the " + Holds);
        }
    }
    const uint32_t Size = uint32_t(Bytes.size());
    return {std::move(Bytes), {{0, Size}}, TImageFormat::Binary};
}

// Addresses Begin to End - 1 given by a data record on Line, with its bytes.
struct TRecordRun {
    // 64-bit, so Begin plus a record's length cannot wrap before it is compared with ChipBytes.
    uint64_t Begin, End;
    int Line;
    // Points into the parser's result, which must outlive LayOut.
    const uint8_t *Data;
};

// The image of the runs of a text file, once none reaches beyond the chip.
TLoadedImage LayOut(const std::string &Path, std::vector<TRecordRun> Runs, const std::string &ChipName,
                    uint32_t ChipBytes)
{
    if (Runs.empty())
        throw TFileError(Path, "holds no data (no data records)");
    // Of the runs beyond the chip, the lowest line is reported, so the error names the first such
    // line in the file.
    const TRecordRun *Beyond = nullptr;
    for (const TRecordRun &R : Runs)
        if (R.End > ChipBytes && (!Beyond || R.Line < Beyond->Line))
            Beyond = &R;
    // The address named is the first one past the chip: with ChipBytes 0x800, a run 0x7F0 to 0x810
    // is reported at 0x0800.
    if (Beyond)
        throw TFileError(Path, "line " + std::to_string(Beyond->Line) + ": address " +
                                   HexAddress(uint32_t(std::max<uint64_t>(Beyond->Begin, ChipBytes))) +
                                   " is beyond the end of the " + ChipName + " (" + std::to_string(ChipBytes) +
                                   " bytes)");

    std::sort(Runs.begin(), Runs.end(), [](const TRecordRun &A, const TRecordRun &B) { return A.Begin < B.Begin; });
    TLoadedImage Image;
    Image.Bytes.assign(size_t(Runs.back().End), 0xFF);  // the parsers refuse overlaps: the last run ends last
    for (const TRecordRun &R : Runs) {
        std::copy(R.Data, R.Data + (R.End - R.Begin), Image.Bytes.begin() + R.Begin);
        // Joining touching runs keeps Defined free of adjacent entries: {0,16} then {16,32} become
        // {0,32}.
        if (!Image.Defined.empty() && Image.Defined.back().End == R.Begin)
            Image.Defined.back().End = uint32_t(R.End);
        else
            Image.Defined.push_back({uint32_t(R.Begin), uint32_t(R.End)});
    }
    return Image;
}

TLoadedImage LoadIntelHex(const std::string &Path, const std::string &Text, const std::string &ChipName,
                          uint32_t ChipBytes)
{
    THexImage Hex;
    try {
        Hex = ParseIntelHex(Text);
    } catch (const THexError &E) {
        throw TFileError(Path, std::string("not valid Intel HEX: ") + E.what());
    }
    std::vector<TRecordRun> Runs;
    for (const THexRun &R : Hex.Runs)
        Runs.push_back({R.Begin, R.End, R.Line, Hex.Bytes.data() + R.Begin});
    TLoadedImage Image = LayOut(Path, std::move(Runs), ChipName, ChipBytes);
    Image.Format = TImageFormat::IntelHex;
    return Image;
}

TLoadedImage LoadSRecord(const std::string &Path, const std::string &Text, const std::string &ChipName,
                         uint32_t ChipBytes)
{
    TSRecordImage Records;
    try {
        Records = ParseSRecord(Text);
    } catch (const TSRecordError &E) {
        throw TFileError(Path, std::string("not valid S-record text: ") + E.what());
    }
    std::vector<TRecordRun> Runs;
    for (const TSRecordData &D : Records.Data)
        Runs.push_back({D.Address, D.Address + uint64_t(D.Data.size()), D.Line, D.Data.data()});
    TLoadedImage Image = LayOut(Path, std::move(Runs), ChipName, ChipBytes);
    Image.Format = TImageFormat::SRecord;
    return Image;
}

} // namespace

TLoadedImage ReadImage(const std::string &Path, std::optional<TImageFormat> Forced, const std::string &ChipName,
                       uint32_t ChipBytes, uint64_t *Held)
{
    if (Forced == TImageFormat::Binary)
        return LoadBinary(Path, ReadFileBytes(Path, size_t(ChipBytes) + 1), ChipName, ChipBytes, Held);
    // Reading one byte past the larger of the text cap and the chip lets a too-long file of either
    // kind be detected without reading all of it.
    std::vector<uint8_t> Raw = ReadFileBytes(Path, std::max(MaxImageTextBytes, size_t(ChipBytes)) + 1);
    std::string Text(Raw.begin(), Raw.end());
    const TImageFormat Format = DetectFormat(Text, Path, Forced);
    if (Format == TImageFormat::Binary) {
        Text.clear();
        return LoadBinary(Path, std::move(Raw), ChipName, ChipBytes, Held);
    }
    Raw.clear();
    // DetectFormat only checks this size when it chooses the format itself; this covers a text
    // format forced by the user.
    if (Text.size() > MaxImageTextBytes)
        throw TFileError(Path, "too large: more than " + std::to_string(MaxImageTextBytes >> 20) + " MiB of " +
                                   FormatName(Format) + " text");
    if (Text.empty())
        throw TFileError(Path, "holds no data");
    if (Format == TImageFormat::IntelHex)
        return LoadIntelHex(Path, Text, ChipName, ChipBytes);
    return LoadSRecord(Path, Text, ChipName, ChipBytes);
}

TLoadedImage LoadImageFile(const std::string &Path, TImageFormat Format, const std::string &ChipName,
                           uint32_t ChipBytes)
{
    return ReadImage(Path, Format, ChipName, ChipBytes);
}

void SaveImageFile(const std::string &Path, TImageFormat Format, const std::vector<uint8_t> &Bytes)
{
    if (Format == TImageFormat::Binary) {
        WriteFileReplacing(Path, Bytes);
        return;
    }
    // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path becomes the S0
    // name.
    const std::string Name = Path.substr(Path.rfind('/') + 1);
    const std::string Text = Format == TImageFormat::IntelHex ? FormatIntelHex(Bytes) : FormatSRecord(Bytes, Name);
    WriteFileReplacing(Path, std::vector<uint8_t>(Text.begin(), Text.end()));
}
