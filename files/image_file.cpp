#include "files/image_file.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

#include "files/fileio.h"
#include "files/ihex.h"

TImageFormat FormatFromName(const std::string &Path)
{
    const size_t Dot = Path.rfind('.');
    if (Dot == std::string::npos || Path.find('/', Dot) != std::string::npos)
        return TImageFormat::Binary;
    std::string Ext = Path.substr(Dot + 1);
    std::transform(Ext.begin(), Ext.end(), Ext.begin(), [](unsigned char C) { return char(std::tolower(C)); });
    return (Ext == "hex" || Ext == "ihex" || Ext == "ihx") ? TImageFormat::IntelHex : TImageFormat::Binary;
}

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

TLoadedImage LoadBinary(const std::string &Path, const std::string &ChipName, uint32_t ChipBytes)
{
    std::vector<uint8_t> Bytes = ReadFileBytes(Path, size_t(ChipBytes) + 1);
    if (Bytes.empty())
        throw TFileError(Path, "holds no data");
    if (Bytes.size() > ChipBytes) {
        struct stat St;
        const std::string Holds = std::to_string(ChipBytes) + " bytes the " + ChipName + " holds";
        throw TFileError(Path, ::stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode)
                                   ? "too large: " + std::to_string(St.st_size) + " bytes, more than the " + Holds
                                   : "too large: more than the " + Holds);
    }
    const uint32_t Size = uint32_t(Bytes.size());
    return {std::move(Bytes), {{0, Size}}};
}

TLoadedImage LoadIntelHex(const std::string &Path, const std::string &ChipName, uint32_t ChipBytes)
{
    std::vector<uint8_t> Raw = ReadFileBytes(Path, MaxIntelHexBytes + 1);
    if (Raw.size() > MaxIntelHexBytes)
        throw TFileError(Path, "too large: more than " + std::to_string(MaxIntelHexBytes >> 20) +
                                   " MiB of Intel HEX");
    THexImage Hex;
    try {
        Hex = ParseIntelHex(std::string(Raw.begin(), Raw.end()));
    } catch (const THexError &E) {
        throw TFileError(Path, std::string("not valid Intel HEX: ") + E.what());
    }
    if (Hex.Runs.empty())
        throw TFileError(Path, "holds no data (no data records)");
    const THexRun *Beyond = nullptr;
    for (const THexRun &R : Hex.Runs)
        if (R.End > ChipBytes && (!Beyond || R.Line < Beyond->Line))
            Beyond = &R;
    if (Beyond)
        throw TFileError(Path, "line " + std::to_string(Beyond->Line) + ": address " +
                                   HexAddress(std::max(Beyond->Begin, ChipBytes)) + " is beyond the end of the " +
                                   ChipName + " (" + std::to_string(ChipBytes) + " bytes)");

    std::sort(Hex.Runs.begin(), Hex.Runs.end(), [](const THexRun &A, const THexRun &B) { return A.Begin < B.Begin; });
    TLoadedImage Image{std::move(Hex.Bytes), {}};
    for (const THexRun &R : Hex.Runs) {
        if (!Image.Defined.empty() && Image.Defined.back().End == R.Begin)
            Image.Defined.back().End = R.End;
        else
            Image.Defined.push_back({R.Begin, R.End});
    }
    return Image;
}

} // namespace

TLoadedImage LoadImageFile(const std::string &Path, TImageFormat Format, const std::string &ChipName,
                           uint32_t ChipBytes)
{
    if (Format == TImageFormat::Binary)
        return LoadBinary(Path, ChipName, ChipBytes);
    return LoadIntelHex(Path, ChipName, ChipBytes);
}

void SaveImageFile(const std::string &Path, TImageFormat Format, const std::vector<uint8_t> &Bytes)
{
    if (Format == TImageFormat::Binary) {
        WriteFileReplacing(Path, Bytes);
        return;
    }
    const std::string Text = FormatIntelHex(Bytes);
    WriteFileReplacing(Path, std::vector<uint8_t>(Text.begin(), Text.end()));
}
