#include "spi/ch341_spi.h"

#include <algorithm>

namespace {

// Time a bulk exchange may take beyond the SPI clock time it carries: USB
// scheduling and the chip's own work, with room to spare.
constexpr unsigned ExchangeSlackMs = 1000;

// D1 and D2 are the board's other chip selects: held high, so that nothing
// else on them is selected; SCK (D3) low between messages, as mode 0 wants.
constexpr uint8_t OtherSelects = 0x06;

uint8_t Inactive(bool CsHigh)
{
    return CsHigh ? OtherSelects : uint8_t(OtherSelects | Ch341::PinCs);
}

uint8_t Active(bool CsHigh)
{
    return CsHigh ? uint8_t(OtherSelects | Ch341::PinCs) : OtherSelects;
}

TSpiResult SystemError(std::string Reason)
{
    TSpiResult R;
    R.Status = TSpiResult::SystemError;
    R.Reason = std::move(Reason);
    return R;
}

std::string UsbFailure(int Error, unsigned TimeoutMs)
{
    if (Error == UsbErrorNoDevice)
        return "the programmer was unplugged (or lost its USB connection) in the middle of a message";
    if (Error == UsbErrorTimeout)
        return "the programmer did not answer within " + std::to_string(TimeoutMs) + " ms";
    return "a USB transfer failed: " + UsbErrorText(Error);
}

} // namespace

uint8_t Ch341BitReverse(uint8_t B)
{
    B = uint8_t((B & 0xF0) >> 4 | (B & 0x0F) << 4);
    B = uint8_t((B & 0xCC) >> 2 | (B & 0x33) << 2);
    return uint8_t((B & 0xAA) >> 1 | (B & 0x55) << 1);
}

std::vector<TCh341SpiMaster::TOutTransfer> TCh341SpiMaster::Pack(const std::vector<uint8_t> &Bytes, bool CsHigh)
{
    return Pack(std::vector<std::vector<uint8_t>>{Bytes}, CsHigh);
}

std::vector<TCh341SpiMaster::TOutTransfer> TCh341SpiMaster::Pack(const std::vector<std::vector<uint8_t>> &Messages,
                                                                 bool CsHigh)
{
    std::vector<TOutTransfer> Transfers;
    TOutTransfer Now;
    size_t Packets = 0;
    // A pin-stream packet padded with ends to a whole packet, so that what
    // follows goes in the same bulk OUT.
    auto PinPacket = [&](std::vector<uint8_t> Steps) {
        if (Packets == Ch341::MaxPacketsOut) {
            Transfers.push_back(std::move(Now));
            Now = {};
            Packets = 0;
        }
        Now.Out.push_back(Ch341::CmdUioStream);
        Now.Out.insert(Now.Out.end(), Steps.begin(), Steps.end());
        Now.Out.resize((Packets + 1) * Ch341::PacketBytes, Ch341::UioEnd);
        ++Packets;
    };
    // The select: levels first, with the select inactive, then the pins
    // become outputs, then the select goes active.
    PinPacket({uint8_t(Ch341::UioOut | Inactive(CsHigh)), uint8_t(Ch341::UioDir | Ch341::UioPinMask),
               uint8_t(Ch341::UioOut | Active(CsHigh))});
    for (size_t m = 0; m < Messages.size(); ++m) {
        const std::vector<uint8_t> &Bytes = Messages[m];
        // Between two messages of a batch the select rises and falls again
        // in one pin-stream packet: the chip ends one command and begins the
        // next. After a short SPI packet it opens a bulk OUT of its own.
        if (m > 0)
            PinPacket({uint8_t(Ch341::UioOut | Inactive(CsHigh)), uint8_t(Ch341::UioOut | Active(CsHigh))});
        for (size_t At = 0; At < Bytes.size(); At += Ch341::SpiPacketBytes) {
            if (Packets == Ch341::MaxPacketsOut) {
                Transfers.push_back(std::move(Now));
                Now = {};
                Packets = 0;
            }
            const size_t N = std::min(Ch341::SpiPacketBytes, Bytes.size() - At);
            Now.Out.push_back(Ch341::CmdSpiStream);
            for (size_t i = 0; i < N; ++i)
                Now.Out.push_back(Ch341BitReverse(Bytes[At + i]));
            Now.Answer += N;
            ++Packets;
            // A short packet ends its bulk OUT: what follows goes in the next.
            if (N < Ch341::SpiPacketBytes) {
                Transfers.push_back(std::move(Now));
                Now = {};
                Packets = 0;
            }
        }
    }
    // The release: in the same bulk OUT behind whole packets; after a short
    // one, which ended the transfer, in a bulk OUT of its own.
    if (Packets == Ch341::MaxPacketsOut) {
        Transfers.push_back(std::move(Now));
        Now = {};
    }
    const std::vector<uint8_t> Release = {Ch341::CmdUioStream, uint8_t(Ch341::UioOut | Inactive(CsHigh)),
                                          Ch341::UioEnd};
    Now.Out.insert(Now.Out.end(), Release.begin(), Release.end());
    Transfers.push_back(std::move(Now));
    return Transfers;
}

