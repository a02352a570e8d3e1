// The buffer's history and its unsaved state: each byte typed into a cell,
// each whole buffer replaced (Load, Read Chip) and each chip change is one
// step of undo and redo; the image as last saved, written, read or loaded
// tells what is not yet saved.
#include <algorithm>

#include "EEPROM.h"

// ---- Undo and redo -------------------------------------------------------------------

// One byte typed into a cell. The key releases while the cell stays current
// make one step: typing "A", "B" into a cell of 12 is undone back to 12.
class TForm1::TCellEdit : public QUndoCommand {
public:
    TCellEdit(TForm1 &Form, uint32_t Address, uint8_t Before, uint8_t After, int Session)
        : Form(Form), Address(Address), Before(Before), After(After), Session(Session)
    {
        setText(QString("edit of %1").arg(HexAddress(Address)));
    }
    int id() const override { return 1; }
    bool mergeWith(const QUndoCommand *Other) override
    {
        auto *Next = static_cast<const TCellEdit *>(Other);
        if (Next->Address != Address || Next->Session != Session)
            return false;
        After = Next->After;
        return true;
    }
    void undo() override { Put(Before); }
    void redo() override
    {
        if (Done)
            Put(After);
        Done = true;
    }

private:
    void Put(uint8_t Value)
    {
        if (Address >= Form.Chip->Data.size())
            return;
        Form.Chip->Data[Address] = Value;
        Form.GoTo(Address);
        Form.StrGrid1->SetCells(ColOf(Address), RowOf(Address), HexByte(Value));
        Form.StrGrid1->SetMarked(ColOf(Address), RowOf(Address), false);
        Form.ShowCellLabel();
    }

    TForm1 &Form;
    uint32_t Address;
    uint8_t Before, After;
    int Session;
    bool Done = false;
};

// The whole buffer replaced (Load, Read Chip). Only the other image is
// kept: undo and redo swap it with the buffer's.
class TForm1::TBufferSnapshot : public QUndoCommand {
public:
    TBufferSnapshot(TForm1 &Form, std::vector<uint8_t> Before, const QString &What)
        : Form(Form), Other(std::move(Before))
    {
        setText(What);
    }
    void undo() override
    {
        Swap();
        Form.SetMessage(text() + " undone");
    }
    void redo() override
    {
        if (Done) {
            Swap();
            Form.SetMessage(text() + " redone");
        }
        Done = true;
    }

private:
    void Swap()
    {
        if (Other.size() != Form.Chip->Data.size())
            return;
        Form.Chip->Data.swap(Other);
        Form.ShowBuffer();
    }

    TForm1 &Form;
    std::vector<uint8_t> Other;
    bool Done = false;
};

// The selector's text changed, and with it the chip model and its cleared
// buffer. Undone, the old text is selected again (which clears the buffer as
// every change does) and the old bytes put back.
class TForm1::TChipChange : public QUndoCommand {
public:
    TChipChange(TForm1 &Form, QString TextBefore, std::vector<uint8_t> Before, std::vector<uint8_t> CleanBefore,
                QString TextAfter)
        : Form(Form), TextBefore(std::move(TextBefore)), TextAfter(std::move(TextAfter)), Before(std::move(Before)),
          CleanBefore(std::move(CleanBefore))
    {
        setText("chip change to " + this->TextAfter);
    }
    // The change cleared bytes that were in neither a file nor the chip:
    // they stay unsaved for as long as undo can bring them back.
    bool DroppedUnsaved() const { return Before != CleanBefore; }
    bool HadBytes() const
    {
        return std::any_of(Before.begin(), Before.end(), [](uint8_t B) { return B != 0; });
    }
    void undo() override
    {
        Select(TextBefore);
        if (Before.size() == Form.Chip->Data.size()) {
            Form.Chip->Data = Before;
            Form.CleanImage = CleanBefore;
            Form.ShowBuffer();
        }
        Form.SetMessage(HadBytes() ? QString("Buffer brought back") : "Chip change undone: " + TextBefore);
    }
    void redo() override
    {
        if (Done) {
            Select(TextAfter);
            Form.SetMessage(HadBytes() ? "Buffer cleared: Ctrl+Z brings it back" : "Chip change redone: " + TextAfter);
        }
        Done = true;
    }

private:
    void Select(const QString &Text)
    {
        Form.ApplyingHistory = true;
        Form.ComboBoxChipSelect->setEditText(Text);
        Form.ApplyingHistory = false;
    }

