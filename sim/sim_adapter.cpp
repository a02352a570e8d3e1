#include "sim/sim_adapter.h"

#include <time.h>

namespace {

uint64_t WallUs()
{
    // The coarse clock is cheap and a few milliseconds of resolution is plenty
    // for pauses between commands.
    struct timespec T;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &T);
    return uint64_t(T.tv_sec) * 1000000u + uint64_t(T.tv_nsec) / 1000u;
}

} // namespace

TSimAdapter::TSimAdapter(uint16_t Base, const TAdapterWiring &Wiring) : Base(Base), Wiring(Wiring)
{
    // Power-on register contents that leave both lines released.
    Registers[Wiring.SclOut.Offset] = LineByte(Wiring.SclOut, Wiring.DataIdle, true);
    Registers[Wiring.SdaOut.Offset] = LineByte(Wiring.SdaOut, Wiring.ControlIdle, true);
}

TSimAdapter::~TSimAdapter() = default;

void TSimAdapter::ChipAttached(TSimEeprom &Chip)
{
    Engine.Attach(Chip);
    RemoveAtAccess = UINT64_MAX;
}

void TSimAdapter::ChipDetaching(TSimEeprom &Chip)
{
    Engine.Detach(Chip);
}

void TSimAdapter::SocketEmptied()
{
    SetLines(SclLine, MasterSda);
}

void TSimAdapter::FollowWallClock(bool On)
{
    WallClock = On;
    WallAnchorUs = WallUs();
    SimAnchorUs = NowUs();
}

void TSimAdapter::CatchUpWithWallClock()
{
    // Simulated time never runs slower than the wall clock: a busy bus runs
    // ahead of it (1 us an access), an idle one is brought forward to it.
    const uint64_t Wall = WallUs();
    const uint64_t RealGap = Wall - WallAnchorUs;
    const uint64_t SimGap = NowUs() - SimAnchorUs;
    if (RealGap > SimGap)
        IdleUs += RealGap - SimGap;
    WallAnchorUs = Wall;
    SimAnchorUs = NowUs();
}

void TSimAdapter::HoldSdaLow(bool Hold)
{
    SdaHeldLow = Hold;
    SetLines(SclLine, MasterSda);
}

inline void TSimAdapter::Tick()
{
    ++Accesses;
    if (Accesses >= RemoveAtAccess) {
        RemoveAtAccess = UINT64_MAX;
        if (TSimEeprom *C = Chip()) {
            C->Remove();
            Engine.Detach(*C);
            SetLines(SclLine, MasterSda);  // whatever it held is let go
        }
    }
}

bool TSimAdapter::BusSda() const
{
    // Open-collector line: low when anybody pulls it low.
    return MasterSda && !SdaHeldLow && !Engine.PullsSdaLow();
}

void TSimAdapter::SetLines(bool Scl, bool NewMasterSda)
{
    const bool OldScl = SclLine;
    const bool OldSda = SdaLine;
    MasterSda = NewMasterSda;
    SclLine = Scl;

    bool Sda = BusSda();
    if (WallClock && Scl && OldScl && OldSda && !Sda)
        CatchUpWithWallClock();  // a start: the idle time before it counts
    Engine.Lines(Scl, Sda, NowUs());
    // The chips answer an SCL fall by changing what they drive (an
    // acknowledge, the next data bit); SCL is low then, so this is no event.
    const bool Answer = BusSda();
    if (Answer != Sda) {
        Sda = Answer;
        Engine.Lines(Scl, Sda, NowUs());
    }

    SdaLine = Sda;
    if (Observer && (SclLine != OldScl || SdaLine != OldSda))
        Observer->OnLines(NowUs(), SclLine, SdaLine);
}

void TSimAdapter::Out(uint16_t Addr, uint8_t Value)
{
    Tick();
    const uint16_t Offset = static_cast<uint16_t>(Addr - Base);
    if (Offset >= LptRegisterCount)
        return;  // not our port
    if (Registers[Offset] == Value)
        return;  // the repeated writes of one line change
    Registers[Offset] = Value;
    bool Scl = SclLine;
    bool Sda = MasterSda;
    if (Offset == Wiring.SclOut.Offset)
        Scl = LineLevel(Wiring.SclOut, Value);
    if (Offset == Wiring.SdaOut.Offset)
        Sda = LineLevel(Wiring.SdaOut, Value);
    if (Scl != SclLine || Sda != MasterSda)
        SetLines(Scl, Sda);
}

uint8_t TSimAdapter::In(uint16_t Addr)
{
    Tick();
    const uint16_t Offset = static_cast<uint16_t>(Addr - Base);
    if (Offset >= LptRegisterCount)
        return 0xFF;  // nothing decodes this address
    if (Offset == Wiring.SdaIn.Offset) {
        // The adapter connects no other status input; they read 0.
        return (SdaLine != Wiring.SdaIn.Inverted) ? Wiring.SdaIn.Mask : 0;
    }
    return Registers[Offset];
}
