// Sequential reads. Each piece is a random read: a write message with the
// word address, then, after a repeated start and no stop (a stop there would
// make a chip that takes fewer address bytes store the last one as data), a
// read message. Pieces end where the chip's address counter rolls over (a
// 24xx1025 wraps inside each 64 KiB half; its other half has another device
// address), where the adapter limits a message, and every ReadPieceBytes.
// A read needs no poll before it: the chip acknowledging its address is the
// probe, and one that does not (busy, or absent) is polled for then.
#include <algorithm>

#include "eeprom/driver_24xx.h"

TEepromResult TEeprom::Read(uint32_t Addr, uint8_t *Out, size_t Count, const TEepromProgress &Progress)
{
    CheckRange(Addr, Count);
    if (Count == 0)
        return WaitReady();
    TEepromResult R;
    const size_t MaxMsg = Bus.Limits().MaxMsgBytes;
    size_t Done = 0;
    while (Done < Count) {
        const uint32_t At = Addr + uint32_t(Done);
        if (StopAsked())
            return StoppedAt(At);
        size_t Piece = std::min<size_t>(Count - Done, ChipRow->RolloverBytes - At % ChipRow->RolloverBytes);
        Piece = std::min<size_t>(Piece, ReadPieceBytes - At % ReadPieceBytes);
        if (MaxMsg)
            Piece = std::min(Piece, MaxMsg);
        uint8_t Word[2];
        const size_t WordBytes = WordAddress(*ChipRow, At, Word);
        const uint8_t Device = DeviceAddress(*ChipRow, SelectAddress, At);
        TI2CMsg Msgs[2] = {{Device, false, Word, WordBytes}, {Device, true, Out + Done, Piece}};
        R = TransferAnswered(Msgs, 2, At);
        if (R.Status == TEepromResult::DataRefused)
            R.Status = TEepromResult::StoppedAnswering;  // a word-address byte was not acknowledged
        if (!R.Ok())
            return R;
        Done += Piece;
        if (Progress)
            Progress(Done, Count);
    }
    return R;
}
