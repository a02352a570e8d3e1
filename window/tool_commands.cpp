// The commands beyond the chip commands: Detect, Erase, Blank check and the
// buffer's checksums, in a column of buttons at the right that shows once
// the window is wider than its designed 536 pixels (the designed controls
// stay where they are), and in the window's right-click menu at any size;
// and the caption, which names the buffer's file.
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <algorithm>

#include "EEPROM.h"
#include "eeprom/detect.h"
#include "files/checksum.h"
#include "i2c/bitbang.h"

namespace {

constexpr int ToolLeftOfRight = 80;  // the column's buttons end 7 pixels from the right, as the chip selector
constexpr int ToolColumn = ToolLeftOfRight + 8;

QString RowNames(const std::vector<const TChipRow *> &Rows)
{
    QStringList Names;
    for (const TChipRow *R : Rows)
        Names << R->Name;
    return Names.join(" or ");
}

} // namespace

void TForm1::BuildToolControls()
{
    const struct {
        TSpeedButton *&Button;
        const char *Caption;
        const char *Hint;
        QKeySequence Key;
        void (TForm1::*Run)();
    } Tools[] = {
        {SpBtnDetect, "Detect", "Find the chip in the socket and select its type, without writing",
         QKeySequence(Qt::CTRL | Qt::Key_D), &TForm1::SpBtnDetectClick},
        {SpBtnErase, "Erase", "Set every byte of the chip to FF (the buffer stays)",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), &TForm1::SpBtnEraseClick},
        {SpBtnBlank, "Blank check", "Read the chip and tell whether every byte is FF",
         QKeySequence(Qt::CTRL | Qt::Key_B), &TForm1::SpBtnBlankClick},
        {SpBtnChecksum, "Checksums", "CRC-32 and SHA-256 of the buffer",
         QKeySequence(Qt::CTRL | Qt::Key_K), &TForm1::SpBtnChecksumClick},
    };
    int Top = 32;
    for (const auto &T : Tools) {
        T.Button = new TSpeedButton(this, 0, Top, 73, 17, T.Caption, T.Hint);
        Top += 24;
        // The key and the menu entry work at any size, the button only once shown.
        auto *Action = new QAction(T.Caption, this);
        Action->setShortcut(T.Key);
        Action->setShortcutContext(Qt::WindowShortcut);
        Action->setToolTip(T.Hint);
        addAction(Action);
        T.Button->setToolTip(QString("%1 (%2)").arg(T.Hint, T.Key.toString(QKeySequence::NativeText)));
        const auto Run = T.Run;
        connect(Action, &QAction::triggered, this, [this, Run] {
            if (!CommandRunning)
                (this->*Run)();
        });
        connect(T.Button, &QToolButton::clicked, Action, &QAction::trigger);
        StrGrid1->WindowKeys.push_back(T.Key);
    }
    setContextMenuPolicy(Qt::ActionsContextMenu);
    LabelChecksum = new TLabel(this, 0, Top + 4);
    LabelChecksum->setWordWrap(true);
    LabelChecksum->setFixedWidth(73);
    FitTools();
}

bool TForm1::ToolsShown() const
{
    return width() > 536 + ToolColumn / 2;
}

void TForm1::FitTools()
{
    const bool Shown = ToolsShown();
    for (QWidget *W : std::initializer_list<QWidget *>{SpBtnDetect, SpBtnErase, SpBtnBlank, SpBtnChecksum, LabelChecksum}) {
        W->move(width() - ToolLeftOfRight, W->y());
        W->setVisible(Shown);
    }
}

// ---- The caption ---------------------------------------------------------------------

void TForm1::ShowCaption()
{
    QString Title = "EEPROM";
    if (!BufferFile.isEmpty())
        Title += " - " + QFileInfo(BufferFile).fileName();
    if (!PortCaption.isEmpty())
        Title += " - " + PortCaption;
    setWindowTitle(Title);
}

// ---- Checksums -----------------------------------------------------------------------

QString TForm1::ChecksumText() const
{
    const std::vector<uint8_t> &Data = Chip->Data;
    return QString("CRC-32 %1, SHA-256 %2")
        .arg(QString::asprintf("%08X", Crc32(Data.data(), Data.size())),
             QString::fromStdString(Sha256Hex(Data.data(), Data.size())));
}

void TForm1::ShowChecksums()
{
    const std::vector<uint8_t> &Data = Chip->Data;
    const QString Crc = QString::asprintf("%08X", Crc32(Data.data(), Data.size()));
    // Both in the message line's tooltip until its next message, the CRC-32
    // under the tool column with the SHA-256 in its tooltip, and both in
    // the Checksums box at any time.
    const QString Sha = QString::fromStdString(Sha256Hex(Data.data(), Data.size()));
    LabelMessage->SetNote("CRC-32 " + Crc + "\nSHA-256 " + Sha);
    LabelChecksum->SetCaption("CRC-32 " + Crc);
    LabelChecksum->SetNote("SHA-256 " + Sha);
}

