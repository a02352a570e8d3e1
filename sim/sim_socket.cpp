/*
 * Holds the chips on one simulated bus and passes each bus event to all of them. Addressed lists
 * the chips that acknowledged the last address byte; a start, a stop or emptying the socket clears
 * it. ChipAttached, ChipDetaching and SocketEmptied are called around each change.
 */
#include "sim/sim_socket.h"

TSimSocket::~TSimSocket() = default;

TSimEeprom &TSimSocket::InsertChip(const TChipRow &Row, uint8_t Select)
{
    // InsertChip replaces whatever the socket held, while AddChip puts another chip on the same
    // bus.
    EmptySocket();
    return AddChip(Row, Select);
}

TSimEeprom &TSimSocket::AddChip(const TChipRow &Row, uint8_t Select)
{
    Chips.push_back(std::make_unique<TSimEeprom>(Row, Select));
    ChipAttached(*Chips.back());
    return *Chips.back();
}

void TSimSocket::EmptySocket()
{
    for (auto &C : Chips)
        ChipDetaching(*C);
    Addressed.clear();
    Chips.clear();
    SocketEmptied();
}

void TSimSocket::BusStartAll(uint64_t NowUs)
{
    Addressed.clear();
    for (auto &C : Chips)
        C->Start(NowUs);
}

void TSimSocket::BusStopAll(uint64_t NowUs)
{
    for (auto &C : Chips)
        C->Stop(NowUs);
    Addressed.clear();
}

bool TSimSocket::BusAddressAll(uint8_t Addr, bool Read, uint64_t NowUs)
{
    for (auto &C : Chips)
        if (C->Address(Addr, Read, NowUs))
            Addressed.push_back(C.get());
    return !Addressed.empty();
}
