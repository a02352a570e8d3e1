// Direct port I/O: the IN and OUT instructions themselves, on x86 Linux.
//
// The kernel grants the three registers at the base with ioperm(), which
// needs root or CAP_SYS_RAWIO and a kernel built with I/O-port access.
//
// Nothing in the kernel keeps two programs from toggling the same port at
// once, which corrupts both transfers; an advisory lock on a file named after
// the port's address (/run/eeprom-io-0x378.lock) keeps out every other copy
// of this program and the window for the object's whole life. It lives in
// a directory only root may write, not in the world-writable /run/lock,
// where any user could create it first and keep root from the port. The
// file is made mode 0600, so that no other user can open it and hold the
// lock, and a file found there is used only when it is a plain file of root
// (or of this user) with that mode. The file stays, as lock files do.
#pragma once

#include <cstdint>
#include <string>

#include "port/portio.h"
#include "port/wiring.h"

class TDirectPortIO final : public TPortIO {
public:
    using TIopermFn = int (*)(unsigned long From, unsigned long Num, int TurnOn);

    // Throws TPortError when access is refused, TPortBusyError when another
    // program holds the port. Ioperm and LockDir are replaceable so that the
    // error paths can be tested on machines without the port ("": the
    // system's lock directory).
    explicit TDirectPortIO(uint16_t Base, TIopermFn Ioperm = nullptr, const std::string &LockDir = "");
    ~TDirectPortIO() override;

    // The lock file: LockDir/eeprom-io-0xBASE.lock.
    static std::string LockPath(uint16_t Base, const std::string &LockDir = "");

    void Out(uint16_t Addr, uint8_t Value) override;
    uint8_t In(uint16_t Addr) override;

private:
    void Check(uint16_t Addr) const;

    void Lock(const std::string &Path);

    uint16_t Base;
    TIopermFn Ioperm;
    int LockFd = -1;
};

// "direct I/O at 0x378": the port as messages name it.
std::string DirectPortName(uint16_t Base = LptBase);
// "0x378-0x37A": the registers direct I/O asks the kernel for.
std::string DirectPortRange(uint16_t Base = LptBase);
