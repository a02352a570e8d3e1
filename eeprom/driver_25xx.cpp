#include "eeprom/driver_25xx.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

// Status bits no 25xx chip sets (bits 4-6 read 0 when the chip is ready;
// Atmel parts read all ones during a write cycle).
constexpr uint8_t UnusedStatusBits = 0x70;

std::string Hex(uint32_t Value)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%X", unsigned(Value));
    return Text;
}

} // namespace

std::string DescribeProtection(const TChipRow &Row, unsigned Bp)
{
    static const char *const Parts[] = {"nothing", "the upper quarter", "the upper half", "the whole array"};
    const TProtectedRange P = ProtectedRange(Row, Bp);
    std::string Text = "BP1 BP0 = " + std::string(Bp & 2 ? "1" : "0") + (Bp & 1 ? "1" : "0") + ": " + Parts[Bp & 3];
    if (!P.Empty())
        Text += " (" + Hex(P.First) + "-" + Hex(P.End - 1) + ")";
    return Text + " is write-protected";
}

TEeprom25::TEeprom25(TSpiMaster &Master, const TChipRow &Row, uint32_t PageBytes) : Bus(Master), ChipRow(&Row)
{
    if (Row.Bus != TBus::Spi)
        throw std::invalid_argument(std::string("the ") + Row.Name + " is " + BusWithArticle(Row.Bus) +
                                    " EEPROM, not a 25xx SPI EEPROM");
    Page = PageBytes ? PageBytes : Row.PageBytes;
    const std::string Problem = TEeprom::PageSizeProblem(Row, Page);
    if (!Problem.empty())
        throw std::invalid_argument(Problem);
}

TEepromResult TEeprom25::FromSpi(const TSpiResult &R, uint32_t Addr) const
{
    if (R.Ok())
        return {};
    return EepromFailure(TEepromResult::SystemError, Addr, R.Reason);
}

TSpiResult TEeprom25::Instruction(uint8_t Op)
{
    TSpiTransfer T{&Op, nullptr, 1};
    return Bus.Transfer(&T, 1);
}

TSpiResult TEeprom25::Rdsr(TSpiStatus &Out)
{
    const uint8_t Tx[2] = {Spi25::Rdsr, 0};
    uint8_t Rx[2] = {0, 0};
    TSpiTransfer T{Tx, Rx, 2};
    const TSpiResult R = Bus.Transfer(&T, 1);
    if (R.Ok())
        Last.Raw = Out.Raw = Rx[1];
    return R;
}

TEepromResult TEeprom25::PollReady(uint64_t DeadlineUs, uint32_t Addr, unsigned &Polls, uint64_t &FirstOverUs)
{
    TBusClock &Clock = Bus.Clock();
    const uint64_t IntervalUs = Bus.Limits().PollIntervalUs;
    Polls = 0;
    for (;;) {
        // The time is read before each poll: a program kept off the processor
        // past the deadline after a poll has not asked the chip since, and
        // asks once more before it gives up.
        const uint64_t Sent = Clock.NowUs();
        TSpiStatus S;
        const TSpiResult R = Rdsr(S);
        if (!R.Ok())
            return FromSpi(R, Addr);
        if (++Polls == 1)
            FirstOverUs = Clock.NowUs();
        if (!S.Busy())
            return {};
        if (Sent >= DeadlineUs) {
            const bool Stuck = S.Raw == 0xFF;
            if (!Answered)
                return EepromFailure(TEepromResult::NoChip, Addr,
                                     Stuck ? "MISO reads FF whatever is asked" : "its status never shows it ready");
            return EepromFailure(TEepromResult::StoppedAnswering, Addr,
                                 Stuck ? "MISO reads FF whatever is asked" : "its write cycle never ended");
        }
        if (IntervalUs)
            Clock.WaitUs(IntervalUs);
    }
}

TEepromResult TEeprom25::WaitReady()
{
    return Check(nullptr);
}

