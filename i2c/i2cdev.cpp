#include "i2c/i2cdev.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <map>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "port/errors.h"

int TI2CDevSys::Open(const char *Path, int Flags) { return ::open(Path, Flags); }
int TI2CDevSys::Ioctl(int Fd, unsigned long Request, void *Arg) { return ::ioctl(Fd, Request, Arg); }
int TI2CDevSys::Close(int Fd) { return ::close(Fd); }
int TI2CDevSys::Stat(const char *Path, struct stat *Out) { return ::stat(Path, Out); }
int TI2CDevSys::Fstat(int Fd, struct stat *Out) { return ::fstat(Fd, Out); }
uint64_t TI2CDevSys::NowUs() { return SystemClock().NowUs(); }
void TI2CDevSys::WaitUs(uint64_t Us) { SystemClock().WaitUs(Us); }

namespace {

TI2CDevSys RealSys;

const char *ErrnoName(int Err)
{
    switch (Err) {
    case EPERM: return "EPERM";
    case ENOENT: return "ENOENT";
    case EINTR: return "EINTR";
    case EIO: return "EIO";
    case ENXIO: return "ENXIO";
    case EAGAIN: return "EAGAIN";
    case ENOMEM: return "ENOMEM";
    case EACCES: return "EACCES";
    case EBUSY: return "EBUSY";
    case ENODEV: return "ENODEV";
    case EINVAL: return "EINVAL";
    case ENOTTY: return "ENOTTY";
    case EPROTO: return "EPROTO";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    case ESHUTDOWN: return "ESHUTDOWN";
    case ETIMEDOUT: return "ETIMEDOUT";
    case EREMOTEIO: return "EREMOTEIO";
    default: return nullptr;
    }
}

// "Remote I/O error (EREMOTEIO)": the system's words, and the name that bus
// drivers' documentation and kernel logs use.
std::string ErrnoText(int Err)
{
    std::string Text = std::strerror(Err);
    if (const char *Name = ErrnoName(Err))
        Text += std::string(" (") + Name + ")";
    return Text;
}

// The errors bus drivers give for a byte nobody acknowledged: ENXIO
// (i2c-algo-bit, i2c-tiny-usb, MCP2221), EREMOTEIO (Raspberry Pi, DesignWare),
// ETIMEDOUT (CP2112), EIO (FT260, and algo-bit for a data byte), ENODEV
// (i2c-stub).
bool IsNack(int Err)
{
    return Err == ENXIO || Err == EREMOTEIO || Err == ETIMEDOUT || Err == EIO || Err == ENODEV;
}

const char *FileKind(mode_t Mode)
{
    if (S_ISREG(Mode))
        return "a regular file";
    if (S_ISDIR(Mode))
        return "a directory";
    if (S_ISBLK(Mode))
        return "a block device";
    if (S_ISFIFO(Mode))
        return "a pipe";
    if (S_ISSOCK(Mode))
        return "a socket";
    return "not a device";
}

// Why Path is no i2c-dev adapter ("" when it is one): checked before it is
// opened, since opening some other devices does something (a watchdog
// starts, a tape rewinds), and again on what was opened.
std::string NotAnAdapter(const std::string &Path, const struct stat &St)
{
    if (!S_ISCHR(St.st_mode))
        return Path + " is not an I2C adapter: it is " + FileKind(St.st_mode) + ", not an i2c-dev device";
    if (major(St.st_rdev) != I2CDevMajor)
        return Path + " is not an I2C adapter: it is character device " + std::to_string(major(St.st_rdev)) + ":" +
               std::to_string(minor(St.st_rdev)) + ", and i2c-dev adapters are " + std::to_string(I2CDevMajor) +
               ":N";
    return "";
}

std::string CannotOpen(const std::string &Path, int Err)
{
    std::string Text = "cannot open I2C adapter " + Path + ": " + ErrnoText(Err);
    if (Err == EACCES || Err == EPERM)
        Text += " (join the i2c group, to which the udev rule of Debian's i2c-tools package, "
                "/lib/udev/rules.d/60-i2c-tools.rules, gives the /dev/i2c-* devices, and log in again)";
    else if (Err == ENOENT)
        Text += " (no such adapter here; is the i2c-dev module loaded?)";
    else if (Err == ENODEV || Err == ENXIO)
        Text += " (no adapter behind it any more; was it unplugged?)";
    return Text;
}

TI2CResult SystemError(std::string Reason)
{
    TI2CResult R;
    R.Status = TI2CResult::SystemError;
    R.Reason = std::move(Reason);
    return R;
}

bool ParseNumber(const std::string &Text, unsigned &N)
{
    auto Digit = [](char C) { return C >= '0' && C <= '9'; };
    if (Text.empty() || Text.size() > 6 || !std::all_of(Text.begin(), Text.end(), Digit))
        return false;
    N = unsigned(std::stoul(Text));
    return true;
}

// N from "i2c-N".
bool AdapterNumber(const std::string &Name, unsigned &N)
{
    return Name.rfind("i2c-", 0) == 0 && ParseNumber(Name.substr(4), N);
}

// The kernel's name for an adapter, from its i2c-dev directory in sysfs.
std::string AdapterNameIn(const std::filesystem::path &ClassDir)
{
    std::string Name;
    std::ifstream In(ClassDir / "name");
    std::getline(In, Name);
    while (!Name.empty() && (Name.back() == '\n' || Name.back() == ' '))
        Name.pop_back();
    return Name;
}

} // namespace

