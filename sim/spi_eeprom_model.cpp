#include "sim/spi_eeprom_model.h"

TSimSpiEeprom::TSimSpiEeprom(const TChipRow &Row) : Memory(Row.SizeBytes, 0xFF), Row(&Row) {}

void TSimSpiEeprom::SetStatus(uint8_t Status)
{
    uint8_t Kept = Spi25::Bp0 | Spi25::Bp1;
    if (Row->WpPin == TWpPin::StatusWithWpen)
        Kept |= Spi25::Wpen;
    NonVolatile = Status & Kept;
}

uint8_t TSimSpiEeprom::Status(uint64_t NowUs) const
{
    // Bits 4-6 read 0 (on Atmel parts every bit reads 1 during the write
    // cycle: AT25010B-040B; the Microchip reading is modelled).
    // WEL stays set through the write cycle and clears at its end.
    const bool Busy = this->Busy(NowUs);
    return uint8_t(NonVolatile | (Wel || Busy ? Spi25::Wel : 0) | (Busy ? Spi25::Wip : 0));
}

void TSimSpiEeprom::Select(uint64_t)
{
    State = TState::Instruction;
}

uint8_t TSimSpiEeprom::Exchange(uint8_t In, uint64_t NowUs)
{
    switch (State) {
    case TState::Idle:
    case TState::Ignore:
        return 0xFF;  // SO stays high-impedance (a pull-up, or the stricter reading of a floating line)
    case TState::Instruction: {
        const bool Busy = this->Busy(NowUs);
        Op = In;
        if (In == Spi25::Rdsr) {
            State = TState::Status;
            return 0xFF;
        }
        if (Busy) {
            State = TState::Ignore;  // during the write cycle only RDSR is taken
            return 0xFF;
        }
        const uint8_t Base = uint8_t(In & ~Row->InstructionA8Bit);
        if (Base == Spi25::Read || Base == Spi25::Write) {
            Op = Base;
            Address = (Row->InstructionA8Bit && (In & Row->InstructionA8Bit)) ? 1u << (8 * Row->AddressBytes) : 0;
            AddressLeft = Row->AddressBytes;
            State = TState::Address;
        } else if (In == Spi25::Rdid && Row->Signature) {
            State = TState::Signature;
            AddressLeft = 3;
        } else if (In == Spi25::Wrsr) {
            State = TState::StatusWrite;
            StatusLoaded = false;
        } else {
            State = TState::Ignore;  // WREN and WRDI act at chip select rising; unknown ones do nothing
        }
        return 0xFF;
    }
    case TState::Address:
        Address |= uint32_t(In) << (8 * --AddressLeft);
        if (AddressLeft == 0) {
            Address %= Row->SizeBytes;  // address bits above the array are not decoded
            if (Op == Spi25::Read) {
                State = TState::ReadData;
            } else {
                State = TState::WriteData;
                Latch.assign(Row->PageBytes, -1);
                PageBase = Address - Address % Row->PageBytes;
                Offset = Start = Address % Row->PageBytes;
                Loaded = 0;
            }
        }
        return 0xFF;
    case TState::ReadData: {
        const uint8_t Out = Memory[Address];
        Address = (Address + 1) % Row->SizeBytes;
        return Out;
    }
    case TState::WriteData:
        Latch[Offset] = In;
        ++Loaded;
        Offset = (Offset + 1) % Row->PageBytes;
        return 0xFF;
    case TState::Status:
        return Status(NowUs);
    case TState::Signature:
        if (AddressLeft) {
            --AddressLeft;
            return 0xFF;
        }
        return Row->Signature;
    case TState::StatusWrite:
        if (!StatusLoaded) {
            NewStatus = In;
            StatusLoaded = true;
        }
        return 0xFF;
    }
    return 0xFF;
}

void TSimSpiEeprom::Deselect(uint64_t NowUs)
{
    const TState Ended = State;
    State = TState::Idle;
    if (Busy(NowUs))
        return;
    switch (Ended) {
    case TState::Ignore:
        if (Op == Spi25::Wren)
            Wel = true;
        else if (Op == Spi25::Wrdi)
            Wel = false;
        break;
    case TState::Address:
        if (Op == Spi25::Write) {
            // A WRITE cut short in its address: nothing to write, and the
            // latch is spent all the same (the stricter reading).
            Wel = false;
            ++IgnoredWrites;
        }
        break;
    case TState::WriteData: {
        const bool Enabled = Wel;
        Wel = false;
        const TProtectedRange P = ProtectedRange(*Row, (NonVolatile >> 2) & 3);
        bool Blocked = !Enabled || Loaded == 0 || (WpLow && Row->WpPin == TWpPin::AllWrites);
        // The page is protected or not as a whole: BP boundaries fall on pages.
        if (!P.Empty() && PageBase >= P.First && PageBase < P.End)
            Blocked = true;
        if (Blocked) {
            ++IgnoredWrites;
            break;
        }
        if (Loaded > Row->PageBytes - Start)
            ++PageWraps;
        for (uint32_t I = 0; I < Row->PageBytes; ++I)
            if (Latch[I] >= 0)
                Memory[PageBase + I] = uint8_t(Latch[I]);
        BusyUntilUs = NowUs + Row->WriteCycleUs;
        ++WriteCycles;
        break;
    }
    case TState::StatusWrite: {
        const bool Enabled = Wel;
        Wel = false;
        const bool Guarded = WpLow && (Row->WpPin == TWpPin::AllWrites ||
                                       (Row->WpPin == TWpPin::StatusWithWpen && (NonVolatile & Spi25::Wpen)));
        if (!Enabled || !StatusLoaded || Guarded) {
            ++IgnoredWrites;
            break;
        }
        SetStatus(NewStatus);
        BusyUntilUs = NowUs + Row->WriteCycleUs;
        ++WriteCycles;
        break;
    }
    default:
        break;
    }
}
