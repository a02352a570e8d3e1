#include "i2c/ch341_protocol.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <stdexcept>

namespace {

struct TSpeedRow {
    TCh341Speed Speed;
    const char *Name;
    uint32_t Hz;
};

constexpr TSpeedRow Speeds[] = {
    {TCh341Speed::Khz20, "20k", 20000},
    {TCh341Speed::Khz100, "100k", 100000},
    {TCh341Speed::Khz400, "400k", 400000},
    {TCh341Speed::Khz750, "750k", 750000},
};

const TSpeedRow &RowOf(TCh341Speed Speed)
{
    for (const TSpeedRow &R : Speeds)
        if (R.Speed == Speed)
            return R;
    return Speeds[1];
}

// A packet's room for sub-commands: 32 bytes less the 0xAA before them and
// the 0x00 after them.
constexpr size_t CommandRoom = Ch341::PacketBytes - 2;

} // namespace

uint32_t Ch341BusHz(TCh341Speed Speed)
{
    return RowOf(Speed).Hz;
}

const char *Ch341SpeedName(TCh341Speed Speed)
{
    return RowOf(Speed).Name;
}

TCh341Speed ParseCh341Speed(const std::string &Text)
{
    std::string Lower = Text;
    std::transform(Lower.begin(), Lower.end(), Lower.begin(), [](unsigned char C) { return char(std::tolower(C)); });
    for (const TSpeedRow &R : Speeds)
        if (Lower == R.Name)
            return R.Speed;
    throw std::invalid_argument("--speed " + Text + ": the CH341A's I2C clock is 20k, 100k, 400k or 750k");
}

void TCh341Stream::Command(const uint8_t *Bytes, size_t Len, size_t Answers, bool BeginsPacket)
{
    const bool Fits = Packets > 0 && !BeginsPacket && Out.size() - PacketStart - 1 + Len <= CommandRoom &&
                      PacketAnswer + Answers <= Ch341::PacketBytes;
    if (!Fits) {
        if (Packets > 0) {
            Out.push_back(Ch341::StmEnd);
            Out.resize(PacketStart + Ch341::PacketBytes, Ch341::StmEnd);
        }
        PacketStart = Out.size();
        PacketAnswer = 0;
        Out.push_back(Ch341::CmdI2cStream);
        ++Packets;
    }
    Out.insert(Out.end(), Bytes, Bytes + Len);
    PacketAnswer += Answers;
    Answer += Answers;
    LastWasStop = false;
}

void TCh341Stream::Start()
{
    const uint8_t C = Ch341::StmStart;
    Command(&C, 1, 0, false);
    Bits += 1;
}

void TCh341Stream::Stop()
{
    const uint8_t C = Ch341::StmStop;
    Command(&C, 1, 0, false);
    Bits += 1;
    LastWasStop = true;
}

void TCh341Stream::Speed(TCh341Speed Speed)
{
    const uint8_t C = uint8_t(Ch341::StmSet | uint8_t(Speed));
    Command(&C, 1, 0, false);
}

size_t TCh341Stream::WriteChecked(uint8_t Byte)
{
    const size_t At = Answer;
    const uint8_t C[2] = {Ch341::StmOut, Byte};
    Command(C, 2, 1, false);
    Bits += 9;
    return At;
}

void TCh341Stream::Write(const uint8_t *Bytes, size_t Count)
{
    // As many as the packet has room for after the 0x80|n, the rest in the
    // packets that follow.
    while (Count > 0) {
        const size_t Used = Packets > 0 ? Out.size() - PacketStart - 1 : CommandRoom;
        size_t Room = CommandRoom - std::min(Used, CommandRoom);
        if (Room < 2)
            Room = CommandRoom;  // the next packet
        const size_t N = std::min({Count, Room - 1, size_t(Ch341::StmLengthMask)});
        uint8_t C[1 + Ch341::StmLengthMask];
        C[0] = uint8_t(Ch341::StmOut | N);
        std::copy_n(Bytes, N, C + 1);
        Command(C, 1 + N, 0, false);
        Bits += 9 * uint64_t(N);
        Bytes += N;
        Count -= N;
    }
}

size_t TCh341Stream::Read(size_t Count)
{
    const size_t At = Answer;
    if (Count == 0)
        return At;
    // Every byte but the last is acknowledged, in commands of up to 32
    // bytes; the last, not acknowledged, is a command of its own. Each read
    // begins its packet and answers a USB packet of its own; one short of
    // 32 bytes ends the host's bulk IN, so the odd one goes first, while the
    // chip still has the rest to read, and only the last byte's packet ends
    // the answer short.
    const size_t Acked = Count - 1;
    for (size_t Left = Acked; Left > 0;) {
        const size_t N = Left == Acked && Acked % Ch341::MaxInBytes ? Acked % Ch341::MaxInBytes
                                                                     : std::min(Left, Ch341::MaxInBytes);
        const uint8_t C = uint8_t(Ch341::StmIn | N);
        Command(&C, 1, N, true);
        Left -= N;
    }
    const uint8_t Last = Ch341::StmIn;
    Command(&Last, 1, 1, true);
    Bits += 9 * uint64_t(Count);
    return At;
}

void TCh341Stream::Delay(uint64_t Us)
{
    const bool StopBefore = LastWasStop;
    for (uint64_t Ms = (Us + 999) / 1000; Ms > 0;) {
        const uint64_t T = std::min(Ms, Ch341::MaxDelayMs);
        const uint8_t C = uint8_t(Ch341::StmMs | T);
        Command(&C, 1, 0, false);
        Delayed += T * 1000;
        Ms -= T;
    }
    LastWasStop = StopBefore;
}

std::vector<uint8_t> TCh341Stream::Bytes() const
{
    std::vector<uint8_t> Bytes = Out;
    if (Packets > 0)
        Bytes.push_back(Ch341::StmEnd);
    return Bytes;
}
