// The window's work around the grid's cells: the size it takes, the text
// column, going to an address, finding bytes, the highlighted differences of
// Compare, undo and redo, and the bytes not yet saved.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QShortcut>
#include <QToolTip>

#include <algorithm>
#include <functional>

#include "EEPROM.h"
#include "byte_search.h"

namespace {

constexpr int BytesPerRow = 16;

// The grid cell of a buffer address.
int ColOf(uint32_t Address)
{
    return int(Address % BytesPerRow) + 1;
}

int RowOf(uint32_t Address)
{
    return int(Address / BytesPerRow) + 1;
}

QString Hex0x(uint32_t Address)
{
    return "0x" + HexAddress(Address);
}

} // namespace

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
    TChipChange(TForm1 &Form, QString TextBefore, std::vector<uint8_t> Before, QString TextAfter)
        : Form(Form), TextBefore(std::move(TextBefore)), TextAfter(std::move(TextAfter)), Before(std::move(Before))
    {
        setText("chip change to " + this->TextAfter);
    }
    void undo() override
    {
        Select(TextBefore);
        if (Before.size() == Form.Chip->Data.size()) {
            Form.Chip->Data = Before;
            Form.ShowBuffer();
            Form.SetMessage("Buffer brought back");
        }
    }
    void redo() override
    {
        if (Done)
            Select(TextAfter);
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
    std::vector<uint8_t> Before;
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
    }
    FitControls();
}

void TForm1::ChipTextChanged()
{
    if (ApplyingHistory) {
        ComboBoxChipSelectChange();
        ChipText = ComboBoxChipSelect->Text();
        StrGrid1->ClearMarks();
        MarkClean();
        return;
    }
    std::vector<uint8_t> Before = Chip->Data;
    const QString TextBefore = ChipText;
    ComboBoxChipSelectChange();
    ChipText = ComboBoxChipSelect->Text();
    StrGrid1->ClearMarks();
    MarkClean();
    const bool HadBytes = std::any_of(Before.begin(), Before.end(), [](uint8_t B) { return B != 0; });
    History->push(new TChipChange(*this, TextBefore, std::move(Before), ChipText));
    if (HadBytes)
        SetMessage("Buffer cleared: Ctrl+Z brings it back");
}

void TForm1::ReadChipClicked()
{
    std::vector<uint8_t> Before = Chip->Data;
    SpBtnReadChip1Click();
    if (Before.size() == Chip->Data.size() && Before != Chip->Data)
        BufferReplaced(Before, "Read Chip", 0, uint32_t(Chip->Data.size()));
    StrGrid1->ClearMarks();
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
    return Chip->Data != CleanImage;
}

// ---- Messages, compare ------------------------------------------------------------------

void TForm1::ShowCompareResult(const std::vector<uint32_t> &Differing, double Seconds)
{
    StrGrid1->ClearMarks();
    const QString Time = Seconds < 0 ? QString() : " (" + SecondsText(Seconds) + ")";
    if (Differing.empty()) {
        SetMessage("Compare O.k.");
        LabelMessage->SetDetail(Time);
        return;
    }
    for (uint32_t a : Differing)
        StrGrid1->SetMarked(ColOf(a), RowOf(a), true);
    // The caption stays "Compare Failed"; the line goes on with where.
    LabelMessage->SetCaption("Compare Failed");
    LabelMessage->SetDetail(QString(": %1 %2, first at %3")
                                .arg(Differing.size())
                                .arg(Differing.size() == 1 ? "byte differs" : "bytes differ")
                                .arg(Hex0x(Differing[0])) +
                            Time);
}

// ---- Go to, find --------------------------------------------------------------------------

bool TForm1::GoTo(uint32_t Address)
{
    if (Address >= Chip->Data.size())
        return false;
    StrGrid1->SetRow(RowOf(Address));
    StrGrid1->SetCol(ColOf(Address));
    return true;
}

void TForm1::GoToAddress()
{
    const uint32_t Current = uint32_t(StrGrid1->Row() - 1) * BytesPerRow + uint32_t(StrGrid1->Col() - 1);
    QString Text = HexAddress(Current);
    if (!InputQuery(this, "Go to address", "Address (hex):", Text))
        return;
    const std::optional<uint32_t> Address = ParseHexAddress(Text);
    if (!Address) {
        SetMessage("Not a hex address: " + Text.trimmed());
        return;
    }
    if (!GoTo(*Address)) {
        SetMessage(QString("Address %1 is beyond the buffer's %2 bytes").arg(Hex0x(*Address)).arg(Chip->Data.size()));
        return;
    }
    StrGrid1->setFocus();
}

bool TForm1::Find(uint32_t From)
{
    const std::optional<uint32_t> At =
        FindBytesFrom(Chip->Data, std::vector<uint8_t>(FindPattern.begin(), FindPattern.end()), From);
    if (!At) {
        SetMessage("Not found: " + FindText);
        return false;
    }
    GoTo(*At);
    StrGrid1->setFocus();
    SetMessage(QString("Found at %1%2").arg(Hex0x(*At), *At < From ? " (from the start)" : ""));
    return true;
}

void TForm1::FindBytes()
{
    QString Text = FindText;
    if (!InputQuery(this, "Find", "Hex bytes (DE AD BE EF) or \"text\":", Text))
        return;
    const std::vector<uint8_t> Pattern = ParseFindText(Text);
    if (Pattern.empty())
        return;
    FindText = Text.trimmed();
    FindPattern = QByteArray(reinterpret_cast<const char *>(Pattern.data()), qsizetype(Pattern.size()));
    Find(uint32_t(StrGrid1->Row() - 1) * BytesPerRow + uint32_t(StrGrid1->Col() - 1));
}