void TForm1::SpBtnChecksumClick()
{
    const std::vector<uint8_t> &Data = Chip->Data;
    const QString Text = QString("%1 bytes of the buffer (%2)\nCRC-32   %3\nSHA-256 %4")
                             .arg(Data.size())
                             .arg(ComboBoxChipSelect->Text())
                             .arg(QString::asprintf("%08X", Crc32(Data.data(), Data.size())),
                                  QString::fromStdString(Sha256Hex(Data.data(), Data.size())));
    SetMessage(ChecksumText());
    ShowMessage(this, Text);
}

// ---- Detect, Erase, Blank check --------------------------------------------------------

void TForm1::SpBtnDetectClick()
{
    RunCommand([this] { DetectChip(); }, [this] { DetectChip(); });
}

void TForm1::DetectChip()
{
    // Detect finds chips by their device addresses, which only I2C chips have.
    if (SelectedRow().Bus != TBus::I2C) {
        DetectByStatus();
        return;
    }
    TDetectResult Found;
    ProgressWhat = "Detect";
    if (RunsOnLines()) {
        TBitBangI2C LineBus(Master->Clock(), Master->Name());
        RunInBackground([&] { Found = Detect(LineBus); }, false);
    } else {
        RunInBackground([&] { Found = Detect(*Master); }, false);
    }
    if (!Found.Status.Ok()) {
        SetMessage(DescribeDriverResult(Found.Status));
        return;
    }
    if (Found.PhantomAck) {
        SetMessage("Detect: an address no device may have was acknowledged: SDA reads low whatever is sent "
                   "(a short, a missing pull-up or a stuck device)",
                   "Detect: SDA stuck low");
        return;
    }
    // The chip at the selected row's own device address, else the first found.
    const uint8_t First = DeviceAddress(SelectedRow(), EepromDeviceCode, 0);
    const TDetectedChip *C = nullptr;
    for (const TDetectedChip &D : Found.Chips)
        if (!D.Rows.empty() && (!C || std::find(D.Devices.begin(), D.Devices.end(), First) != D.Devices.end()))
            C = &D;
    if (!C) {
        SetMessage(Found.Answering.empty() ? "Detect: no chip answers"
                                           : QString("Detect: no 24xx chip fits what answers at %1")
                                                 .arg(QString::fromStdString(DeviceAddressRanges(Found.Answering))));
        return;
    }
    const QString What = QString("%1 at %2 (%3)")
                             .arg(RowNames(C->Rows), QString::fromStdString(DeviceAddressRanges(C->Devices)),
                                  ConfidenceName(C->Confidence));
    const QString Detail = What + (C->Why.empty() ? QString() : ": " + QString::fromStdString(C->Why));
    if (std::find(C->Rows.begin(), C->Rows.end(), &SelectedRow()) != C->Rows.end()) {
        SetMessage("Detect: " + Detail, "Detect: " + ComboBoxChipSelect->Text() + " fits");
        return;
    }
    if (C->Confidence == TDetectedChip::Unsure) {
        // A blank chip reads the same whatever its size: nothing to go by.
        SetMessage("Detect: " + Detail, "Detect: unsure, chip kept");
        return;
    }
    ComboBoxChipSelect->setEditText(C->Rows.front()->Name);
    SetMessage("Detect: " + Detail, QString("Detect: %1 selected").arg(C->Rows.front()->Name));
}

void TForm1::DetectByStatus()
{
    // Nothing is written: the status register is read (after the
    // write-enable latch is set and read back, which tells a chip from a
    // line stuck at FF or 00), and the signature where the row has one.
    const TChipRow &Row = SelectedRow();
    const std::unique_ptr<TMemoryChip> Mem = OpenChip();
    TChipProtection P;
    TEepromResult R;
    uint8_t Signature = 0;
    bool HasSignature = false;
    ProgressWhat = "Detect";
    RunInBackground([&] {
        R = Mem->Protection(P);
        if (auto *Spi = dynamic_cast<TMemoryChip25 *>(Mem.get()); R.Ok() && Spi)
            R = Spi->Driver().ReadSignature(Signature, HasSignature);
    }, false);
    if (R.Status == TEepromResult::NoChip) {
        SetMessage("Detect: no chip answers");
        return;
    }
    if (!R.Ok()) {
        SetMessage(QString::fromLocal8Bit(Mem->Describe(R).c_str()));
        return;
    }
    QString Text = "Detect: a chip answers; " + ProtectionText(P);
    if (HasSignature && Signature == Row.Signature)
        Text += QString("; its electronic signature %1 is the %2's").arg(HexByte(Signature), Row.Name);
    else if (HasSignature)
        Text += QString("; its electronic signature is %1, not the %2's %3").arg(HexByte(Signature), Row.Name,
                                                                              HexByte(Row.Signature));
    else
        Text += QString("; chips of the %1's family have no ID that tells their size, so it stays selected").arg(Row.Name);
    SetMessage(Text, QString("Detect: a chip answers, %1 kept").arg(Row.Name));
}

