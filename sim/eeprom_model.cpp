#include "sim/eeprom_model.h"

#include <algorithm>

#include "files/fileio.h"

TSimEeprom::TSimEeprom(const TChipRow &Row, uint8_t Select)
    : Memory(Row.SizeBytes, 0xFF), Row(&Row), SelectAddress(Select), Latch(Row.WriteBytes, -1)
{
}

void TSimEeprom::FillFromFile(const std::string &Path)
{
    std::vector<uint8_t> Bytes = ReadFileBytes(Path, Memory.size());
    std::copy_n(Bytes.begin(), std::min(Bytes.size(), Memory.size()), Memory.begin());
}

void TSimEeprom::SaveImage(const std::string &Path) const
{
    WriteFileReplacing(Path, Memory);
}

void TSimEeprom::Start(uint64_t)
{
    // Whatever was collected for a write is dropped: only a stop starts the
    // write cycle. (What an FRAM took is stored already.)
    if (StoredAtAck)
        ++WriteCycles;
    StoredAtAck = false;
    Mode = TMode::Idle;
}

bool TSimEeprom::Address(uint8_t Addr, bool Read, uint64_t NowUs)
{
    if (!Connected || !DeviceAnswers(*Row, SelectAddress, Addr))
        return false;
    if (Busy(NowUs))
        return false;  // no acknowledge during the write cycle
    Block = BlockBase(*Row, Addr);
    if (Read) {
        // A read straight after the address: the counter as the last access
        // left it (the random read sets it with a write of the word address).
        Mode = TMode::Transmit;
    } else {
        Mode = Row->AddressBytes == 2 ? TMode::AddressHigh : TMode::AddressLow;
    }
    return true;
}

bool TSimEeprom::WriteByte(uint8_t Byte, uint64_t)
{
    switch (Mode) {
    case TMode::AddressHigh:
        WordHigh = uint32_t(Byte) << 8;
        Mode = TMode::AddressLow;
        return true;
    case TMode::AddressLow:
        // Address bits above the chip's size are not decoded.
        Pointer = (Block | (Row->AddressBytes == 2 ? WordHigh : 0) | Byte) & (Row->SizeBytes - 1);
        WriteBase = Pointer & ~uint32_t(Row->PageBytes - 1);
        WriteOffset = Pointer & (Row->PageBytes - 1);
        WriteLine = 0;
        Wrapped = false;
        std::fill(Latch.begin(), Latch.end(), int16_t(-1));
        Staged = 0;
        Mode = TMode::Data;
        return true;
    case TMode::Data:
        if (WriteProtect == TWriteProtect::RefusesData)
            return false;
        if (StoresAtAck) {
            if (WriteProtect == TWriteProtect::Off) {
                Memory[Pointer] = Byte;
                StoredAtAck = true;
            }
            Pointer = (Pointer + 1) & (Row->SizeBytes - 1);
            return true;
        }
        Stage(Byte);
        return true;
    case TMode::Idle:
    case TMode::Transmit:
        break;
    }
    return false;
}

void TSimEeprom::Stage(uint8_t Byte)
{
    // The low address bits count within the page. When they roll over, a
    // chip with a cache of several pages goes on in its next page; past the
    // last page (or at once, on a plain page latch) the position goes round
    // to the first byte and overwrites what the write began with.
    if (Wrapped) {
        ++PageWraps;
        Wrapped = false;
    }
    const uint32_t Page = Row->PageBytes;
    const uint32_t Lines = Row->WriteBytes / Page;
    const uint32_t Index = WriteLine * Page + WriteOffset;
    if (Latch[Index] < 0)
        ++Staged;
    Latch[Index] = Byte;
    WriteOffset = (WriteOffset + 1) & (Page - 1);
    if (WriteOffset == 0) {
        WriteLine = (WriteLine + 1) % Lines;
        if (WriteLine == 0)
            Wrapped = true;
    }
    Pointer = (WriteBase + WriteLine * Page + WriteOffset) & (Row->SizeBytes - 1);
}

void TSimEeprom::Commit(uint64_t NowUs)
{
    if (WriteProtect != TWriteProtect::Off)
        return;  // nothing stored, and no write cycle to wait for
    const uint32_t Page = Row->PageBytes;
    const uint32_t Lines = Row->WriteBytes / Page;
    uint32_t Pages = 0;
    for (uint32_t Line = 0; Line < Lines; ++Line) {
        bool Touched = false;
        for (uint32_t Offset = 0; Offset < Page; ++Offset) {
            const uint32_t Index = Line * Page + Offset;
            if (Latch[Index] < 0)
                continue;
            Memory[(WriteBase + Index) & (Row->SizeBytes - 1)] = uint8_t(Latch[Index]);
            Touched = true;
        }
        Pages += Touched;
    }
    BusyUntilUs = NowUs + uint64_t(Pages) * Row->WriteCycleUs;
    ++WriteCycles;
}

uint8_t TSimEeprom::ReadByte(uint64_t)
{
    if (Mode != TMode::Transmit)
        return 0xFF;
    // The counter moves past each byte as it is sent and wraps inside its
    // rollover block: the whole array on most parts, one 64 KiB half on the
    // 24xx1025 and 24xx1026.
    const uint8_t Out = Memory[Pointer];
    const uint32_t Roll = Row->RolloverBytes - 1;
    Pointer = (Pointer & ~Roll) | ((Pointer + 1) & Roll);
    return Out;
}

void TSimEeprom::MasterAck(bool, uint64_t)
{
}

void TSimEeprom::Stop(uint64_t NowUs)
{
    if (Connected && Mode == TMode::Data && Staged > 0)
        Commit(NowUs);
    if (StoredAtAck)
        ++WriteCycles;
    StoredAtAck = false;
    Mode = TMode::Idle;
}
