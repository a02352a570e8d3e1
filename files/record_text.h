// What Intel HEX and S-record text have in common: records of hex digits,
// and errors that name the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class TRecordError : public std::runtime_error {
public:
    TRecordError(int Line, const std::string &What, bool WellFormed = false)
        : std::runtime_error("line " + std::to_string(Line) + ": " + What), Line(Line), WellFormed(WellFormed)
    {
    }
    int Line;
    // Every line is a well-formed record and the fault lies in what they say
    // together (an address given twice, no end record, a count that does not
    // match, ...): the text is of that format, only a faulty one.
    bool WellFormed;
};

// The value of one hex digit, or -1 for any other character.
inline int HexDigit(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    return -1;
}

// The bytes that pairs of hex digits spell; false at the first character
// that is no hex digit.
inline bool HexBytes(std::string_view Digits, std::vector<uint8_t> &Bytes)
{
    Bytes.clear();
    for (size_t i = 0; i + 1 < Digits.size(); i += 2) {
        const int Hi = HexDigit(Digits[i]), Lo = HexDigit(Digits[i + 1]);
        if (Hi < 0 || Lo < 0)
            return false;
        Bytes.push_back(uint8_t(Hi * 16 + Lo));
    }
    return true;
}

// The lines of a record file one at a time, each without its line end (LF
// or CR LF) and trailing blanks; blank lines are skipped. Line() numbers
// the line last returned, or the last line once the text is used up, for
// errors about the file as a whole.
class TRecordLines {
public:
    explicit TRecordLines(std::string_view Text) : Text(Text) {}

    bool Next(std::string_view &Line)
    {
        while (Pos < Text.size()) {
            size_t End = Text.find('\n', Pos);
            if (End == std::string_view::npos)
                End = Text.size();
            Line = Text.substr(Pos, End - Pos);
            Pos = End + 1;
            ++LineNo;
            while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' ' || Line.back() == '\t'))
                Line.remove_suffix(1);
            if (!Line.empty())
                return true;
        }
        return false;
    }
    int Line() const { return LineNo; }

private:
    std::string_view Text;
    size_t Pos = 0;
    int LineNo = 0;
};

// What a line that is no record at all may be, for the error that names it:
// MS-DOS ends a text file with Ctrl-Z, which some tools still append.
inline std::string NotARecord(std::string_view Line, char Mark)
{
    if (Line == "\x1a")
        return "a DOS end-of-file character (Ctrl-Z) where a record should be";
    return std::string("a record must start with '") + Mark + "'";
}