TCh341SpiMaster::TCh341SpiMaster(TUsbSystem &Usb, uint8_t Bus, uint8_t Address, std::string Name)
    : Usb(Usb), UsbClock(Usb),
      AdapterName(Name.empty() ? "CH341A at USB " + std::to_string(Bus) + ":" + std::to_string(Address)
                               : std::move(Name))
{
    Claim = ClaimCh341(Usb, Bus, Address, AdapterName);
}

TCh341SpiMaster::~TCh341SpiMaster()
{
    ReleaseCh341(Claim);
}

TSpiLimits TCh341SpiMaster::Limits() const
{
    // No pause between status polls: each is a USB round trip already.
    TSpiLimits L;
    L.MaxTxBytes = MaxMessageBytes;
    L.MaxRxBytes = MaxMessageBytes;
    L.ClockHz = Ch341SpiClockHz;
    return L;
}

TSpiResult TCh341SpiMaster::SetChipSelectHigh(bool High)
{
    CsActiveHigh = High;
    return {};
}

TSpiResult TCh341SpiMaster::Failed(std::string Reason)
{
    Broken = Reason;
    // Leave the chip deselected if the programmer still listens: a select
    // left active would hold a 25xx's write back, or take the next clocks.
    const std::vector<uint8_t> Release = {Ch341::CmdUioStream, uint8_t(Ch341::UioOut | Inactive(CsActiveHigh)),
                                          Ch341::UioEnd};
    size_t Got = 0;
    Claim.Device->BulkExchange(Ch341::BulkOut, Release.data(), Release.size(), Ch341::BulkIn, nullptr, 0, Got,
                               ExchangeSlackMs);
    return SystemError(std::move(Reason));
}

TSpiResult TCh341SpiMaster::Transfer(TSpiTransfer *Transfers, size_t Count)
{
    TSpiMessage M{Transfers, Count};
    return TransferBatch(&M, 1);
}

