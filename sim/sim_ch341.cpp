#include "sim/sim_ch341.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

// An opened simulated programmer, as libusb_device_handle is an opened device.
class TSimCh341Usb::THandle final : public TUsbDevice {
public:
    explicit THandle(TSimCh341Usb &Fake) : Fake(Fake) { ++Fake.Handles; }
    ~THandle() override
    {
        if (Fake.ClaimedBy == this)
            Fake.ClaimedBy = nullptr;
        --Fake.Handles;
    }

    int KernelDriverActive(int Interface) override
    {
        if (!Fake.Present())
            return UsbErrorNoDevice;
        if (Interface != Ch341::Interface)
            return UsbErrorNotFound;
        return Fake.KernelDriverAttached ? 1 : 0;
    }
    int DetachKernelDriver(int Interface) override
    {
        if (!Fake.Present())
            return UsbErrorNoDevice;
        if (Interface != Ch341::Interface || !Fake.KernelDriverAttached)
            return UsbErrorNotFound;
        Fake.KernelDriverAttached = false;
        return UsbOk;
    }
    int AttachKernelDriver(int Interface) override
    {
        if (!Fake.Present())
            return UsbErrorNoDevice;
        if (Interface != Ch341::Interface || Fake.KernelDriverAttached)
            return UsbErrorBusy;
        Fake.KernelDriverAttached = true;
        return UsbOk;
    }
    int GetConfiguration(int &Configuration) override
    {
        if (!Fake.Present())
            return UsbErrorNoDevice;
        Configuration = Fake.Configuration;
        return UsbOk;
    }
    int SetConfiguration(int Configuration) override
    {
        if (!Fake.Present())
            return UsbErrorNoDevice;
        if (Configuration != Ch341::Configuration)
            return UsbErrorNotFound;
        if (Fake.KernelDriverAttached || Fake.HeldElsewhere || (Fake.ClaimedBy && Fake.ClaimedBy != this))
            return UsbErrorBusy;
        Fake.Configuration = Configuration;
        return UsbOk;
    }
    int ClaimInterface(int Interface) override
    {
        if (!Fake.Present())
            return UsbErrorNoDevice;
        if (Interface != Ch341::Interface || Fake.Configuration != Ch341::Configuration)
            return UsbErrorNotFound;
        if (Fake.KernelDriverAttached || Fake.HeldElsewhere || (Fake.ClaimedBy && Fake.ClaimedBy != this))
            return UsbErrorBusy;
        Fake.ClaimedBy = this;
        return UsbOk;
    }
    int ReleaseInterface(int Interface) override
    {
        if (Interface != Ch341::Interface || Fake.ClaimedBy != this)
            return UsbErrorNotFound;
        Fake.ClaimedBy = nullptr;
        return Fake.Present() ? UsbOk : UsbErrorNoDevice;
    }
    int BulkExchange(uint8_t OutEndpoint, const uint8_t *Out, size_t OutLen, uint8_t InEndpoint, uint8_t *In,
                     size_t InLen, size_t &InDone, unsigned TimeoutMs) override
    {
        return Fake.Exchange(*this, OutEndpoint, Out, OutLen, nullptr, 0, InEndpoint, In, InLen, InDone, TimeoutMs);
    }
    int BulkExchangeThen(uint8_t OutEndpoint, const uint8_t *Out, size_t OutLen, const uint8_t *Then, size_t ThenLen,
                         uint8_t InEndpoint, uint8_t *In, size_t InLen, size_t &InDone, unsigned TimeoutMs) override
    {
        return Fake.Exchange(*this, OutEndpoint, Out, OutLen, Then, ThenLen, InEndpoint, In, InLen, InDone,
                             TimeoutMs);
    }
    int BulkExchangeChain(uint8_t OutEndpoint, const TUsbOut *Outs, size_t Count, uint8_t InEndpoint, uint8_t *In,
                          size_t &InDone, unsigned TimeoutMs) override
    {
        InDone = 0;
        if (Count == 0)
            return UsbOk;
        size_t InLen = 0;
        for (size_t k = 0; k < Count; ++k)
            InLen += Outs[k].Answer;
        return Fake.Exchange(*this, OutEndpoint, Outs[0].Data, Outs[0].Len, nullptr, 0, InEndpoint, In, InLen, InDone,
                             TimeoutMs, Outs + 1, Count - 1);
    }

private:
    TSimCh341Usb &Fake;
};