    TForm1 &Form;
    QString TextBefore, TextAfter;
    std::vector<uint8_t> Before, CleanBefore;
    bool Done = false;
};

void TForm1::CellKeyUp(int Key, Qt::KeyboardModifiers Shift)
{
    const int C = StrGrid1->Col(), R = StrGrid1->Row();
    const uint32_t Address = uint32_t(R - 1) * BytesPerRow + uint32_t(C - 1);
    const bool InBuffer = Address < Chip->Data.size();
    const uint8_t Before = InBuffer ? Chip->Data[Address] : 0;
    StrGrid1KeyUp(Key, Shift);
    if (!InBuffer)
        return;
    const uint8_t After = Chip->Data[Address];
    const bool Typed = (Key >= Qt::Key_0 && Key <= Qt::Key_9) || (Key >= Qt::Key_A && Key <= Qt::Key_F) ||
                       Key == Qt::Key_Backspace || Key == Qt::Key_Delete ||
                       (Key == Qt::Key_V && (Shift & Qt::ControlModifier));
    if (Typed || After != Before)
        StrGrid1->SetMarked(C, R, false);
    if (After != Before) {
        History->push(new TCellEdit(*this, Address, Before, After, EditSession));
        StrGrid1->RefreshExtraColumn(R);
        RecoveryChanged();
    }
    FitControls();
}

void TForm1::ChipTextChanged()
{
    if (RevertingChip)
        return;
    if (!ApplyingHistory && RefuseChip(ComboBoxChipSelect->Text()))
        return;
    if (!ApplyingHistory && !AskOrganisation())
        return;
    if (ApplyingHistory) {
        ComboBoxChipSelectChange();
        ChipText = ComboBoxChipSelect->Text();
        StrGrid1->ClearMarks();
        MarkClean();
        return;
    }
    std::vector<uint8_t> Before = Chip->Data;
    std::vector<uint8_t> CleanBefore = CleanImage;
    const QString TextBefore = ChipText;
    // The buffer is no longer the file's.
    BufferFile.clear();
    ShowCaption();
    ComboBoxChipSelectChange();
    ChipText = ComboBoxChipSelect->Text();
    StrGrid1->ClearMarks();
    MarkClean();
    auto *Change = new TChipChange(*this, TextBefore, std::move(Before), std::move(CleanBefore), ChipText);
    History->push(Change);
    if (Change->HadBytes())
        SetMessage("Buffer cleared: Ctrl+Z brings it back");
    RememberChip();
}

void TForm1::BufferRead(const std::vector<uint8_t> &Before, bool Read)
{
    // A read that ended well is one undo step and leaves nothing unsaved;
    // one that did not leaves the buffer, and what is unsaved in it, as it was.
    if (Before.size() == Chip->Data.size() && Before != Chip->Data)
        BufferReplaced(Before, "Read Chip", 0, uint32_t(Chip->Data.size()));
    StrGrid1->ClearMarks();
    if (Read)
        MarkClean();
}

void TForm1::BufferReplaced(const std::vector<uint8_t> &Before, const QString &What, uint32_t From, uint32_t To)
{
    for (uint32_t a = From; a < To; ++a)
        StrGrid1->SetMarked(ColOf(a), RowOf(a), false);
    if (Before != Chip->Data)
        History->push(new TBufferSnapshot(*this, Before, What));
}

// ---- Unsaved bytes -----------------------------------------------------------------------

void TForm1::BufferWritten()
{
    MarkClean();
}

bool TForm1::HasUnsavedChanges() const
{
    if (Chip->Data != CleanImage)
        return true;
    // Bytes a chip change cleared before they were saved count while Ctrl+Z
    // can still bring them back.
    for (int i = 0; i < History->index(); ++i)
        if (auto *Change = dynamic_cast<const TChipChange *>(History->command(i)); Change && Change->DroppedUnsaved())
            return true;
    return false;
}