TSpiResult TCh341SpiMaster::TransferBatch(TSpiMessage *Messages, size_t Count)
{
    if (!Broken.empty())
        return SystemError("the programmer is not used after an earlier failure (" + Broken +
                           "); its answers may be out of step: open it again");
    size_t TxBytes = 0, RxBytes = 0, Total = 0;
    for (size_t m = 0; m < Count; ++m)
        for (size_t i = 0; i < Messages[m].Count; ++i) {
            const TSpiTransfer &T = Messages[m].Transfers[i];
            if (T.Tx)
                TxBytes += T.Len;
            if (T.Rx)
                RxBytes += T.Len;
            Total += T.Len;
        }
    if (TxBytes > MaxMessageBytes || RxBytes > MaxMessageBytes || Total > 2 * MaxMessageBytes)
        return SystemError("a message that sends " + std::to_string(TxBytes) + " and keeps " +
                           std::to_string(RxBytes) + " bytes is more than the " + std::to_string(MaxMessageBytes) +
                           " bytes each way the CH341A adapter carries in one message");
    if (Total == 0)
        return {};

    // A message without a byte selects the chip for nothing: left out.
    std::vector<std::vector<uint8_t>> Streams;
    for (size_t m = 0; m < Count; ++m) {
        std::vector<uint8_t> Bytes;
        for (size_t i = 0; i < Messages[m].Count; ++i) {
            const TSpiTransfer &T = Messages[m].Transfers[i];
            for (size_t b = 0; b < T.Len; ++b)
                Bytes.push_back(T.Tx ? T.Tx[b] : 0x00);
        }
        if (!Bytes.empty())
            Streams.push_back(std::move(Bytes));
    }

    const std::vector<TOutTransfer> Outs = Pack(Streams, CsActiveHigh);
    std::vector<uint8_t> Answer(Total);
    size_t Have = 0;
    if (Streams.size() > 1) {
        // A batch: its bulk OUTs one behind another, without a round trip
        // for each, while the answers of all their SPI packets come in.
        std::vector<TUsbOut> Chain;
        for (const TOutTransfer &X : Outs)
            Chain.push_back({X.Out.data(), X.Out.size(), X.Answer});
        const uint64_t BusMs = uint64_t(Total) * 8 * 1000 / Ch341SpiClockHz;
        const unsigned TimeoutMs = unsigned(ExchangeSlackMs + 2 * BusMs);
        size_t Got = 0;
        const int E = Claim.Device->BulkExchangeChain(Ch341::BulkOut, Chain.data(), Chain.size(), Ch341::BulkIn,
                                                      Answer.data(), Got, TimeoutMs);
        const std::string Stage = "sending a batch of " + std::to_string(Streams.size()) + " messages";
        if (E < 0)
            return Failed(Stage + ": " + UsbFailure(E, TimeoutMs) +
                          (Got < Total && E == UsbErrorTimeout
                               ? " (" + std::to_string(Got) + " of the " + std::to_string(Total) +
                                     " answer bytes came)"
                               : ""));
        if (Got != Total)
            return Failed(Stage + ": the programmer answered " + std::to_string(Got) + " bytes where " +
                          std::to_string(Total) + " were due");
        Have = Got;
    }
    for (size_t k = 0; k < Outs.size() && Streams.size() <= 1; ++k) {
        const TOutTransfer &X = Outs[k];
        const uint64_t BusMs = uint64_t(X.Answer) * 8 * 1000 / Ch341SpiClockHz;
        const unsigned TimeoutMs = unsigned(ExchangeSlackMs + 2 * BusMs);
        // A release alone in the last bulk OUT (behind a short SPI packet)
        // goes as soon as the one before it has gone, while its answers come.
        const TOutTransfer *Then = k + 2 == Outs.size() && Outs[k + 1].Answer == 0 ? &Outs[k + 1] : nullptr;
        size_t Got = 0;
        const int E = Claim.Device->BulkExchangeThen(
            Ch341::BulkOut, X.Out.data(), X.Out.size(), Then ? Then->Out.data() : nullptr, Then ? Then->Out.size() : 0,
            Ch341::BulkIn, Answer.data() + Have, X.Answer, Got, TimeoutMs);
        const char *Stage = k == 0 ? "selecting the chip and sending the message"
                            : X.Answer ? "sending the rest of the message"
                                       : "releasing the chip select";
        if (Then)
            ++k;
        if (E < 0)
            return Failed(std::string(Stage) + ": " + UsbFailure(E, TimeoutMs) +
                          (Got < X.Answer && E == UsbErrorTimeout
                               ? " (" + std::to_string(Got) + " of the " + std::to_string(X.Answer) +
                                     " answer bytes came)"
                               : ""));
        if (Got != X.Answer)
            return Failed(std::string(Stage) + ": the programmer answered " + std::to_string(Got) + " bytes where " +
                          std::to_string(X.Answer) + " were due");
        Have += Got;
    }
    size_t At = 0;
    for (size_t m = 0; m < Count; ++m)
        for (size_t i = 0; i < Messages[m].Count; ++i) {
            const TSpiTransfer &T = Messages[m].Transfers[i];
            if (T.Rx)
                for (size_t b = 0; b < T.Len; ++b)
                    T.Rx[b] = Ch341BitReverse(Answer[At + b]);
            At += T.Len;
        }
    return {};
}