TSimCh341Usb::TSimCh341Usb(uint8_t Bus, uint8_t Address) : BusNumber(Bus), DeviceAddress(Address)
{
}

TSimCh341Usb::~TSimCh341Usb() = default;

int TSimCh341Usb::Devices(std::vector<TUsbDeviceId> &Out)
{
    Out = OtherDevices;
    if (Present())
        Out.push_back({BusNumber, DeviceAddress, Ch341::Vendor, Ch341::Product});
    return UsbOk;
}

int TSimCh341Usb::Open(uint8_t Bus, uint8_t Address, std::unique_ptr<TUsbDevice> &Out)
{
    if (!Present() || Bus != BusNumber || Address != DeviceAddress) {
        for (const TUsbDeviceId &D : OtherDevices)
            if (D.Bus == Bus && D.Address == Address)
                return UsbErrorNotSupported;  // no driver here for what else is plugged in
        return UsbErrorNoDevice;
    }
    if (AccessDenied)
        return UsbErrorAccess;
    Out = std::make_unique<THandle>(*this);
    return UsbOk;
}

void TSimCh341Usb::Error(const std::string &What)
{
    ProtocolErrors.push_back("bulk transfer " + std::to_string(BulkTransfers) + ": " + What);
}

void TSimCh341Usb::Tick(uint64_t Bits)
{
    TimeNs += Bits * 1000000000u / Ch341BusHz(Speed);
}

void TSimCh341Usb::BusStart()
{
    if (State == TBus::Read)
        Error("a start after a read whose last byte was acknowledged: the chip would hold SDA");
    Tick(1);
    // A word address for a read that nobody took: the repeated start drops it.
    UnheardBytes = 0;
    BusStartAll(NowUs());
    State = TBus::Address;
}

void TSimCh341Usb::BusStop()
{
    if (State == TBus::Read)
        Error("a stop after a read whose last byte was acknowledged: the chip would hold SDA");
    Tick(1);
    DataAfterNack += UnheardBytes;
    UnheardBytes = 0;
    BusStopAll(NowUs());
    State = TBus::Idle;
}

bool TSimCh341Usb::BusWrite(uint8_t Byte)
{
    Tick(9);
    bool Ack = false;
    switch (State) {
    case TBus::Address: {
        const bool Read = Byte & 1;
        Ack = BusAddressAll(uint8_t(Byte >> 1), Read, NowUs());
        State = !Ack ? TBus::Nacked : Read ? TBus::Read : TBus::Write;
        break;
    }
    case TBus::Write:
        for (TSimEeprom *C : Addressed)
            Ack = C->WriteByte(Byte, NowUs()) || Ack;
        break;
    case TBus::Nacked:
        ++UnheardBytes;
        break;
    case TBus::Read:
    case TBus::ReadOver:
        Error("a byte written in a read message");
        break;
    case TBus::Idle:
        Error("a byte written without a start");
        break;
    }
    return Ack;
}

uint8_t TSimCh341Usb::BusRead(bool Ack)
{
    Tick(9);
    uint8_t Byte = 0xFF;  // SDA released by everyone reads high
    switch (State) {
    case TBus::Read:
        for (TSimEeprom *C : Addressed)
            Byte &= C->ReadByte(NowUs());
        for (TSimEeprom *C : Addressed)
            C->MasterAck(Ack, NowUs());
        if (!Ack)
            State = TBus::ReadOver;
        break;
    case TBus::Nacked:
        ++ReadsAfterNack;
        break;
    case TBus::ReadOver:
        Error("a byte read after the read's last byte");
        break;
    case TBus::Write:
        Error("a byte read in a write message");
        break;
    case TBus::Address:
    case TBus::Idle:
        Error("a byte read without an address");
        break;
    }
    return Byte;
}

