#include "spi/spidev.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "port/errors.h"

int TSpiDevSys::Open(const char *Path, int Flags) { return ::open(Path, Flags); }
int TSpiDevSys::Ioctl(int Fd, unsigned long Request, void *Arg) { return ::ioctl(Fd, Request, Arg); }
int TSpiDevSys::Close(int Fd) { return ::close(Fd); }
int TSpiDevSys::Stat(const char *Path, struct stat *Out) { return ::stat(Path, Out); }
int TSpiDevSys::Fstat(int Fd, struct stat *Out) { return ::fstat(Fd, Out); }
uint64_t TSpiDevSys::NowUs() { return SystemClock().NowUs(); }
void TSpiDevSys::WaitUs(uint64_t Us) { SystemClock().WaitUs(Us); }

bool TSpiDevSys::ReadLine(const char *Path, std::string &Line)
{
    std::ifstream In(Path);
    return In && std::getline(In, Line);
}

namespace {

TSpiDevSys RealSys;

// The request number of SPI_IOC_MESSAGE(Count), written out: the macro sizes
// an array type by its argument, which C++ does not take at run time.
unsigned long MessageRequest(size_t Count)
{
    return _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, Count * sizeof(struct spi_ioc_transfer));
}

// The most transfers one request can carry: its size must fit the ioctl
// number's size field.
constexpr size_t MaxTransfers = ((1u << _IOC_SIZEBITS) - 1) / sizeof(struct spi_ioc_transfer);

std::string ErrnoText(int Err)
{
    std::string Text = std::strerror(Err);
    switch (Err) {
    case EMSGSIZE: Text += " (EMSGSIZE)"; break;
    case ESHUTDOWN: Text += " (ESHUTDOWN)"; break;
    case ENODEV: Text += " (ENODEV)"; break;
    case EACCES: Text += " (EACCES)"; break;
    case ENOTTY: Text += " (ENOTTY)"; break;
    case EINVAL: Text += " (EINVAL)"; break;
    default: break;
    }
    return Text;
}

std::string NotADevice(const std::string &Path, const struct stat &St)
{
    if (!S_ISCHR(St.st_mode))
        return Path + " is not an SPI device: it is not a character device";
    if (major(St.st_rdev) != SpiDevMajor)
        return Path + " is not an SPI device: it is character device " + std::to_string(major(St.st_rdev)) + ":" +
               std::to_string(minor(St.st_rdev)) + ", and spidev devices are " + std::to_string(SpiDevMajor) + ":N";
    return "";
}

std::string CannotOpen(const std::string &Path, int Err)
{
    std::string Text = "cannot open SPI device " + Path + ": " + ErrnoText(Err);
    if (Err == EACCES || Err == EPERM)
        Text += " (give your user access to /dev/spidev*: on Raspberry Pi OS, join the spi group, and log in "
                "again)";
    else if (Err == ENOENT)
        Text += " (no such device here; is SPI enabled and the spidev driver bound to this chip select?)";
    return Text;
}

TSpiResult SystemError(std::string Reason)
{
    TSpiResult R;
    R.Status = TSpiResult::SystemError;
    R.Reason = std::move(Reason);
    return R;
}

bool ParseBusCs(const std::string &Text, unsigned &Bus, unsigned &Cs)
{
    const size_t Dot = Text.find('.');
    if (Dot == std::string::npos || Dot == 0 || Dot + 1 >= Text.size() || Text.size() > 12)
        return false;
    for (size_t I = 0; I < Text.size(); ++I)
        if (I != Dot && (Text[I] < '0' || Text[I] > '9'))
            return false;
    Bus = unsigned(std::stoul(Text.substr(0, Dot)));
    Cs = unsigned(std::stoul(Text.substr(Dot + 1)));
    return true;
}

} // namespace

