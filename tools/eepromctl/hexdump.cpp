#include "hexdump.h"

#include <cstdio>
#include <cstring>

std::string HexDump(const std::vector<uint8_t> &Bytes, size_t Base)
{
    std::string Out;
    char Line[96];
    bool Folded = false;
    for (size_t At = 0; At < Bytes.size(); At += 16) {
        const size_t N = std::min<size_t>(16, Bytes.size() - At);
        if (At >= 16 && N == 16 && std::memcmp(&Bytes[At], &Bytes[At - 16], 16) == 0) {
            if (!Folded)
                Out += "*\n";
            Folded = true;
            continue;
        }
        Folded = false;
        int Len = std::snprintf(Line, sizeof Line, "%08zx ", Base + At);
        for (size_t i = 0; i < 16; ++i) {
            if (i == 8)
                Line[Len++] = ' ';
            if (i < N)
                Len += std::snprintf(Line + Len, sizeof Line - size_t(Len), " %02x", Bytes[At + i]);
            else
                Len += std::snprintf(Line + Len, sizeof Line - size_t(Len), "   ");
        }
        Len += std::snprintf(Line + Len, sizeof Line - size_t(Len), "  |");
        for (size_t i = 0; i < N; ++i) {
            const uint8_t B = Bytes[At + i];
            Line[Len++] = (B >= 0x20 && B < 0x7F) ? char(B) : '.';
        }
        Line[Len++] = '|';
        Line[Len++] = '\n';
        Out.append(Line, size_t(Len));
    }
    std::snprintf(Line, sizeof Line, "%08zx\n", Base + Bytes.size());
    Out += Line;
    return Out;
}