TSimSpiEeprom &TSimCh341Usb::InsertSpiChip(const TChipRow &Row)
{
    MwSocket.reset();
    SpiSocket = std::make_unique<TSimSpiEeprom>(Row);
    SpiChipOut = false;
    return *SpiSocket;
}

TSimMicrowireEeprom &TSimCh341Usb::InsertMicrowireChip(const TChipRow &Row, unsigned OrgBits)
{
    SpiSocket.reset();
    MwSocket = std::make_unique<TSimMicrowireEeprom>(Row, OrgBits);
    SpiChipOut = false;
    // Put in while D0 is high (undriven at power-on): the chip finds itself
    // selected, with nothing clocked yet.
    if (SpiSelected())
        MwSocket->Select(NowUs());
    return *MwSocket;
}

void TSimCh341Usb::PinsChanged(bool WasSelected)
{
    const bool Selected = SpiSelected();
    if (Selected == WasSelected)
        return;
    if (Selected)
        ++SpiSelects;
    if (SpiChipOut)
        return;
    if (SpiSocket) {
        if (Selected)
            SpiSocket->Select(NowUs());
        else
            SpiSocket->Deselect(NowUs());
    } else if (MwSocket) {
        if (Selected)
            MwSocket->Select(NowUs());
        else
            MwSocket->Deselect(NowUs());
    }
}

uint8_t TSimCh341Usb::MicrowireByte(uint8_t Wire)
{
    // One bit a clock, most significant first as the wire carries it: DI
    // taken and DO sampled at each rising edge of SK.
    const uint64_t ByteNs = 8 * (1000000000ull + Ch341SpiClockHz - 1) / Ch341SpiClockHz;
    uint8_t In = 0;
    for (int Bit = 7; Bit >= 0; --Bit) {
        TimeNs += Bit ? ByteNs / 8 : ByteNs - 7 * (ByteNs / 8);
        const int Level = MwSocket->Clock((Wire >> Bit) & 1, NowUs());
        In |= uint8_t((Level < 0 ? (SpiMisoIdle >> Bit) & 1 : Level) << Bit);
    }
    return In;
}

void TSimCh341Usb::RunPinPacket(const uint8_t *P, size_t Len, std::vector<uint8_t> &Answer)
{
    char Text[80];
    ++UioPackets;
    bool Ended = false;
    for (size_t i = 1; i < Len; ++i) {
        const uint8_t C = P[i];
        if (Ended) {
            if (C != Ch341::UioEnd) {
                std::snprintf(Text, sizeof Text, "0x%02X after the end (0x20) of a pin-stream packet", C);
                Error(Text);
                return;
            }
            continue;
        }
        const bool WasSelected = SpiSelected();
        if (C == Ch341::UioEnd) {
            Ended = true;
            continue;
        }
        TimeNs += PinStepNs;
        if ((C & 0xC0) == Ch341::UioOut) {
            Levels = uint8_t((Levels & ~Ch341::UioPinMask) | (C & Ch341::UioPinMask));
        } else if ((C & 0xC0) == Ch341::UioDir) {
            Outputs = uint8_t(C & Ch341::UioPinMask);
        } else if ((C & 0xC0) == Ch341::UioUs) {
            TimeNs += uint64_t(C & Ch341::UioUsMask) * 1000;
        } else if (C == Ch341::UioIn) {
            // Outputs read back their levels, inputs high. D7 is SO, which
            // the 25xx model shows only byte by byte, as the SPI stream
            // shifts it: a pin read sees it floating (nothing here reads SO
            // through the pin stream).
            Answer.push_back(uint8_t((Levels & Outputs & Ch341::UioPinMask) | (~Outputs & Ch341::UioPinMask) | 0x40 |
                                     (SpiMisoIdle & Ch341::PinMiso)));
        } else {
            std::snprintf(Text, sizeof Text, "an unknown pin-stream sub-command 0x%02X", C);
            Error(Text);
            return;
        }
        PinsChanged(WasSelected);
    }
    if (!Ended)
        Error("a pin-stream packet without its 0x20 end");
}

