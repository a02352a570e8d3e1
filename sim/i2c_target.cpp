#include "sim/i2c_target.h"

#include <algorithm>

void TI2CTargetEngine::Attach(TI2CTarget &Target)
{
    Targets.push_back(&Target);
}

void TI2CTargetEngine::Detach(TI2CTarget &Target)
{
    Targets.erase(std::remove(Targets.begin(), Targets.end(), &Target), Targets.end());
    Addressed.erase(std::remove(Addressed.begin(), Addressed.end(), &Target), Addressed.end());
    if (Addressed.empty()) {
        DriveLow = false;
        if (Phase != TPhase::Idle && Phase != TPhase::Address)
            Phase = TPhase::Ignore;
    }
}

void TI2CTargetEngine::Lines(bool NewScl, bool NewSda, uint64_t NowUs)
{
    if (NewScl != Scl) {
        Scl = NewScl;
        Sda = NewSda;
        if (Scl)
            ClockRise(Sda, NowUs);
        else
            ClockFall(NowUs);
        return;
    }
    if (NewSda == Sda)
        return;
    Sda = NewSda;
    if (!Scl)
        return;  // data changing while the clock is low: the normal case
    if (Sda)
        StopCondition(NowUs);
    else
        StartCondition(NowUs);
}

void TI2CTargetEngine::BeginPhase(TPhase NewPhase)
{
    // A start or a stop ends whatever byte was on the bus, and every target
    // lets go of SDA.
    Phase = NewPhase;
    Addressed.clear();
    AckBit = false;
    DriveLow = false;
    Bits = 0;
    Shift = 0;
}

void TI2CTargetEngine::StartCondition(uint64_t NowUs)
{
    BeginPhase(TPhase::Address);
    for (TI2CTarget *T : Targets)
        T->Start(NowUs);
    if (Listener)
        Listener->OnStart(NowUs);
}

void TI2CTargetEngine::StopCondition(uint64_t NowUs)
{
    const bool InTransfer = Phase != TPhase::Idle;
    BeginPhase(TPhase::Idle);
    for (TI2CTarget *T : Targets)
        T->Stop(NowUs);
    if (Listener && InTransfer)
        Listener->OnStop(NowUs);
}

void TI2CTargetEngine::ClockRise(bool Level, uint64_t NowUs)
{
    if (Phase == TPhase::Idle)
        return;
    if (!AckBit) {
        if (Bits < 8) {
            Shift = uint8_t((Shift << 1) | (Level ? 1 : 0));
            ++Bits;
        }
        return;
    }
    // The ninth bit: low is an acknowledge, whoever gave it.
    Acked = !Level;
    if (Phase == TPhase::Read)
        for (TI2CTarget *T : Addressed)
            T->MasterAck(Acked, NowUs);
    if (Listener)
        Listener->OnByte(Shift, Acked, NowUs);
}

void TI2CTargetEngine::ClockFall(uint64_t NowUs)
{
    if (Phase == TPhase::Idle)
        return;
    if (!AckBit) {
        if (Bits < 8) {
            // assert: SCL low; the addressed target puts its next data bit out
            if (Phase == TPhase::Read)
                DriveLow = !((Output >> (7 - Bits)) & 1);
            return;
        }
        // All eight bits are in: the ninth clock begins.
        AckBit = true;
        Acked = false;
        switch (Phase) {
        case TPhase::Address: {
            const uint8_t Addr = uint8_t(Shift >> 1);
            ReadTransfer = Shift & 1;
            for (TI2CTarget *T : Targets)
                if (T->Address(Addr, ReadTransfer, NowUs))
                    Addressed.push_back(T);
            DriveLow = !Addressed.empty();
            break;
        }
        case TPhase::Write: {
            bool Ack = false;
            for (TI2CTarget *T : Addressed)
                Ack = T->WriteByte(Shift, NowUs) || Ack;
            DriveLow = Ack;
            break;
        }
        case TPhase::Read:
            DriveLow = false;  // the master answers
            break;
        case TPhase::Idle:
        case TPhase::Ignore:
            break;
        }
        return;
    }
    // The end of the ninth clock.
    AckBit = false;
    DriveLow = false;
    Bits = 0;
    Shift = 0;
    switch (Phase) {
    case TPhase::Address:
        if (Addressed.empty()) {
            Phase = TPhase::Ignore;  // somebody else's transfer, or nobody's
        } else if (ReadTransfer) {
            Phase = TPhase::Read;
            LoadOutput(NowUs);
        } else {
            Phase = TPhase::Write;
        }
        break;
    case TPhase::Write:
        if (!Acked)
            Phase = TPhase::Ignore;  // refused: the target waits for the next start
        break;
    case TPhase::Read:
        if (Acked)
            LoadOutput(NowUs);
        else
            Phase = TPhase::Ignore;  // that was the last byte; the master sends a stop
        break;
    case TPhase::Idle:
    case TPhase::Ignore:
        break;
    }
}

void TI2CTargetEngine::LoadOutput(uint64_t NowUs)
{
    // Several targets sending at once meet on the open-drain line: a 0 wins.
    Output = 0xFF;
    for (TI2CTarget *T : Addressed)
        Output &= T->ReadByte(NowUs);
    // assert: SCL low; the first bit goes out before the master's next rise
    DriveLow = !(Output & 0x80);
}
