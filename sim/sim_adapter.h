// The simulated parallel-port adapter with chips on its bus.
//
// It decodes the port registers with the adapter's wiring into SCL and SDA,
// makes SDA the wired-AND of the master, the chips and any fault, and hands
// every line change to the I2C target engine, which turns it into bus events
// for the chips: the chips see events, never registers.
// Time is simulated: every port access costs AccessCostUs, so the chip's
// write cycle is measured in bus accesses and every run is deterministic.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "port/portio.h"
#include "port/wiring.h"
#include "i2c/transfer.h"
#include "sim/eeprom_model.h"
#include "sim/i2c_target.h"
#include "sim/sim_socket.h"
#include "trace/line_observer.h"

class TSimAdapter final : public TPortIO, public TSimSocket {
public:
    // An ISA-bus I/O cycle takes about a microsecond.
    static constexpr uint64_t AccessCostUs = 1;

    explicit TSimAdapter(uint16_t Base = LptBase, const TAdapterWiring &Wiring = LptAdapterWiring);
    ~TSimAdapter() override;

    void Out(uint16_t Addr, uint8_t Value) override;
    uint8_t In(uint16_t Addr) override;

    // The socket (TSimSocket): InsertChip, AddChip, EmptySocket, Chip.

    // Faults for tests.
    void RemoveChipAfter(uint64_t Accesses) { RemoveAtAccess = this->Accesses + Accesses; }
    void HoldSdaLow(bool Hold);

    uint64_t NowUs() const { return Accesses * AccessCostUs + IdleUs; }

    // Time passing with the bus idle, as between two commands of a user.
    void AdvanceUs(uint64_t Us) { IdleUs += Us; }

    // The bus clock of a transfer layer on this adapter: simulated time, and
    // waiting lets it pass.
    TBusClock &Clock() { return SimClock; }

    // Lets simulated time keep up with the wall clock between transactions,
    // so that a chip finishes its write cycle while the user looks at the
    // screen, as a real one does. Off by default: tests stay deterministic.
    void FollowWallClock(bool On);
    uint64_t AccessCount() const { return Accesses; }
    bool Scl() const { return SclLine; }
    bool Sda() const { return SdaLine; }

    void SetObserver(TLineObserver *Observer) { this->Observer = Observer; }

private:
    class TSimClock final : public TBusClock {
    public:
        explicit TSimClock(TSimAdapter &Adapter) : Adapter(Adapter) {}
        uint64_t NowUs() override { return Adapter.NowUs(); }
        void WaitUs(uint64_t Us) override { Adapter.AdvanceUs(Us); }

    private:
        TSimAdapter &Adapter;
    };

    void Tick();
    void SetLines(bool Scl, bool MasterSda);
    bool BusSda() const;
    void CatchUpWithWallClock();

    void ChipAttached(TSimEeprom &Chip) override;
    void ChipDetaching(TSimEeprom &Chip) override;
    void SocketEmptied() override;

    const uint16_t Base;
    const TAdapterWiring Wiring;
    uint8_t Registers[LptRegisterCount] = {};
    TI2CTargetEngine Engine;
    TLineObserver *Observer = nullptr;
    TSimClock SimClock{*this};

    uint64_t Accesses = 0;
    uint64_t IdleUs = 0;
    bool WallClock = false;
    uint64_t WallAnchorUs = 0;  // wall clock and simulated time at the last catch-up
    uint64_t SimAnchorUs = 0;
    uint64_t RemoveAtAccess = UINT64_MAX;
    bool SclLine = true;       // pulled up while nobody drives it
    bool MasterSda = true;
    bool SdaLine = true;
    bool SdaHeldLow = false;
};
