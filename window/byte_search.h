// What Go to and Find take from the user, and the search itself.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// A hex address: digits with an optional 0x or $ before them or h after
// them, blanks around; nullopt for anything else.
std::optional<uint32_t> ParseHexAddress(const QString &Text);

// The bytes a find looks for. Text in double quotes is taken as it stands
// (its UTF-8 bytes); otherwise pairs of hex digits, blanks between the
// pairs allowed ("DE AD be ef", "deadbeef"); anything else is text too.
std::vector<uint8_t> ParseFindText(const QString &Text);

// The first address at or after From where Pattern starts, going on from
// the start of Data when the end is reached without a match.
std::optional<uint32_t> FindBytesFrom(const std::vector<uint8_t> &Data, const std::vector<uint8_t> &Pattern,
                                      uint32_t From);