TEepromResult TEeprom25::Check(TSpiMessage *Then)
{
    // A chip sets its write-enable latch on WREN and shows it: a MISO line
    // stuck at 00 or FF (an empty socket, a chip without power) shows no
    // latch, or bits no 25xx status has. A chip in its write cycle ignores
    // WREN and shows WIP (an Atmel part every bit): it is waited for, then
    // asked again. The select of a 25xx is active low, whatever a 93xx
    // driver on the same adapter left it at.
    //
    // WREN, RDSR and WRDI go as one batch, each under its own select (the
    // latch is set as WREN's select rises), with Then behind them when it
    // is given: a message for a ready chip, whose answer counts only when
    // the check passes.
    const TSpiResult Low = Bus.SetChipSelectHigh(false);
    if (!Low.Ok())
        return FromSpi(Low, 0);
    const uint8_t Wren = Spi25::Wren, Wrdi = Spi25::Wrdi;
    const uint8_t RdsrTx[2] = {Spi25::Rdsr, 0};
    uint8_t RdsrRx[2] = {0, 0};
    TSpiTransfer T[3] = {{&Wren, nullptr, 1}, {RdsrTx, RdsrRx, 2}, {&Wrdi, nullptr, 1}};
    TSpiMessage Batch[4] = {{&T[0], 1}, {&T[1], 1}, {&T[2], 1}, {}};
    size_t Count = 3;
    if (Then)
        Batch[Count++] = *Then;
    const size_t Most = Bus.Limits().MaxBatchMessages;
    TSpiStatus S;
    for (int Try = 0; Try < 2; ++Try) {
        TSpiResult R;
        if (Most == 0 || Most >= Count)
            R = Bus.TransferBatch(Batch, Count);
        else
            for (size_t i = 0; i < Count && R.Ok(); ++i)
                R = Bus.Transfer(Batch[i].Transfers, Batch[i].Count);
        if (!R.Ok())
            return FromSpi(R, 0);
        Last.Raw = S.Raw = RdsrRx[1];
        if (!S.Busy() || Try == 1)
            break;
        unsigned Polls;
        uint64_t FirstOverUs;
        const TEepromResult P = PollReady(Bus.Clock().NowUs() + WriteTimeoutUs(*ChipRow), 0, Polls, FirstOverUs);
        if (!P.Ok())
            return P;
    }
    if (!S.WriteEnabled() || (S.Raw & UnusedStatusBits) || S.Busy()) {
        const std::string Why = S.Raw == 0x00   ? "MISO reads 00 whatever is asked"
                                : S.Raw == 0xFF ? "MISO reads FF whatever is asked"
                                                : "its status did not show the write-enable latch WREN sets (read " +
                                                      Hex(S.Raw) + ")";
        return EepromFailure(Answered ? TEepromResult::StoppedAnswering : TEepromResult::NoChip, 0, Why);
    }
    Last.Raw = uint8_t(S.Raw & ~Spi25::Wel);
    Answered = true;
    return {};
}

TEepromResult TEeprom25::ReadStatus(TSpiStatus &Out)
{
    TEepromResult R = WaitReady();
    if (!R.Ok())
        return R;
    return FromSpi(Rdsr(Out), 0);
}

TEepromResult TEeprom25::Read(uint32_t Addr, uint8_t *Out, size_t Count, const TEepromProgress &Progress)
{
    CheckChipRange(*ChipRow, Addr, Count);
    // The first READ rides behind the check when the adapter takes both in
    // one batch: a small chip is read in one request or round trip.
    const TSpiLimits L = Bus.Limits();
    const size_t CheckRx = 2, CheckTx = 4;
    const size_t Most = L.MaxRxBytes ? L.MaxRxBytes : ReadPieceBytes;
    uint8_t Command[4];
    const size_t N = SpiCommand(*ChipRow, Spi25::Read, Addr, Command);
    const bool Together = Count > 0 && (L.MaxBatchMessages == 0 || L.MaxBatchMessages >= 4) &&
                          Count + CheckRx <= Most && (!L.MaxTxBytes || CheckTx + N <= L.MaxTxBytes) &&
                          (!L.MaxTransfers || L.MaxTransfers >= 5);
    if (!Together) {
        TEepromResult R = WaitReady();
        if (!R.Ok())
            return R;
        return ReadRaw(Addr, Out, Count, Progress);
    }
    if (StopAsked())
        return EepromFailure(TEepromResult::Stopped, Addr, "");
    // Into a buffer of its own: what comes in counts only once the check
    // has passed (an empty socket's FF is no data).
    Buffer.assign(Count, 0);
    TSpiTransfer T[2] = {{Command, nullptr, N}, {nullptr, Buffer.data(), Count}};
    TSpiMessage Read{T, 2};
    TEepromResult R = Check(&Read);
    if (!R.Ok())
        return R;
    std::copy(Buffer.begin(), Buffer.end(), Out);
    if (Progress)
        Progress(Count, Count);
    return R;
}

