#include "files/srec.h"

#include <algorithm>
#include <cstdio>

namespace {

// Bytes of address in each record type S0 to S9; 0 for the reserved S4.
constexpr int AddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

std::string Hex(uint32_t Value)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%04X", Value);
    return Text;
}

// Two records giving one address leave it to the order of the lines which
// byte the chip gets: most likely two images merged by mistake.
void CheckNoOverlap(const std::vector<TSRecordData> &Data)
{
    std::vector<const TSRecordData *> Sorted;
    for (const TSRecordData &D : Data)
        Sorted.push_back(&D);
    std::sort(Sorted.begin(), Sorted.end(),
              [](const TSRecordData *A, const TSRecordData *B) { return A->Address < B->Address; });
    const TSRecordData *Reach = nullptr;  // of the records so far, the one that ends last
    auto End = [](const TSRecordData *D) { return uint64_t(D->Address) + D->Data.size(); };
    for (const TSRecordData *D : Sorted) {
        if (Reach && D->Address < End(Reach))
            throw TSRecordError(std::max(D->Line, Reach->Line),
                                "address " + Hex(D->Address) + " is given again (first on line " +
                                    std::to_string(std::min(D->Line, Reach->Line)) + ")",
                                true);
        if (!Reach || End(D) > End(Reach))
            Reach = D;
    }
}

} // namespace

TSRecordImage ParseSRecord(const std::string &Text)
{
    TSRecordImage Image;
    bool HaveHeader = false;
    bool Ended = false;
    uint32_t DataRecords = 0;
    size_t Records = 0;
    bool EndsInCount = false;
    TRecordLines Lines(Text);
    std::string_view Line;
    while (Lines.Next(Line)) {
        const int LineNo = Lines.Line();
        if (Line[0] != 'S')
            throw TSRecordError(LineNo, NotARecord(Line, 'S'));
        if (Line.size() < 2 || Line[1] < '0' || Line[1] > '9')
            throw TSRecordError(LineNo, "the record type must be a digit from 0 to 9");
        const int Type = Line[1] - '0';
        if (Type == 4)
            throw TSRecordError(LineNo, "unknown record type S4");
        if (Line.size() < 4 || Line.size() % 2 != 0)
            throw TSRecordError(LineNo, "record too short or of odd length");
        std::vector<uint8_t> Rec;
        if (!HexBytes(Line.substr(2), Rec))
            throw TSRecordError(LineNo, "not a hexadecimal digit");
        const size_t Count = Rec[0];
        if (Rec.size() != Count + 1)
            throw TSRecordError(LineNo, "byte count " + std::to_string(Count) + " does not match the record length (" +
                                            std::to_string(Rec.size() - 1) + " bytes follow it)");
        const size_t AddrBytes = size_t(AddressBytes[Type]);
        if (Count < AddrBytes + 1)
            throw TSRecordError(LineNo, "byte count " + std::to_string(Count) + " is too small for an S" +
                                            std::to_string(Type) + " record");
        unsigned Sum = 0;
        for (uint8_t B : Rec)
            Sum += B;
        if ((Sum & 0xFF) != 0xFF) {
            char Buf[80];
            std::snprintf(Buf, sizeof Buf, "checksum mismatch (record has 0x%02X, its bytes need 0x%02X)", Rec.back(),
                          unsigned(~(Sum - Rec.back())) & 0xFF);
            throw TSRecordError(LineNo, Buf);
        }
        uint32_t Address = 0;
        for (size_t i = 0; i < AddrBytes; ++i)
            Address = Address << 8 | Rec[1 + i];
        const uint8_t *Data = Rec.data() + 1 + AddrBytes;
        const size_t DataBytes = Count - AddrBytes - 1;
        if (Type >= 5 && DataBytes != 0)
            throw TSRecordError(LineNo, std::string(Type <= 6 ? "a count" : "a termination") + " record holds no data");
        ++Records;
        EndsInCount = Type == 5 || Type == 6;
        if (Ended)
            throw TSRecordError(LineNo, "data after the termination record", true);

        switch (Type) {
        case 0:
            if (!HaveHeader)
                Image.Header.assign(Data, Data + DataBytes);
            HaveHeader = true;
            break;
        case 1:
        case 2:
        case 3:
            ++DataRecords;
            if (uint64_t(Address) + DataBytes > (uint64_t(1) << 32))
                throw TSRecordError(LineNo, "data runs past address 0xFFFFFFFF", true);
            if (DataBytes > 0)
                Image.Data.push_back({Address, std::vector<uint8_t>(Data, Data + DataBytes), LineNo});
            break;
        case 5:
        case 6:
            if (Address != DataRecords)
                throw TSRecordError(LineNo, "the count record gives " + std::to_string(Address) +
                                                " data records, but " + std::to_string(DataRecords) + " come before it",
                                            true);
            break;
        default:  // 7, 8, 9
            Image.Start = Address;
            Ended = true;
            break;
        }
    }
    // A file that ends in a count record that matches is whole, as srec_cat
    // writes an image without a start address.
    if (!Ended && !EndsInCount)
        throw TSRecordError(Lines.Line(),
                            "no termination record (S7, S8 or S9) nor a count record at the end (file truncated?)",
                            Records > 0);
    CheckNoOverlap(Image.Data);
    return Image;
}

namespace {

void AppendByte(std::string &Out, unsigned B)
{
    static const char Digits[] = "0123456789ABCDEF";
    Out += Digits[(B >> 4) & 0xF];
    Out += Digits[B & 0xF];
}

void AppendRecord(std::string &Out, int Type, uint32_t Address, const uint8_t *Data, size_t Count)
{
    const size_t AddrBytes = size_t(AddressBytes[Type]);
    Out += 'S';
    Out += char('0' + Type);
    unsigned Sum = unsigned(AddrBytes + Count + 1);
    AppendByte(Out, Sum);
    for (size_t i = AddrBytes; i-- > 0;) {
        const unsigned B = (Address >> (8 * i)) & 0xFF;
        AppendByte(Out, B);
        Sum += B;
    }
    for (size_t i = 0; i < Count; ++i) {
        AppendByte(Out, Data[i]);
        Sum += Data[i];
    }
    AppendByte(Out, ~Sum & 0xFF);
    Out += '\n';
}

} // namespace

std::string FormatSRecord(const std::vector<uint8_t> &Bytes, const std::string &Header, uint32_t Base)
{
    const size_t Last = Bytes.empty() ? Base : Base + Bytes.size() - 1;
    const int DataType = Last <= 0xFFFF ? 1 : Last <= 0xFFFFFF ? 2 : 3;
    std::string Out;
    Out.reserve(Bytes.size() * 2 + Bytes.size() / SRecordDataBytes * 16 + 64);
    const std::string Head = Header.substr(0, 255 - 3);
    AppendRecord(Out, 0, 0, reinterpret_cast<const uint8_t *>(Head.data()), Head.size());
    size_t Records = 0;
    for (size_t At = 0; At < Bytes.size(); At += SRecordDataBytes, ++Records)
        AppendRecord(Out, DataType, uint32_t(Base + At), Bytes.data() + At, std::min(SRecordDataBytes, Bytes.size() - At));
    // The count record is optional and only says up to 24 bits.
    if (Records <= 0xFFFF)
        AppendRecord(Out, 5, uint32_t(Records), nullptr, 0);
    else if (Records <= 0xFFFFFF)
        AppendRecord(Out, 6, uint32_t(Records), nullptr, 0);
    AppendRecord(Out, 10 - DataType, 0, nullptr, 0);
    return Out;
}
