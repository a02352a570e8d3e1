#include "i2c/ack_poll.h"

#include <algorithm>

bool PollAcknowledge(TI2CMaster &Bus, uint8_t Device, uint64_t DeadlineUs, TI2CPoll &P, uint64_t FineFromUs)
{
    TBusClock &Clock = Bus.Clock();
    const TI2CLimits Limits = Bus.Limits();
    const uint64_t IntervalUs = Limits.PollIntervalUs;
    const uint64_t FineUs = Limits.FinePollIntervalUs ? Limits.FinePollIntervalUs : IntervalUs;
    P = TI2CPoll{};
    for (;;) {
        // The time is read before each probe: a program that was kept off
        // the processor between a probe and the look at the clock has not
        // asked the chip since, and must ask once more before it gives up.
        const uint64_t Sent = Clock.NowUs();
        TI2CMsg Probe{Device, false, nullptr, 0};
        const TI2CResult R = Bus.Transfer(&Probe, 1);
        if (++P.Attempts == 1)
            P.FirstOverUs = Clock.NowUs();
        if (R.Ok())
            return true;
        if (R.Status != TI2CResult::AddressNack) {
            P.Error = R;
            P.Attempts = 0;
            return false;
        }
        if (Sent >= DeadlineUs)
            return false;
        // Coarse polls while the write cycle runs; from when it is due to
        // end, fine ones, so that its end is not missed by most of a pause.
        uint64_t WaitUs = IntervalUs;
        const uint64_t Now = Clock.NowUs();
        if (Now + WaitUs > FineFromUs)
            WaitUs = std::max(FineUs, FineFromUs > Now ? FineFromUs - Now : 0);
        if (WaitUs)
            Clock.WaitUs(WaitUs);
    }
}

namespace {

// A poll that gave up: the chip never answered, or the adapter failed.
TI2CResult PollFailure(const TI2CPoll &P)
{
    if (P.Attempts == 0)
        return P.Error;
    TI2CResult R;
    R.Status = TI2CResult::AddressNack;
    return R;
}

} // namespace

TI2CResult TransferWhenAnswered(TI2CMaster &Bus, TI2CMsg *Msgs, size_t Count, uint64_t DeadlineUs, bool &Answered)
{
    const uint8_t Device = Msgs[0].Addr;
    TBusClock &Clock = Bus.Clock();
    TI2CResult T = Bus.Transfer(Msgs, Count);
    while (T.Status == TI2CResult::AddressNack && T.Msg == 0) {
        // Perhaps a write cycle still running: wait for it, then try again.
        // A chip may answer a poll and still not the transfer after it;
        // the transfer is given up only when a try begun after the
        // deadline has failed too. (Nothing was sent past the address.)
        TI2CPoll P;
        if (!PollAcknowledge(Bus, Device, DeadlineUs, P))
            return PollFailure(P);
        Answered = true;
        const uint64_t Sent = Clock.NowUs();
        T = Bus.Transfer(Msgs, Count);
        if (Sent >= DeadlineUs)
            break;
    }
    if (T.Ok())
        Answered = true;
    return T;
}

void WritePagePolled(TI2CMaster &Bus, TI2CPageWrite &W)
{
    TBusClock &Clock = Bus.Clock();
    const uint8_t Device = W.Msg.Addr;
    W.Answered = false;
    W.Look = TI2CPageWrite::NotLooked;
    W.CycleSeenOver = false;
    W.Result = TransferWhenAnswered(Bus, &W.Msg, 1, Clock.NowUs() + W.BusyUs, W.Answered);
    TI2CPoll P;
    if (W.Result.Status == TI2CResult::DataNack) {
        // A chip refusing data still answers its address, once it has
        // written the bytes it took before the refused one; one taken out
        // of its socket (or reset) in the middle of the write does not.
        W.Answered = true;
        if (!PollAcknowledge(Bus, Device, Clock.NowUs() + W.TimeoutUs, P))
            W.Result = PollFailure(P);
        return;
    }
    if (!W.Result.Ok())
        return;
    // The chip starts its write cycle at the stop, which has been sent by
    // now. It is due to be ready after CycleUs: polls come finer from then
    // on (a chip row has no typical figure, only the datasheet's maximum,
    // which the coarse polls before it cover).
    const uint64_t StoppedUs = Clock.NowUs();
    if (!PollAcknowledge(Bus, Device, StoppedUs + W.TimeoutUs, P, StoppedUs + W.CycleUs)) {
        W.Result = PollFailure(P);
        return;
    }
    W.CycleSeenOver = true;
    // Ready at the first poll is a sign of a write-protected chip only when
    // that poll was over before a writing chip's cycle could have ended.
    W.Look = P.Attempts == 1 && P.FirstOverUs < StoppedUs + W.CycleUs ? TI2CPageWrite::ReadyAtOnce
                                                                      : TI2CPageWrite::NotAtOnce;
}

size_t TI2CMaster::WritePages(TI2CPageWrite *Writes, size_t Count)
{
    for (size_t i = 0; i < Count; ++i) {
        WritePagePolled(*this, Writes[i]);
        if (!Writes[i].Result.Ok())
            return i + 1;
    }
    return Count;
}
