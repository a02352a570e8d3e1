#include "files/image_format.h"

#include <algorithm>
#include <cctype>

#include "files/fileio.h"
#include "files/ihex.h"
#include "files/srec.h"

const char *FormatName(TImageFormat Format)
{
    switch (Format) {
    case TImageFormat::IntelHex: return "Intel HEX";
    case TImageFormat::SRecord: return "S-record";
    case TImageFormat::Binary: break;
    }
    return "raw binary";
}

std::optional<TImageFormat> FormatFromOption(const std::string &Word)
{
    if (Word == "bin")
        return TImageFormat::Binary;
    if (Word == "ihex")
        return TImageFormat::IntelHex;
    if (Word == "srec")
        return TImageFormat::SRecord;
    return std::nullopt;
}

std::optional<TImageFormat> FormatFromExtension(const std::string &Path)
{
    const size_t Dot = Path.rfind('.');
    if (Dot == std::string::npos || Path.find('/', Dot) != std::string::npos)
        return std::nullopt;
    std::string Ext = Path.substr(Dot + 1);
    std::transform(Ext.begin(), Ext.end(), Ext.begin(), [](unsigned char C) { return char(std::tolower(C)); });
    if (Ext == "hex" || Ext == "ihex" || Ext == "ihx")
        return TImageFormat::IntelHex;
    if (Ext == "srec" || Ext == "s19" || Ext == "s28" || Ext == "s37" || Ext == "mot")
        return TImageFormat::SRecord;
    return std::nullopt;
}

TImageFormat FormatForSaving(const std::string &Path)
{
    return FormatFromExtension(Path).value_or(TImageFormat::Binary);
}

namespace {

// Whether Content is text of Format: every line a well-formed record, even
// if together they are faulty. Fills Error with the parser's complaint.
bool IsTextOf(TImageFormat Format, const std::string &Content, std::string &Error)
{
    try {
        if (Format == TImageFormat::IntelHex)
            ParseIntelHex(Content);
        else
            ParseSRecord(Content);
        return true;
    } catch (const THexError &E) {
        Error = E.what();
        return E.WellFormed;
    } catch (const TSRecordError &E) {
        Error = E.what();
        return E.WellFormed;
    }
}

} // namespace

TImageFormat DetectFormat(const std::string &Content, const std::string &Path, std::optional<TImageFormat> Forced)
{
    if (Forced)
        return *Forced;
    const std::optional<TImageFormat> Named = FormatFromExtension(Path);
    if (Content.empty())
        return Named.value_or(TImageFormat::Binary);
    if (Content.size() > MaxImageTextBytes) {
        if (Named)
            throw TFileError(Path, "too large: more than " + std::to_string(MaxImageTextBytes >> 20) + " MiB of " +
                                       FormatName(*Named) + " text");
        return TImageFormat::Binary;
    }
    // Text of either format starts its first record with ':' or 'S'; other
    // content need not be parsed at all.
    const size_t First = Content.find_first_not_of(" \t\r\n");
    std::string HexError, SRecordError;
    if (First != std::string::npos && Content[First] == ':' && IsTextOf(TImageFormat::IntelHex, Content, HexError))
        return TImageFormat::IntelHex;
    if (First != std::string::npos && Content[First] == 'S' && IsTextOf(TImageFormat::SRecord, Content, SRecordError))
        return TImageFormat::SRecord;
    if (!Named)
        return TImageFormat::Binary;
    // The name promises text that is not there: the first line at fault.
    if (*Named == TImageFormat::IntelHex) {
        if (HexError.empty())
            IsTextOf(TImageFormat::IntelHex, Content, HexError);
        throw TFileError(Path, "not valid Intel HEX: " + HexError);
    }
    if (SRecordError.empty())
        IsTextOf(TImageFormat::SRecord, Content, SRecordError);
    throw TFileError(Path, "not valid S-record text: " + SRecordError);
}
