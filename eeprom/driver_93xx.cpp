#include "eeprom/driver_93xx.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

std::string Hex(uint32_t Value)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%X", unsigned(Value));
    return Text;
}

constexpr const char NothingDrivesDo[] =
    "DO reads 1 where a chip sends the 0 bit before its data: nothing drives DO (an empty socket, a chip "
    "without power, or its pins not wired to the adapter's)";

} // namespace

TEeprom93::TEeprom93(TSpiMaster &Master, const TChipRow &Row, TWordOrder Order)
    : Bus(Master), ChipRow(&Row), ByteOrder(Order)
{
    if (Row.Bus != TBus::Microwire)
        throw std::invalid_argument(std::string("the ") + Row.Name + " is " + BusWithArticle(Row.Bus) +
                                    " EEPROM, not a 93xx Microwire EEPROM");
    if (!Row.WordBits)
        throw std::invalid_argument(std::string("the ") + Row.Name +
                                    " has an ORG pin: say whether it is wired for 8-bit or 16-bit words");
    WordBits = Row.WordBits;
    WordBytes = WordBits / 8;
}

unsigned TEeprom93::WireByte(unsigned K) const
{
    return WordBytes == 2 && ByteOrder == TWordOrder::LowByteFirst ? K ^ 1 : K;
}

TEepromResult TEeprom93::FromSpi(const TSpiResult &R, uint32_t Addr) const
{
    if (R.Ok())
        return {};
    return EepromFailure(TEepromResult::SystemError, Addr, R.Reason);
}

TSpiResult TEeprom93::Send(uint64_t Bits, unsigned N, uint8_t *Rx)
{
    uint8_t Tx[8];
    const unsigned Bytes = (N + 7) / 8;
    for (unsigned I = 0; I < Bytes; ++I)
        Tx[I] = uint8_t(Bits >> (8 * (Bytes - 1 - I)));
    TSpiTransfer T{Tx, Rx, Bytes};
    return Bus.Transfer(&T, 1);
}

TSpiResult TEeprom93::Special(uint8_t Sub)
{
    uint32_t Command;
    const unsigned N = MicrowireCommand(*ChipRow, Mw93::Special, Sub, Command);
    return Send(Command, N);
}

TEepromResult TEeprom93::Begin()
{
    // The select of a 93xx is active high; 25xx chips on the same adapter
    // later get it back low from their own driver.
    return FromSpi(Bus.SetChipSelectHigh(true), 0);
}

TEepromResult TEeprom93::PollReady(uint64_t DeadlineUs, uint32_t Addr, unsigned &Polls, uint64_t &FirstOverUs)
{
    TBusClock &Clock = Bus.Clock();
    const uint64_t IntervalUs = Bus.Limits().PollIntervalUs;
    Polls = 0;
    for (;;) {
        // The time is read before each poll: a program kept off the processor
        // past the deadline after a poll has not asked the chip since, and
        // asks once more before it gives up.
        const uint64_t Sent = Clock.NowUs();
        // With the select high and no start bit, DO shows READY (1) or BUSY
        // (0); zeros on DI are no start bit.
        uint8_t Rx = 0;
        const TSpiResult S = Send(0, 8, &Rx);
        if (!S.Ok())
            return FromSpi(S, Addr);
        if (++Polls == 1)
            FirstOverUs = Clock.NowUs();
        if (Rx != 0) {
            if (Rx != 0xFF || Polls > 1)
                Answered = true;
            return {};
        }
        if (Sent >= DeadlineUs) {
            if (!Answered)
                return EepromFailure(TEepromResult::NoChip, Addr,
                                     "DO never shows READY after a write (it reads 0 whatever is asked: a DO "
                                     "line held low, or no chip)");
            return EepromFailure(TEepromResult::StoppedAnswering, Addr, "its write cycle never ended (DO stays BUSY)");
        }
        if (IntervalUs)
            Clock.WaitUs(IntervalUs);
    }
}

