// The window's layout and keys: where the controls go as the window's size
// changes, the keyboard shortcuts, and the hints that name them.
#include <QKeyEvent>
#include <QResizeEvent>
#include <QShortcut>
#include <QToolTip>

#include <algorithm>
#include <functional>

#include "EEPROM.h"

void TForm1::BuildShortcuts()
{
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
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L),
         [this] {
             ComboBoxPort->setFocus(Qt::ShortcutFocusReason);
             ComboBoxPort->showPopup();
         }},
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
        Event->type() == QEvent::ShortcutOverride && StrGrid1->IsWindowKey(static_cast<QKeyEvent *>(Event)))
        return true;  // left to the window's shortcut
    return QWidget::eventFilter(Object, Event);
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
    // Past the designed width the tool column takes its share at the right.
    const int Room = W - 128 - 7 - (ToolsShown() ? 88 : 0);
    StrGrid1->SetExtraColumnVisible(Room >= StrGrid1->Width() + StrGrid1->ExtraColumnWidth());
    StrGrid1->setFixedHeight(H - 32 - 21);
    ProgressBar1->setGeometry(128, H - 14, W - 135, 9);
    // The selector keeps its right edge; a text longer than its designed
    // 89 pixels take ("93xx66C x16") widens it to the left.
    const int SelectorWidth =
        std::max(89, ComboBoxChipSelect->fontMetrics().horizontalAdvance(ComboBoxChipSelect->Text()) + 36);
    ComboBoxChipSelect->setGeometry(W - 7 - SelectorWidth, 8, SelectorWidth, 21);
    // A long message pushes the cell's label right while there is room
    // before the selector; short of room, the cell's label stays put and
    // the message is cut short, whole in its tooltip.
    const int Gap = 12, Right = ComboBoxChipSelect->x() - 8;
    const int CellWidth = LabelCell->width();
    const int MessageRoom = Right - CellWidth - Gap - 128;
    const int Message = std::min(LabelMessage->FullWidth(), std::max(MessageRoom, 280 - Gap - 128));
    LabelMessage->FitToWidth(Message);
    LabelCell->move(std::max(280, 128 + Message + Gap), 8);
    if (SpBtnDetect)
        FitTools();
    Fitting = false;
}
