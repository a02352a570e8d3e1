// CH341A bulk transfers as text, one string per 32-byte packet, from its
// 0xAA to its 0x00 end ("AA 74 80 A0 00"); the padding after the end is left
// out. A packet that does not parse is shown whole, so the mismatch shows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::vector<std::string> Ch341Packets(const std::vector<uint8_t> &Transfer)
{
    std::vector<std::string> Out;
    for (size_t At = 0; At < Transfer.size(); At += 32) {
        const size_t Len = std::min<size_t>(32, Transfer.size() - At);
        const uint8_t *P = Transfer.data() + At;
        // 0x80 b and 0x80|n carry bytes that may be 0x00; everything else is one byte.
        size_t End = Len;
        for (size_t i = 1; i < Len; ++i) {
            if (P[i] == 0x00) {
                End = i + 1;
                break;
            }
            if ((P[i] & 0xC0) == 0x80)
                i += (P[i] & 0x3F) == 0 ? 1 : (P[i] & 0x3F);
        }
        std::string Text;
        char Hex[4];
        for (size_t i = 0; i < End && i < Len; ++i) {
            std::snprintf(Hex, sizeof Hex, "%02X", unsigned(P[i]));
            if (i)
                Text += ' ';
            Text += Hex;
        }
        Out.push_back(Text);
    }
    return Out;
}
