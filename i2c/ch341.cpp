#include "i2c/ch341.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "port/errors.h"

namespace {

// The rule shipped in udev/ that gives the user at the seat access.
constexpr const char *UdevRuleAdvice =
    "install the udev rule (sudo cp udev/70-ch341a.rules /etc/udev/rules.d/ && sudo udevadm control --reload), "
    "then plug the programmer in again";

// Time a bulk transfer may take beyond the bus time it carries: USB
// scheduling and the chip's own work, with room to spare.
constexpr unsigned TransferSlackMs = 1000;

std::string UsbId(uint16_t Vendor, uint16_t Product)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "%04x:%04x", unsigned(Vendor), unsigned(Product));
    return Text;
}

std::string Where(unsigned Bus, unsigned Address)
{
    return "USB " + std::to_string(Bus) + ":" + std::to_string(Address);
}

bool IsCh341(const TUsbDeviceId &D)
{
    return D.Vendor == Ch341::Vendor && D.Product == Ch341::Product;
}

// The same chip strapped for another mode: it has no I2C stream then.
const char *OtherMode(const TUsbDeviceId &D)
{
    if (D.Vendor != Ch341::Vendor)
        return nullptr;
    if (D.Product == Ch341::ProductUart)
        return "serial (UART)";
    if (D.Product == Ch341::ProductPrinter)
        return "printer";
    return nullptr;
}

std::string OtherModeText(const TUsbDeviceId &D)
{
    return "the CH341 at " + Where(D.Bus, D.Address) + " is in " + OtherMode(D) + " mode (" +
           UsbId(D.Vendor, D.Product) + "), not in the I2C mode (" + UsbId(Ch341::Vendor, Ch341::Product) +
           ") a programmer needs; set the board's mode jumper to I2C/SPI and plug it in again";
}

// "ch341" (Any) or "ch341:BUS:DEV", numbers as lsusb prints them.
bool ParsePort(const std::string &Port, bool &Any, unsigned &Bus, unsigned &Address)
{
    if (Port == "ch341") {
        Any = true;
        return true;
    }
    Any = false;
    unsigned B = 0, D = 0;
    int Used = 0;
    if (std::sscanf(Port.c_str(), "ch341:%3u:%3u%n", &B, &D, &Used) != 2 || size_t(Used) != Port.size())
        return false;
    if (Port.find_first_of("+- ", 6) != std::string::npos || B == 0 || B > 255 || D == 0 || D > 127)
        return false;
    Bus = B;
    Address = D;
    return true;
}

} // namespace

bool IsCh341Port(const std::string &Port)
{
    return Port == "ch341" || Port.rfind("ch341:", 0) == 0;
}

std::string Ch341PortProblem(const std::string &Port)
{
    bool Any;
    unsigned Bus, Address;
    if (ParsePort(Port, Any, Bus, Address))
        return "";
    return "--port " + Port + ": a CH341A is \"ch341\" (the first one found) or \"ch341:BUS:DEVICE\" with the "
           "numbers lsusb shows";
}

TCh341Master::TCh341Master(TUsbSystem &Usb, const std::string &Port, TCh341Speed Speed)
    : Usb(Usb), UsbClock(Usb)
{
    Open(Port, Speed);
}

TCh341Master::TCh341Master(std::unique_ptr<TUsbSystem> Owned, const std::string &Port, TCh341Speed Speed)
    : OwnedUsb(std::move(Owned)), Usb(*OwnedUsb), UsbClock(*OwnedUsb)
{
    Open(Port, Speed);
}

TCh341Master::~TCh341Master()
{
    Close();
}