void TForm1::FindNext()
{
    if (FindPattern.isEmpty()) {
        FindBytes();
        return;
    }
    Find(uint32_t(StrGrid1->Row() - 1) * BytesPerRow + uint32_t(StrGrid1->Col() - 1) + 1);
}

// ---- Shortcuts ------------------------------------------------------------------------------

void TForm1::BuildShortcuts()
{
    History = new QUndoStack(this);
    History->setUndoLimit(200);

    SpBtnReadChip1->SetShortcut(QKeySequence(Qt::Key_F5));
    SpBtnWriteChip->SetShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
    SpBtnCompare->SetShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    SpBtnRead->SetShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    SpBtnWrite->SetShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));

    const struct {
        QKeySequence Key;
        std::function<void()> Run;
    } Keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { History->undo(); }},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [this] { History->redo(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Y), [this] { History->redo(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_G), [this] { GoToAddress(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_F), [this] { FindBytes(); }},
        {QKeySequence(Qt::Key_F3), [this] { FindNext(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_L), [this] { ComboBoxChipSelect->setFocus(); }},
    };
    for (const auto &K : Keys) {
        auto *Shortcut = new QShortcut(K.Key, this);
        Shortcut->setContext(Qt::WindowShortcut);
        connect(Shortcut, &QShortcut::activated, this, K.Run);
        StrGrid1->WindowKeys.push_back(K.Key);
    }
    // The selector's own line edit would take Ctrl+Z for its text, and the
    // text's change would clear the buffer once more.
    LabelMessage->OnChange = [this] { FitControls(); };
    LabelCell->OnChange = [this] { FitControls(); };
    // The selector passes the key on to its line edit itself.
    ComboBoxChipSelect->installEventFilter(this);
    StrGrid1->installEventFilter(this);
    ComboBoxChipSelect->lineEdit()->installEventFilter(this);
}

QString TForm1::ShownHint(QWidget *Control) const
{
    // The grid's and the selector's own hints, with the keys that reach them.
    if (Control == StrGrid1)
        return StrGrid1->toolTip() + " (Ctrl+G, Ctrl+F, F3, Ctrl+Z, Ctrl+Y)";
    if (Control == ComboBoxChipSelect)
        return ComboBoxChipSelect->toolTip() + " (Ctrl+L)";
    return Control->toolTip();
}

bool TForm1::eventFilter(QObject *Object, QEvent *Event)
{
    if ((Object == StrGrid1 || Object == ComboBoxChipSelect) && Event->type() == QEvent::ToolTip) {
        auto *Control = static_cast<QWidget *>(Object);
        QToolTip::showText(static_cast<QHelpEvent *>(Event)->globalPos(), ShownHint(Control), Control);
        return true;
    }
    if ((Object == ComboBoxChipSelect || Object == ComboBoxChipSelect->lineEdit()) &&
        Event->type() == QEvent::ShortcutOverride) {
        const QKeySequence Pressed(static_cast<QKeyEvent *>(Event)->keyCombination());
        for (const QKeySequence &Key : StrGrid1->WindowKeys)
            if (Key.matches(Pressed) == QKeySequence::ExactMatch)
                return true;  // left to the window's shortcut
    }
    return QWidget::eventFilter(Object, Event);
}

// ---- Size --------------------------------------------------------------------------------------

QString TForm1::AsciiText(int ARow) const
{
    QString Text;
    const size_t First = size_t(ARow - 1) * BytesPerRow;
    for (size_t i = First; i < First + BytesPerRow && i < Chip->Data.size(); ++i) {
        const uint8_t B = Chip->Data[i];
        Text += (B >= 0x20 && B < 0x7F) ? QChar(B) : QChar('.');
    }
    return Text;
}

void TForm1::resizeEvent(QResizeEvent *Event)
{
    QWidget::resizeEvent(Event);
    FitControls();
}

void TForm1::FitControls()
{
    // The designed layout at 536 x 190: the grid at 128,32 down to 21 pixels
    // above the bottom, the progress bar 14 above it, the chip selector 96
    // from the right. More room goes to the grid.
    if (Fitting)
        return;
    Fitting = true;
    const int W = width(), H = height();
    const int Room = W - 128 - 7;
    StrGrid1->SetExtraColumnVisible(Room >= StrGrid1->Width() + StrGrid1->ExtraColumnWidth());
    StrGrid1->setFixedHeight(H - 32 - 21);
    ProgressBar1->setGeometry(128, H - 14, W - 135, 9);
    ComboBoxChipSelect->move(W - 96, 8);
    // A long message pushes the cell's label right while there is room
    // before the selector; short of room, the cell's label stays put and
    // the message is cut short, whole in its tooltip.
    const int Gap = 12, Right = ComboBoxChipSelect->x() - 8;
    const int CellWidth = LabelCell->width();
    const int MessageRoom = Right - CellWidth - Gap - 128;
    const int Message = std::min(LabelMessage->FullWidth(), std::max(MessageRoom, 280 - Gap - 128));
    LabelMessage->FitToWidth(Message);
    LabelCell->move(std::max(280, 128 + Message + Gap), 8);
    Fitting = false;
}
