// The recovery copy: an unsaved buffer kept on disk, with its chip and
// adapter, so that a logout, Ctrl+C in the terminal, a kill or a crash
// loses no edit. The window keeps it a moment after each change and
// removes it once the buffer is saved, written to the chip or discarded;
// the next start offers it back.
#pragma once

#include <QString>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

struct TRecoveryCopy {
    QString Chip;      // the chip selector's text
    QString Adapter;   // the adapter's --port word ("" when none)
    std::time_t Time = 0;
    std::vector<uint8_t> Bytes;
};

// Where the copy is kept: $XDG_STATE_HOME/eeprom-programmer, else
// ~/.local/state/eeprom-programmer ("" when neither can be told).
QString RecoveryDirectory();

// Writes the copy as Dir's file, replacing the one before as a whole
// (never half written); Dir is created for this user alone (0700) and the
// file is readable by this user alone (0600). Throws TFileError.
void WriteRecoveryCopy(const QString &Dir, const TRecoveryCopy &Copy);
// The copy kept in Dir, if there is a whole one.
std::optional<TRecoveryCopy> ReadRecoveryCopy(const QString &Dir);
void RemoveRecoveryCopy(const QString &Dir);
// The question that offers it back: "Restore the unsaved buffer of 24LC65
// from 14:02?" (with the day when it was not today).
QString RecoveryQuestion(const TRecoveryCopy &Copy, std::time_t Now);
