#include "sim/sim_spidev.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/spi/spidev.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

TSimSpiDevKernel::TSimSpiDevKernel(std::string Path, unsigned Minor) : DevicePath(std::move(Path)), Minor(Minor) {}

TSimSpiDevKernel::~TSimSpiDevKernel() = default;

TSimSpiEeprom &TSimSpiDevKernel::InsertChip(const TChipRow &Row)
{
    MwSocket.reset();
    Socket = std::make_unique<TSimSpiEeprom>(Row);
    return *Socket;
}

TSimMicrowireEeprom &TSimSpiDevKernel::InsertMicrowireChip(const TChipRow &Row, unsigned OrgBits)
{
    Socket.reset();
    MwSocket = std::make_unique<TSimMicrowireEeprom>(Row, OrgBits);
    return *MwSocket;
}

int TSimSpiDevKernel::Fail(int Err)
{
    errno = Err;
    return -1;
}

void TSimSpiDevKernel::Describe(TNode Kind, struct stat *Out) const
{
    std::memset(Out, 0, sizeof *Out);
    switch (Kind) {
    case TNode::Device:
        Out->st_mode = S_IFCHR | 0660;
        Out->st_rdev = makedev(SpiDevMajor, Minor);
        break;
    case TNode::OtherCharDevice:
        Out->st_mode = S_IFCHR | 0666;
        Out->st_rdev = makedev(1, 3);
        break;
    case TNode::RegularFile:
    case TNode::Missing:
        Out->st_mode = S_IFREG | 0644;
        break;
    }
}

int TSimSpiDevKernel::Stat(const char *Path, struct stat *Out)
{
    if (DevicePath != Path || Node == TNode::Missing)
        return Fail(ENOENT);
    Describe(Node, Out);
    return 0;
}

int TSimSpiDevKernel::Fstat(int Fd, struct stat *Out)
{
    if (Fd < 3 || Fd >= NextFd || OpenFds == 0)
        return Fail(EBADF);
    Describe(Node == TNode::Missing ? TNode::Device : Node, Out);
    return 0;
}

bool TSimSpiDevKernel::ReadLine(const char *Path, std::string &Line)
{
    if (std::strcmp(Path, SpiDevBufsizPath) != 0 || !BufsizReadable)
        return false;
    Line = std::to_string(Bufsiz);
    return true;
}

int TSimSpiDevKernel::Open(const char *Path, int)
{
    if (DevicePath != Path || Node == TNode::Missing)
        return Fail(ENOENT);
    if (OpenErrno)
        return Fail(OpenErrno);
    ++OpenFds;
    return NextFd++;
}

int TSimSpiDevKernel::Close(int Fd)
{
    if (Fd < 3 || Fd >= NextFd || OpenFds == 0)
        return Fail(EBADF);
    --OpenFds;
    return 0;
}

int TSimSpiDevKernel::Ioctl(int Fd, unsigned long Request, void *Arg)
{
    if (Fd < 3 || Fd >= NextFd || OpenFds == 0)
        return Fail(EBADF);
    if (Node == TNode::RegularFile || Node == TNode::OtherCharDevice)
        return Fail(ENOTTY);
    if (_IOC_TYPE(Request) != SPI_IOC_MAGIC)
        return Fail(ENOTTY);
    if (Gone)
        return Fail(ESHUTDOWN);
    switch (Request) {
    case SPI_IOC_WR_MODE: {
        const uint8_t M = *static_cast<uint8_t *>(Arg);
        if (M & ~uint8_t(SPI_CPHA | SPI_CPOL | SPI_CS_HIGH | SPI_LSB_FIRST | SPI_3WIRE | SPI_LOOP | SPI_NO_CS))
            return Fail(EINVAL);
        if ((M & SPI_CS_HIGH) && !CsHighSupported)
            return Fail(EINVAL);
        Mode = M;
        return 0;
    }
    case SPI_IOC_RD_MODE:
        *static_cast<uint8_t *>(Arg) = Mode;
        return 0;
    case SPI_IOC_WR_LSB_FIRST:
        LsbFirst = *static_cast<uint8_t *>(Arg) != 0;
        return 0;
    case SPI_IOC_RD_LSB_FIRST:
        *static_cast<uint8_t *>(Arg) = LsbFirst;
        return 0;
    case SPI_IOC_WR_BITS_PER_WORD: {
        const uint8_t B = *static_cast<uint8_t *>(Arg);
        if (B != 0 && B != 8)
            return Fail(EINVAL);  // this controller does 8-bit words only
        BitsPerWord = 8;
        return 0;
    }
    case SPI_IOC_RD_BITS_PER_WORD:
        *static_cast<uint8_t *>(Arg) = BitsPerWord;
        return 0;
    case SPI_IOC_WR_MAX_SPEED_HZ: {
        const uint32_t Hz = *static_cast<uint32_t *>(Arg);
        if (Hz == 0)
            return Fail(EINVAL);
        SpeedHz = Hz;
        return 0;
    }
    case SPI_IOC_RD_MAX_SPEED_HZ:
        *static_cast<uint32_t *>(Arg) = SpeedHz;
        return 0;
    default:
        if (_IOC_NR(Request) == 0 && _IOC_DIR(Request) == _IOC_WRITE)
            return Message(Request, Arg);
        return Fail(ENOTTY);
    }
}

