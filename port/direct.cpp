#include "port/direct.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "port/errors.h"
#include "port/wiring.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define HAVE_PORT_IO 1
#else
#define HAVE_PORT_IO 0
#endif

namespace {

// Only the lock's owner may open the lock file.
constexpr mode_t LockFileMode = 0600;

[[maybe_unused]] int NoIoperm(unsigned long, unsigned long, int)
{
    errno = ENOSYS;
    return -1;
}

TDirectPortIO::TIopermFn SystemIoperm()
{
#if HAVE_PORT_IO
    return &::ioperm;
#else
    return &NoIoperm;
#endif
}

std::string Hex(unsigned Value)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%X", Value);
    return Text;
}

} // namespace

std::string TDirectPortIO::LockPath(uint16_t Base, const std::string &LockDir)
{
    std::string Dir = LockDir;
    if (Dir.empty()) {
        struct stat St;
        Dir = ::stat("/run", &St) == 0 && S_ISDIR(St.st_mode) ? "/run" : "/var/run";
    }
    return Dir + "/eeprom-io-" + Hex(Base) + ".lock";
}

TDirectPortIO::TDirectPortIO(uint16_t Base, TIopermFn Ioperm, const std::string &LockDir)
    : Base(Base), Ioperm(Ioperm ? Ioperm : SystemIoperm())
{
    // Access first: only a program that may use the port creates its lock
    // file in the shared lock directory. Neither touches the port.
    if (this->Ioperm(Base, LptRegisterCount, 1) == 0) {
        try {
            Lock(LockPath(Base, LockDir));
        } catch (...) {
            this->Ioperm(Base, LptRegisterCount, 0);
            throw;
        }
        return;
    }
    int Err = errno;
    std::string Ports = "I/O ports " + DirectPortRange(Base);
    std::string Why;
    switch (Err) {
    case ENOSYS:
        Why = "this kernel or architecture has no I/O-port access (ioperm: " +
              std::string(std::strerror(Err)) + ")";
        break;
    case EPERM:
        Why = "permission denied: direct port access needs root or the CAP_SYS_RAWIO capability";
        break;
    default:
        Why = std::string("ioperm failed: ") + std::strerror(Err);
        break;
    }
    throw TDirectPortError("cannot access " + Ports + ": " + Why +
                               "; use the ppdev device instead (--port /dev/parport0, "
                               "for members of the lp group)",
                           Why);
}

TDirectPortIO::~TDirectPortIO()
{
    Ioperm(Base, LptRegisterCount, 0);
    ::close(LockFd);
}

void TDirectPortIO::Lock(const std::string &Path)
{
    // Only the port's owners may create the lock: in a directory that any
    // user may write (/run/lock, /tmp), any user could create the file first
    // and keep root from the port for as long as they liked.
    const std::string Dir = Path.substr(0, Path.rfind('/') + 1);
    struct stat DirSt;
    if (::stat(Dir.c_str(), &DirSt) != 0)
        throw TPortError("cannot use the lock directory " + Dir + ": " + std::strerror(errno));
    if (!S_ISDIR(DirSt.st_mode) || (DirSt.st_uid != 0 && DirSt.st_uid != ::geteuid()) || (DirSt.st_mode & 022))
        throw TPortError("the lock directory " + Dir +
                         " is not a directory that only root (or this user) may write, so another user could "
                         "take the lock of direct I/O at " + Hex(Base) + " first");
    // Follow no link there all the same, and trust only a plain file of this
    // user or root that nobody else may open (mode 0600), or whoever could
    // open ours could hold the lock. A file that fails this is refused, not
    // replaced: removing it could race with another copy of this program
    // that has just locked a file of its own under the same name.
    LockFd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, LockFileMode);
    if (LockFd >= 0) {
        ::fchmod(LockFd, LockFileMode);  // whatever the umask took away
    } else if (errno == EEXIST) {
        LockFd = ::open(Path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (LockFd < 0)
        throw TPortError("cannot open the lock file " + Path + ": " + std::strerror(errno));
    struct stat St;
    if (::fstat(LockFd, &St) != 0 || !S_ISREG(St.st_mode) || St.st_nlink != 1 ||
        (St.st_uid != ::geteuid() && St.st_uid != 0) || (St.st_mode & 07777) != LockFileMode) {
        ::close(LockFd);
        LockFd = -1;
        throw TPortError("the lock file " + Path +
                         " is not a plain file of root or of this user with mode 0600, so another user may hold "
                         "it; remove it");
    }
    if (::flock(LockFd, LOCK_EX | LOCK_NB) != 0) {
        const int Err = errno;
        ::close(LockFd);
        LockFd = -1;
        if (Err == EWOULDBLOCK)
            throw TPortBusyError("direct I/O at " + Hex(Base));
        throw TPortError("cannot lock " + Path + ": " + std::strerror(Err));
    }
}

void TDirectPortIO::Check(uint16_t Addr) const
{
    // Outside the granted range the instruction would fault the process.
    if (Addr < Base || Addr >= Base + LptRegisterCount)
        throw std::out_of_range("port " + Hex(Addr) + " is outside the parallel port at " + Hex(Base));
}

void TDirectPortIO::Out(uint16_t Addr, uint8_t Value)
{
    Check(Addr);
#if HAVE_PORT_IO
    outb(Value, Addr);
#else
    (void)Value;
#endif
}

uint8_t TDirectPortIO::In(uint16_t Addr)
{
    Check(Addr);
#if HAVE_PORT_IO
    return inb(Addr);
#else
    return 0xFF;
#endif
}

std::string DirectPortName(uint16_t Base)
{
    return "direct I/O at " + Hex(Base);
}

std::string DirectPortRange(uint16_t Base)
{
    return Hex(Base) + "-" + Hex(Base + LptRegisterCount - 1u);
}
