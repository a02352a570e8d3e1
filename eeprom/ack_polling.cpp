// Waiting for the chip: before a command, for a write cycle another command
// may have left running, and in the middle of a transfer whose chip is busy.
// How a poll is made and bounded is the bus's (i2c/ack_poll.h); here the
// chip's figures bound it, and its answers count towards whether the chip
// has ever answered (no chip, or one that stopped answering).
#include "eeprom/driver_24xx.h"
#include "i2c/ack_poll.h"

bool TEeprom::Poll(uint8_t Device, uint64_t DeadlineUs, TI2CPoll &P, uint64_t FineFromUs)
{
    if (!PollAcknowledge(Bus, Device, DeadlineUs, P, FineFromUs))
        return false;
    Answered = true;
    return true;
}

TEepromResult TEeprom::WaitReady()
{
    // The longest write a previous command can have left running: a full
    // cache of the row's pages.
    const uint8_t Device = DeviceAddress(*ChipRow, SelectAddress, 0);
    TI2CPoll P;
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
    bool Acknowledged = false;
    const TI2CResult T = TransferWhenAnswered(Bus, Msgs, Count, Bus.Clock().NowUs() + LongestWriteUs(), Acknowledged);
    Answered = Answered || Acknowledged;
    return FromBusyTransfer(T, Device, Addr);
}

TEepromResult TEeprom::FromBusyTransfer(const TI2CResult &T, uint8_t Device, uint32_t Addr) const
{
    if (T.Status == TI2CResult::AddressNack && T.Msg == 0)
        return NotAnswering(Device, Addr);
    return FromTransfer(T, Device, Addr);
}
