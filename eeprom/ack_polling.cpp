// Acknowledge polling: a chip in its internal write cycle acknowledges
// nothing, so the driver knows the cycle is over when the chip acknowledges
// its address again. A poll is an address-only write (start, address, stop):
// it sends no word address, so it cannot move the address counter or start
// a write on any chip, whatever its address width. It is bounded by time on
// the master's clock, not by a count, since an attempt takes 0.1 ms on a
// parallel port and a few milliseconds over USB; and it ends only with an
// attempt that failed although it began after the deadline, since the
// program may have been kept waiting for the processor, or for USB, well
// past the deadline after an attempt that began before it.
#include <algorithm>

#include "eeprom/driver_24xx.h"

bool TEeprom::Poll(uint8_t Device, uint64_t DeadlineUs, TPoll &P, uint64_t FineFromUs)
{
    TBusClock &Clock = Bus.Clock();
    const TI2CLimits Limits = Bus.Limits();
    const uint64_t IntervalUs = Limits.PollIntervalUs;
    const uint64_t FineUs = Limits.FinePollIntervalUs ? Limits.FinePollIntervalUs : IntervalUs;
    P = TPoll{};
    for (;;) {
        // The time is read before each probe: a program that was kept off
        // the processor between a probe and the look at the clock has not
        // asked the chip since, and must ask once more before it gives up.
        const uint64_t Sent = Clock.NowUs();
        TI2CMsg Probe{Device, false, nullptr, 0};
        const TI2CResult R = Bus.Transfer(&Probe, 1);
        if (++P.Attempts == 1)
            P.FirstOverUs = Clock.NowUs();
        if (R.Ok()) {
            Answered = true;
            return true;
        }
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

TEepromResult TEeprom::WaitReady()
{
    // The longest write a previous command can have left running: a full
    // cache of the row's pages.
    const uint8_t Device = DeviceAddress(*ChipRow, SelectAddress, 0);
    TPoll P;
    if (Poll(Device, Bus.Clock().NowUs() + LongestWriteUs(), P))
        return {};
    if (P.Attempts == 0)
        return FromTransfer(P.Error, Device, 0);
    TEepromResult R;
    R.Status = TEepromResult::NoChip;
    R.Device = Device;
    return R;
}

TEepromResult TEeprom::TransferAnswered(TI2CMsg *Msgs, size_t Count, uint32_t Addr)
{
    const uint8_t Device = Msgs[0].Addr;
    TBusClock &Clock = Bus.Clock();
    const uint64_t DeadlineUs = Clock.NowUs() + LongestWriteUs();
    TI2CResult T = Bus.Transfer(Msgs, Count);
    while (T.Status == TI2CResult::AddressNack && T.Msg == 0) {
        // Perhaps a write cycle still running: wait for it, then try again.
        // A chip may answer a poll and still not the transfer after it;
        // the transfer is given up only when a try begun after the
        // deadline has failed too. (Nothing was sent past the address.)
        TPoll P;
        if (!Poll(Device, DeadlineUs, P))
            return P.Attempts == 0 ? FromTransfer(P.Error, Device, Addr) : NotAnswering(Device, Addr);
        const uint64_t Sent = Clock.NowUs();
        T = Bus.Transfer(Msgs, Count);
        if (Sent >= DeadlineUs)
            break;
    }
    if (T.Ok())
        Answered = true;
    return FromTransfer(T, Device, Addr);
}
