/*
 * Keeps the one current I/O space in a file-level pointer that SetPortIO replaces and
 * CurrentPortIO dereferences; when none is set, it points at an object whose every access throws
 * std::logic_error.
 */
#include "port/portio.h"

#include <cstdio>
#include <stdexcept>

namespace {

class TNoPortIO final : public TPortIO {
public:
    void Out(uint16_t Addr, uint8_t Value) override
    {
        Fail("OUT", Addr, Value);
    }
    uint8_t In(uint16_t Addr) override
    {
        Fail("IN", Addr, 0);
        return 0xFF;
    }

private:
    [[noreturn]] static void Fail(const char *What, uint16_t Addr, uint8_t Value)
    {
        char Text[128];
        std::snprintf(Text, sizeof Text,
                      "%s 0x%04X (value 0x%02X) with no I/O space set: call SetPortIO first",
                      What, Addr, Value);
        throw std::logic_error(Text);
    }
};

TNoPortIO NoPortIO;
TPortIO *Current = &NoPortIO;

} // namespace

TPortIO *SetPortIO(TPortIO *IO)
{
    // The throwing placeholder is reported as nullptr, so passing the result back to SetPortIO
    // restores the unset state.
    TPortIO *Before = Current == &NoPortIO ? nullptr : Current;
    Current = IO ? IO : &NoPortIO;
    return Before;
}

TPortIO &CurrentPortIO()
{
    return *Current;
}