TI2CDevMaster::TI2CDevMaster(const std::string &Path, TI2CDevSys *Sys, std::string Name)
    : Path(Path), AdapterName(Name.empty() ? Path : std::move(Name)), Sys(Sys ? Sys : &RealSys)
{
    struct stat St;
    if (this->Sys->Stat(Path.c_str(), &St) != 0)
        throw TPortError(CannotOpen(Path, errno));
    std::string Problem = NotAnAdapter(Path, St);
    if (!Problem.empty())
        throw TPortError(Problem);

    Fd = this->Sys->Open(Path.c_str(), O_RDWR | O_CLOEXEC);
    if (Fd < 0)
        throw TPortError(CannotOpen(Path, errno));
    try {
        if (this->Sys->Fstat(Fd, &St) != 0)
            throw TPortError("cannot examine I2C adapter " + Path + ": " + ErrnoText(errno));
        Problem = NotAnAdapter(Path, St);
        if (!Problem.empty())
            throw TPortError(Problem);
        Device = St.st_rdev;
        if (this->Sys->Ioctl(Fd, I2C_FUNCS, &Funcs) != 0) {
            const int Err = errno;
            if (Err == ENOTTY || Err == EINVAL)
                throw TPortError(Path + " is not an I2C adapter: it does not answer the I2C_FUNCS request, " +
                                 ErrnoText(Err));
            throw TPortError("cannot ask I2C adapter " + Path + " what it can do: " + ErrnoText(Err));
        }
        if ((Funcs & I2C_FUNC_I2C) == 0) {
            // SMBus mode: refused only when no chip could be found or read.
            Smbus = true;
            const bool CanPoll = Funcs & (I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_READ_BYTE);
            const bool CanRead =
                (Funcs & (I2C_FUNC_SMBUS_READ_I2C_BLOCK | I2C_FUNC_SMBUS_READ_BYTE_DATA)) ||
                ((Funcs & I2C_FUNC_SMBUS_WRITE_BYTE_DATA) && (Funcs & I2C_FUNC_SMBUS_READ_BYTE));
            if (!CanPoll)
                throw TPortError("the adapter behind " + Path +
                                 " can do neither plain I2C transfers (I2C_FUNC_I2C) nor the SMBus quick write or "
                                 "receive byte that finds a chip (I2C_FUNC_SMBUS_QUICK, I2C_FUNC_SMBUS_READ_BYTE)");
            if (!CanRead)
                throw TPortError("the adapter behind " + Path +
                                 " can do neither plain I2C transfers (I2C_FUNC_I2C) nor the SMBus commands that read "
                                 "a 24xx EEPROM (I2C_FUNC_SMBUS_READ_I2C_BLOCK, I2C_FUNC_SMBUS_READ_BYTE_DATA, or "
                                 "I2C_FUNC_SMBUS_WRITE_BYTE_DATA with I2C_FUNC_SMBUS_READ_BYTE)");
        }
    } catch (...) {
        this->Sys->Close(Fd);
        Fd = -1;
        throw;
    }
}