TSpiDevMaster::TSpiDevMaster(const std::string &Path, TSpiDevSys *Sys, std::string Name, uint32_t SpeedHz)
    : Path(Path), AdapterName(Name.empty() ? Path : std::move(Name)), Sys(Sys ? Sys : &RealSys)
{
    struct stat St;
    if (this->Sys->Stat(Path.c_str(), &St) != 0)
        throw TPortError(CannotOpen(Path, errno));
    std::string Problem = NotADevice(Path, St);
    if (!Problem.empty())
        throw TPortError(Problem);
    Fd = this->Sys->Open(Path.c_str(), O_RDWR | O_CLOEXEC);
    if (Fd < 0)
        throw TPortError(CannotOpen(Path, errno));
    try {
        if (this->Sys->Fstat(Fd, &St) != 0)
            throw TPortError("cannot examine SPI device " + Path + ": " + ErrnoText(errno));
        Problem = NotADevice(Path, St);
        if (!Problem.empty())
            throw TPortError(Problem);
        // Mode 0, most significant bit first, 8 bits a word: what every 25xx
        // chip takes (they take mode 3 as well; a controller left in mode 1
        // or 2 by another program would shift every bit by half a clock).
        uint8_t Mode = SPI_MODE_0;
        if (this->Sys->Ioctl(Fd, SPI_IOC_WR_MODE, &Mode) != 0) {
            const int Err = errno;
            if (Err == ENOTTY)
                throw TPortError(Path + " is not an SPI device: it does not answer SPI_IOC_WR_MODE, " +
                                 ErrnoText(Err));
            throw TPortError("cannot set SPI mode 0 on " + Path + ": " + ErrnoText(Err));
        }
        uint8_t Lsb = 0, Bits = 8;
        if (this->Sys->Ioctl(Fd, SPI_IOC_WR_LSB_FIRST, &Lsb) != 0 ||
            this->Sys->Ioctl(Fd, SPI_IOC_WR_BITS_PER_WORD, &Bits) != 0)
            throw TPortError("cannot set 8-bit words, most significant bit first, on " + Path + ": " +
                             ErrnoText(errno));
        if (SpeedHz && this->Sys->Ioctl(Fd, SPI_IOC_WR_MAX_SPEED_HZ, &SpeedHz) != 0)
            throw TPortError("cannot set the SPI clock of " + Path + " to " + std::to_string(SpeedHz) +
                             " Hz: " + ErrnoText(errno));
        if (this->Sys->Ioctl(Fd, SPI_IOC_RD_MAX_SPEED_HZ, &Hz) != 0)
            Hz = 0;
        std::string Line;
        if (this->Sys->ReadLine(SpiDevBufsizPath, Line)) {
            char *End = nullptr;
            const unsigned long N = std::strtoul(Line.c_str(), &End, 10);
            if (End != Line.c_str() && N > 0)
                BufferBytes = N;
        }
    } catch (...) {
        this->Sys->Close(Fd);
        Fd = -1;
        throw;
    }
}

TSpiDevMaster::~TSpiDevMaster()
{
    if (Fd >= 0)
        Sys->Close(Fd);
}

TSpiLimits TSpiDevMaster::Limits() const
{
    TSpiLimits L;
    L.MaxTransfers = MaxTransfers;
    L.MaxTxBytes = BufferBytes;
    L.MaxRxBytes = BufferBytes;
    L.ClockHz = Hz;
    L.PollIntervalUs = SpiDevPollIntervalUs;
    // A batch is one request: the limits above bound it whole.
    return L;
}

TSpiResult TSpiDevMaster::SetChipSelectHigh(bool High)
{
    if (Gone)
        return SystemError("the SPI device is gone (unplugged, or its driver unbound)");
    if (High == SelectHigh)
        return {};
    uint8_t Mode = uint8_t(SPI_MODE_0 | (High ? SPI_CS_HIGH : 0));
    if (Sys->Ioctl(Fd, SPI_IOC_WR_MODE, &Mode) != 0) {
        const int Err = errno;
        if (Err == ESHUTDOWN || Err == ENODEV)
            return Failed(Err);
        return SystemError(std::string("cannot drive the chip select of ") + Path + " active " +
                           (High ? "high (SPI_CS_HIGH), as a Microwire chip needs" : "low") + ": " + ErrnoText(Err));
    }
    SelectHigh = High;
    return {};
}