int TSimSpiDevKernel::Message(unsigned long Request, void *Arg)
{
    // What spidev checks before anything goes out.
    const size_t Size = _IOC_SIZE(Request);
    if (Size % sizeof(struct spi_ioc_transfer) != 0)
        return Fail(EINVAL);
    const size_t Count = Size / sizeof(struct spi_ioc_transfer);
    const auto *T = static_cast<const struct spi_ioc_transfer *>(Arg);
    if (Logging) {
        std::string Line = "MSG";
        for (size_t i = 0; i < Count; ++i) {
            Line += ' ';
            if (T[i].tx_buf)
                Line += 'T';
            if (T[i].rx_buf)
                Line += 'R';
            Line += std::to_string(T[i].len);
            if (T[i].cs_change)
                Line += "+cs";
        }
        Log.push_back(Line);
    }
    size_t TxTotal = 0, RxTotal = 0, Total = 0;
    for (size_t i = 0; i < Count; ++i) {
        if (T[i].tx_buf)
            TxTotal += T[i].len;
        if (T[i].rx_buf)
            RxTotal += T[i].len;
        Total += T[i].len;
        if (T[i].bits_per_word != 0 && T[i].bits_per_word != 8)
            return Fail(EINVAL);
    }
    if (TxTotal > Bufsiz || RxTotal > Bufsiz)
        return Fail(EMSGSIZE);
    if (Count == 0)
        return 0;
    if (Messages >= UnplugAt) {
        Gone = true;
        return Fail(ESHUTDOWN);
    }
    if (MwSocket && !(Mode & SPI_CS_HIGH)) {
        ++ActiveLowRefusals;
        return Fail(EIO);
    }
    ++Messages;
    Ns += RequestUs * 1000;
    if (MwSocket) {
        // The chip clocks DI in and DO out at the rising edge of SK (mode
        // 0), most significant bit first; its select is the line held high.
        const bool ChipSees = (Mode & (SPI_CPHA | SPI_CPOL | SPI_LSB_FIRST | SPI_NO_CS)) == 0 && !LsbFirst;
        return Transfers(MwSocket.get(), ChipSees, T, Count, Total, [&](uint8_t Out, uint64_t ByteNs) {
            uint8_t In = 0;
            for (int Bit = 7; Bit >= 0; --Bit) {
                Ns += Bit ? ByteNs / 8 : ByteNs - 7 * (ByteNs / 8);
                const int Level = MwSocket->Clock((Out >> Bit) & 1, Ns / 1000);
                In |= uint8_t((Level < 0 ? (MisoIdle >> Bit) & 1 : Level) << Bit);
            }
            return In;
        });
    }
    // The chip takes mode 0 (and 3), most significant bit first; on any
    // other setting it sees no valid select and MISO floats.
    const bool ChipSees = Socket && (Mode & (SPI_CPHA | SPI_CPOL | SPI_CS_HIGH | SPI_LSB_FIRST | SPI_NO_CS)) == 0 &&
                          !LsbFirst;
    return Transfers(Socket.get(), ChipSees, T, Count, Total, [&](uint8_t Out, uint64_t ByteNs) {
        Ns += ByteNs;
        return Socket->Exchange(Out, Ns / 1000);
    });
}

template <class TChip, class TByte>
int TSimSpiDevKernel::Transfers(TChip *Chip, bool ChipSees, const struct spi_ioc_transfer *T, size_t Count,
                                size_t Total, TByte Byte)
{
    // cs_change: the select rises after that transfer and falls again
    // before the next; on the last transfer it stays active after the
    // request, until the next one.
    if (ChipSees && !HeldSelected)
        Chip->Select(Ns / 1000);
    HeldSelected = false;
    for (size_t i = 0; i < Count; ++i) {
        const uint32_t Hz = T[i].speed_hz ? T[i].speed_hz : SpeedHz;
        const uint64_t ByteNs = 8 * (1000000000ull + Hz - 1) / Hz;
        const auto *Tx = reinterpret_cast<const uint8_t *>(uintptr_t(T[i].tx_buf));
        auto *Rx = reinterpret_cast<uint8_t *>(uintptr_t(T[i].rx_buf));
        for (size_t b = 0; b < T[i].len; ++b) {
            const uint8_t Out = Tx ? Tx[b] : 0x00;
            uint8_t In = MisoIdle;
            if (ChipSees)
                In = Byte(Out, ByteNs);
            else
                Ns += ByteNs;
            if (Rx)
                Rx[b] = In;
        }
        if (T[i].delay_usecs)
            Ns += uint64_t(T[i].delay_usecs) * 1000;
        if (T[i].cs_change && i + 1 < Count && ChipSees) {
            Chip->Deselect(Ns / 1000);
            Ns += CsChangeNs;
            Chip->Select(Ns / 1000);
        }
    }
    if (Count > 0 && T[Count - 1].cs_change && ChipSees)
        HeldSelected = true;
    else if (ChipSees)
        Chip->Deselect(Ns / 1000);
    BusBytes += Total;
    return int(Total);
}

TSimSpiDev::TSimSpiDev(const TChipRow *Row, unsigned OrgBits)
{
    if (Row && Row->Bus == TBus::I2C)
        throw std::invalid_argument(std::string("the ") + Row->Name + " is " + BusWithArticle(Row->Bus) +
                                    " EEPROM; a simulated spidev device takes a 25xx or 93xx chip");
    if (Row && Row->Bus == TBus::Microwire)
        Fake.InsertMicrowireChip(*Row, OrgBits);
    else if (Row)
        Fake.InsertChip(*Row);
    Adapter = std::make_unique<TSpiDevMaster>("/dev/spidev0.0", &Fake, "simulated spidev device");
}