TI2CDevMaster::~TI2CDevMaster()
{
    if (Fd >= 0)
        Sys->Close(Fd);
}

TI2CLimits TI2CDevMaster::Limits() const
{
    TI2CLimits L;
    L.PollIntervalUs = I2CDevPollIntervalUs;
    L.FinePollIntervalUs = I2CDevFinePollIntervalUs;
    if (Smbus) {
        // A block of at most 32 bytes a command; a write is its command (the
        // first word-address byte) and the block, or a byte-data write.
        L.MaxMsgs = 2;
        L.MaxMsgBytes = I2C_SMBUS_BLOCK_MAX;
        L.MaxWriteBytes = (Funcs & I2C_FUNC_SMBUS_WRITE_I2C_BLOCK) ? 1 + I2C_SMBUS_BLOCK_MAX
                          : (Funcs & I2C_FUNC_SMBUS_WRITE_BYTE_DATA) ? 2
                                                                     : 3;
        L.StopBeforeRead = true;
        return L;
    }
    L.MaxMsgs = I2C_RDWR_IOCTL_MAX_MSGS;
    L.MaxMsgBytes = I2CDevMaxMsgBytes;
    return L;
}

std::string TI2CDevMaster::Mode() const
{
    return I2CDevMode(Funcs);
}

std::string I2CDevMode(unsigned long Funcs)
{
    if (Funcs & I2C_FUNC_I2C)
        return "plain I2C transfers";
    auto Has = [&](unsigned long F) { return (Funcs & F) != 0; };
    std::string Text = "SMBus only: reads by ";
    Text += Has(I2C_FUNC_SMBUS_READ_I2C_BLOCK)  ? "I2C block reads"
            : Has(I2C_FUNC_SMBUS_READ_BYTE_DATA) ? "byte-data reads"
                                                 : "no command";
    Text += " (one-byte addresses), ";
    Text += Has(I2C_FUNC_SMBUS_WRITE_BYTE_DATA) && Has(I2C_FUNC_SMBUS_READ_BYTE) ? "byte-data write and receive byte"
                                                                                  : "no command";
    Text += " (two-byte addresses); writes by ";
    Text += Has(I2C_FUNC_SMBUS_WRITE_I2C_BLOCK)   ? "I2C block writes of up to 32 bytes"
            : Has(I2C_FUNC_SMBUS_WRITE_BYTE_DATA) ? "byte-data writes"
            : Has(I2C_FUNC_SMBUS_WRITE_WORD_DATA) ? "word-data writes (two-byte addresses)"
                                                  : "no command: the adapter cannot write";
    Text += "; polls by ";
    Text += Has(I2C_FUNC_SMBUS_QUICK) ? "quick write" : "receive byte";
    return Text;
}

int TI2CDevMaster::SmbusCall(uint8_t Addr, char ReadWrite, uint8_t Command, int Size, void *Data)
{
    // SMBus requests go to the address set on the file. FORCE, because
    // I2C_RDWR reaches addresses a kernel driver (at24) has bound as well,
    // and a probe must see the bus as the transfers do.
    if (Target != Addr) {
        if (Sys->Ioctl(Fd, I2C_SLAVE_FORCE, reinterpret_cast<void *>(uintptr_t(Addr))) != 0)
            return errno;
        Target = Addr;
    }
    struct i2c_smbus_ioctl_data Args = {uint8_t(ReadWrite), Command, uint32_t(Size), static_cast<union i2c_smbus_data *>(Data)};
    return Sys->Ioctl(Fd, I2C_SMBUS, &Args) != 0 ? errno : 0;
}

TI2CResult TI2CDevMaster::Unsupported(const std::string &What, const std::string &Needs) const
{
    return SystemError("the adapter offers SMBus commands only, and " + What + " needs " + Needs);
}