TEepromResult TEeprom93::ReadWords(uint32_t Word, uint32_t Count, uint8_t *Raw, const TEepromProgress &Progress,
                                   size_t ProgressBase, size_t ProgressTotal)
{
    // The READ command with its dummy bit last in whole bytes: the data after
    // it begins at a byte boundary.
    uint32_t Command;
    const unsigned N = MicrowireCommand(*ChipRow, Mw93::Read, 0, Command);
    const unsigned CommandBytes = (N + 1 + 7) / 8;
    const TSpiLimits L = Bus.Limits();
    size_t MostBytes = L.MaxRxBytes ? L.MaxRxBytes : ReadPieceBytes;
    MostBytes = MostBytes > CommandBytes + WordBytes ? MostBytes - CommandBytes : WordBytes;
    const uint32_t MostWords = uint32_t(MostBytes / WordBytes);
    uint32_t Done = 0;
    bool Retried = false;
    while (Done < Count) {
        const uint32_t At = Word + Done;
        if (StopAsked())
            return EepromFailure(TEepromResult::Stopped, At * WordBytes, "");
        const uint32_t Piece = std::min(Count - Done, MostWords);
        MicrowireCommand(*ChipRow, Mw93::Read, At, Command);
        uint8_t Tx[4], RxCommand[4];
        const uint64_t Bits = uint64_t(Command) << 1;  // then the dummy bit's clock
        for (unsigned I = 0; I < CommandBytes; ++I)
            Tx[I] = uint8_t(Bits >> (8 * (CommandBytes - 1 - I)));
        uint8_t *Data = Raw + size_t(Done) * WordBytes;
        TSpiTransfer T[2] = {{Tx, RxCommand, CommandBytes}, {nullptr, Data, size_t(Piece) * WordBytes}};
        const TEepromResult R = FromSpi(Bus.Transfer(T, 2), At * WordBytes);
        if (!R.Ok())
            return R;
        if (RxCommand[CommandBytes - 1] & 1) {
            // A chip still in a write cycle (another program stopped in the
            // middle of one) ignores the READ: wait it out once, then ask
            // again.
            if (Retried)
                return EepromFailure(Answered ? TEepromResult::StoppedAnswering : TEepromResult::NoChip,
                                     At * WordBytes, NothingDrivesDo);
            Retried = true;
            unsigned Polls;
            uint64_t FirstOverUs;
            const TEepromResult P =
                PollReady(Bus.Clock().NowUs() + WriteTimeoutUs(*ChipRow, 3), At * WordBytes, Polls, FirstOverUs);
            if (!P.Ok())
                return P;
            continue;
        }
        if (!Answered)
            Answered = std::any_of(Data, Data + size_t(Piece) * WordBytes, [](uint8_t B) { return B != 0; });
        Done += Piece;
        if (Progress)
            Progress(std::min(ProgressBase + size_t(Done) * WordBytes, ProgressTotal), ProgressTotal);
    }
    return {};
}

TEepromResult TEeprom93::Probe()
{
    TEepromResult R = Begin();
    if (!R.Ok())
        return R;
    uint8_t Raw[2];
    return ReadWords(0, 1, Raw);
}

TEepromResult TEeprom93::Read(uint32_t Addr, uint8_t *Out, size_t Count, const TEepromProgress &Progress)
{
    CheckChipRange(*ChipRow, Addr, Count);
    TEepromResult R = Begin();
    if (!R.Ok() || Count == 0)
        return R;
    const uint32_t First = Addr / WordBytes, End = uint32_t((Addr + Count + WordBytes - 1) / WordBytes);
    // Whole words in the wire's order, straight into Out where they match
    // the image's; a copy where they do not.
    const bool Direct = Addr % WordBytes == 0 && Count % WordBytes == 0 && WireByte(0) == 0;
    std::vector<uint8_t> Raw;
    if (!Direct)
        Raw.resize(size_t(End - First) * WordBytes);
    uint8_t *Into = Direct ? Out : Raw.data();
    R = ReadWords(First, End - First, Into, Progress, 0, Count);
    if (!R.Ok() || Direct)
        return R;
    for (size_t I = 0; I < Count; ++I) {
        const size_t Offset = Addr + I - size_t(First) * WordBytes;
        const size_t Base = Offset / WordBytes * WordBytes;
        Out[I] = Raw[Base + WireByte(unsigned(Offset % WordBytes))];
    }
    return R;
}

