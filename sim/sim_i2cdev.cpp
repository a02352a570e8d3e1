/*
 * Plays the kernel side of i2c-dev for the adapter code. Open, Stat, Fstat, Close and Ioctl check
 * paths and descriptors against the configured node and fault settings. I2C_RDWR and I2C_SMBUS
 * requests are then checked in the order i2c-dev and the bus driver would check them, passed
 * through Reach for any faults that are due, and replayed to the socket's chips as start, address,
 * data and stop events. Every bus step adds its bit time to Ns, so NowUs advances in simulated bus
 * time, and the chips see that clock.
 */
#include "sim/sim_i2cdev.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/sysmacros.h>

// The header gives the SMBus-only mask as a plain number; this fails to compile if it ever differs
// from the kernel's flags it stands for.
static_assert(TSimI2CDevKernel::SmbusOnlyFuncs ==
              (I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA |
               I2C_FUNC_SMBUS_I2C_BLOCK));

// Defaults: plain I2C plus SMBus quick, byte and byte-data. An unacknowledged address gives ENXIO
// and an unacknowledged data byte EIO. I2C_RDWR is capped by the kernel's message count and
// I2CDevMaxMsgBytes.
TSimI2CDevKernel::TSimI2CDevKernel(std::string Path, unsigned Number)
    // What i2c-algo-bit adapters offer and answer, and the kernel's limits.
    : Funcs(I2C_FUNC_I2C | I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA),
      AddressNackErrno(ENXIO), DataNackErrno(EIO), MaxMsgs(I2C_RDWR_IOCTL_MAX_MSGS), MaxMsgBytes(I2CDevMaxMsgBytes),
      DevicePath(std::move(Path)), Number(Number)
{
}

TSimI2CDevKernel::~TSimI2CDevKernel() = default;

// Behaves like a failing system call: sets errno and returns -1, so every caller can end with
// return Fail(E).
int TSimI2CDevKernel::Fail(int Err)
{
    errno = Err;
    return -1;
}