void TCh341Master::Open(const std::string &Port, TCh341Speed Speed)
{
    bool Any;
    unsigned WantBus = 0, WantAddress = 0;
    if (!ParsePort(Port, Any, WantBus, WantAddress))
        throw std::invalid_argument(Ch341PortProblem(Port));
    BusSpeed = Speed;

    std::vector<TUsbDeviceId> All;
    const int Listed = Usb.Devices(All);
    if (Listed < 0)
        throw TPortError("cannot list the USB devices: " + UsbErrorText(Listed));
    const TUsbDeviceId *Found = nullptr;
    if (Any) {
        for (const TUsbDeviceId &D : All)
            if (!Found && IsCh341(D))
                Found = &D;
        if (!Found) {
            for (const TUsbDeviceId &D : All)
                if (OtherMode(D))
                    throw TPortError(OtherModeText(D));
            throw TPortError("no CH341A programmer (USB id 1a86:5512) is connected; \"lsusb -d 1a86:5512\" lists it "
                             "when it is");
        }
    } else {
        for (const TUsbDeviceId &D : All)
            if (D.Bus == WantBus && D.Address == WantAddress)
                Found = &D;
        if (!Found)
            throw TPortError("no USB device is at bus " + std::to_string(WantBus) + " device " +
                             std::to_string(WantAddress) +
                             "; \"lsusb -d 1a86:5512\" lists the CH341A programmers with their numbers");
        if (OtherMode(*Found))
            throw TPortError(OtherModeText(*Found));
        if (!IsCh341(*Found))
            throw TPortError("the USB device at bus " + std::to_string(WantBus) + " device " +
                             std::to_string(WantAddress) + " (" + UsbId(Found->Vendor, Found->Product) +
                             ") is not a CH341A programmer (1a86:5512)");
    }
    BusNumber = Found->Bus;
    DeviceAddress = Found->Address;
    AdapterName = "CH341A at " + Where(BusNumber, DeviceAddress);

    // Opening, taking it from a kernel driver and claiming its interface are
    // the SPI side's too (usb/ch341_usb.h): what fails says so there.
    TCh341Claim Claim = ClaimCh341(Usb, BusNumber, DeviceAddress, AdapterName);
    Device = std::move(Claim.Device);
    DriverDetached = Claim.DriverDetached;
    Claimed = true;
    try {
        auto Fail = [&](int Error, const std::string &Doing) {
            if (Error == UsbErrorNoDevice)
                throw TPortError("the " + AdapterName + " was unplugged while " + Doing);
            throw TPortError("cannot open the " + AdapterName + " (" + Doing + "): " + UsbErrorText(Error));
        };
        TCh341Stream S;
        S.Speed(Speed);
        const std::vector<uint8_t> Out = S.Bytes();
        size_t Got = 0;
        const int E = Device->BulkExchange(Ch341::BulkOut, Out.data(), Out.size(), Ch341::BulkIn, nullptr, 0, Got,
                                           TransferSlackMs);
        if (E < 0)
            Fail(E, "setting its bus speed");
    } catch (...) {
        Close();
        throw;
    }
}

void TCh341Master::Close()
{
    if (!Device)
        return;
    if (Claimed) {
        if (StopOwed || OpenAddress >= 0) {
            // Leave the bus idle for whoever comes next.
            TCh341Stream S;
            S.Stop();
            const std::vector<uint8_t> Out = S.Bytes();
            size_t Got = 0;
            Device->BulkExchange(Ch341::BulkOut, Out.data(), Out.size(), Ch341::BulkIn, nullptr, 0, Got,
                                 TransferSlackMs);
        }
        Device->ReleaseInterface(Ch341::Interface);
        Claimed = false;
    }
    if (DriverDetached) {
        Device->AttachKernelDriver(Ch341::Interface);
        DriverDetached = false;
    }
    StopOwed = false;
    OpenAddress = -1;
    Device.reset();
}

TI2CLimits TCh341Master::Limits() const
{
    // No pause between acknowledge polls: each is a USB round trip already.
    TI2CLimits L;
    L.MaxMsgBytes = MaxMsgBytes;
    L.QueuesWrites = true;
    return L;
}

std::string TCh341Master::UsbFailure(int Error, unsigned TimeoutMs) const
{
    if (Error == UsbErrorNoDevice)
        return "the programmer was unplugged (or lost its USB connection) in the middle of a transfer";
    if (Error == UsbErrorTimeout)
        return "the programmer did not answer within " + std::to_string(TimeoutMs) + " ms";
    return "a USB transfer failed: " + UsbErrorText(Error);
}

