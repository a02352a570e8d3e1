#include "trace/transfer_trace.h"

#include <algorithm>

TTracingI2C::TTracingI2C(TI2CMaster &Inner, TLineObserver &Observer, uint32_t BusHz)
    : Inner(Inner), Observer(Observer), QuarterNs(std::max<uint64_t>(1, 250000000ull / std::max<uint32_t>(1, BusHz)))
{
    // A trace begins with the bus idle, so that its first start is a change
    // of SDA after the initial levels, not one of them.
    Now = 4 * QuarterNs;
}

void TTracingI2C::Lines(bool NewScl, bool NewSda, unsigned Quarters)
{
    if (NewScl != Scl || NewSda != Sda) {
        Scl = NewScl;
        Sda = NewSda;
        Observer.OnLines(Now, Scl, Sda);
    }
    Now += Quarters * QuarterNs;
}

void TTracingI2C::Start()
{
    if (!Scl) {
        // A repeated start: SDA released while SCL is low, then SCL up.
        Lines(false, true, 1);
        Lines(true, true, 1);
    }
    // SDA falls while SCL is high.
    Lines(true, false, 2);
    Lines(false, false, 1);
}

void TTracingI2C::Bit(bool Value)
{
    // assert: SCL is low. SDA changes only then; the receiver samples it
    // while SCL is high.
    Lines(false, Value, 1);
    Lines(true, Value, 2);
    Lines(false, Value, 1);
}

void TTracingI2C::Byte(uint8_t Value, bool Acked)
{
    for (int i = 7; i >= 0; --i)
        Bit((Value >> i) & 1);
    Bit(!Acked);  // the acknowledge pulls SDA low
}

void TTracingI2C::Stop()
{
    // assert: SCL is low. SDA rises while SCL is high.
    Lines(false, false, 1);
    Lines(true, false, 1);
    Lines(true, true, 2);
}

TI2CResult TTracingI2C::Transfer(TI2CMsg *Msgs, size_t Count)
{
    const uint64_t Begin = Inner.Clock().NowUs() * 1000;
    const TI2CResult R = Inner.Transfer(Msgs, Count);
    if (Count == 0 || R.Status == TI2CResult::SystemError || R.Status == TI2CResult::BusError)
        return R;
    Now = std::max(Now, Begin);
    for (size_t m = 0; m < Count; ++m) {
        const TI2CMsg &Msg = Msgs[m];
        Start();
        const bool AddressAcked = !(R.Status == TI2CResult::AddressNack && R.Msg == m);
        Byte(uint8_t(Msg.Addr << 1 | (Msg.Read ? 1 : 0)), AddressAcked);
        if (!AddressAcked)
            break;
        bool Refused = false;
        for (size_t i = 0; i < Msg.Len && !Refused; ++i) {
            if (Msg.Read) {
                Byte(Msg.Buf[i], i + 1 < Msg.Len);
            } else {
                Refused = R.Status == TI2CResult::DataNack && R.Msg == m && R.Byte == i;
                Byte(Msg.Buf[i], !Refused);
            }
        }
        if (Refused)
            break;
    }
    Stop();
    return R;
}
