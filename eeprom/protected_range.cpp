#include "eeprom/protected_range.h"

#include <algorithm>
#include <cstdio>

namespace {

// The first address the write would change inside the protected range, or
// the range's end when there is none.
uint64_t FirstProtected(const TChipRow &Row, uint32_t Addr, size_t Count, const uint8_t *Bytes,
                        const std::vector<bool> *Mask, const uint8_t *Baseline)
{
    const uint64_t From = std::max<uint64_t>(Addr, Row.ProtectedBegin);
    const uint64_t To = std::min<uint64_t>(uint64_t(Addr) + Count, Row.ProtectedEnd);
    for (uint64_t At = From; At < To; ++At) {
        const size_t I = size_t(At - Addr);
        if (Mask && !(*Mask)[I])
            continue;
        if (Baseline && Bytes && Baseline[I] == Bytes[I])
            continue;
        return At;
    }
    return Row.ProtectedEnd;
}

} // namespace

std::string ProtectedWriteProblem(const TChipRow &Row, uint32_t Addr, size_t Count, const uint8_t *Bytes,
                                  const std::vector<bool> *Mask, const uint8_t *Baseline)
{
    if (Row.ProtectedEnd <= Row.ProtectedBegin)
        return "";
    const uint64_t At = FirstProtected(Row, Addr, Count, Bytes, Mask, Baseline);
    if (At >= Row.ProtectedEnd)
        return "";
    char Text[200];
    std::snprintf(Text, sizeof Text,
                  "0x%04X-0x%04X of the %s are write-protected for good, and this write would change 0x%04X: "
                  "nothing was written",
                  unsigned(Row.ProtectedBegin), unsigned(Row.ProtectedEnd - 1), Row.Name, unsigned(At));
    return Text;
}

TEepromResult RefuseProtectedWrite(const TChipRow &Row, uint8_t Device, uint32_t Addr, size_t Count,
                                   const uint8_t *Bytes, const std::vector<bool> *Mask, const uint8_t *Baseline)
{
    TEepromResult R;
    R.Reason = ProtectedWriteProblem(Row, Addr, Count, Bytes, Mask, Baseline);
    if (R.Reason.empty())
        return R;
    R.Status = TEepromResult::Protected;
    R.Device = Device;
    R.Address = uint32_t(FirstProtected(Row, Addr, Count, Bytes, Mask, Baseline));
    return R;
}
