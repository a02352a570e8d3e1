#include "files/image_file.h"

#include <algorithm>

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

TLoadedImage LoadImageFile(const std::string &Path, TImageFormat Format)
{
    std::vector<uint8_t> Raw = ReadFileBytes(Path);
    if (Format == TImageFormat::Binary)
        return {std::move(Raw), 0};
    try {
        THexImage Hex = ParseIntelHex(std::string(Raw.begin(), Raw.end()));
        return {std::move(Hex.Bytes), Hex.Unset};
    } catch (const THexError &E) {
        throw TFileError(Path, std::string("not valid Intel HEX: ") + E.what());
    }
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