TEepromResult TEeprom93::Changing(uint64_t Bits, unsigned N, uint32_t Addr, uint64_t TimeoutUs, uint64_t CycleUs)
{
    TEepromResult R = FromSpi(Special(Mw93::Ewen), Addr);
    if (!R.Ok())
        return R;
    R = FromSpi(Send(Bits, N), Addr);
    if (!R.Ok())
        return R;
    // The self-timed cycle starts as the select falls, which it has by now.
    const uint64_t StartedUs = Bus.Clock().NowUs();
    unsigned Polls = 0;
    uint64_t FirstOverUs = 0;
    R = PollReady(StartedUs + TimeoutUs, Addr, Polls, FirstOverUs);
    // EWDS whatever came of it: the chip is left refusing writes.
    const TEepromResult Disable = FromSpi(Special(Mw93::Ewds), Addr);
    if (!R.Ok())
        return R;
    if (!Disable.Ok())
        return Disable;
    // Ready at a first poll made well inside any write cycle: the chip began
    // none, so it stored nothing.
    if (Polls == 1 && FirstOverUs < StartedUs + CycleUs / 10)
        return EepromFailure(TEepromResult::DataRefused, Addr,
                             "the chip began no write cycle for " + Hex(Addr) +
                                 ", so it stored nothing (a program-enable pin held low, or a chip that does not "
                                 "take EWEN)");
    return R;
}

TEepromResult TEeprom93::Write(uint32_t Addr, const uint8_t *Bytes, size_t Count, const TWriteOptions &Options,
                               TWriteStats *Stats)
{
    CheckChipRange(*ChipRow, Addr, Count);
    if (Options.Mask && Options.Mask->size() < Count)
        throw std::invalid_argument("the mask is shorter than the data it selects from");
    TWriteStats Local;
    if (!Stats)
        Stats = &Local;
    *Stats = TWriteStats{};
    TEepromResult R = Probe();
    if (!R.Ok())
        return R;
    auto InRange = [&](size_t Byte) { return Byte >= Addr && Byte < Addr + Count; };
    auto InMask = [&](size_t Byte) { return !Options.Mask || (*Options.Mask)[Byte - Addr]; };
    auto Needed = [&](size_t Byte) {
        return InRange(Byte) && InMask(Byte) && (!Options.Baseline || Options.Baseline[Byte - Addr] != Bytes[Byte - Addr]);
    };
    const uint32_t First = Addr / WordBytes, End = uint32_t((Addr + Count + WordBytes - 1) / WordBytes);
    for (uint32_t W = First; W < End; ++W) {
        const size_t Base = size_t(W) * WordBytes;
        bool Need = false, Partial = false;
        for (unsigned K = 0; K < WordBytes; ++K) {
            Need = Need || Needed(Base + K);
            Partial = Partial || !InRange(Base + K) || !InMask(Base + K);
        }
        if (!Need)
            continue;
        if (StopAsked())
            return EepromFailure(TEepromResult::Stopped, uint32_t(std::max<size_t>(Base, Addr)), "");
        // The wire's bytes of the word: the image's, and the chip's where
        // the range or the mask leaves a byte out.
        uint8_t Wire[2] = {0, 0};
        if (Partial) {
            R = ReadWords(W, 1, Wire);
            if (!R.Ok())
                return R;
        }
        for (unsigned K = 0; K < WordBytes; ++K)
            if (InRange(Base + K) && InMask(Base + K))
                Wire[WireByte(K)] = Bytes[Base + K - Addr];
        const uint32_t Value = WordBytes == 2 ? uint32_t(Wire[0]) << 8 | Wire[1] : Wire[0];
        uint32_t Command;
        const unsigned N = MicrowireCommand(*ChipRow, Mw93::Write, W, Command);
        R = Changing(uint64_t(Command) << WordBits | Value, N + WordBits, uint32_t(Base), WriteTimeoutUs(*ChipRow),
                     ChipRow->WriteCycleUs);
        if (!R.Ok())
            return R;
        ++Stats->WriteTransactions;
        Stats->BytesWritten += WordBytes;
        Stats->AllReadyAtOnce = false;
        if (Options.Progress)
            Options.Progress(std::min(Base + WordBytes - Addr, Count), Count);
    }
    if (Options.Progress)
        Options.Progress(Count, Count);
    return R;
}

TEepromResult TEeprom93::EraseAll(TWriteStats *Stats)
{
    TEepromResult R = Probe();
    if (!R.Ok())
        return R;
    uint32_t Command;
    const unsigned N = MicrowireCommand(*ChipRow, Mw93::Special, Mw93::Eral, Command);
    R = Changing(Command, N, 0, WriteTimeoutUs(*ChipRow, 3), ChipRow->WriteCycleUs);
    if (R.Ok() && Stats) {
        ++Stats->WriteTransactions;
        Stats->BytesWritten += Size();
        Stats->AllReadyAtOnce = false;
    }
    return R;
}

std::string TEeprom93::Describe(const TEepromResult &R) const
{
    return DescribeSelectedChip(*ChipRow, Bus.Name(), R);
}