TSpiResult TSpiDevMaster::Failed(int Err)
{
    // spidev answers ESHUTDOWN once its SPI device is gone (the controller's
    // driver unbound, a USB bridge unplugged); the node itself may go too.
    if (Err == ESHUTDOWN || Err == ENODEV) {
        Gone = true;
        return SystemError("the SPI device is gone (unplugged, or its driver unbound): " + ErrnoText(Err));
    }
    if (Err == EMSGSIZE)
        return SystemError("spidev refused the message as too long for its buffers (" +
                           std::to_string(BufferBytes) + " bytes, its bufsiz): " + ErrnoText(Err));
    return SystemError("the SPI transfer failed: " + ErrnoText(Err));
}

TSpiResult TSpiDevMaster::Transfer(TSpiTransfer *Transfers, size_t Count)
{
    TSpiMessage M{Transfers, Count};
    return TransferBatch(&M, 1);
}

TSpiResult TSpiDevMaster::TransferBatch(TSpiMessage *Messages, size_t Count)
{
    if (Gone)
        return SystemError("the SPI device is gone (unplugged, or its driver unbound)");
    size_t TxBytes = 0, RxBytes = 0, Total = 0, Transfers = 0;
    for (size_t m = 0; m < Count; ++m)
        for (size_t i = 0; i < Messages[m].Count; ++i) {
            const TSpiTransfer &T = Messages[m].Transfers[i];
            if (T.Tx)
                TxBytes += T.Len;
            if (T.Rx)
                RxBytes += T.Len;
            Total += T.Len;
            ++Transfers;
        }
    if (Transfers == 0)
        return {};
    if (Transfers > MaxTransfers)
        return SystemError("a message of " + std::to_string(Transfers) + " transfers is more than the " +
                           std::to_string(MaxTransfers) + " one spidev request carries");
    if (TxBytes > BufferBytes || RxBytes > BufferBytes)
        return SystemError("a message that sends " + std::to_string(TxBytes) + " and keeps " +
                           std::to_string(RxBytes) + " bytes is more than spidev's " +
                           std::to_string(BufferBytes) + "-byte buffers (its bufsiz) take");
    // One request: the kernel releases the select after a transfer marked
    // cs_change and takes it again before the next, so each message of the
    // batch ends at a select rise. Never on the request's last transfer:
    // there cs_change would leave the chip selected after the request.
    std::vector<struct spi_ioc_transfer> Kernel(Transfers);
    size_t k = 0;
    for (size_t m = 0; m < Count; ++m)
        for (size_t i = 0; i < Messages[m].Count; ++i, ++k) {
            const TSpiTransfer &T = Messages[m].Transfers[i];
            std::memset(&Kernel[k], 0, sizeof Kernel[k]);
            Kernel[k].tx_buf = uint64_t(uintptr_t(T.Tx));
            Kernel[k].rx_buf = uint64_t(uintptr_t(T.Rx));
            Kernel[k].len = uint32_t(T.Len);
            Kernel[k].cs_change = i + 1 == Messages[m].Count && k + 1 < Transfers;
        }
    const int N = Sys->Ioctl(Fd, MessageRequest(Transfers), Kernel.data());
    if (N < 0)
        return Failed(errno);
    if (size_t(N) != Total)
        return SystemError("spidev moved " + std::to_string(N) + " of the message's " + std::to_string(Total) +
                           " bytes");
    return {};
}

bool IsSpiDevPort(const std::string &PortText)
{
    return !SpiDevPath(PortText).empty();
}

std::string SpiDevPath(const std::string &PortText)
{
    unsigned Bus, Cs;
    if (PortText.rfind("spi:", 0) == 0 && ParseBusCs(PortText.substr(4), Bus, Cs))
        return "/dev/spidev" + std::to_string(Bus) + "." + std::to_string(Cs);
    if (PortText.rfind("/dev/spidev", 0) == 0 && ParseBusCs(PortText.substr(11), Bus, Cs))
        return PortText;
    return "";
}

std::unique_ptr<TSpiMaster> OpenSpiDevPort(const std::string &PortText, uint32_t SpeedHz)
{
    const std::string Path = SpiDevPath(PortText);
    if (Path.empty())
        throw TPortError("'" + PortText + "' names no SPI device (/dev/spidevB.C or spi:B.C)");
    return std::make_unique<TSpiDevMaster>(Path, nullptr, "", SpeedHz);
}
