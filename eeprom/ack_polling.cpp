// Acknowledge polling: a chip in its internal write cycle acknowledges
// nothing, so the driver knows the cycle is over when the chip acknowledges
// its address again. A poll is an address-only write (start, address, stop):
// it sends no word address, so it cannot move the address counter or start
// a write on any chip, whatever its address width. It is bounded by time on
// the master's clock, not by a count, since an attempt takes 0.1 ms on a
// parallel port and a few milliseconds over USB.
#include "eeprom/eeprom.h"

bool TEeprom::Poll(uint8_t Device, uint64_t TimeoutUs, unsigned &Attempts, TI2CResult &Error)
{
    TBusClock &Clock = Bus.Clock();
    const uint64_t IntervalUs = Bus.Limits().PollIntervalUs;
    const uint64_t Start = Clock.NowUs();
    Attempts = 0;
    for (;;) {
        TI2CMsg Probe{Device, false, nullptr, 0};
        const TI2CResult R = Bus.Transfer(&Probe, 1);
        ++Attempts;
        if (R.Ok()) {
            Answered = true;
            return true;
        }
        if (R.Status != TI2CResult::AddressNack) {
            Error = R;
            Attempts = 0;
            return false;
        }
        if (Clock.NowUs() - Start >= TimeoutUs)
            return false;
        if (IntervalUs)
            Clock.WaitUs(IntervalUs);
    }
}

TEepromResult TEeprom::WaitReady()
{
    // The longest write a previous command can have left running: a full
    // cache of the row's pages.
    const uint8_t Device = DeviceAddress(*ChipRow, SelectAddress, 0);
    unsigned Attempts;
    TI2CResult Error;
    if (Poll(Device, LongestWriteUs(), Attempts, Error))
        return {};
    if (Attempts == 0)
        return FromTransfer(Error, Device, 0);
    TEepromResult R;
    R.Status = TEepromResult::NoChip;
    R.Device = Device;
    return R;
}

TEepromResult TEeprom::TransferAnswered(TI2CMsg *Msgs, size_t Count, uint32_t Addr)
{
    const uint8_t Device = Msgs[0].Addr;
    TI2CResult T = Bus.Transfer(Msgs, Count);
    if (T.Status == TI2CResult::AddressNack && T.Msg == 0) {
        // Perhaps a write cycle still running: wait for it, then once more.
        unsigned Attempts;
        TI2CResult Error;
        if (!Poll(Device, LongestWriteUs(), Attempts, Error))
            return Attempts == 0 ? FromTransfer(Error, Device, Addr) : NotAnswering(Device, Addr);
        T = Bus.Transfer(Msgs, Count);
    }
    if (T.Ok())
        Answered = true;
    return FromTransfer(T, Device, Addr);
}
