// The simulated parallel-port adapter with a chip in its socket.
//
// It decodes the port registers with the adapter's wiring into SCL and SDA,
// makes SDA the wired-AND of the master, the chip and any fault, and feeds
// the chip start, stop and clock edges: the chip sees lines, never bytes.
// Time is simulated: every port access costs AccessCostUs, so the chip's
// write cycle is measured in bus accesses and every run is deterministic.
#pragma once

#include <cstdint>
#include <memory>

#include "bus/portio.h"
#include "sim_chip.h"
#include "trace/line_observer.h"
#include "bus/wiring.h"

class TSimAdapter final : public TPortIO {
public:
    // An ISA-bus I/O cycle takes about a microsecond.
    static constexpr uint64_t AccessCostUs = 1;

    explicit TSimAdapter(uint16_t Base = LptBase, const TAdapterWiring &Wiring = LptAdapterWiring);

    void Out(uint16_t Addr, uint8_t Value) override;
    uint8_t In(uint16_t Addr) override;

    // The socket: a new (erased) chip of Model, or nothing.
    TSimEeprom &InsertChip(const TSimChipModel &Model);
    void EmptySocket();
    TSimEeprom *Chip() { return Socket.get(); }

    // Faults for tests.
    void RemoveChipAfter(uint64_t Accesses) { RemoveAtAccess = this->Accesses + Accesses; }
    void HoldSdaLow(bool Hold);

    uint64_t NowUs() const { return Accesses * AccessCostUs + IdleUs; }

    // Time passing with the bus idle, as between two commands of a user.
    void AdvanceUs(uint64_t Us) { IdleUs += Us; }

    // Lets simulated time keep up with the wall clock between transactions,
    // so that a chip finishes its write cycle while the user looks at the
    // screen, as a real one does. Off by default: tests stay deterministic.
    void FollowWallClock(bool On);
    uint64_t AccessCount() const { return Accesses; }
    bool Scl() const { return SclLine; }
    bool Sda() const { return SdaLine; }

    void SetObserver(TLineObserver *Observer) { this->Observer = Observer; }

private:
    void Tick();
    void SetLines(bool Scl, bool MasterSda);
    bool BusSda() const;

    const uint16_t Base;
    const TAdapterWiring Wiring;
    uint8_t Registers[LptRegisterCount] = {};
    std::unique_ptr<TSimEeprom> Socket;
    TLineObserver *Observer = nullptr;
    void CatchUpWithWallClock();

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
