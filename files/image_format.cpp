#include "files/image_format.h"

#include <algorithm>
#include <cctype>

#include "files/fileio.h"
#include "files/ihex.h"
#include "files/record_text.h"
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

// The text format whose record Content starts with: its first line that is
// not blank is the format's mark (':', or 'S' and the type digit) followed
// by hex digits alone. Binary data hardly ever does, text of the format
// always, even when a line further on is cut short or followed by junk.
std::optional<TImageFormat> StartsAsRecords(const std::string &Content)
{
    TRecordLines Lines(Content);
    std::string_view Line;
    if (!Lines.Next(Line))
        return std::nullopt;
    size_t Digits;
    std::optional<TImageFormat> Format;
    if (Line[0] == ':') {
        Digits = 1;
        Format = TImageFormat::IntelHex;
    } else if (Line.size() >= 2 && Line[0] == 'S' && Line[1] >= '0' && Line[1] <= '9') {
        Digits = 2;
        Format = TImageFormat::SRecord;
    } else {
        return std::nullopt;
    }
    if (Line.size() < Digits + 2)
        return std::nullopt;
    for (size_t i = Digits; i < Line.size(); ++i)
        if (HexDigit(Line[i]) < 0)
            return std::nullopt;
    return Format;
}

// The parser's complaint about Content as text of Format, and whether every
// line is a well-formed record (so that only what they say together is
// wrong); "" when Content is good text of that format.
std::string TextError(TImageFormat Format, const std::string &Content, bool &WellFormed)
{
    WellFormed = true;
    try {
        if (Format == TImageFormat::IntelHex)
            ParseIntelHex(Content);
        else
            ParseSRecord(Content);
        return "";
    } catch (const TRecordError &E) {
        WellFormed = E.WellFormed;
        return E.what();
    }
}

[[noreturn]] void FailAsText(const std::string &Path, TImageFormat Format, const std::string &Error)
{
    throw TFileError(Path, std::string(Format == TImageFormat::IntelHex ? "not valid Intel HEX: "
                                                                        : "not valid S-record text: ") +
                               Error);
}

} // namespace

TImageFormat DetectFormat(const std::string &Content, const std::string &Path, std::optional<TImageFormat> Forced)
{
    if (Forced)
        return *Forced;
    const std::optional<TImageFormat> Named = FormatFromExtension(Path);
    if (Content.empty())
        return Named.value_or(TImageFormat::Binary);
    const std::optional<TImageFormat> Started = StartsAsRecords(Content);
    if (Content.size() > MaxImageTextBytes) {
        if (Started || Named)
            throw TFileError(Path, "too large: more than " + std::to_string(MaxImageTextBytes >> 20) + " MiB of " +
                                       FormatName(Started ? *Started : *Named) + " text");
        return TImageFormat::Binary;
    }
    bool WellFormed;
    if (Started) {
        // Text of a format is that format, whatever the name; a line of it
        // that is no record (a line cut short, a DOS Ctrl-Z at the end) makes
        // it faulty text, not binary data for the chip.
        const std::string Error = TextError(*Started, Content, WellFormed);
        if (!WellFormed)
            FailAsText(Path, *Started, Error);
        return *Started;
    }
    if (!Named)
        return TImageFormat::Binary;
    // The name promises text that is not there: the first line at fault.
    FailAsText(Path, *Named, TextError(*Named, Content, WellFormed));
}