void TSimCh341Usb::RunSpiPacket(const uint8_t *P, size_t Len, std::vector<uint8_t> &Answer)
{
    ++SpiPackets;
    const bool Clocked = (Outputs & (Ch341::PinSck | Ch341::PinMosi)) == (Ch341::PinSck | Ch341::PinMosi);
    if (!Clocked)
        Error("SPI stream bytes while SCK (D3) and MOSI (D5) are not outputs: no chip sees them");
    const bool Driven = Clocked && SpiSocket && !SpiChipOut && CsLow();
    const bool MwDriven = Clocked && MwSocket && !SpiChipOut && SpiSelected();
    const uint64_t ByteNs = 8 * (1000000000ull + Ch341SpiClockHz - 1) / Ch341SpiClockHz;
    size_t Due = Len - 1;
    if (SpiPacketsToShortAnswer == 0) {
        Due = Due > 0 ? Due - 1 : 0;
        SpiPacketsToShortAnswer = UINT64_MAX;
    } else if (SpiPacketsToShortAnswer != UINT64_MAX) {
        --SpiPacketsToShortAnswer;
    }
    for (size_t i = 1; i < Len; ++i) {
        // The chip shifts the packet's byte least significant bit first,
        // and assembles what comes in the same way.
        const uint8_t Wire = Ch341BitReverse(P[i]);
        uint8_t In = SpiMisoIdle;
        if (MwDriven) {
            In = MicrowireByte(Wire);
        } else {
            TimeNs += ByteNs;
            if (Driven)
                In = SpiSocket->Exchange(Wire, NowUs());
        }
        if (i <= Due)
            Answer.push_back(Ch341BitReverse(In));
    }
    SpiBytes += Len - 1;
}

void TSimCh341Usb::RunPacket(const uint8_t *P, size_t Len, std::vector<uint8_t> &Answer)
{
    char Text[80];
    if (P[0] == Ch341::CmdUioStream) {
        RunPinPacket(P, Len, Answer);
        return;
    }
    if (P[0] == Ch341::CmdSpiStream) {
        RunSpiPacket(P, Len, Answer);
        return;
    }
    if (P[0] != Ch341::CmdI2cStream) {
        std::snprintf(Text, sizeof Text, "a packet begins with 0x%02X, not the I2C stream command 0xAA", P[0]);
        Error(Text);
        return;
    }
    const size_t AnswerBefore = Answer.size();
    bool Ended = false;
    for (size_t i = 1; i < Len && !Ended;) {
        const bool First = i == 1;
        const uint8_t C = P[i++];
        const size_t N = C & Ch341::StmLengthMask;
        if (C == Ch341::StmEnd) {
            Ended = true;
        } else if (C == Ch341::StmStart) {
            BusStart();
        } else if (C == Ch341::StmStop) {
            BusStop();
        } else if ((C & 0xC0) == Ch341::StmOut) {
            const size_t Take = N == 0 ? 1 : N;
            if (i + Take > Len) {
                Error("0x80|n runs past the end of its packet");
                return;
            }
            for (size_t k = 0; k < Take; ++k) {
                const bool Acked = BusWrite(P[i++]);
                if (N == 0)
                    Answer.push_back(Acked ? AckStatus : NackStatus);
            }
        } else if ((C & 0xC0) == Ch341::StmIn) {
            if (!First)
                Error("a read command (0xC0|n) that does not begin its packet");
            if (N > Ch341::MaxInBytes)
                Error("a read command of more than 32 bytes");
            if (N == 0)
                Answer.push_back(BusRead(false));
            for (size_t k = 0; k < N; ++k)
                Answer.push_back(BusRead(true));
        } else if ((C & 0xF0) == Ch341::StmSet) {
            Speed = TCh341Speed(C & Ch341::StmSpeedMask);
            SpeedSet = true;
        } else if ((C & 0xF0) == Ch341::StmUs) {
            TimeNs += uint64_t(C & Ch341::StmDelayMask) * 1000;
        } else if ((C & 0xF0) == Ch341::StmMs) {
            TimeNs += uint64_t(C & Ch341::StmDelayMask) * 1000000;
        } else {
            std::snprintf(Text, sizeof Text, "an unknown sub-command 0x%02X", C);
            Error(Text);
            return;
        }
    }
    if (!Ended)
        Error("a packet without its 0x00 end");
    if (Answer.size() - AnswerBefore > Ch341::PacketBytes)
        Error("a packet whose answer is longer than one 32-byte USB packet");
}

