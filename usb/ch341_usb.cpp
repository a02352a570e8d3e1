#include "usb/ch341_usb.h"

#include <cstdio>
#include <map>
#include <set>

#include "port/errors.h"

namespace {

std::string DevicePath(unsigned Bus, unsigned Address)
{
    char Text[40];
    std::snprintf(Text, sizeof Text, "/dev/bus/usb/%03u/%03u", Bus, Address);
    return Text;
}

} // namespace

TCh341Claim ClaimCh341(TUsbSystem &Usb, uint8_t Bus, uint8_t Address, const std::string &Name)
{
    TCh341Claim Claim;
    auto Fail = [&](int Error, const std::string &Doing) {
        if (Claim.Device && Claim.DriverDetached)
            Claim.Device->AttachKernelDriver(Ch341::Interface);
        if (Error == UsbErrorNoDevice)
            throw TPortError("the " + Name + " was unplugged while " + Doing);
        if (Error == UsbErrorAccess)
            throw TPortError("permission denied opening the " + Name + " (" + DevicePath(Bus, Address) +
                             "); install the udev rule (sudo cp udev/70-ch341a.rules /etc/udev/rules.d/ && sudo "
                             "udevadm control --reload), then plug the programmer in again");
        if (Error == UsbErrorBusy)
            throw TPortError("the " + Name + " is busy: another program is using it; close that program and try again");
        throw TPortError("cannot open the " + Name + " (" + Doing + "): " + UsbErrorText(Error));
    };
    int E = Usb.Open(Bus, Address, Claim.Device);
    if (E < 0)
        Fail(E, "opening it");
    E = Claim.Device->KernelDriverActive(Ch341::Interface);
    if (E == 1) {
        E = Claim.Device->DetachKernelDriver(Ch341::Interface);
        if (E < 0)
            Fail(E, "taking it from its kernel driver");
        Claim.DriverDetached = true;
    } else if (E == UsbErrorNoDevice) {
        Fail(E, "opening it");
    }
    int Current = 0;
    if (Claim.Device->GetConfiguration(Current) == 0 && Current != Ch341::Configuration) {
        E = Claim.Device->SetConfiguration(Ch341::Configuration);
        if (E < 0)
            Fail(E, "configuring it");
    }
    E = Claim.Device->ClaimInterface(Ch341::Interface);
    if (E < 0)
        Fail(E, "claiming it");
    return Claim;
}

void ReleaseCh341(TCh341Claim &Claim)
{
    if (!Claim.Device)
        return;
    Claim.Device->ReleaseInterface(Ch341::Interface);
    if (Claim.DriverDetached)
        Claim.Device->AttachKernelDriver(Ch341::Interface);
    Claim.DriverDetached = false;
    Claim.Device.reset();
}

struct TUsbShare::TShared {
    uint8_t Bus = 0;
    uint8_t Address = 0;
    std::unique_ptr<TUsbDevice> Device;
    std::map<int, int> Claims;     // interface: handles that claim it
    std::map<int, bool> AttachOwed;  // interface: give it back to its kernel driver at the last release
};

namespace {

class TSharedHandle final : public TUsbDevice {
public:
    explicit TSharedHandle(std::shared_ptr<TUsbShare::TShared> Shared) : S(std::move(Shared)) {}
    ~TSharedHandle() override
    {
        for (auto It = Mine.begin(); It != Mine.end();)
            Release(*It++);
    }

    int KernelDriverActive(int Interface) override { return S->Device->KernelDriverActive(Interface); }
    int DetachKernelDriver(int Interface) override { return S->Device->DetachKernelDriver(Interface); }
    int AttachKernelDriver(int Interface) override
    {
        if (S->Claims[Interface] > 0) {
            S->AttachOwed[Interface] = true;  // another handle still uses it
            return UsbOk;
        }
        return S->Device->AttachKernelDriver(Interface);
    }
    int GetConfiguration(int &Configuration) override { return S->Device->GetConfiguration(Configuration); }
    int SetConfiguration(int Configuration) override { return S->Device->SetConfiguration(Configuration); }
    int ClaimInterface(int Interface) override
    {
        if (Mine.count(Interface))
            return UsbOk;
        if (S->Claims[Interface] == 0) {
            const int E = S->Device->ClaimInterface(Interface);
            if (E < 0)
                return E;
        }
        ++S->Claims[Interface];
        Mine.insert(Interface);
        return UsbOk;
    }
    int ReleaseInterface(int Interface) override
    {
        if (!Mine.count(Interface))
            return UsbErrorNotFound;
        return Release(Interface);
    }
    int BulkExchange(uint8_t OutEndpoint, const uint8_t *Out, size_t OutLen, uint8_t InEndpoint, uint8_t *In,
                     size_t InLen, size_t &InDone, unsigned TimeoutMs) override
    {
        return S->Device->BulkExchange(OutEndpoint, Out, OutLen, InEndpoint, In, InLen, InDone, TimeoutMs);
    }
    int BulkExchangeThen(uint8_t OutEndpoint, const uint8_t *Out, size_t OutLen, const uint8_t *Then, size_t ThenLen,
                         uint8_t InEndpoint, uint8_t *In, size_t InLen, size_t &InDone, unsigned TimeoutMs) override
    {
        return S->Device->BulkExchangeThen(OutEndpoint, Out, OutLen, Then, ThenLen, InEndpoint, In, InLen, InDone,
                                           TimeoutMs);
    }
    int BulkExchangeChain(uint8_t OutEndpoint, const TUsbOut *Outs, size_t Count, uint8_t InEndpoint, uint8_t *In,
                          size_t &InDone, unsigned TimeoutMs) override
    {
        return S->Device->BulkExchangeChain(OutEndpoint, Outs, Count, InEndpoint, In, InDone, TimeoutMs);
    }

private:
    int Release(int Interface)
    {
        Mine.erase(Interface);
        if (--S->Claims[Interface] > 0)
            return UsbOk;
        const int E = S->Device->ReleaseInterface(Interface);
        if (S->AttachOwed[Interface]) {
            S->AttachOwed[Interface] = false;
            S->Device->AttachKernelDriver(Interface);
        }
        return E;
    }

    std::shared_ptr<TUsbShare::TShared> S;
    std::set<int> Mine;
};

} // namespace

TUsbShare::~TUsbShare() = default;

int TUsbShare::Open(uint8_t Bus, uint8_t Address, std::unique_ptr<TUsbDevice> &Out)
{
    for (auto It = Opened.begin(); It != Opened.end();) {
        std::shared_ptr<TShared> S = It->lock();
        if (!S) {
            It = Opened.erase(It);
            continue;
        }
        if (S->Bus == Bus && S->Address == Address) {
            Out = std::make_unique<TSharedHandle>(S);
            return UsbOk;
        }
        ++It;
    }
    auto S = std::make_shared<TShared>();
    S->Bus = Bus;
    S->Address = Address;
    const int E = Base.Open(Bus, Address, S->Device);
    if (E < 0)
        return E;
    Opened.push_back(S);
    Out = std::make_unique<TSharedHandle>(S);
    return UsbOk;
}
