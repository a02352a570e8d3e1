// Direct port I/O: the IN and OUT instructions themselves, on x86 Linux.
//
// The kernel grants the three registers at the base with ioperm(), which
// needs root or CAP_SYS_RAWIO and a kernel built with I/O-port access.
#pragma once

#include <cstdint>

#include "portio.h"

class TDirectPortIO final : public TPortIO {
public:
    using TIopermFn = int (*)(unsigned long From, unsigned long Num, int TurnOn);

    // Throws TPortError when access is refused. Ioperm is replaceable so
    // that the error paths can be tested on machines without the port.
    explicit TDirectPortIO(uint16_t Base, TIopermFn Ioperm = nullptr);
    ~TDirectPortIO() override;

    void Out(uint16_t Addr, uint8_t Value) override;
    uint8_t In(uint16_t Addr) override;

private:
    void Check(uint16_t Addr) const;

    uint16_t Base;
    TIopermFn Ioperm;
};