void TForm1::SpBtnEraseClick()
{
    RunCommand([this] { EraseChip(); }, [this] { EraseChip(); });
}

bool TForm1::EraseChip()
{
    const TChipRow &Row = SelectedRow();
    if (!Ask(QString("Erase the %1: set all its %2 bytes to FF?").arg(ComboBoxChipSelect->Text()).arg(Row.SizeBytes))) {
        SetMessage("Erase: nothing written");
        return false;
    }
    if (!ConfirmChipInSocket())
        return false;
    const std::vector<uint8_t> Fill(Row.SizeBytes, 0xFF);
    const std::unique_ptr<TMemoryChip> Mem = OpenChip();
    TWriteOptions Options;
    Options.Pages = true;
    Options.Progress = DriverProgress();
    TEepromResult R;
    ProgressWhat = "Erase";
    const auto Start = std::chrono::steady_clock::now();
    // A 93xx chip erases itself (ERAL) in one write cycle; words it left
    // are written one by one.
    if (Row.Bus == TBus::Microwire)
        RunInBackground([&] { R = Mem->Erase(0, Fill.size(), 0xFF, nullptr, Options.Progress); });
    else
        RunInBackground([&] { R = Mem->Write(0, Fill.data(), Fill.size(), Options); });
    if (R.Status == TEepromResult::Protected && Row.Protect != TBlockProtect::None) {
        if (!OfferUnprotect(*Mem, "Erase"))
            return false;
        ProgressWhat = "Erase";
        RunInBackground([&] { R = Mem->Write(0, Fill.data(), Fill.size(), Options); });
    }
    ProgressBar1->SetPosition(0);
    if (DriverFailed(*Mem, R, "Erase stopped at %1: the bytes before it are FF", true))
        return false;
    std::vector<TByteMismatch> Diff;
    ProgressWhat = "Erase: reading back";
    RunInBackground([&] { R = Mem->Verify(0, Fill.data(), Fill.size(), nullptr, Diff, DriverProgress()); });
    ProgressBar1->SetPosition(0);
    if (DriverFailed(*Mem, R, "Erase: reading back stopped at %1", true))
        return false;
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    if (!Diff.empty()) {
        const QString Text = QString("Erase failed: %1 of %2 bytes are not FF, the first at %3")
                                 .arg(Diff.size())
                                 .arg(Fill.size())
                                 .arg(HexAddress(Diff.front().Address));
        SetMessage(Text);
        ShowMessage(this, Text);
        return false;
    }
    SetMessage(QString("Erase: %1 bytes FF in %2").arg(Fill.size()).arg(SecondsText(Seconds)));
    return true;
}

void TForm1::SpBtnBlankClick()
{
    RunCommand([this] { BlankCheck(); }, [this] { BlankCheck(); });
}

void TForm1::BlankCheck()
{
    if (!ConfirmReadStoresNothing("Blank check", "Check it"))
        return;
    const TChipRow &Row = SelectedRow();
    const std::unique_ptr<TMemoryChip> Mem = OpenChip();
    std::vector<uint8_t> Bytes(Row.SizeBytes);
    TEepromResult R;
    ProgressWhat = "Blank check";
    RunInBackground([&] { R = Mem->Read(0, Bytes.data(), Bytes.size(), DriverProgress()); });
    ProgressBar1->SetPosition(0);
    if (DriverFailed(*Mem, R, "Blank check stopped at %1"))
        return;
    const size_t Other = size_t(std::count_if(Bytes.begin(), Bytes.end(), [](uint8_t B) { return B != 0xFF; }));
    if (Other == 0) {
        SetMessage(QString("Blank: all %1 bytes FF").arg(Bytes.size()));
        return;
    }
    const size_t First = size_t(std::find_if(Bytes.begin(), Bytes.end(), [](uint8_t B) { return B != 0xFF; }) - Bytes.begin());
    SetMessage(QString("Not blank: %1 of %2 bytes are not FF, the first at %3 (%4)")
                   .arg(Other)
                   .arg(Bytes.size())
                   .arg(HexAddress(uint32_t(First)), HexByte(Bytes[First])),
               QString("Not blank: %1 bytes not FF").arg(Other));
}