TI2CResult TI2CDevMaster::SmbusTransfer(TI2CMsg *Msgs, size_t Count)
{
    union i2c_smbus_data D;
    auto Fail = [&](int Err) { return Failed(Err, Msgs, 0, Count); };
    const TI2CMsg &M0 = Msgs[0];
    if (Count == 1 && !M0.Read) {
        // A write: its first byte is the command.
        const uint8_t *B = M0.Buf;
        const size_t N = M0.Len;
        int Err;
        if (N == 1 && (Funcs & I2C_FUNC_SMBUS_WRITE_BYTE)) {
            Err = SmbusCall(M0.Addr, I2C_SMBUS_WRITE, B[0], I2C_SMBUS_BYTE, nullptr);
        } else if (N == 2 && (Funcs & I2C_FUNC_SMBUS_WRITE_BYTE_DATA)) {
            D.byte = B[1];
            Err = SmbusCall(M0.Addr, I2C_SMBUS_WRITE, B[0], I2C_SMBUS_BYTE_DATA, &D);
        } else if (N >= 2 && N - 1 <= I2C_SMBUS_BLOCK_MAX && (Funcs & I2C_FUNC_SMBUS_WRITE_I2C_BLOCK)) {
            D.block[0] = uint8_t(N - 1);
            std::copy(B + 1, B + N, D.block + 1);
            Err = SmbusCall(M0.Addr, I2C_SMBUS_WRITE, B[0], I2C_SMBUS_I2C_BLOCK_DATA, &D);
        } else if (N == 3 && (Funcs & I2C_FUNC_SMBUS_WRITE_WORD_DATA)) {
            D.word = uint16_t(B[1] | B[2] << 8);
            Err = SmbusCall(M0.Addr, I2C_SMBUS_WRITE, B[0], I2C_SMBUS_WORD_DATA, &D);
        } else if (N == 1) {
            return Unsupported("a write of one byte", "I2C_FUNC_SMBUS_WRITE_BYTE");
        } else if (N - 1 > I2C_SMBUS_BLOCK_MAX) {
            return Unsupported("a write of " + std::to_string(N) + " bytes",
                               "plain I2C (I2C_FUNC_I2C): a command takes at most 32 bytes after its first");
        } else {
            return Unsupported("a write of " + std::to_string(N) + " bytes", "I2C_FUNC_SMBUS_WRITE_I2C_BLOCK");
        }
        return Err ? Fail(Err) : TI2CResult{};
    }

    // A read, alone or after the word address of the same device.
    size_t WordBytes = 0;
    if (Count == 2 && !M0.Read && Msgs[1].Read && M0.Addr == Msgs[1].Addr && (M0.Len == 1 || M0.Len == 2))
        WordBytes = M0.Len;
    else if (!(Count == 1 && M0.Read))
        return Unsupported("this combination of messages", "plain I2C (I2C_FUNC_I2C)");
    TI2CMsg &R = Msgs[Count - 1];
    const uint8_t Addr = R.Addr;
    size_t Done = 0;
    int Err = 0;
    if (WordBytes == 1) {
        // The word address is the command of each read, up to the block's end.
        const unsigned Word = M0.Buf[0];
        while (Done < R.Len && Word + Done <= 0xFF) {
            const uint8_t Cmd = uint8_t(Word + Done);
            if (Funcs & I2C_FUNC_SMBUS_READ_I2C_BLOCK) {
                const size_t N = std::min({R.Len - Done, size_t(I2C_SMBUS_BLOCK_MAX), size_t(0x100 - Cmd)});
                D.block[0] = uint8_t(N);
                if ((Err = SmbusCall(Addr, I2C_SMBUS_READ, Cmd, I2C_SMBUS_I2C_BLOCK_DATA, &D)) != 0)
                    return Fail(Err);
                std::copy_n(D.block + 1, N, R.Buf + Done);
                Done += N;
            } else if (Funcs & I2C_FUNC_SMBUS_READ_BYTE_DATA) {
                if ((Err = SmbusCall(Addr, I2C_SMBUS_READ, Cmd, I2C_SMBUS_BYTE_DATA, &D)) != 0)
                    return Fail(Err);
                R.Buf[Done++] = D.byte;
            } else {
                return Unsupported("a read after a one-byte word address",
                                   "I2C_FUNC_SMBUS_READ_I2C_BLOCK or I2C_FUNC_SMBUS_READ_BYTE_DATA");
            }
        }
    } else if (WordBytes == 2) {
        // The high byte as command, the low byte as its data: the chip's
        // address counter is set, and with no data byte nothing is written.
        if (!(Funcs & I2C_FUNC_SMBUS_WRITE_BYTE_DATA) || !(Funcs & I2C_FUNC_SMBUS_READ_BYTE))
            return Unsupported("a read after a two-byte word address",
                               "I2C_FUNC_SMBUS_WRITE_BYTE_DATA and I2C_FUNC_SMBUS_READ_BYTE");
        D.byte = M0.Buf[1];
        if ((Err = SmbusCall(Addr, I2C_SMBUS_WRITE, M0.Buf[0], I2C_SMBUS_BYTE_DATA, &D)) != 0)
            return Fail(Err);
    }
    // The rest from where the chip's address counter stands.
    while (Done < R.Len) {
        if (!(Funcs & I2C_FUNC_SMBUS_READ_BYTE))
            return Unsupported("reading on from the chip's address counter", "I2C_FUNC_SMBUS_READ_BYTE");
        if ((Err = SmbusCall(Addr, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &D)) != 0)
            return Fail(Err);
        R.Buf[Done++] = D.byte;
    }
    return {};
}

