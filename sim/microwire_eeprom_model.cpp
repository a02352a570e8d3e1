#include "sim/microwire_eeprom_model.h"

#include <cstdint>
#include <stdexcept>
#include <string>

TSimMicrowireEeprom::TSimMicrowireEeprom(const TChipRow &Row, unsigned OrgBits)
    : Memory(Row.SizeBytes, 0xFF), Row(&Row), Org(MicrowireOrganised(Row, Row.WordBits ? Row.WordBits : OrgBits))
{
    if (!Org)
        throw std::invalid_argument(std::string("the ") + Row.Name + " is no 93xx chip in a " +
                                    std::to_string(OrgBits) + "-bit organisation");
}

uint16_t TSimMicrowireEeprom::Word(uint32_t W) const
{
    if (Org->WordBits == 8)
        return Memory[W];
    return uint16_t(Memory[2 * W] << 8 | Memory[2 * W + 1]);
}

void TSimMicrowireEeprom::SetWord(uint32_t W, uint16_t Value)
{
    if (Org->WordBits == 8) {
        Memory[W] = uint8_t(Value);
        return;
    }
    Memory[2 * W] = uint8_t(Value >> 8);
    Memory[2 * W + 1] = uint8_t(Value);
}

void TSimMicrowireEeprom::Select(uint64_t)
{
    Selected = true;
    State = TState::Idle;
    Shift = Count = DataCount = 0;
    Data = 0;
    Out = -1;
}

int TSimMicrowireEeprom::Clock(bool Di, uint64_t NowUs)
{
    if (!Selected)
        return -1;
    const int Sample = State == TState::Idle && ShowStatus ? (Busy(NowUs) ? 0 : 1) : Out;
    const unsigned Bits = AddressBits();
    switch (State) {
    case TState::Idle:
        if (!Di)
            break;  // zeros before the start bit
        ++Commands;
        Out = -1;
        // A start bit ends READY on DO; one during the cycle is ignored
        // with its command, and the status shows again at the next select.
        if (Busy(NowUs)) {
            State = TState::Ignore;
            break;
        }
        ShowStatus = false;
        State = TState::Command;
        break;
    case TState::Command: {
        Shift = Shift << 1 | (Di ? 1 : 0);
        if (++Count < 2 + Bits)
            break;
        const uint32_t Op = Shift >> Bits;
        const uint32_t Addr = Shift & ((1u << Bits) - 1);
        if (Op == Mw93::Read) {
            // The undecoded top bit of the 93xx56 and 93xx76 is dropped.
            ReadWord = Addr % Words();
            ReadBit = int(Org->WordBits) - 1;
            Out = 0;  // the dummy bit
            State = TState::ReadData;
        } else if (Op == Mw93::Write || (Op == Mw93::Special && Addr >> (Bits - 2) == Mw93::Wral)) {
            State = TState::WriteData;
        } else {
            State = TState::Done;
        }
        break;
    }
    case TState::ReadData:
        Out = (Word(ReadWord) >> ReadBit) & 1;
        if (--ReadBit < 0) {
            ReadWord = (ReadWord + 1) % Words();
            ReadBit = int(Org->WordBits) - 1;
        }
        break;
    case TState::WriteData:
        if (DataCount < Org->WordBits)
            Data = Data << 1 | (Di ? 1 : 0);
        ++DataCount;
        break;
    case TState::Done:
        ++DataCount;  // clocks after a complete command: it is void
        break;
    case TState::Ignore:
        break;
    }
    return Sample;
}

void TSimMicrowireEeprom::Deselect(uint64_t NowUs)
{
    if (!Selected)
        return;
    Selected = false;
    const TState Was = State;
    State = TState::Idle;
    Out = -1;
    if (Was != TState::Done && Was != TState::WriteData)
        return;
    const unsigned Bits = AddressBits();
    const uint32_t Op = Shift >> Bits;
    const uint32_t Addr = (Shift & ((1u << Bits) - 1)) % Words();
    const uint32_t Sub = (Shift >> (Bits - 2)) & 3;
    const bool Special = Op == Mw93::Special;
    if (Special && Sub == Mw93::Ewen) {
        if (DataCount == 0)
            Enabled = true;
        return;
    }
    if (Special && Sub == Mw93::Ewds) {
        if (DataCount == 0)
            Enabled = false;
        return;
    }
    const bool Takes = Op == Mw93::Write || (Special && Sub == Mw93::Wral);
    const bool Whole = Takes ? DataCount == Org->WordBits : DataCount == 0;
    const bool Bulk = Special && (Sub == Mw93::Eral || Sub == Mw93::Wral);
    if (!Enabled || !Whole || (Bulk && IgnoresBulk)) {
        ++IgnoredWrites;
        return;
    }
    uint64_t CycleUs = Row->WriteCycleUs;
    if (Op == Mw93::Write) {
        SetWord(Addr, uint16_t(Data));
    } else if (Op == Mw93::Erase) {
        SetWord(Addr, 0xFFFF);
    } else if (Sub == Mw93::Eral) {
        Memory.assign(Memory.size(), 0xFF);
        ++EraseAlls;
    } else {
        for (uint32_t W = 0; W < Words(); ++W)
            SetWord(W, uint16_t(Data));
        CycleUs = CycleUs * 5 / 2;  // WRAL: Microchip's TWL, 15 ms against a 6 ms TWC
    }
    ++WriteCycles;
    BusyUntilUs = StuckBusy ? UINT64_MAX : NowUs + CycleUs;
    ShowStatus = true;
}