bool TCh341Master::Exchange(const TCh341Stream &Stream, std::vector<uint8_t> &In, TI2CResult &Result)
{
    const std::vector<uint8_t> Out = Stream.Bytes();
    In.assign(Stream.AnswerBytes(), 0);
    const uint64_t BusMs = Stream.BusBits() * 1000 / Ch341BusHz(BusSpeed) + Stream.DelayUs() / 1000;
    const unsigned TimeoutMs = unsigned(TransferSlackMs + 2 * BusMs);
    size_t Got = 0;
    const int E = Device->BulkExchange(Ch341::BulkOut, Out.data(), Out.size(), Ch341::BulkIn, In.data(), In.size(),
                                       Got, TimeoutMs);
    if (E < 0 || Got != In.size()) {
        // Where the bus stands is unknown: a stop first, next time.
        StopOwed = true;
        Result.Status = TI2CResult::SystemError;
        Result.Reason = E < 0 ? UsbFailure(E, TimeoutMs)
                              : "the programmer answered " + std::to_string(Got) + " bytes where " +
                                    std::to_string(In.size()) + " were due";
        return false;
    }
    return true;
}

bool TCh341Master::RoundTrip(const TCh341Stream &Stream, const std::vector<TExpect> &Expect, TI2CMsg *Msgs,
                             TI2CResult &Result)
{
    std::vector<uint8_t> In;
    if (!Exchange(Stream, In, Result))
        return false;
    // The answer holds the status bytes in the order the bytes went out: the
    // first one not acknowledged ends the transfer, as on any I2C master.
    for (const TExpect &X : Expect) {
        if (X.Kind == TExpect::ReadBytes || (In[X.At] & Ch341::StatusNack) == 0)
            continue;
        Result.Status = X.Kind == TExpect::AddressStatus ? TI2CResult::AddressNack : TI2CResult::DataNack;
        Result.Msg = X.Msg;
        Result.Byte = X.Kind == TExpect::ByteStatus ? X.Byte : 0;
        StopOwed = !Stream.EndsWithStop();
        return false;
    }
    for (const TExpect &X : Expect)
        if (X.Kind == TExpect::ReadBytes)
            std::copy_n(In.begin() + long(X.At), X.Byte, Msgs[X.Msg].Buf);
    return true;
}

TI2CResult TCh341Master::Transfer(TI2CMsg *Msgs, size_t Count)
{
    TI2CResult Result;
    for (size_t m = 0; m < Count; ++m) {
        if (Msgs[m].Read && Msgs[m].Len == 0)
            Result.Reason = "a read of no bytes cannot be done on the CH341A";
        else if (Msgs[m].Len > MaxMsgBytes)
            Result.Reason = "a message of " + std::to_string(Msgs[m].Len) + " bytes is more than the " +
                            std::to_string(MaxMsgBytes) + " the CH341A adapter carries";
        if (!Result.Reason.empty()) {
            Result.Status = TI2CResult::SystemError;
            Result.Msg = m;
            return Result;
        }
    }
    if (Count == 0)
        return Result;
    if (!Device) {
        Result.Status = TI2CResult::SystemError;
        Result.Reason = "the programmer is closed";
        return Result;
    }

    TCh341Stream S;
    std::vector<TExpect> Expect;
    bool GoOn = false;
    if (OpenAddress >= 0) {
        // The chip acknowledged this device address at the end of the last
        // transfer and waits for its first byte: a write to it goes on from
        // there as if the start and address had been sent now.
        GoOn = !Msgs[0].Read && Msgs[0].Len > 0 && Msgs[0].Addr == OpenAddress;
        if (!GoOn)
            S.Stop();
        OpenAddress = -1;
    }
    if (StopOwed) {
        S.Stop();
        StopOwed = false;
    }
    for (size_t m = 0; m < Count; ++m) {
        const TI2CMsg &Msg = Msgs[m];
        if (m > 0 || !GoOn) {
            S.Start();
            Expect.push_back({TExpect::AddressStatus, m, 0, S.WriteChecked(uint8_t(Msg.Addr << 1 | Msg.Read))});
            // A random read's word address goes with its read: should nobody
            // take the address, the repeated start after it drops what
            // nobody heard, and nothing is stored anywhere.
            const bool ReadFollows = m + 1 < Count && Msgs[m + 1].Read;
            if (!Msg.Read && Msg.Len > 0 && !ReadFollows) {
                // The adapter would clock the data out after a missing
                // acknowledge too: the address's answer comes first.
                if (!RoundTrip(S, Expect, Msgs, Result))
                    return Result;
                S = TCh341Stream();
                Expect.clear();
            }
        }
        if (Msg.Read) {
            Expect.push_back({TExpect::ReadBytes, m, Msg.Len, S.Read(Msg.Len)});
        } else {
            for (size_t i = 0; i < Msg.Len; ++i)
                Expect.push_back({TExpect::ByteStatus, m, i, S.WriteChecked(Msg.Buf[i])});
        }
    }
    const TI2CMsg &Last = Msgs[Count - 1];
    const bool AddressOnly = !Last.Read && Last.Len == 0;
    if (!AddressOnly)
        S.Stop();
    if (!RoundTrip(S, Expect, Msgs, Result))
        return Result;
    if (AddressOnly)
        OpenAddress = Last.Addr;
    return Result;
}