int TI2CDevMaster::Probe(uint8_t Addr)
{
    if (Funcs & I2C_FUNC_SMBUS_QUICK)
        return SmbusCall(Addr, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr);
    if (Smbus) {
        // A receive byte: a one-byte read, which moves a 24xx chip's address
        // counter on by one and changes nothing else.
        union i2c_smbus_data D;
        return SmbusCall(Addr, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &D);
    }
    // Many bus drivers refuse a message of no bytes. A one-byte read instead
    // moves a 24xx chip's address counter on by one and changes nothing
    // else; every read of the EEPROM driver sets the counter first.
    uint8_t Byte = 0;
    struct i2c_msg Msg = {Addr, I2C_M_RD, 1, &Byte};
    struct i2c_rdwr_ioctl_data Data = {&Msg, 1};
    return Sys->Ioctl(Fd, I2C_RDWR, &Data) < 0 ? errno : 0;
}

bool TI2CDevMaster::Gone()
{
    // A USB adapter pulled out leaves its file open but its device node is
    // removed; the kernel may still answer I2C_FUNCS from what it kept.
    if (Unplugged)
        return true;
    unsigned long Mask = 0;
    struct stat St;
    if (Sys->Ioctl(Fd, I2C_FUNCS, &Mask) != 0 || Sys->Stat(Path.c_str(), &St) != 0 || !S_ISCHR(St.st_mode) ||
        St.st_rdev != Device)
        Unplugged = true;
    return Unplugged;
}

TI2CResult TI2CDevMaster::GoneResult(int Err)
{
    return SystemError("the adapter is gone (unplugged, or its driver unloaded); the transfer failed with " +
                       ErrnoText(Err));
}

TI2CResult TI2CDevMaster::Failed(int Err, TI2CMsg *Msgs, size_t First, size_t End)
{
    if (Gone())
        return GoneResult(Err);
    if (!IsNack(Err)) {
        if (Err == EOPNOTSUPP)
            return SystemError("the adapter cannot do this combination of messages, " + ErrnoText(Err));
        return SystemError("the transfer failed: " + ErrnoText(Err));
    }
    const std::string Nack = "not acknowledged: " + ErrnoText(Err);
    // Which address went unanswered: probed in the order the messages
    // used them. The EEPROM driver's messages all go to one address, so a
    // chip that is absent or in its write cycle shows as message 0 not
    // acknowledged, which is what makes the driver poll and try again.
    for (size_t i = First; i < End; ++i) {
        bool Seen = false;
        for (size_t j = First; j < i; ++j)
            Seen = Seen || Msgs[j].Addr == Msgs[i].Addr;
        if (Seen)
            continue;
        const int P = Probe(Msgs[i].Addr);
        if (P == 0)
            continue;
        if (!IsNack(P))
            return SystemError("the transfer failed: " + ErrnoText(Err) + ", and a probe of its address: " +
                               ErrnoText(P));
        TI2CResult R;
        R.Status = TI2CResult::AddressNack;
        R.Msg = i;
        R.Reason = Nack;
        return R;
    }
    // Every address answers: a data byte was refused. The kernel does not
    // say which, so it is taken as the first.
    for (size_t i = First; i < End; ++i) {
        if (!Msgs[i].Read && Msgs[i].Len > 0) {
            TI2CResult R;
            R.Status = TI2CResult::DataNack;
            R.Msg = i;
            R.Byte = 0;
            R.Reason = Nack + " (the kernel does not say which byte)";
            return R;
        }
    }
    // Only reads, which the target cannot refuse once addressed: the chip
    // was busy and has just finished.
    TI2CResult R;
    R.Status = TI2CResult::AddressNack;
    R.Msg = First;
    R.Reason = Nack;
    return R;
}

