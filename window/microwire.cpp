// The 93xx chips in the window: the organisation of a C part, whose ORG
// pin chooses 8- or 16-bit words and which nothing on the bus tells, and
// the byte order of a 16-bit word in the buffer.
#include <QAction>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

#include "EEPROM.h"

namespace {

// The item text's suffix for an organisation: "93xx66C x16".
QString OrgSuffix(unsigned Bits)
{
    return QString(" x%1").arg(Bits);
}

bool IsOrgPinRow(const TChipRow &Row)
{
    return Row.Bus == TBus::Microwire && Row.WordBits == 0;
}

} // namespace

const TChipRow *TForm1::ItemRow(const QString &Text, unsigned *Bits)
{
    if (Bits)
        *Bits = 0;
    for (const TChipRow &Row : AllChips()) {
        const QString Name = Row.Name;
        if (Text == Name)
            return &Row;
        if (!IsOrgPinRow(Row) || !Text.startsWith(Name))
            continue;
        for (unsigned B : {8u, 16u})
            if (Text == Name + OrgSuffix(B)) {
                if (Bits)
                    *Bits = B;
                return &Row;
            }
    }
    return nullptr;
}

const TChipRow &TForm1::DriverRow() const
{
    const TChipRow &Row = SelectedRow();
    if (IsOrgPinRow(Row) && OrgBits)
        if (const TChipRow *Organised = MicrowireOrganised(Row, OrgBits))
            return *Organised;
    return Row;
}

bool TForm1::SixteenBitWords() const
{
    const TChipRow &Row = DriverRow();
    return Row.Bus == TBus::Microwire && Row.WordBits == 16;
}

int TForm1::Choose(const QString &Question, const QStringList &Choices)
{
    if (ChooseTestHook)
        return ChooseTestHook(Question, Choices);
    QMessageBox Box(QMessageBox::Question, windowTitle(), Question, QMessageBox::Cancel, this);
    std::vector<QAbstractButton *> Buttons;
    for (const QString &Choice : Choices)
        Buttons.push_back(Box.addButton(Choice, QMessageBox::AcceptRole));
    Box.setDefaultButton(static_cast<QPushButton *>(Buttons.front()));
    Box.setEscapeButton(QMessageBox::Cancel);
    Box.exec();
    for (size_t I = 0; I < Buttons.size(); ++I)
        if (Box.clickedButton() == Buttons[I])
            return int(I);
    return -1;
}

bool TForm1::AskOrganisation()
{
    const QString Text = ComboBoxChipSelect->Text();
    unsigned Bits = 0;
    const TChipRow *Row = ItemRow(Text, &Bits);
    if (!Row || !IsOrgPinRow(*Row) || Bits)
        return true;
    // The ORG pin high or left open gives 16-bit words on every maker's
    // part (an internal pull-up): the default answer.
    const int Answer = Choose(QString("The %1's ORG pin sets its organisation: 16-bit words with ORG high or "
                                      "open, 8-bit words with ORG low. How is it wired?")
                                  .arg(Row->Name),
                              {"&16 bits", "&8 bits"});
    RevertingChip = true;
    ComboBoxChipSelect->setEditText(Answer < 0 ? ChipText : Text + OrgSuffix(Answer == 0 ? 16 : 8));
    RevertingChip = false;
    if (Answer < 0) {
        SetMessage(QString("%1: no organisation chosen, nothing changed").arg(Row->Name));
        return false;
    }
    return true;
}

// ---- The byte order of 16-bit words ----------------------------------------------------

void TForm1::SwapWordBytes(std::vector<uint8_t> &Bytes) const
{
    for (size_t I = 0; I + 1 < Bytes.size(); I += 2)
        std::swap(Bytes[I], Bytes[I + 1]);
}

// Switching the order is its own undo: the bytes of every word swapped,
// and the order with them.
class TForm1::TByteOrderSwap : public QUndoCommand {
public:
    explicit TByteOrderSwap(TForm1 &Form) : QUndoCommand("Byte order"), Form(Form) {}
    void undo() override { Switch(); }
    void redo() override { Switch(); }

private:
    void Switch()
    {
        Form.LowByteFirst = !Form.LowByteFirst;
        Form.ActionLowByteFirst->setChecked(Form.LowByteFirst);
        Form.SwapWordBytes(Form.Chip->Data);
        Form.StrGrid1->ClearMarks();
        Form.ShowBuffer();
        Form.StrGrid1->RefreshExtraColumn();
        Form.SetMessage(Form.LowByteFirst ? "16-bit words: low byte first (bits 7-0, then 15-8)"
                                          : "16-bit words: high byte first (bits 15-8, then 7-0)");
    }
    TForm1 &Form;
};

void TForm1::BuildMicrowireControls()
{
    ActionLowByteFirst = new QAction("16-bit words low byte first", this);
    ActionLowByteFirst->setCheckable(true);
    ActionLowByteFirst->setToolTip("A 93xx chip in 16-bit words: each word's low byte first in the buffer and its "
                                   "files (as some programmers save them), instead of its high byte first");
    ActionLowByteFirst->setEnabled(false);
    addAction(ActionLowByteFirst);
    connect(ActionLowByteFirst, &QAction::triggered, this, [this] { SwitchByteOrder(); });
}

void TForm1::SwitchByteOrder()
{
    if (CommandRunning || !SixteenBitWords()) {
        ActionLowByteFirst->setChecked(LowByteFirst);
        return;
    }
    History->push(new TByteOrderSwap(*this));
}