TEepromResult TEeprom25::ReadRaw(uint32_t Addr, uint8_t *Out, size_t Count, const TEepromProgress &Progress)
{
    TEepromResult R;
    // As much as one message keeps: the chip's counter runs on through
    // the array, so only the adapter's buffers split a read.
    const TSpiLimits L = Bus.Limits();
    size_t Done = 0;
    while (Done < Count) {
        const uint32_t At = Addr + uint32_t(Done);
        if (StopAsked())
            return EepromFailure(TEepromResult::Stopped, At, "");
        const size_t Most = L.MaxRxBytes ? L.MaxRxBytes : ReadPieceBytes;
        const size_t Piece = std::min(Count - Done, Most);
        uint8_t Command[4];
        const size_t N = SpiCommand(*ChipRow, Spi25::Read, At, Command);
        TSpiTransfer T[2] = {{Command, nullptr, N}, {nullptr, Out + Done, Piece}};
        R = FromSpi(Bus.Transfer(T, 2), At);
        if (!R.Ok())
            return R;
        Done += Piece;
        if (Progress)
            Progress(Done, Count);
    }
    return R;
}

TEepromResult TEeprom25::WriteUnit(uint32_t Addr, const uint8_t *Bytes, size_t Count, TWriteStats *Stats)
{
    // WREN in a message of its own: the latch is set when chip select rises.
    TEepromResult R = FromSpi(Instruction(Spi25::Wren), Addr);
    if (!R.Ok())
        return R;
    uint8_t Command[4];
    const size_t N = SpiCommand(*ChipRow, Spi25::Write, Addr, Command);
    Buffer.assign(Command, Command + N);
    Buffer.insert(Buffer.end(), Bytes, Bytes + Count);
    TSpiTransfer T{Buffer.data(), nullptr, Buffer.size()};
    R = FromSpi(Bus.Transfer(&T, 1), Addr);
    if (!R.Ok())
        return R;
    // The write cycle starts as chip select rises, which it has by now.
    const uint64_t StartedUs = Bus.Clock().NowUs();
    unsigned Polls;
    uint64_t FirstOverUs = 0;
    R = PollReady(StartedUs + WriteTimeoutUs(*ChipRow), Addr, Polls, FirstOverUs);
    if (!R.Ok())
        return R;
    // Ready at a first poll made well inside any write cycle: the chip began
    // none, so it stored nothing (its /WP pin guards every write). Ready at
    // a first poll that came later (a USB adapter's poll takes milliseconds,
    // a program may be kept off the processor) tells nothing either way:
    // the bytes themselves say whether the chip took them.
    bool Refused = false;
    if (Polls == 1 && ChipRow->WriteCycleUs > 0) {
        Refused = FirstOverUs < StartedUs + ChipRow->WriteCycleUs / 10;
        if (!Refused) {
            std::vector<uint8_t> Back(Count);
            R = ReadRaw(Addr, Back.data(), Count);
            if (!R.Ok())
                return R;
            Refused = !std::equal(Back.begin(), Back.end(), Bytes);
        }
    }
    if (Refused) {
        std::string Why = "the chip began no write cycle for " + Hex(Addr) + ", so it stored nothing";
        if (ChipRow->WpPin == TWpPin::AllWrites)
            Why += ": it ignores writes while its /WP pin is held low; take /WP high (to VCC)";
        return EepromFailure(TEepromResult::DataRefused, Addr, Why);
    }
    if (Stats) {
        ++Stats->WriteTransactions;
        Stats->BytesWritten += Count;
        Stats->AllReadyAtOnce = false;
    }
    return R;
}

TEepromResult TEeprom25::WritePage(uint32_t Addr, const uint8_t *Bytes, size_t Count, TWriteStats *Stats)
{
    CheckChipRange(*ChipRow, Addr, Count);
    if (Count == 0 || Count > Page - Addr % Page)
        throw std::invalid_argument("a write of " + std::to_string(Count) + " bytes at " + std::to_string(Addr) +
                                    " does not fit the page of the " + ChipRow->Name);
    TEepromResult R = WaitReady();
    if (!R.Ok())
        return R;
    const TProtectedRange P = ProtectedRange(*ChipRow, Last.Bp());
    if (!P.Empty() && Addr + Count > P.First && Addr < P.End)
        return EepromFailure(TEepromResult::Protected, std::max(Addr, P.First),
                             DescribeProtection(*ChipRow, Last.Bp()) + "; unprotect clears it");
    return WriteUnit(Addr, Bytes, Count, Stats);
}