TI2CResult TI2CDevMaster::Transfer(TI2CMsg *Msgs, size_t Count)
{
    if (Unplugged)
        return GoneResult(ENODEV);
    if (Count == 0)
        return {};
    if (Count == 1 && !Msgs[0].Read && Msgs[0].Len == 0) {
        // An acknowledge poll: the probe is the whole transfer.
        const int Err = Probe(Msgs[0].Addr);
        if (Err == 0)
            return {};
        if (Gone())
            return GoneResult(Err);
        if (!IsNack(Err))
            return SystemError("the transfer failed: " + ErrnoText(Err));
        TI2CResult R;
        R.Status = TI2CResult::AddressNack;
        R.Reason = "not acknowledged: " + ErrnoText(Err);
        return R;
    }

    if (Smbus)
        return SmbusTransfer(Msgs, Count);

    // The kernel takes at most I2CDevMaxMsgBytes in a message. A longer read
    // goes on in further read messages to the same address: a 24xx chip sends
    // from where its counter stopped. A longer write cannot be split, since
    // the chip takes the first bytes of every message as a word address.
    std::vector<struct i2c_msg> Kernel;
    std::vector<size_t> Origin;  // the message of Msgs each kernel message belongs to
    for (size_t m = 0; m < Count; ++m) {
        const TI2CMsg &M = Msgs[m];
        if (!M.Read && M.Len > I2CDevMaxMsgBytes) {
            TI2CResult R = SystemError("a write of " + std::to_string(M.Len) + " bytes is longer than the " +
                                       std::to_string(I2CDevMaxMsgBytes) + " bytes i2c-dev takes in one message");
            R.Msg = m;
            return R;
        }
        size_t Done = 0;
        do {
            const size_t Piece = std::min(M.Len - Done, I2CDevMaxMsgBytes);
            Kernel.push_back({M.Addr, uint16_t(M.Read ? I2C_M_RD : 0), uint16_t(Piece), M.Buf + Done});
            Origin.push_back(m);
            Done += Piece;
        } while (Done < M.Len);
    }
    // At most I2C_RDWR_IOCTL_MAX_MSGS messages in one request; beyond that
    // the transfer goes on in the next one, after a stop. The EEPROM driver
    // never needs that: its transfers are one or two messages.
    for (size_t k = 0; k < Kernel.size(); k += I2C_RDWR_IOCTL_MAX_MSGS) {
        const size_t N = std::min<size_t>(I2C_RDWR_IOCTL_MAX_MSGS, Kernel.size() - k);
        struct i2c_rdwr_ioctl_data Data = {&Kernel[k], uint32_t(N)};
        if (Sys->Ioctl(Fd, I2C_RDWR, &Data) < 0) {
            const int Err = errno;
            return Failed(Err, Msgs, Origin[k], Origin[k + N - 1] + 1);
        }
    }
    return {};
}

bool IsI2CDevPort(const std::string &PortText)
{
    unsigned N;
    if (AdapterNumber(PortText, N))
        return true;
    if (PortText.rfind("/dev/", 0) != 0)
        return false;
    const std::string Base = PortText.substr(PortText.find_last_of('/') + 1);
    return Base.rfind("i2c-", 0) == 0 || PortText.rfind("/dev/i2c/", 0) == 0;
}

