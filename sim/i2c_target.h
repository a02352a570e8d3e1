// An I2C target as its bus sees it, in two layers, as QEMU splits them:
//
//  - TI2CTarget: a device (an EEPROM, ...) as a state machine on bus events:
//    start, its address with the R/W bit, bytes written to it, bytes read
//    from it, the master's acknowledge, stop. It knows nothing of lines, so
//    message-level simulated adapters (i2c-dev, CH341A) can drive it directly.
//  - TI2CTargetEngine: turns SCL/SDA line changes into those events for the
//    targets attached to it, and drives SDA for them (acknowledge bits, the
//    bits of bytes read). Without targets it only listens, which is how a
//    test decodes what went over the bus.
#pragma once

#include <cstdint>
#include <vector>

class TI2CTarget {
public:
    virtual ~TI2CTarget() = default;

    // A start or a repeated start. Every device on the bus sees it, addressed
    // or not: a start in the middle of a write abandons that write.
    virtual void Start(uint64_t NowUs) = 0;
    // The 7-bit address after a start and the R/W bit; true acknowledges it,
    // and then the bytes of this transfer are the device's.
    virtual bool Address(uint8_t Addr, bool Read, uint64_t NowUs) = 0;
    // A byte the master writes to the addressed device; true acknowledges it.
    virtual bool WriteByte(uint8_t Byte, uint64_t NowUs) = 0;
    // The next byte the addressed device sends to the master.
    virtual uint8_t ReadByte(uint64_t NowUs) = 0;
    // The master's ninth bit after a byte read: acknowledged (it wants more)
    // or not (that was the last).
    virtual void MasterAck(bool Ack, uint64_t NowUs) = 0;
    // A stop. Every device on the bus sees it.
    virtual void Stop(uint64_t NowUs) = 0;
};

// The bus as a listener sees it: every byte with its ninth bit, whoever sent it.
class TI2CListener {
public:
    virtual ~TI2CListener() = default;
    virtual void OnStart(uint64_t NowUs) = 0;
    virtual void OnStop(uint64_t NowUs) = 0;
    virtual void OnByte(uint8_t Byte, bool Acked, uint64_t NowUs) = 0;
};

class TI2CTargetEngine {
public:
    void Attach(TI2CTarget &Target);
    // The target lets go of the bus at once (a chip taken out of its socket).
    void Detach(TI2CTarget &Target);
    void SetListener(TI2CListener *Listener) { this->Listener = Listener; }

    // The levels of both lines after a change of either. SCL changing is a
    // clock edge (data is sampled at the rise, changed after the fall); SDA
    // changing while SCL stays high is a start (falling) or a stop (rising).
    void Lines(bool Scl, bool Sda, uint64_t NowUs);

    // True while an attached target pulls SDA low.
    bool PullsSdaLow() const { return DriveLow; }

private:
    enum class TPhase { Idle, Address, Write, Read, Ignore };

    void BeginPhase(TPhase NewPhase);
    void StartCondition(uint64_t NowUs);
    void StopCondition(uint64_t NowUs);
    void ClockRise(bool Sda, uint64_t NowUs);
    void ClockFall(uint64_t NowUs);
    void LoadOutput(uint64_t NowUs);

    std::vector<TI2CTarget *> Targets;
    std::vector<TI2CTarget *> Addressed;  // the targets that acknowledged the address
    TI2CListener *Listener = nullptr;

    bool Scl = true;  // both lines idle high
    bool Sda = true;
    TPhase Phase = TPhase::Idle;
    bool AckBit = false;   // inside the ninth clock
    bool Acked = false;    // the ninth bit as sampled
    bool DriveLow = false;
    bool ReadTransfer = false;
    int Bits = 0;
    uint8_t Shift = 0;     // the byte as sampled on the bus
    uint8_t Output = 0;    // the byte being read by the master
};
