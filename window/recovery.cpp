#include "recovery.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "EEPROM.h"
#include "files/fileio.h"

namespace {

// A text head, one field a line, then the bytes: "eeprom recovery 1",
// "chip=...", "adapter=...", "time=...", "bytes=N", an empty line.
const char Magic[] = "eeprom recovery 1";
const char FileName[] = "unsaved-buffer";

std::string PathIn(const QString &Dir)
{
    return QFile::encodeName(Dir).toStdString() + "/" + FileName;
}

} // namespace

QString RecoveryDirectory()
{
    QString Base = qEnvironmentVariable("XDG_STATE_HOME");
    if (Base.isEmpty() || !QDir::isAbsolutePath(Base)) {
        const QString Home = qEnvironmentVariable("HOME");
        if (Home.isEmpty())
            return {};
        Base = Home + "/.local/state";
    }
    return Base + "/eeprom-programmer";
}

void WriteRecoveryCopy(const QString &Dir, const TRecoveryCopy &Copy)
{
    const std::string D = QFile::encodeName(Dir).toStdString();
    // The parents as mkdir -p makes them; the last one for this user alone.
    if (!QDir().mkpath(QFileInfo(Dir).absolutePath()))
        throw TFileError(D, "cannot create the directory");
    if (::mkdir(D.c_str(), 0700) != 0 && errno != EEXIST)
        throw TFileError(D, std::strerror(errno));
    ::chmod(D.c_str(), 0700);
    std::string Head = std::string(Magic) + "\n";
    Head += "chip=" + Copy.Chip.toStdString() + "\n";
    Head += "adapter=" + Copy.Adapter.toStdString() + "\n";
    Head += "time=" + std::to_string(int64_t(Copy.Time)) + "\n";
    Head += "bytes=" + std::to_string(Copy.Bytes.size()) + "\n\n";
    std::vector<uint8_t> File(Head.begin(), Head.end());
    File.insert(File.end(), Copy.Bytes.begin(), Copy.Bytes.end());
    const std::string Path = PathIn(Dir);
    // A new file starts as this user's alone; a save keeps a file's mode.
    const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Fd >= 0)
        ::close(Fd);
    WriteFileReplacing(Path, File);
    ::chmod(Path.c_str(), 0600);
}

std::optional<TRecoveryCopy> ReadRecoveryCopy(const QString &Dir)
{
    std::vector<uint8_t> File;
    try {
        File = ReadFileBytes(PathIn(Dir));
    } catch (const TFileError &) {
        return std::nullopt;
    }
    const std::string Text(File.begin(), File.end());
    const size_t End = Text.find("\n\n");
    if (End == std::string::npos || Text.rfind(std::string(Magic) + "\n", 0) != 0)
        return std::nullopt;
    TRecoveryCopy Copy;
    size_t Size = 0;
    bool HasSize = false;
    size_t At = 0;
    while (At < End) {
        const size_t Eol = Text.find('\n', At);
        const std::string Line = Text.substr(At, Eol - At);
        At = Eol + 1;
        const size_t Eq = Line.find('=');
        if (Eq == std::string::npos)
            continue;
        const std::string Key = Line.substr(0, Eq), Value = Line.substr(Eq + 1);
        if (Key == "chip")
            Copy.Chip = QString::fromStdString(Value);
        else if (Key == "adapter")
            Copy.Adapter = QString::fromStdString(Value);
        else if (Key == "time")
            Copy.Time = std::time_t(std::strtoll(Value.c_str(), nullptr, 10));
        else if (Key == "bytes") {
            Size = size_t(std::strtoull(Value.c_str(), nullptr, 10));
            HasSize = true;
        }
    }
    const size_t Data = End + 2;
    if (!HasSize || Copy.Chip.isEmpty() || File.size() - Data != Size)
        return std::nullopt;  // cut short: not a copy to offer
    Copy.Bytes.assign(File.begin() + ptrdiff_t(Data), File.end());
    return Copy;
}

