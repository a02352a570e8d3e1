#include "chipops.h"

#include <algorithm>

namespace {

template <class T>
std::unique_ptr<TI2CBase> Make()
{
    return std::make_unique<T>();
}

// Datasheet page sizes: a page write wraps inside its page.
const std::vector<TChipInfo> ChipTable = {
    {"24LC65", 8192, 2, 8, &Make<TI2C2465>},
    {"24LC04", 512, 1, 16, &Make<TI2C2404>},
};

constexpr uint8_t ControlBase = 0xA0;  // device code 1010, chip select 000, write

} // namespace

const TChipInfo *FindChipInfo(const std::string &Name)
{
    for (const TChipInfo &C : ChipTable)
        if (Name == C.Name)
            return &C;
    return nullptr;
}

TChipOps::TChipOps(const TChipInfo &Info) : Info(Info), Model(Info.Create()) {}

uint8_t TChipOps::ControlByte(uint32_t Addr) const
{
    if (Info.AddressBytes == 1)
        return uint8_t(ControlBase | ((Addr >> 8) & 0x07) << 1);
    return ControlBase;
}

bool TChipOps::Present(uint8_t Control)
{
    Model->DevAddr = Control;
    bool Acked = Model->Select();
    if (Acked)
        Model->Stop();
    Model->DevAddr = ControlBase;
    return Acked;
}

bool TChipOps::WaitReady()
{
    for (int i = 0; i < AckPollAttempts; ++i)
        if (Present(ControlBase))
            return true;
    return false;
}

bool TChipOps::Read(std::vector<uint8_t> &Out, const TProgress &Progress)
{
    Out.assign(Info.SizeBytes, 0);
    if (!WaitReady())
        return false;
    // The whole chip in one sequential read, as the window's Read Chip.
    Model->ReadBlock(0, Out.data(), Out.size());
    if (Model->NoAck)
        return false;
    if (Progress)
        Progress(Out.size(), Out.size());
    return true;
}

bool TChipOps::WriteUnit(uint32_t Addr, const uint8_t *Bytes, size_t Count, bool Pages)
{
    if (!Pages)
        return Model->WriteByte(uint16_t(Addr), Bytes[0]);
    Model->DevAddr = ControlByte(Addr);
    if (!Model->Select())
        return false;
    if (Info.AddressBytes == 2)
        Model->SendByte(uint8_t(Addr >> 8));
    Model->SendByte(uint8_t(Addr & 0xFF));
    for (size_t i = 0; i < Count; ++i)
        Model->SendByte(Bytes[i]);
    Model->Stop();  // the chip commits the page and starts its write cycle
    return true;
}

TChipResult TChipOps::Write(const std::vector<uint8_t> &Image, const std::vector<TAddressRun> &Defined, bool Pages,
                            const std::vector<uint8_t> *Skip, const TProgress &Progress)
{
    TChipResult Result;
    size_t Total = 0, Done = 0;
    for (const TAddressRun &R : Defined)
        Total += R.End - R.Begin;
    for (const TAddressRun &Run : Defined) {
        for (size_t At = Run.Begin; At < Run.End;) {
            // A unit ends at the next page boundary at the latest, so no
            // page write crosses one and wraps to the start of its page.
            const size_t PageEnd = (At / Info.PageBytes + 1) * Info.PageBytes;
            const size_t Count = Pages ? std::min<size_t>(PageEnd, Run.End) - At : 1;
            const bool Unchanged = Skip && Skip->size() >= At + Count &&
                                   std::equal(Image.begin() + long(At), Image.begin() + long(At + Count),
                                              Skip->begin() + long(At));
            if (!Unchanged) {
                int Failures = 0;
                while (!WriteUnit(uint32_t(At), Image.data() + At, Count, Pages)) {
                    if (++Failures >= AckPollAttempts) {
                        Result.Ok = false;
                        Result.FailedAddress = uint32_t(At);
                        return Result;
                    }
                }
                ++Result.WriteTransactions;
            }
            At += Count;
            Done += Count;
            if (Progress)
                Progress(Done, Total);
        }
    }
    if (Progress)
        Progress(Total, Total);
    return Result;
}

TChipResult TChipOps::Write(const std::vector<uint8_t> &Image, bool Pages, const std::vector<uint8_t> *Skip,
                            const TProgress &Progress)
{
    const uint32_t N = uint32_t(std::min<size_t>(Image.size(), Info.SizeBytes));
    if (N == 0)
        return {};
    return Write(Image, {{0, N}}, Pages, Skip, Progress);
}

TBusProbe ProbeBus()
{
    // The 24LC65 model sends nothing here but control bytes.
    TChipOps Probe(ChipTable[0]);
    TBusProbe Result;
    Probe.Model->Stop();  // a known idle bus: SDA released, SCL low
    Result.SdaIdleHigh = Probe.Model->SdaIn() == 1;
    // No EEPROM has device code 0101: an acknowledge to it means SDA reads
    // low whatever is sent.
    Result.PhantomAck = Probe.Present(0x50);
    for (unsigned n = 0; n < 8; ++n)
        if (Probe.Present(uint8_t(ControlBase + 2 * n)))
            Result.AckedControls |= uint8_t(1u << n);
    return Result;
}

std::vector<TMismatch> Compare(const std::vector<uint8_t> &File, const std::vector<uint8_t> &Chip)
{
    std::vector<TMismatch> Out;
    const size_t N = std::min(File.size(), Chip.size());
    for (size_t i = 0; i < N; ++i)
        if (File[i] != Chip[i])
            Out.push_back({uint32_t(i), File[i], Chip[i]});
    return Out;
}

std::vector<TMismatch> Compare(const std::vector<uint8_t> &File, const std::vector<uint8_t> &Chip,
                               const std::vector<TAddressRun> &Defined)
{
    std::vector<TMismatch> Out;
    for (const TAddressRun &R : Defined)
        for (size_t i = R.Begin; i < R.End && i < File.size() && i < Chip.size(); ++i)
            if (File[i] != Chip[i])
                Out.push_back({uint32_t(i), File[i], Chip[i]});
    return Out;
}
