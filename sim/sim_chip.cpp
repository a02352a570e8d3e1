#include "sim_chip.h"

#include <algorithm>

#include "files/fileio.h"

const TSimChipModel *FindSimChipModel(const std::string &Name)
{
    for (const TSimChipModel &Row : SimChipModels)
        if (Name == Row.Name)
            return &Row;
    return nullptr;
}

TSimEeprom::TSimEeprom(const TSimChipModel &Model)
    : Memory(Model.SizeBytes, 0xFF), ModelRow(&Model), Cache(Model.CacheBytes, -1)
{
}

void TSimEeprom::LoadImage(const std::string &Path)
{
    std::vector<uint8_t> Bytes = ReadFileBytes(Path, Memory.size());
    std::copy_n(Bytes.begin(), std::min(Bytes.size(), Memory.size()), Memory.begin());
}

void TSimEeprom::SaveImage(const std::string &Path) const
{
    WriteFileReplacing(Path, Memory);
}

void TSimEeprom::Remove()
{
    Connected = false;
    DriveLow = false;
    Mode = TMode::Idle;
}

void TSimEeprom::OnStart()
{
    if (!Connected)
        return;
    // A start inside a write abandons it: only a stop starts the write cycle.
    Mode = TMode::Control;
    Bits = 0;
    Shift = 0;
    AckPhase = false;
    Sending = false;
    DriveLow = false;
}

void TSimEeprom::OnStop(uint64_t NowUs)
{
    if (!Connected)
        return;
    if (Mode == TMode::WriteData && CacheCount > 0) {
        const uint32_t Mask = ModelRow->SizeBytes - 1;
        const uint32_t Lines = ModelRow->CacheBytes / ModelRow->PageBytes;
        uint32_t PagesWritten = 0;
        for (uint32_t Line = 0; Line < Lines; ++Line) {
            bool Touched = false;
            for (uint32_t Offset = 0; Offset < ModelRow->PageBytes; ++Offset) {
                uint32_t Index = Line * ModelRow->PageBytes + Offset;
                if (Cache[Index] < 0)
                    continue;
                Memory[(WriteBase + Index) & Mask] = static_cast<uint8_t>(Cache[Index]);
                Touched = true;
            }
            PagesWritten += Touched;
        }
        BusyUntilUs = NowUs + uint64_t(PagesWritten) * ModelRow->WriteCycleUs;
        ++WriteCycles;
    }
    Mode = TMode::Idle;
    AckPhase = false;
    Sending = false;
    DriveLow = false;
}

void TSimEeprom::OnSclRise(bool Sda)
{
    if (!Connected || Mode == TMode::Idle)
        return;
    if (AckPhase) {
        if (Sending)
            Acked = !Sda;  // the master's acknowledge of our byte
        return;
    }
    if (!Sending) {
        Shift = static_cast<uint8_t>((Shift << 1) | (Sda ? 1 : 0));
        ++Bits;
    }
}

void TSimEeprom::OnSclFall(uint64_t NowUs)
{
    if (!Connected || Mode == TMode::Idle)
        return;
    if (!AckPhase) {
        if (Sending) {
            if (++Bits < 8) {
                DriveLow = !((Output >> (7 - Bits)) & 1);
            } else {
                DriveLow = false;  // the master acknowledges on the ninth clock
                AckPhase = true;
                Acked = false;
            }
        } else if (Bits == 8) {
            Acked = HandleByte(Shift, NowUs);
            DriveLow = Acked;
            AckPhase = true;
        }
        return;
    }
    // End of the ninth clock.
    AckPhase = false;
    DriveLow = false;
    Bits = 0;
    Shift = 0;
    if (!Acked) {
        // No acknowledge either way: wait for the next start.
        Mode = TMode::Idle;
        Sending = false;
        return;
    }
    if (Mode == TMode::Transmit)
        LoadOutput();
}

bool TSimEeprom::HandleByte(uint8_t Byte, uint64_t NowUs)
{
    const uint32_t Mask = ModelRow->SizeBytes - 1;
    switch (Mode) {
    case TMode::Control:
        if ((Byte & ModelRow->ControlMask) != ModelRow->ControlMatch)
            return false;  // another device's address
        if (StuckBusy || Busy(NowUs))
            return false;  // no acknowledge during the write cycle
        AddressHigh = uint32_t(Byte & ModelRow->BlockMask) << 7;
        if (Byte & 1) {
            // Current-address read: the counter as the last access left it.
            Mode = TMode::Transmit;
        } else {
            Mode = ModelRow->AddressBytes == 2 ? TMode::AddressHigh : TMode::AddressLow;
        }
        return true;
    case TMode::AddressHigh:
        AddressHigh = uint32_t(Byte) << 8;
        Mode = TMode::AddressLow;
        return true;
    case TMode::AddressLow:
        Pointer = (AddressHigh | Byte) & Mask;
        Mode = TMode::WriteData;
        WriteBase = Pointer & ~(ModelRow->PageBytes - 1);
        WriteOffset = Pointer & (ModelRow->PageBytes - 1);
        WriteLine = 0;
        std::fill(Cache.begin(), Cache.end(), int16_t(-1));
        CacheCount = 0;
        return true;
    case TMode::WriteData:
        StageByte(Byte);
        return true;
    case TMode::Idle:
    case TMode::Transmit:
        break;
    }
    return false;
}

void TSimEeprom::StageByte(uint8_t Byte)
{
    // The low address bits count within the page; when they roll over the
    // next page of the cache takes the bytes, and past the last page the
    // cache wraps to its first byte, overwriting what it held.
    const uint32_t Page = ModelRow->PageBytes;
    const uint32_t Lines = ModelRow->CacheBytes / Page;
    uint32_t Index = WriteLine * Page + WriteOffset;
    if (Cache[Index] < 0)
        ++CacheCount;
    Cache[Index] = Byte;
    WriteOffset = (WriteOffset + 1) & (Page - 1);
    if (WriteOffset == 0)
        WriteLine = (WriteLine + 1) % Lines;
    Pointer = (WriteBase + WriteLine * Page + WriteOffset) & (ModelRow->SizeBytes - 1);
}

void TSimEeprom::LoadOutput()
{
    // The counter moves past each byte as it is sent and wraps at the end of
    // the array, so a sequential read runs on from the last address to 0.
    Output = Memory[Pointer];
    Pointer = (Pointer + 1) & (ModelRow->SizeBytes - 1);
    Sending = true;
    Bits = 0;
    DriveLow = !(Output & 0x80);
}
