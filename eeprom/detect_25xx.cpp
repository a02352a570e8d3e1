#include "eeprom/detect_25xx.h"

TSpiDetectResult DetectSpi(TSpiMaster &Master, const TChipRow *Row)
{
    TSpiDetectResult Out;
    const std::span<const TChipRow> Rows = ChipTable(TBus::Spi);
    // Without a name, the row with the longest write cycle: a chip that an
    // earlier program left busy is waited for long enough whatever it is.
    const TChipRow *Probe = Row;
    const TChipRow *Signed = Row;
    for (const TChipRow &R : Rows) {
        if (!Row && (!Probe || R.WriteCycleUs > Probe->WriteCycleUs))
            Probe = &R;
        if (!Row && !Signed && R.Signature)
            Signed = &R;
    }
    if (!Probe)
        return Out;
    TEeprom25 Chip(Master, *Probe);
    Out.Status = Chip.ReadStatus(Out.Register);
    if (!Out.Status.Ok() || !Signed || !Signed->Signature)
        return Out;
    TEeprom25 SignedChip(Master, *Signed);
    bool Present = false;
    Out.Status = SignedChip.ReadSignature(Out.Signature, Present);
    Out.SignatureRead = Present && Out.Status.Ok();
    if (Out.SignatureRead)
        for (const TChipRow &R : Rows)
            if (R.Signature && R.Signature == Out.Signature)
                Out.SignatureRows.push_back(&R);
    return Out;
}