TEepromResult TEeprom25::Write(uint32_t Addr, const uint8_t *Bytes, size_t Count, const TWriteOptions &Options,
                               TWriteStats *Stats)
{
    CheckChipRange(*ChipRow, Addr, Count);
    if (Options.Mask && Options.Mask->size() < Count)
        throw std::invalid_argument("the mask is shorter than the data it selects from");
    TWriteStats Local;
    if (!Stats)
        Stats = &Local;
    *Stats = TWriteStats{};
    TEepromResult R = WaitReady();
    if (!R.Ok())
        return R;
    auto InMask = [&](size_t i) { return !Options.Mask || (*Options.Mask)[i]; };
    auto Needed = [&](size_t i) { return InMask(i) && (!Options.Baseline || Options.Baseline[i] != Bytes[i]); };

    // The writes: from a byte that needs writing to the last one that does
    // within its page, never stepping over a byte outside the mask.
    struct TUnit {
        size_t From, To;
    };
    std::vector<TUnit> Units;
    const TSpiLimits L = Bus.Limits();
    for (size_t i = 0; i < Count;) {
        if (!Needed(i)) {
            ++i;
            continue;
        }
        const uint32_t At = Addr + uint32_t(i);
        size_t Room = Options.Pages ? Page - At % Page : 1;
        if (L.MaxTxBytes)
            Room = std::min(Room, L.MaxTxBytes > 2u + ChipRow->AddressBytes ? L.MaxTxBytes - 1 - ChipRow->AddressBytes
                                                                             : size_t(1));
        const size_t Reach = std::min(Count, i + Room);
        size_t Last = i + 1;
        for (size_t End = i + 1; End < Reach && InMask(End); ++End)
            if (Needed(End))
                Last = End + 1;
        Units.push_back({i, Last});
        i = Last;
    }

    // Nothing is written when any of it would meet a protected block.
    const TProtectedRange P = ProtectedRange(*ChipRow, this->Last.Bp());
    for (const TUnit &U : Units) {
        const uint32_t From = Addr + uint32_t(U.From), To = Addr + uint32_t(U.To);
        if (!P.Empty() && To > P.First && From < P.End)
            return EepromFailure(TEepromResult::Protected, std::max(From, P.First),
                                 DescribeProtection(*ChipRow, this->Last.Bp()) + "; unprotect clears it");
    }

    for (const TUnit &U : Units) {
        if (StopAsked())
            return EepromFailure(TEepromResult::Stopped, Addr + uint32_t(U.From), "");
        R = WriteUnit(Addr + uint32_t(U.From), Bytes + U.From, U.To - U.From, Stats);
        if (!R.Ok())
            return R;
        if (Options.Progress)
            Options.Progress(U.To, Count);
    }
    if (Options.Progress)
        Options.Progress(Count, Count);
    return R;
}

TEepromResult TEeprom25::ReadSignature(uint8_t &Out, bool &Present)
{
    Present = ChipRow->Signature != 0;
    Out = 0;
    if (!Present)
        return {};
    TEepromResult R = WaitReady();
    if (!R.Ok())
        return R;
    const uint8_t Tx[4] = {Spi25::Rdid, 0, 0, 0};
    TSpiTransfer T[2] = {{Tx, nullptr, 4}, {nullptr, &Out, 1}};
    return FromSpi(Bus.Transfer(T, 2), 0);
}

TEepromResult TEeprom25::Unprotect()
{
    TEepromResult R = WaitReady();
    if (!R.Ok())
        return R;
    if (Last.Bp() == 0 && !Last.Wpen())
        return R;
    const uint8_t Before = Last.Raw;
    const uint8_t Tx[2] = {Spi25::Wrsr, 0x00};
    TSpiTransfer T{Tx, nullptr, 2};
    TSpiResult S = Instruction(Spi25::Wren);
    if (S.Ok())
        S = Bus.Transfer(&T, 1);
    if (!S.Ok())
        return FromSpi(S, 0);
    // A status write takes a write cycle too.
    unsigned Polls;
    uint64_t FirstOverUs;
    R = PollReady(Bus.Clock().NowUs() + WriteTimeoutUs(*ChipRow), 0, Polls, FirstOverUs);
    if (!R.Ok())
        return R;
    if (Last.Bp() == 0 && !Last.Wpen())
        return R;
    std::string Why = "the status register did not take the write that clears its protection (" +
                      DescribeProtection(*ChipRow, Last.Bp()) + ")";
    if (ChipRow->WpPin == TWpPin::AllWrites)
        Why += ": this chip takes no status write while its /WP pin is held low; take /WP high (to VCC) and "
               "unprotect again";
    else if (Before & Spi25::Wpen)
        Why += ": WPEN is set, and with the /WP pin held low it locks the status register; take /WP high (to "
               "VCC) and unprotect again";
    return EepromFailure(TEepromResult::StatusLocked, 0, Why);
}

std::string TEeprom25::Describe(const TEepromResult &R) const
{
    return DescribeSelectedChip(*ChipRow, Bus.Name(), R);
}
