// What Intel HEX and S-record text have in common: records of hex digits,
// and errors that name the line.
#pragma once

#include <stdexcept>
#include <string>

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