std::unique_ptr<TI2CMaster> OpenI2CDevPort(const std::string &PortText)
{
    unsigned N;
    const std::string Path = AdapterNumber(PortText, N) ? "/dev/" + PortText : PortText;
    return std::make_unique<TI2CDevMaster>(Path);
}

std::vector<TI2CDevInfo> ListI2CDevs(const std::string &Root)
{
    namespace fs = std::filesystem;
    const fs::path Base = Root.empty() ? fs::path("/") : fs::path(Root);
    std::map<unsigned, TI2CDevInfo> Found;
    std::error_code Ec;
    // The kernel's list of adapters with an i2c-dev node, whether or not
    // udev has made the node yet.
    for (fs::directory_iterator It(Base / "sys/class/i2c-dev", Ec), End; !Ec && It != End; It.increment(Ec)) {
        unsigned N;
        if (!AdapterNumber(It->path().filename().string(), N))
            continue;
        Found[N].Adapter = AdapterNameIn(It->path());
    }
    Ec.clear();
    for (fs::directory_iterator It(Base / "dev", Ec), End; !Ec && It != End; It.increment(Ec)) {
        unsigned N;
        if (!AdapterNumber(It->path().filename().string(), N))
            continue;
        TI2CDevInfo &Info = Found[N];
        Info.NodeExists = true;
        Info.Usable = ::faccessat(AT_FDCWD, It->path().c_str(), R_OK | W_OK, AT_EACCESS) == 0;
        // What it can do, when it is an i2c-dev node this user may open.
        struct stat St;
        if (Info.Usable && ::stat(It->path().c_str(), &St) == 0 && NotAnAdapter(It->path().string(), St).empty()) {
            const int Fd = ::open(It->path().c_str(), O_RDWR | O_CLOEXEC);
            unsigned long Funcs = 0;
            if (Fd >= 0 && ::ioctl(Fd, I2C_FUNCS, &Funcs) == 0)
                Info.Mode = I2CDevMode(Funcs);
            if (Fd >= 0)
                ::close(Fd);
        }
    }
    std::vector<TI2CDevInfo> Out;
    for (auto &[N, Info] : Found) {
        Info.Number = N;
        Info.Path = "/dev/i2c-" + std::to_string(N);
        Out.push_back(Info);
    }
    return Out;
}

std::string DescribeI2CDev(const TI2CDevInfo &Info)
{
    std::string Line = Info.Path + "  " + (Info.Adapter.empty() ? "(adapter name unknown)" : Info.Adapter);
    if (!Info.NodeExists)
        Line += "  (no device node: is udev running?)";
    else if (!Info.Usable)
        Line += "  (no access: join the i2c group)";
    else if (!Info.Mode.empty())
        Line += "  (" + Info.Mode + ")";
    return Line;
}

bool IsProgrammerBus(const std::string &KernelName)
{
    // USB bridges and the Raspberry Pi's header bus, as their kernel
    // drivers name them.
    static const char *const Programmers[] = {"i2c-tiny-usb", "mcp2221", "cp2112", "ft260", "bcm2835", "ch341"};
    std::string Name = KernelName;
    for (char &C : Name)
        C = char(std::tolower((unsigned char)C));
    return std::any_of(std::begin(Programmers), std::end(Programmers),
                       [&](const char *P) { return Name.find(P) != std::string::npos; });
}

std::string I2CDevKernelName(const std::string &PortText, const std::string &Root)
{
    namespace fs = std::filesystem;
    unsigned N;
    const std::string Path = AdapterNumber(PortText, N) ? "/dev/" + PortText : PortText;
    const fs::path Base = Root.empty() ? fs::path("/") : fs::path(Root);
    // The adapter's number is the node's minor number; a name of the node
    // says it only where the node cannot be looked at.
    struct stat St;
    if (::stat((Base / fs::path(Path).relative_path()).c_str(), &St) == 0 && S_ISCHR(St.st_mode) &&
        major(St.st_rdev) == I2CDevMajor)
        N = minor(St.st_rdev);
    else if (!AdapterNumber(fs::path(Path).filename().string(), N))
        return "";
    return AdapterNameIn(Base / "sys/class/i2c-dev" / ("i2c-" + std::to_string(N)));
}