void RemoveRecoveryCopy(const QString &Dir)
{
    ::unlink(PathIn(Dir).c_str());
}

QString RecoveryQuestion(const TRecoveryCopy &Copy, std::time_t Now)
{
    const QDateTime When = QDateTime::fromSecsSinceEpoch(Copy.Time);
    const bool Today = When.date() == QDateTime::fromSecsSinceEpoch(Now).date();
    const QString At = Today ? When.toString("HH:mm") : When.toString("yyyy-MM-dd HH:mm");
    return QString("Restore the unsaved buffer of %1 from %2?").arg(Copy.Chip, At);
}

// ---- The window's copy -------------------------------------------------------------------

void TForm1::RecoveryChanged()
{
    if (RecoveryDir.isEmpty())
        return;
    if (!RecoveryTimer) {
        // At most one write a second while the user types; the copy is at
        // most that much behind the buffer.
        RecoveryTimer = new QTimer(this);
        RecoveryTimer->setSingleShot(true);
        RecoveryTimer->setInterval(1000);
        connect(RecoveryTimer, &QTimer::timeout, this, [this] { KeepRecoveryCopy(); });
    }
    // Saved, written or undone back: the copy goes at once.
    if (!HasUnsavedChanges()) {
        RecoveryTimer->stop();
        RemoveRecoveryCopy(RecoveryDir);
        return;
    }
    if (!RecoveryTimer->isActive())
        RecoveryTimer->start();
}

void TForm1::KeepRecoveryCopy()
{
    if (RecoveryDir.isEmpty())
        return;
    if (RecoveryTimer)
        RecoveryTimer->stop();
    if (!HasUnsavedChanges()) {
        RemoveRecoveryCopy(RecoveryDir);
        return;
    }
    // A 93xx chip's 16-bit words are kept high byte first, the order the
    // next start begins with, whatever order this run shows them in.
    std::vector<uint8_t> Bytes = Chip->Data;
    if (LowByteFirst && SixteenBitWords())
        SwapWordBytes(Bytes);
    try {
        WriteRecoveryCopy(RecoveryDir, {ChipText, AdapterWord, std::time(nullptr), std::move(Bytes)});
    } catch (const TFileError &E) {
        SetMessage(QString("Cannot keep a recovery copy: %1").arg(QString::fromLocal8Bit(E.what())));
    }
}

bool TForm1::OfferRecovery()
{
    if (RecoveryDir.isEmpty())
        return false;
    const std::optional<TRecoveryCopy> Copy = ReadRecoveryCopy(RecoveryDir);
    if (!Copy)
        return false;
    OfferPending = true;
    const bool Restore = Ask(RecoveryQuestion(*Copy, std::time(nullptr)));
    OfferPending = false;
    if (Ending)
        return false;  // not answered: offered again next time
    if (!Restore) {
        RemoveRecoveryCopy(RecoveryDir);
        return false;
    }
    RestoringChip = true;
    ComboBoxChipSelect->setEditText(Copy->Chip);
    RestoringChip = false;
    const std::vector<uint8_t> Before = Chip->Data;
    std::copy_n(Copy->Bytes.begin(), std::min(Copy->Bytes.size(), Chip->Data.size()), Chip->Data.begin());
    if (LowByteFirst && SixteenBitWords())
        SwapWordBytes(Chip->Data);
    ShowBuffer();
    BufferReplaced(Before, "Restore", 0, 0);
    QString Text = QString("Unsaved buffer of %1 restored").arg(Copy->Chip);
    if (!Copy->Adapter.isEmpty() && Copy->Adapter != AdapterWord)
        Text += QString(" (it was on %1)").arg(Copy->Adapter);
    SetMessage(Text);
    // Selecting the chip found nothing unsaved and took the copy away: it
    // is back at once.
    KeepRecoveryCopy();
    return true;
}

void TForm1::EndOnSignal()
{
    Ending = true;
    if (!OfferPending)
        KeepRecoveryCopy();
    // Not quit(): that closes the windows, and closing asks about unsaved edits.
    QCoreApplication::exit(0);
}
