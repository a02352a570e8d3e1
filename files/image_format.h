// Which format an image file is in: raw binary, Intel HEX or Motorola
// S-record text.
//
// A file is read by what it holds, not by what it is called: text whose
// first record is Intel HEX (a line of ':' and hex digits) is Intel HEX, and
// text whose first record is an S-record ('S', the type digit and hex
// digits) is S-record text, whatever the name; a line further on that does
// not parse (a record cut short, a DOS Ctrl-Z after the last) is an error
// that names the line, never a reason to take the file for binary data.
// Only when the content settles nothing (an empty file, or content that
// starts as neither format) does the name decide, and then a file named as
// Intel HEX (.hex, .ihex, .ihx) or as S-records (.srec, .s19, .s28, .s37,
// .mot) must be valid text of that format: the error names its first bad
// line. Any other name reads as raw binary. A format the user forces
// overrides all of this; forced to binary, any file is written as it is.
//
// Saving follows the name alone: S-records for .srec, .s19, .s28, .s37 and
// .mot, Intel HEX for .hex, .ihex and .ihx, raw binary otherwise.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

enum class TImageFormat { Binary, IntelHex, SRecord };

// "raw binary", "Intel HEX" or "S-record", for messages.
const char *FormatName(TImageFormat Format);

// The format the user names on the command line or in a setting: "bin",
// "ihex" or "srec"; nothing for any other word.
std::optional<TImageFormat> FormatFromOption(const std::string &Word);

// The text format the file's extension names (case does not matter);
// nothing for any other extension.
std::optional<TImageFormat> FormatFromExtension(const std::string &Path);

// The format to save Path in.
TImageFormat FormatForSaving(const std::string &Path);

// The most text read as Intel HEX or S-records: many times what the largest
// chip of the chip table takes in text records. A longer file can only be
// binary.
inline constexpr size_t MaxImageTextBytes = size_t(16) << 20;

// The format of the file Path whose bytes are Content, as described above;
// Forced, when given, is the answer. Throws TFileError naming Path and the
// first bad line when Content starts as text of a format but a line is no
// record of it, or when the name promises a text format that Content is not.
TImageFormat DetectFormat(const std::string &Content, const std::string &Path,
                          std::optional<TImageFormat> Forced = std::nullopt);