int TSimCh341Usb::Exchange(THandle &Handle, uint8_t OutEndpoint, const uint8_t *Out, size_t OutLen,
                           const uint8_t *Then, size_t ThenLen, uint8_t InEndpoint, uint8_t *In, size_t InLen,
                           size_t &InDone, unsigned TimeoutMs, const TUsbOut *More, size_t MoreCount)
{
    InDone = 0;
    if (!Present())
        return UsbErrorNoDevice;
    if (TransfersToUnplug == 0) {
        Unplugged = true;
        return UsbErrorNoDevice;
    }
    if (TransfersToUnplug != UINT64_MAX)
        --TransfersToUnplug;
    if (TransfersToRemoval == 0) {
        for (auto &C : Chips)
            C->Remove();
        if (SpiSocket && !SpiChipOut && CsLow())
            SpiSocket->Deselect(NowUs());
        if (MwSocket && !SpiChipOut && SpiSelected())
            MwSocket->Deselect(NowUs());
        SpiChipOut = true;
        TransfersToRemoval = UINT64_MAX;
    } else if (TransfersToRemoval != UINT64_MAX) {
        --TransfersToRemoval;
    }
    ++BulkTransfers;
    RoundTrips += InLen > 0;
    OutBytes += OutLen;
    if (KeepLog)
        Log.emplace_back(Out, Out + OutLen);
    if (ClaimedBy != &Handle)
        Error("a bulk transfer on an interface this handle has not claimed");
    if (OutEndpoint != Ch341::BulkOut || (InLen > 0 && InEndpoint != Ch341::BulkIn)) {
        Error("a bulk transfer on an endpoint the CH341A does not have");
        return UsbErrorNotFound;
    }

    // The bulk OUT takes a frame; then the programmer works through its
    // packets. The host's bulk IN is in flight from the start: each
    // packet's answer goes into the programmer's one answer buffer, from
    // which the IN transfer in flight takes it. A short packet ends that
    // transfer, and the next one is there to take a packet only a frame
    // later; a programmer whose buffer still holds an answer waits before
    // it puts the next one there.
    const uint64_t FrameNs = LatencyUs * 1000;
    const uint64_t StartNs = TimeNs;
    TimeNs += FrameNs;
    uint64_t WorkNs = 0;
    uint64_t InFromNs = StartNs;  // when the IN transfer in flight can take a packet
    uint64_t TakenNs = 0;         // when the answer in the buffer was (or will be) taken
    uint64_t InsNow = 0;
    size_t Taken = 0;
    std::vector<uint8_t> Answer;
    bool Overflow = false;
    auto RunOut = [&](const uint8_t *Data, size_t Len0) {
        for (size_t At = 0; At < Len0; At += Ch341::PacketBytes) {
            const size_t Before = Answer.size();
            const uint64_t WorkFrom = TimeNs;
            RunPacket(Data + At, std::min(Ch341::PacketBytes, Len0 - At), Answer);
            WorkNs += TimeNs - WorkFrom;
            for (size_t From = Before; From < Answer.size() && InLen > 0 && !Overflow; From += Ch341::PacketBytes) {
                const size_t Len = std::min(Ch341::PacketBytes, Answer.size() - From);
                TimeNs = std::max(TimeNs, TakenNs);
                if (Taken + Len > InLen) {
                    Overflow = true;
                    break;
                }
                TakenNs = std::max(TimeNs, InFromNs);
                Taken += Len;
                if (Len < Ch341::PacketBytes || Taken == InLen) {
                    ++InsNow;
                    InFromNs = TakenNs + FrameNs;
                }
            }
        }
    };
    RunOut(Out, OutLen);
    // A chain (TUsbDevice::BulkExchangeChain): each further bulk OUT leaves
    // once the one before has gone, a frame later, and arrives a frame after
    // that; the programmer takes its packets after the last one's, and the
    // host's IN transfers take their answers as they come.
    for (size_t k = 0; k < MoreCount && !Overflow; ++k) {
        ++BulkTransfers;
        OutBytes += More[k].Len;
        if (KeepLog)
            Log.emplace_back(More[k].Data, More[k].Data + More[k].Len);
        TimeNs = std::max(TimeNs, StartNs + (k + 2) * FrameNs);
        SerialNs += FrameNs;
        RunOut(More[k].Data, More[k].Len);
    }
    if (ThenLen > 0 && !Overflow) {
        // Sent once Out has gone (a frame after the start) and there a frame
        // later; the programmer takes it after Out's last packet. It must
        // ask no answer: the host reads none for it.
        ++BulkTransfers;
        OutBytes += ThenLen;
        if (KeepLog)
            Log.emplace_back(Then, Then + ThenLen);
        TimeNs = std::max(TimeNs, StartNs + 2 * FrameNs);
        std::vector<uint8_t> Unread;
        for (size_t At = 0; At < ThenLen; At += Ch341::PacketBytes) {
            const uint64_t WorkFrom = TimeNs;
            RunPacket(Then + At, std::min(Ch341::PacketBytes, ThenLen - At), Unread);
            WorkNs += TimeNs - WorkFrom;
        }
        if (!Unread.empty())
            Error("a bulk OUT sent behind another asks for an answer nobody reads");
        SerialNs += FrameNs;
    }
    if (InsNow > 0)
        TimeNs = std::max(TimeNs, InFromNs);
    BulkIns += InsNow;
    SerialNs += WorkNs + (1 + InsNow) * FrameNs;
    InBytes += Answer.size();
    InDone = std::min(Answer.size(), InLen);
    std::copy_n(Answer.begin(), InDone, In);
    if (Answer.size() > InLen) {
        Error("an answer of " + std::to_string(Answer.size()) + " bytes where " + std::to_string(InLen) +
              " were read");
        return UsbErrorOverflow;
    }
    if (Answer.size() < InLen) {
        TimeNs += uint64_t(TimeoutMs) * 1000000;  // the host waits for bytes that never come
        SerialNs += uint64_t(TimeoutMs) * 1000000;
        return UsbErrorTimeout;
    }
    return UsbOk;
}

TSimCh341::TSimCh341(const TChipRow *Row, uint8_t Select, TCh341Speed Speed, unsigned OrgBits)
{
    if (Row && Row->Bus == TBus::Spi)
        Programmer.InsertSpiChip(*Row);
    else if (Row && Row->Bus == TBus::Microwire)
        Programmer.InsertMicrowireChip(*Row, OrgBits);
    else if (Row)
        Programmer.InsertChip(*Row, Select);
    Adapter = std::make_unique<TCh341Master>(Share, "ch341", Speed);
    Adapter->SetName("simulated CH341A");
    SpiAdapter = std::make_unique<TCh341SpiMaster>(Share, Adapter->Bus(), Adapter->Address(), "simulated CH341A");
}

TSimCh341::~TSimCh341()
{
    // The SPI side lets go first; the I2C side then leaves its bus idle and
    // gives the interface back.
    SpiAdapter.reset();
    Adapter.reset();
}
