// The process's I/O space: the stand-in for the x86 IN and OUT instructions.
//
// Every register access of the line driver goes through the current I/O
// space. Backends (direct port I/O, Linux ppdev, the simulated adapter, the
// recorder used by tests) implement TPortIO; exactly one is current at a time.
#pragma once

#include <cstdint>

class TPortIO {
public:
    virtual ~TPortIO() = default;
    virtual void Out(uint16_t Addr, uint8_t Value) = 0;
    virtual uint8_t In(uint16_t Addr) = 0;
};

// Makes IO the current I/O space and returns the one before (nullptr when
// none was set). Passing nullptr leaves no I/O space set, in which case any
// port access throws std::logic_error: a bus operation without a port is a
// programming error, never a silent no-op.
TPortIO *SetPortIO(TPortIO *IO);

// The current I/O space; never null (without one set it is the object that
// throws on every access).
TPortIO &CurrentPortIO();

// Sets an I/O space for the lifetime of a scope and restores the previous one.
class TScopedPortIO {
public:
    explicit TScopedPortIO(TPortIO *IO) : Previous(SetPortIO(IO)) {}
    ~TScopedPortIO() { SetPortIO(Previous); }
    TScopedPortIO(const TScopedPortIO &) = delete;
    TScopedPortIO &operator=(const TScopedPortIO &) = delete;

private:
    TPortIO *Previous;
};
