#include "files/ihex.h"

#include <algorithm>
#include <cstdio>

namespace {

// Two records giving one address leave it to the order of the lines which
// byte the chip gets: most likely two images merged by mistake.
void CheckNoOverlap(std::vector<THexRun> Runs)
{
    std::sort(Runs.begin(), Runs.end(), [](const THexRun &A, const THexRun &B) { return A.Begin < B.Begin; });
    const THexRun *Reach = nullptr;  // of the runs so far, the one that ends last
    for (const THexRun &R : Runs) {
        if (Reach && R.Begin < Reach->End) {
            char Text[96];
            std::snprintf(Text, sizeof Text, "address 0x%04X is given again (first on line %d)", R.Begin,
                          std::min(R.Line, Reach->Line));
            throw THexError(std::max(R.Line, Reach->Line), Text, true);
        }
        if (!Reach || R.End > Reach->End)
            Reach = &R;
    }
}

} // namespace

THexImage ParseIntelHex(const std::string &Text)
{
    THexImage Image;
    uint32_t Base = 0;
    bool Ended = false;
    size_t Records = 0;
    // The address the next data record's offset counts from, and whether it
    // is a segment's (type 02), inside which the offset wraps, or a linear
    // base (type 04, or none yet), past which a record runs on.
    bool Segmented = false;
    TRecordLines Lines(Text);
    std::string_view Line;
    while (Lines.Next(Line)) {
        const int LineNo = Lines.Line();
        if (Line[0] != ':')
            throw THexError(LineNo, NotARecord(Line, ':'));
        if ((Line.size() - 1) % 2 != 0 || Line.size() < 11)
            throw THexError(LineNo, "record too short or of odd length");
        std::vector<uint8_t> Rec;
        if (!HexBytes(Line.substr(1), Rec))
            throw THexError(LineNo, "not a hexadecimal digit");
        const size_t Count = Rec[0];
        if (Rec.size() != Count + 5)
            throw THexError(LineNo, "byte count " + std::to_string(Count) + " does not match the record length");
        uint8_t Sum = 0;
        for (uint8_t B : Rec)
            Sum = uint8_t(Sum + B);
        if (Sum != 0) {
            char Buf[64];
            std::snprintf(Buf, sizeof Buf, "checksum mismatch (record sums to 0x%02X, not 0)", Sum);
            throw THexError(LineNo, Buf);
        }
        const uint32_t Offset = uint32_t(Rec[1]) << 8 | Rec[2];
        const uint8_t Type = Rec[3];
        if (Type > 0x05) {
            char Buf[48];
            std::snprintf(Buf, sizeof Buf, "unknown record type %02X", Type);
            throw THexError(LineNo, Buf);
        }
        ++Records;
        if (Ended)
            throw THexError(LineNo, "data after the end-of-file record", true);
        const uint8_t *Data = Rec.data() + 4;
        switch (Type) {
        case 0x00: {
            // Under a segment the 16-bit offset wraps inside it, as the
            // format defines for 8086 code; under a linear base a record that
            // runs past offset 0xFFFF goes on into the next 64 KiB, as srec_cat
            // writes whole images and reads them.
            for (size_t i = 0; i < Count; ++i) {
                const uint64_t At = Segmented ? Base + ((Offset + i) & 0xFFFF) : uint64_t(Base) + Offset + i;
                if (At >= (1u << 24))
                    throw THexError(LineNo, "address beyond 16 MiB", true);
                const uint32_t Addr = uint32_t(At);
                if (Addr >= Image.Bytes.size())
                    Image.Bytes.resize(Addr + 1, 0xFF);
                Image.Bytes[Addr] = Data[i];
                if (!Image.Runs.empty() && Image.Runs.back().Line == LineNo && Image.Runs.back().End == Addr)
                    ++Image.Runs.back().End;
                else
                    Image.Runs.push_back({Addr, Addr + 1, LineNo});
            }
            break;
        }
        case 0x01:
            Ended = true;
            break;
        case 0x02:
        case 0x04:
            if (Count != 2)
                throw THexError(LineNo, "address record must hold 2 bytes");
            Base = (uint32_t(Data[0]) << 8 | Data[1]) << (Type == 0x02 ? 4 : 16);
            Segmented = Type == 0x02;
            break;
        case 0x03:
        case 0x05:
            break;  // start addresses mean nothing to an EEPROM
        }
    }
    if (!Ended)
        throw THexError(Lines.Line(), "no end-of-file record (file truncated?)", Records > 0);
    CheckNoOverlap(Image.Runs);
    return Image;
}

std::string FormatIntelHex(const std::vector<uint8_t> &Bytes, uint32_t Base)
{
    std::string Out;
    char Buf[80];
    uint32_t Upper = 0;
    for (size_t At = Base; At < Base + Bytes.size();) {
        if ((At >> 16) != Upper) {
            Upper = uint32_t(At >> 16);
            uint8_t Sum = uint8_t(2 + 0 + 0 + 4 + (Upper >> 8) + (Upper & 0xFF));
            std::snprintf(Buf, sizeof Buf, ":02000004%04X%02X\n", Upper, uint8_t(-Sum) & 0xFF);
            Out += Buf;
        }
        size_t N = std::min<size_t>(16, Base + Bytes.size() - At);
        N = std::min<size_t>(N, 0x10000 - (At & 0xFFFF));
        const uint16_t Offset = uint16_t(At & 0xFFFF);
        uint8_t Sum = uint8_t(N + (Offset >> 8) + (Offset & 0xFF));
        std::snprintf(Buf, sizeof Buf, ":%02X%04X00", unsigned(N), Offset);
        Out += Buf;
        for (size_t i = 0; i < N; ++i) {
            std::snprintf(Buf, sizeof Buf, "%02X", Bytes[At - Base + i]);
            Out += Buf;
            Sum = uint8_t(Sum + Bytes[At - Base + i]);
        }
        std::snprintf(Buf, sizeof Buf, "%02X\n", uint8_t(-Sum) & 0xFF);
        Out += Buf;
        At += N;
    }
    Out += ":00000001FF\n";
    return Out;
}