size_t TCh341Master::WritePages(TI2CPageWrite *Writes, size_t Count)
{
    for (size_t k = 0; k < Count; ++k) {
        TI2CPageWrite &W = Writes[k];
        W.Result = {};
        W.Answered = false;
        W.Look = TI2CPageWrite::NotLooked;
        W.CycleSeenOver = false;
    }
    return ConfirmQueued(Writes, QueuePages(Writes, Count));
}

size_t TCh341Master::QueuePages(TI2CPageWrite *Writes, size_t Count)
{
    size_t Done = 0;
    while (Done < Count) {
        TI2CPageWrite &First = Writes[Done];
        std::string Problem;
        if (!Device)
            Problem = "the programmer is closed";
        else if (First.Msg.Read || First.Msg.Len == 0)
            Problem = "a queued write must be a write message with data";
        else if (First.Msg.Len > MaxMsgBytes)
            Problem = "a message of " + std::to_string(First.Msg.Len) + " bytes is more than the " +
                      std::to_string(MaxMsgBytes) + " the CH341A adapter carries";
        if (!Problem.empty()) {
            First.Result.Status = TI2CResult::SystemError;
            First.Result.Reason = Problem;
            return Done + 1;
        }
        TCh341Stream S;
        std::vector<TQueuedPlace> Places;
        const size_t End = QueueStream(Writes, Done, Count, S, Places);
        std::vector<uint8_t> In;
        TI2CResult Failure;
        if (!Exchange(S, In, Failure)) {
            First.Result = Failure;
            return Done + 1;
        }
        ReadQueueAnswer(Writes + Done, Places, In, Done == 0);
        Done = End;
    }
    return Count;
}

size_t TCh341Master::QueueStream(const TI2CPageWrite *Writes, size_t From, size_t Count, TCh341Stream &S,
                                 std::vector<TQueuedPlace> &Places)
{
    // As many writes as fit one bulk OUT (the first whatever its size).
    if (OpenAddress >= 0 || StopOwed)
        S.Stop();
    OpenAddress = -1;
    StopOwed = false;
    size_t End = From;
    for (; End < Count; ++End) {
        const TI2CPageWrite &W = Writes[End];
        if (End > From && (W.Msg.Read || W.Msg.Len == 0 || W.Msg.Len > MaxMsgBytes))
            break;
        TCh341Stream Next = S;
        TQueuedPlace P{};
        // The address and the word address with their acknowledges, which
        // say the write was taken; the data after them in 0x80|n commands,
        // which report none: a status byte for every data byte would make
        // a bulk IN of every packet.
        const size_t Checked = std::min(W.AddressBytes, W.Msg.Len);
        Next.Start();
        P.Address = Next.WriteChecked(uint8_t(W.Msg.Addr << 1));
        P.Data = Next.AnswerBytes();
        for (size_t i = 0; i < Checked; ++i)
            Next.WriteChecked(W.Msg.Buf[i]);
        Next.Write(W.Msg.Buf + Checked, W.Msg.Len - Checked);
        Next.Stop();
        // One look per run, after its first write, at whether the chip went
        // into its write cycle.
        if (End == 0) {
            Next.Start();
            P.Ready = Next.WriteChecked(uint8_t(W.Msg.Addr << 1));
            Next.Stop();
        }
        Next.Delay(W.CycleUs);
        if (End > From && Next.PacketCount() > Ch341::MaxPacketsOut)
            break;
        S = std::move(Next);
        Places.push_back(P);
    }
    return End;
}