// Fills a stat record the way the kernel shows each node: the adapter as a character device
// numbered I2CDevMajor:Number, another driver's device as 1:3, and a regular file as a plain file.
// Every field not set here reads as zero.
void TSimI2CDevKernel::Describe(TNode Kind, struct stat *Out) const
{
    std::memset(Out, 0, sizeof *Out);
    switch (Kind) {
    case TNode::Adapter:
        Out->st_mode = S_IFCHR | 0660;
        Out->st_rdev = makedev(I2CDevMajor, Number);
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

// Only the exact configured path exists, and only while the node is not Missing; anything else
// fails with ENOENT.
int TSimI2CDevKernel::Stat(const char *Path, struct stat *Out)
{
    if (DevicePath != Path || Node == TNode::Missing)
        return Fail(ENOENT);
    Describe(Node, Out);
    return 0;
}

int TSimI2CDevKernel::Fstat(int Fd, struct stat *Out)
{
    // Descriptors are counted, not tracked one by one: any number from 3 up to below NextFd passes
    // while OpenFds is above zero.
    if (Fd < 3 || Fd >= NextFd || OpenFds == 0)
        return Fail(EBADF);
    // An open file keeps describing what was opened, even once it is gone.
    Describe(Node == TNode::Missing ? TNode::Adapter : Node, Out);
    return 0;
}

// Opens counts attempts that found the node, including those refused by OpenErrno. Descriptors
// start at 3 and only grow, so none is reused.
int TSimI2CDevKernel::Open(const char *Path, int)
{
    if (DevicePath != Path || Node == TNode::Missing)
        return Fail(ENOENT);
    ++Opens;
    if (OpenErrno)
        return Fail(OpenErrno);
    ++OpenFds;
    return NextFd++;
}

int TSimI2CDevKernel::Close(int Fd)
{
    if (Fd < 3 || Fd >= NextFd || OpenFds == 0)
        return Fail(EBADF);
    --OpenFds;
    return 0;
}

int TSimI2CDevKernel::Ioctl(int Fd, unsigned long Request, void *Arg)
{
    if (Fd < 3 || Fd >= NextFd || OpenFds == 0)
        return Fail(EBADF);
    // Regular files and other drivers' devices reject every request with ENOTTY. A Missing node
    // still answers, so an already open descriptor keeps getting I2C_FUNCS after an unplug.
    if (Node == TNode::RegularFile || Node == TNode::OtherCharDevice)
        return Fail(ENOTTY);
    switch (Request) {
    case I2C_FUNCS:
        if (Logging)
            Log.push_back("FUNCS");
        if (FuncsErrno)
            return Fail(FuncsErrno);
        *static_cast<unsigned long *>(Arg) = Funcs;
        return 0;
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE: {
        // The address is carried in the pointer value itself, not through it. Anything above 7
        // bits fails with EINVAL. SLAVE and SLAVE_FORCE are handled alike.
        const uintptr_t Addr = reinterpret_cast<uintptr_t>(Arg);
        if (Addr > 0x7F)
            return Fail(EINVAL);
        Target = int(Addr);
        if (Logging) {
            char Text[16];
            std::snprintf(Text, sizeof Text, "SLAVE %02X", unsigned(Addr));
            Log.push_back(Text);
        }
        return 0;
    }
    case I2C_RDWR:
        return ReadWrite(Arg);
    case I2C_SMBUS:
        return Smbus(Arg);
    default:
        return Fail(ENOTTY);
    }
}

// Counts a request only once it reaches the bus. An unplug due at the same count takes precedence
// over a chip removal, and once Gone every later request fails without counting. Example:
// BusRequests 5 and UnplugAfter(2) give UnplugAt 7; the next two requests see 5 and 6 and pass,
// and the third sees 7 and unplugs.
bool TSimI2CDevKernel::Reach()
{
    if (Gone)
        return false;
    if (BusRequests >= UnplugAt) {
        Gone = true;
        Node = TNode::Missing;
        return false;
    }
    if (BusRequests >= RemoveAt) {
        // Reset so that the removal happens only once.
        RemoveAt = UINT64_MAX;
        if (TSimEeprom *C = Chip())
            C->Remove();
    }
    ++BusRequests;
    // Each request is charged the fixed RequestUs overhead before any bit time.
    Ns += RequestUs * 1000;
    return true;
}

void TSimI2CDevKernel::StartCondition()
{
    // A start or a stop costs one bit time; the chips see the time at which it begins.
    BusStartAll(NowUs());
    Ns += BitNs();
}

void TSimI2CDevKernel::StopCondition()
{
    BusStopAll(NowUs());
    Ns += BitNs();
}

bool TSimI2CDevKernel::AddressByte(uint8_t Addr, bool Read)
{
    // Every chip compares the address as its eighth bit arrives, and the
    // ninth is the acknowledge.
    Ns += 8 * BitNs();
    // BusAddressAll records the acknowledging chips in Addressed and reports whether any
    // acknowledged. The chips see the time after the eighth bit, before the acknowledge bit is
    // added.
    const bool Ack = BusAddressAll(Addr, Read, NowUs());
    Ns += BitNs();
    return Ack;
}

int TSimI2CDevKernel::ReadWrite(void *Arg)
{
    // Logging comes first, so refused requests still appear in Log. Every check runs before Reach,
    // so a refused request neither counts as a bus request nor advances time.
    const auto *Data = static_cast<const struct i2c_rdwr_ioctl_data *>(Arg);
    const struct i2c_msg *Msgs = Data->msgs;
    const size_t Count = Data->nmsgs;
    if (Logging) {
        std::string Line = "RDWR";
        for (size_t i = 0; i < Count; ++i) {
            char Text[24];
            std::snprintf(Text, sizeof Text, " %c%02X:%u", (Msgs[i].flags & I2C_M_RD) ? 'R' : 'W',
                          unsigned(Msgs[i].addr), unsigned(Msgs[i].len));
            Line += Text;
        }
        Log.push_back(Line);
    }
    // What i2c-dev checks before anything goes out.
    if (Count == 0 || Count > MaxMsgs)
        return Fail(EINVAL);
    // An adapter without plain I2C has no master_xfer: the I2C core refuses.
    if (!(Funcs & I2C_FUNC_I2C))
        return Fail(EOPNOTSUPP);
    for (size_t i = 0; i < Count; ++i)
        if (Msgs[i].len > MaxMsgBytes)
            return Fail(EINVAL);
    // What the bus driver refuses (the kernel's adapter quirks).
    for (size_t i = 0; i < Count; ++i)
        if (Msgs[i].len == 0 && !ZeroLengthMessages)
            return Fail(EOPNOTSUPP);
    // With TwoMessagesOnly, a single message passes. Two messages pass only as a write followed by
    // a read to the same address.
    if (TwoMessagesOnly && Count > 1) {
        const bool WriteThenRead = Count == 2 && !(Msgs[0].flags & I2C_M_RD) && (Msgs[1].flags & I2C_M_RD) &&
                                   Msgs[0].addr == Msgs[1].addr;
        if (!WriteThenRead)
            return Fail(EOPNOTSUPP);
    }
    if (!Reach())
        return Fail(ENODEV);

    // Each message begins with its own start, so a second message follows as a repeated start with
    // no stop between. One stop ends the whole request. A nack puts a stop on the bus at once,
    // after earlier messages have already been played.
    for (size_t m = 0; m < Count; ++m) {
        const struct i2c_msg &Msg = Msgs[m];
        const bool Read = Msg.flags & I2C_M_RD;
        StartCondition();
        if (!AddressByte(uint8_t(Msg.addr), Read)) {
            StopCondition();
            return Fail(AddressNackErrno);
        }
        for (size_t i = 0; i < Msg.len; ++i) {
            Ns += 8 * BitNs();
            if (Read) {
                // Open-drain: a bit is 0 when any chip sends 0.
                uint8_t Byte = 0xFF;
                for (TSimEeprom *C : Addressed)
                    Byte &= C->ReadByte(NowUs());
                Msg.buf[i] = Byte;
                // The master acknowledges every byte but the last; for a length of 3 the acks are
                // true, true, false.
                const bool Ack = i + 1 < Msg.len;
                for (TSimEeprom *C : Addressed)
                    C->MasterAck(Ack, NowUs());
                Ns += BitNs();
            } else {
                bool Acked = false;
                // WriteByte is evaluated before the OR, so every addressed chip takes the byte
                // even after another has acknowledged it.
                for (TSimEeprom *C : Addressed)
                    Acked = C->WriteByte(Msg.buf[i], NowUs()) || Acked;
                Ns += BitNs();
                if (!Acked) {
                    StopCondition();
                    return Fail(DataNackErrno);
                }
            }
        }
    }
    StopCondition();
    // As with i2c-dev, success returns the number of messages.
    return int(Count);
}

bool TSimI2CDevKernel::DataOut(uint8_t Byte)
{
    Ns += 8 * BitNs();
    bool Acked = false;
    for (TSimEeprom *C : Addressed)
        Acked = C->WriteByte(Byte, NowUs()) || Acked;
    Ns += BitNs();
    return Acked;
}

// Uses the same byte timing as the I2C_RDWR loop, for SMBus reads.
uint8_t TSimI2CDevKernel::DataIn(bool Ack)
{
    Ns += 8 * BitNs();
    // Open-drain: a bit is 0 when any chip sends 0.
    uint8_t Byte = 0xFF;
    for (TSimEeprom *C : Addressed)
        Byte &= C->ReadByte(NowUs());
    for (TSimEeprom *C : Addressed)
        C->MasterAck(Ack, NowUs());
    Ns += BitNs();
    return Byte;
}

int TSimI2CDevKernel::Smbus(void *Arg)
{
    const auto *Data = static_cast<const struct i2c_smbus_ioctl_data *>(Arg);
    const bool Read = Data->read_write == I2C_SMBUS_READ;
    union i2c_smbus_data *Block = Data->data;
    // What i2c-dev checks, and what the bus driver offers.
    if (Data->read_write != I2C_SMBUS_READ && Data->read_write != I2C_SMBUS_WRITE)
        return Fail(EINVAL);
    // Needs stays 0 for a quick read and for the block and call commands, so these fail with
    // EOPNOTSUPP after they have been validated and logged.
    unsigned long Needs = 0;
    const char *Name = "?";
    switch (Data->size) {
    case I2C_SMBUS_QUICK:
        // A quick read would leave a 24xx chip driving SDA into the stop.
        Needs = Read ? 0 : I2C_FUNC_SMBUS_QUICK;
        Name = "QUICK";
        break;
    case I2C_SMBUS_BYTE:
        Needs = Read ? I2C_FUNC_SMBUS_READ_BYTE : I2C_FUNC_SMBUS_WRITE_BYTE;
        Name = "BYTE";
        break;
    case I2C_SMBUS_BYTE_DATA:
        Needs = Read ? I2C_FUNC_SMBUS_READ_BYTE_DATA : I2C_FUNC_SMBUS_WRITE_BYTE_DATA;
        Name = "BYTE_DATA";
        break;
    case I2C_SMBUS_WORD_DATA:
        Needs = Read ? I2C_FUNC_SMBUS_READ_WORD_DATA : I2C_FUNC_SMBUS_WRITE_WORD_DATA;
        Name = "WORD_DATA";
        break;
    case I2C_SMBUS_I2C_BLOCK_DATA:
        Needs = Read ? I2C_FUNC_SMBUS_READ_I2C_BLOCK : I2C_FUNC_SMBUS_WRITE_I2C_BLOCK;
        Name = "I2C_BLOCK";
        break;
    case I2C_SMBUS_PROC_CALL:
    case I2C_SMBUS_BLOCK_DATA:
    case I2C_SMBUS_I2C_BLOCK_BROKEN:
    case I2C_SMBUS_BLOCK_PROC_CALL:
        // Known to i2c-dev, offered by no adapter this simulation stands for.
        Name = "OTHER";
        break;
    default:
        return Fail(EINVAL);
    }
    // A quick command and a send-byte carry no data, so only the other sizes require Block. A
    // block length must be between 1 and I2C_SMBUS_BLOCK_MAX, which also bounds In below.
    const bool HasData = Data->size != I2C_SMBUS_QUICK && !(Data->size == I2C_SMBUS_BYTE && !Read);
    if ((HasData && !Block) ||
        (Data->size == I2C_SMBUS_I2C_BLOCK_DATA && (Block->block[0] == 0 || Block->block[0] > I2C_SMBUS_BLOCK_MAX)))
        return Fail(EINVAL);
    if (Logging) {
        char Text[48];
        if (Data->size == I2C_SMBUS_QUICK)
            std::snprintf(Text, sizeof Text, "QUICK %02X", unsigned(Target));
        else if (Data->size == I2C_SMBUS_I2C_BLOCK_DATA)
            std::snprintf(Text, sizeof Text, "SMBUS %c%02X %s %02X:%u", Read ? 'R' : 'W', unsigned(Target), Name,
                          unsigned(Data->command), unsigned(Block->block[0]));
        else
            std::snprintf(Text, sizeof Text, "SMBUS %c%02X %s %02X", Read ? 'R' : 'W', unsigned(Target), Name,
                          unsigned(Data->command));
        Log.push_back(Text);
    }
    if (!Needs || !(Funcs & Needs))
        return Fail(EOPNOTSUPP);
    if (!Reach())
        return Fail(ENODEV);
    // Quick commands that reach here are always writes, since quick reads were refused above.
    ++SmbusCommands;
    if (Data->size == I2C_SMBUS_QUICK)
        ++QuickWrites;

    // The command on the bus, as the SMBus specification draws it.
    const uint8_t Addr = uint8_t(Target);
    // Every failure after the start still puts a stop on the bus, so that the chips leave the
    // transaction.
    auto Nack = [&](int Err) {
        StopCondition();
        return Fail(Err);
    };
    StartCondition();
    const bool ReadOnly = Data->size == I2C_SMBUS_BYTE && Read;  // receive byte: no command
    if (!AddressByte(Addr, ReadOnly))
        return Nack(AddressNackErrno);
    if (ReadOnly) {
        // The single byte goes unacknowledged, which ends the read.
        Block->byte = DataIn(false);
        StopCondition();
        return 0;
    }
    if (Data->size == I2C_SMBUS_QUICK) {
        StopCondition();
        return 0;
    }
    // Every remaining command first writes the command byte as data.
    if (!DataOut(Data->command))
        return Nack(DataNackErrno);
    if (!Read) {
        std::vector<uint8_t> Out;
        if (Data->size == I2C_SMBUS_BYTE_DATA)
            Out = {Block->byte};
        else if (Data->size == I2C_SMBUS_WORD_DATA)
            Out = {uint8_t(Block->word), uint8_t(Block->word >> 8)};
        else if (Data->size == I2C_SMBUS_I2C_BLOCK_DATA)
            Out.assign(Block->block + 1, Block->block + 1 + Block->block[0]);
        for (uint8_t B : Out)
            if (!DataOut(B))
                return Nack(DataNackErrno);
        StopCondition();
        return 0;
    }
    // A read: a repeated start, the address for reading, the bytes.
    StartCondition();
    if (!AddressByte(Addr, true))
        return Nack(AddressNackErrno);
    // For example, a 32-byte block read acknowledges bytes 0 to 30 but not byte 31; a word is read
    // back with In[0] as its low byte.
    const size_t N = Data->size == I2C_SMBUS_BYTE_DATA ? 1 : Data->size == I2C_SMBUS_WORD_DATA ? 2 : Block->block[0];
    uint8_t In[I2C_SMBUS_BLOCK_MAX];
    for (size_t i = 0; i < N; ++i)
        In[i] = DataIn(i + 1 < N);
    StopCondition();
    if (Data->size == I2C_SMBUS_BYTE_DATA)
        Block->byte = In[0];
    else if (Data->size == I2C_SMBUS_WORD_DATA)
        Block->word = uint16_t(In[0] | In[1] << 8);
    else
        std::copy_n(In, N, Block->block + 1);
    return 0;
}

// With no Row the bus is empty, so every address goes unacknowledged. SmbusOnly removes
// I2C_FUNC_I2C, so I2C_RDWR fails with EOPNOTSUPP. Fake is declared before Adapter, so Fake is
// destroyed after it.
TSimI2CDev::TSimI2CDev(const TChipRow *Row, uint8_t Select, bool SmbusOnly)
{
    if (Row)
        Fake.AddChip(*Row, Select);
    if (SmbusOnly)
        Fake.Funcs = TSimI2CDevKernel::SmbusOnlyFuncs;
    Adapter = std::make_unique<TI2CDevMaster>("/dev/i2c-0", &Fake,
                                              SmbusOnly ? "simulated SMBus adapter" : "simulated i2c-dev adapter");
}