void TCh341Master::ReadQueueAnswer(TI2CPageWrite *Writes, const std::vector<TQueuedPlace> &Places,
                                   const std::vector<uint8_t> &In, bool Looked)
{
    for (size_t k = 0; k < Places.size(); ++k) {
        TI2CPageWrite &W = Writes[k];
        const TQueuedPlace &P = Places[k];
        if (In[P.Address] & Ch341::StatusNack) {
            W.Result.Status = TI2CResult::AddressNack;
            continue;
        }
        W.Answered = true;
        for (size_t i = 0; i < std::min(W.AddressBytes, W.Msg.Len); ++i) {
            if (In[P.Data + i] & Ch341::StatusNack) {
                W.Result.Status = TI2CResult::DataNack;
                W.Result.Byte = i;
                break;
            }
        }
        if (Looked && k == 0 && W.Result.Ok())
            W.Look = (In[P.Ready] & Ch341::StatusNack) == 0 ? TI2CPageWrite::ReadyAtOnce : TI2CPageWrite::NotAtOnce;
    }
}

size_t TCh341Master::ConfirmQueued(TI2CPageWrite *Writes, size_t Sent)
{
    for (size_t k = 0; k < Sent; ++k) {
        TI2CPageWrite &W = Writes[k];
        if (W.Result.Status == TI2CResult::SystemError || W.Result.Status == TI2CResult::BusError)
            return k + 1;
        // A write the chip did not take (busy beyond its row's write cycle,
        // or gone), or that it was ready at once after (its data ignored or
        // refused: the write again, every byte's acknowledge reported, names
        // the byte a chip refuses), is written again on its own, after
        // polling. The look the programmer took right after the stop says
        // more about write protection than a poll over USB can: it stands.
        if (W.Result.Ok() && W.Look != TI2CPageWrite::ReadyAtOnce)
            continue;
        const TI2CPageWrite::TLook Look = W.Look;
        WritePagePolled(*this, W);
        if (Look == TI2CPageWrite::ReadyAtOnce)
            W.Look = Look;
        if (!W.Result.Ok())
            return k + 1;
    }
    return Sent;
}

std::unique_ptr<TCh341Master> OpenCh341Port(const std::string &Port, TCh341Speed Speed)
{
    return std::make_unique<TCh341Master>(OpenLibUsb(), Port, Speed);
}

std::vector<TCh341PortInfo> ListCh341Ports(TUsbSystem &Usb)
{
    std::vector<TUsbDeviceId> All;
    const int Listed = Usb.Devices(All);
    if (Listed < 0)
        throw TPortError("cannot list the USB devices: " + UsbErrorText(Listed));
    auto Entry = [](const TUsbDeviceId &D) {
        TCh341PortInfo Info;
        Info.Bus = D.Bus;
        Info.Address = D.Address;
        Info.Port = "ch341:" + std::to_string(D.Bus) + ":" + std::to_string(D.Address);
        return Info;
    };
    std::vector<TCh341PortInfo> Out;
    for (const TUsbDeviceId &D : All) {
        if (!IsCh341(D))
            continue;
        TCh341PortInfo Info = Entry(D);
        std::unique_ptr<TUsbDevice> Device;
        int E = Usb.Open(D.Bus, D.Address, Device);
        if (E == UsbErrorAccess) {
            Info.Note = "permission denied; " + std::string(UdevRuleAdvice);
        } else if (E < 0) {
            Info.Note = "cannot be opened: " + UsbErrorText(E);
        } else if (Device->KernelDriverActive(Ch341::Interface) == 1) {
            Info.CanOpen = true;
            Info.Note = "a kernel driver holds it; using it takes it from that driver";
        } else if ((E = Device->ClaimInterface(Ch341::Interface)) == UsbErrorBusy) {
            Info.Note = "busy: another program is using it";
        } else {
            if (E == 0)
                Device->ReleaseInterface(Ch341::Interface);
            Info.CanOpen = E == 0;
            if (E < 0)
                Info.Note = "cannot be claimed: " + UsbErrorText(E);
        }
        Out.push_back(Info);
    }
    for (const TUsbDeviceId &D : All) {
        if (!OtherMode(D))
            continue;
        TCh341PortInfo Info = Entry(D);
        Info.Note = std::string("in ") + OtherMode(D) + " mode (" + UsbId(D.Vendor, D.Product) +
                    "); set the board's mode jumper to I2C/SPI";
        Out.push_back(Info);
    }
    return Out;
}

std::vector<TCh341PortInfo> ListCh341Ports()
{
    return ListCh341Ports(*OpenLibUsb());
}
