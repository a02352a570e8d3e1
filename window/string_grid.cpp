#include "string_grid.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {
// The designed pitch: a cell is 20 x 16 pixels inside its grid lines.
constexpr int DefaultColWidth = 20;
constexpr int DefaultRowHeight = 16;
} // namespace

// ---- Grid model ---------------------------------------------------------------

int TGridModel::rowCount(const QModelIndex &Parent) const
{
    return Parent.isValid() ? 0 : Rows - 1;
}

int TGridModel::columnCount(const QModelIndex &Parent) const
{
    return Parent.isValid() ? 0 : Cols - 1 + (Extra ? 1 : 0);
}

QVariant TGridModel::data(const QModelIndex &Index, int Role) const
{
    if (!Index.isValid())
        return {};
    if (IsExtra(Index)) {
        switch (Role) {
        case Qt::DisplayRole:
            return ExtraText ? ExtraText(Index.row() + 1) : QString();
        case Qt::ForegroundRole:
            return QApplication::palette().text();
        case Qt::FontRole: {
            QFont Font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            Font.setPixelSize(11);
            return Font;
        }
        default:
            return {};
        }
    }
    switch (Role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return Cell(Index.column() + 1, Index.row() + 1);
    case Qt::BackgroundRole:
        if (Marks[MarkAt(Index.column() + 1, Index.row() + 1)])
            return QBrush(QColor(0xFF, 0xB0, 0xB0));
        return {};
    default:
        return {};
    }
}

QVariant TGridModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    if (Role != Qt::DisplayRole)
        return {};
    if (Orientation == Qt::Horizontal)
        return Section + 1 < Cols ? Cell(Section + 1, 0) : ExtraTitle;
    return Section + 1 < Rows ? Cell(0, Section + 1) : QString();
}

Qt::ItemFlags TGridModel::flags(const QModelIndex &Index) const
{
    if (!Index.isValid() || IsExtra(Index))
        return Qt::NoItemFlags;  // never current, never edited
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

// ---- Delegate: the in-cell editor -------------------------------------------------

// The cell's editor, and the grid's key handling ahead of the editor's own:
// the view installs the delegate as the editor's event filter.
class TGridDelegate : public QStyledItemDelegate {
public:
    explicit TGridDelegate(TStringGrid *Grid) : QStyledItemDelegate(Grid), Grid(Grid) {}
    QWidget *createEditor(QWidget *Parent, const QStyleOptionViewItem &Option,
                          const QModelIndex &Index) const override;
    void destroyEditor(QWidget *Editor, const QModelIndex &Index) const override;
    void setEditorData(QWidget *Editor, const QModelIndex &Index) const override;

protected:
    bool eventFilter(QObject *Object, QEvent *Event) override;

private:
    TStringGrid *Grid;
};

QWidget *TGridDelegate::createEditor(QWidget *Parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    // A plain line edit, its text where the cell's was drawn (the stock
    // editor has a frame and grows with its text).
    auto *Editor = new QLineEdit(Parent);
    Editor->setFrame(false);
    Editor->setTextMargins(1, 0, 0, 0);
    Grid->OpenEditor = Editor;
    Grid->Editing = true;
    // The cell follows the editor as it is typed in, so that the cell's text
    // is always what the user sees.
    QObject::connect(Editor, &QLineEdit::textChanged, Grid, &TStringGrid::EditorTextChanged);
    return Editor;
}

void TGridDelegate::destroyEditor(QWidget *Editor, const QModelIndex &Index) const
{
    // Closed now, though deleted later: the current cell's move may reopen it.
    if (Grid->OpenEditor == Editor)
        Grid->OpenEditor = nullptr;
    QStyledItemDelegate::destroyEditor(Editor, Index);
}

void TGridDelegate::setEditorData(QWidget *Editor, const QModelIndex &Index) const
{
    // On opening, and whenever the program sets the cell's text: the whole
    // text selected, so that a typed character replaces it.
    auto *Line = static_cast<QLineEdit *>(Editor);
    Line->setText(Index.data(Qt::EditRole).toString());
    Line->selectAll();
}

bool TGridDelegate::eventFilter(QObject *Object, QEvent *Event)
{
    // Runs before the editor sees the key, and before the default handling
    // of Tab, Enter and Escape.
    auto *Editor = qobject_cast<QLineEdit *>(Object);
    if (Editor && Event->type() == QEvent::ShortcutOverride && Grid->IsWindowKey(static_cast<QKeyEvent *>(Event)))
        return true;  // left to the window's shortcut
    if (Editor && Event->type() == QEvent::KeyPress) {
        auto *Key = static_cast<QKeyEvent *>(Event);
        if (!Grid->PassesKeyPress(Key))
            return true;
        if (Grid->Navigation(Key, Editor))
            return true;
    } else if (Editor && Event->type() == QEvent::KeyRelease) {
        // Taken here: passed on, it would reach the grid as a second release.
        Grid->KeyReleased(static_cast<QKeyEvent *>(Event));
        return true;
    } else if (Editor && Event->type() == QEvent::FocusOut) {
        Grid->FocusLeft();
    }
    return QStyledItemDelegate::eventFilter(Object, Event);
}

// ---- String grid ------------------------------------------------------------------------

namespace {

// A vertical scroll bar as wide as its grid asks, never narrower than the style's.
class TGridScrollBar : public QScrollBar {
public:
    explicit TGridScrollBar(QWidget *Parent) : QScrollBar(Qt::Vertical, Parent) {}
    QSize sizeHint() const override
    {
        QSize Size = QScrollBar::sizeHint();
        Size.setWidth(std::max(Size.width(), Extent));
        return Size;
    }
    int Extent = 0;
};

// The extra column's editor: each character typed replaces the one at the
// cursor, so that a row keeps one character a byte; key releases stay here
// (the grid's key-up handler stores the current cell's text).
class TOverwriteEdit : public QLineEdit {
public:
    explicit TOverwriteEdit(QWidget *Parent) : QLineEdit(Parent) {}
    std::function<void(bool Apply)> OnDone;

protected:
    void keyPressEvent(QKeyEvent *Event) override
    {
        switch (Event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            Done(true);
            return;
        case Qt::Key_Escape:
            Done(false);
            return;
        case Qt::Key_Backspace:
            cursorBackward(false);  // nothing is removed: the row keeps its length
            return;
        case Qt::Key_Delete:
            return;
        default:
            break;
        }
        const QString Text = Event->text();
        if (!(Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && Text.size() == 1 && Text[0].isPrint()) {
            if (Text[0].unicode() < 0x20 || Text[0].unicode() > 0x7E)
                return;  // one byte a character: ASCII only
            if (cursorPosition() < text().size()) {
                setSelection(cursorPosition(), 1);
                insert(Text);
            }
            return;
        }
        QLineEdit::keyPressEvent(Event);
    }
    void keyReleaseEvent(QKeyEvent *Event) override { Event->accept(); }
    void focusOutEvent(QFocusEvent *Event) override
    {
        QLineEdit::focusOutEvent(Event);
        Done(true);
    }

private:
    // Once: a focus-out after Escape must not close the editor as applied.
    void Done(bool Apply)
    {
        if (OnDone) {
            auto Call = std::move(OnDone);
            OnDone = nullptr;
            Call(Apply);
        }
    }
};

} // namespace

void TStringGrid::EditExtraColumn(int ARow, int Position)
{
    if (!Model->Extra || ARow < 1 || ARow >= Model->Rows || !Model->ExtraText)
        return;
    CloseExtraEditor(true);
    const QModelIndex Index = Model->index(ARow - 1, Model->Cols - 1);
    scrollTo(Index);
    auto *Editor = new TOverwriteEdit(viewport());
    Editor->setFrame(false);
    Editor->setFont(Index.data(Qt::FontRole).value<QFont>());
    Editor->setTextMargins(1, 0, 0, 0);
    Editor->setText(Model->ExtraText(ARow));
    Editor->setMaxLength(int(Editor->text().size()));
    Editor->setGeometry(visualRect(Index));
    Editor->setCursorPosition(std::clamp(Position, 0, int(Editor->text().size()) - 1));
    Editor->OnDone = [this](bool Apply) {
        // Later: the editor may be in its own event handler.
        QMetaObject::invokeMethod(this, [this, Apply] { CloseExtraEditor(Apply); }, Qt::QueuedConnection);
    };
    OpenExtraEditor = Editor;
    ExtraEditorRow = ARow;
    Editor->show();
    Editor->setFocus();
}

void TStringGrid::CloseExtraEditor(bool Apply)
{
    if (!OpenExtraEditor)
        return;
    QLineEdit *Editor = OpenExtraEditor;
    OpenExtraEditor = nullptr;
    const QString Text = Editor->text();
    // No more calls from this editor: its focus-out below would close the
    // next one opened.
    static_cast<TOverwriteEdit *>(Editor)->OnDone = nullptr;
    // The focus back to the grid before the editor hides: hiding the focus
    // widget would pass the focus on as Tab does, and the view takes that
    // as a Tab key that moves the current cell.
    if (Editor->hasFocus())
        setFocus();
    Editor->hide();
    Editor->deleteLater();
    if (Apply && OnExtraEdited && Model->ExtraText && Text != Model->ExtraText(ExtraEditorRow))
        OnExtraEdited(ExtraEditorRow, Text);
    RefreshExtraColumn(ExtraEditorRow);
}

TStringGrid::TStringGrid(QWidget *Parent) : QTableView(Parent), Model(new TGridModel)
{
    Model->setParent(this);
    setModel(Model);
    // The fixed row and column, drawn by the stock header from a style sheet:
    // button face, the text at the left, a dark line on
    // the right and at the bottom of each cell.
    for (QHeaderView *Header : {horizontalHeader(), verticalHeader()}) {
        Header->setMinimumSectionSize(1);
        Header->setSectionResizeMode(QHeaderView::Fixed);
        Header->setHighlightSections(false);
        Header->setSectionsClickable(false);
        Header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        Header->setStyleSheet("QHeaderView::section { background-color: palette(button); color: palette(button-text);"
                              " border: none; border-right: 1px solid palette(dark);"
                              " border-bottom: 1px solid palette(dark); padding: 0px 0px 0px 0px; }");
    }
    setItemDelegate(new TGridDelegate(this));
    // A table view draws its grid lines and takes Tab for its cells by
    // itself; a pasted "ABC" stays on one line, uncut.
    setFrameShape(QFrame::NoFrame);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    // F2 and a double click open the editor here; a typed character and a
    // click on the current cell open it in keyPressEvent and mousePressEvent.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setCornerButtonEnabled(false);
    setVerticalScrollBar(new TGridScrollBar(this));
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { CloseExtraEditor(true); });
    // Sections are cell plus grid line.
    horizontalHeader()->setDefaultSectionSize(DefaultColWidth + GridLineWidth());
    horizontalHeader()->setFixedHeight(DefaultRowHeight + GridLineWidth());
    verticalHeader()->setDefaultSectionSize(DefaultRowHeight + GridLineWidth());
    verticalHeader()->setFixedWidth(DefaultColWidth + GridLineWidth());
    selectionModel()->setCurrentIndex(Model->index(0, 0), QItemSelectionModel::ClearAndSelect);
}

QString TStringGrid::Cells(int ACol, int ARow) const
{
    if (ACol < 0 || ARow < 0 || ACol >= Model->Cols || ARow >= Model->Rows)
        return {};
    return Model->Cell(ACol, ARow);
}

void TStringGrid::SetCells(int ACol, int ARow, const QString &Text)
{
    if (ACol < 0 || ARow < 0 || ACol >= Model->Cols || ARow >= Model->Rows)
        return;
    Model->Cell(ACol, ARow) = Text;
    if (Updating)
        return;
    if (ACol > 0 && ARow > 0) {
        // Also for the same text: the view reloads an editor open on the
        // cell, its text selected (setEditorData).
        const QModelIndex Index = Model->index(ARow - 1, ACol - 1);
        emit Model->dataChanged(Index, Index, {Qt::DisplayRole, Qt::EditRole});
        RefreshExtraColumn(ARow);
    } else if (ARow == 0 && ACol > 0) {
        emit Model->headerDataChanged(Qt::Horizontal, ACol - 1, ACol - 1);
    } else if (ACol == 0 && ARow > 0) {
        emit Model->headerDataChanged(Qt::Vertical, ARow - 1, ARow - 1);
    }
}

void TStringGrid::BeginUpdate()
{
    ++Updating;
}

void TStringGrid::EndUpdate()
{
    if (Updating == 0 || --Updating > 0)
        return;
    // One signal for every cell: the view repaints once, and an open editor
    // reloads its cell's text, selected.
    emit Model->headerDataChanged(Qt::Horizontal, 0, Model->Cols - 2);
    emit Model->headerDataChanged(Qt::Vertical, 0, Model->Rows - 2);
    emit Model->dataChanged(Model->index(0, 0), Model->index(Model->Rows - 2, Model->Cols - 2),
                            {Qt::DisplayRole, Qt::EditRole});
    RefreshExtraColumn();
}

void TStringGrid::SetRowCount(int Count)
{
    Count = std::max(Count, 2);
    if (Count == Model->Rows)
        return;
    // Rows added or removed at the end, not a reset: the current cell, and
    // the select-cell event's idea of it, stay.
    const bool Grows = Count > Model->Rows;
    if (Grows)
        Model->beginInsertRows({}, Model->Rows - 1, Count - 2);
    else
        Model->beginRemoveRows({}, Count - 1, Model->Rows - 2);
    Model->Cells.resize(size_t(Count) * size_t(Model->Cols));
    Model->Marks.resize(size_t(Count - 1) * size_t(Model->Cols - 1));
    Model->Rows = Count;
    if (Grows)
        Model->endInsertRows();
    else
        Model->endRemoveRows();
}

void TStringGrid::SetColCount(int Count)
{
    Count = std::max(Count, 2);
    if (Count == Model->Cols)
        return;
    // Changes once, as the form lays out its empty grid: the texts start empty.
    const int CurrentCol = Col(), CurrentRow = Row();
    Model->beginResetModel();
    Model->Cols = Count;
    Model->Cells.assign(size_t(Model->Rows) * size_t(Count), QString());
    Model->Marks.assign(size_t(Model->Rows - 1) * size_t(Count - 1), false);
    Model->endResetModel();
    if (Model->Extra)
        horizontalHeader()->resizeSection(Count - 1, ExtraWidth);
    MoveTo(CurrentRow - 1, CurrentCol - 1);
}

void TStringGrid::SetExtraColumn(const QString &Title, int Width, std::function<QString(int ARow)> Text)
{
    Model->ExtraTitle = Title;
    Model->ExtraText = std::move(Text);
    ExtraWidth = Width;
}

void TStringGrid::SetExtraColumnVisible(bool Visible)
{
    if (Visible == Model->Extra)
        return;
    if (Visible) {
        Model->beginInsertColumns({}, Model->Cols - 1, Model->Cols - 1);
        Model->Extra = true;
        Model->endInsertColumns();
        horizontalHeader()->resizeSection(Model->Cols - 1, ExtraWidth);
    } else {
        CloseExtraEditor(true);
        Model->beginRemoveColumns({}, Model->Cols - 1, Model->Cols - 1);
        Model->Extra = false;
        Model->endRemoveColumns();
    }
    FitWidth();
}

void TStringGrid::RefreshExtraColumn(int ARow)
{
    if (!Model->Extra)
        return;
    if (ARow < 0) {
        viewport()->update();
        return;
    }
    viewport()->update(visualRect(Model->index(ARow - 1, Model->Cols - 1)));
}

void TStringGrid::SetMarked(int ACol, int ARow, bool Marked)
{
    if (ACol < 1 || ARow < 1 || ACol >= Model->Cols || ARow >= Model->Rows)
        return;
    const size_t At = Model->MarkAt(ACol, ARow);
    if (Model->Marks[At] == Marked)
        return;
    Model->Marks[At] = Marked;
    // A repaint only: a change signal would reload an open editor.
    viewport()->update(visualRect(Model->index(ARow - 1, ACol - 1)));
}

bool TStringGrid::Marked(int ACol, int ARow) const
{
    if (ACol < 1 || ARow < 1 || ACol >= Model->Cols || ARow >= Model->Rows)
        return false;
    return Model->Marks[Model->MarkAt(ACol, ARow)];
}

void TStringGrid::ClearMarks()
{
    std::fill(Model->Marks.begin(), Model->Marks.end(), false);
    viewport()->update();
}

int TStringGrid::MarkCount() const
{
    return int(std::count(Model->Marks.begin(), Model->Marks.end(), true));
}

int TStringGrid::ColWidths(int ACol) const
{
    if (ACol == 0)
        return verticalHeader()->width() - GridLineWidth();
    return horizontalHeader()->sectionSize(ACol - 1) - GridLineWidth();
}

void TStringGrid::SetColWidths(int ACol, int Width)
{
    if (ACol == 0)
        verticalHeader()->setFixedWidth(Width + GridLineWidth());
    else
        horizontalHeader()->resizeSection(ACol - 1, Width + GridLineWidth());
    FitScrollBar();
}

void TStringGrid::SetWidth(int Width)
{
    BaseWidth = Width;
    FitWidth();
}

void TStringGrid::FitWidth()
{
    setFixedWidth(BaseWidth + (Model->Extra ? ExtraWidth : 0));
    FitScrollBar();
}

void TStringGrid::resizeEvent(QResizeEvent *Event)
{
    QTableView::resizeEvent(Event);
    FitScrollBar();
}

void TStringGrid::FitScrollBar()
{
    auto *Bar = static_cast<TGridScrollBar *>(verticalScrollBar());
    const int Extent = width() - 2 * frameWidth() - verticalHeader()->width() - horizontalHeader()->length();
    if (Extent != Bar->Extent) {
        Bar->Extent = Extent;
        updateGeometries();
    }
}

int TStringGrid::Col() const
{
    QModelIndex I = currentIndex();
    return I.isValid() ? I.column() + 1 : 1;
}

int TStringGrid::Row() const
{
    QModelIndex I = currentIndex();
    return I.isValid() ? I.row() + 1 : 1;
}

void TStringGrid::SetCol(int ACol)
{
    MoveTo(Row() - 1, ACol - 1);
}

void TStringGrid::SetRow(int ARow)
{
    MoveTo(ARow - 1, Col() - 1);
}

void TStringGrid::MoveTo(int ViewRow, int ViewCol)
{
    ViewRow = std::clamp(ViewRow, 0, Model->Rows - 2);
    ViewCol = std::clamp(ViewCol, 0, Model->Cols - 2);
    QModelIndex Target = Model->index(ViewRow, ViewCol);
    if (Target != currentIndex())
        selectionModel()->setCurrentIndex(Target, QItemSelectionModel::ClearAndSelect);
    // Also when the cell stays: the grid may have been scrolled away from it.
    scrollTo(Target);
}

void TStringGrid::currentChanged(const QModelIndex &Current, const QModelIndex &Previous)
{
    // The base class commits and closes the editor of the cell being left
    // first, so the handler sees that cell's final text.
    QTableView::currentChanged(Current, Previous);
    if (Current.isValid() && Current != Previous && OnSelectCell) {
        bool CanSelect = true;
        OnSelectCell(Current.column() + 1, Current.row() + 1, CanSelect);
    }
    // An editor that was open moves along with the current cell.
    if (Editing && Current.isValid() && !OpenEditor && hasFocus())
        edit(Current);
}

void TStringGrid::FocusLeft()
{
    // Editing ends when the focus leaves the grid, not when it passes
    // between the grid and its editor.
    QWidget *Focus = QApplication::focusWidget();
    if (Focus != this && !isAncestorOf(Focus))
        Editing = false;
}

void TStringGrid::mousePressEvent(QMouseEvent *Event)
{
    // A click on the text column opens its row's editor, the cursor at the
    // character clicked; the current cell stays.
    const QPoint At = Event->position().toPoint();
    if (Model->Extra && Event->button() == Qt::LeftButton && columnAt(At.x()) == Model->Cols - 1 && rowAt(At.y()) >= 0) {
        const QRect Cell = visualRect(Model->index(rowAt(At.y()), Model->Cols - 1));
        const int CharWidth = std::max(1, QFontMetrics(Model->index(0, Model->Cols - 1).data(Qt::FontRole).value<QFont>())
                                              .horizontalAdvance('M'));
        EditExtraColumn(rowAt(At.y()) + 1, (At.x() - Cell.left() - 2) / CharWidth);
        ExtraPress = true;
        return;
    }
    ExtraPress = false;
    // A click on the current cell opens the editor on it at once.
    const QModelIndex Hit = indexAt(At);
    const bool OnCurrent = Event->button() == Qt::LeftButton && Event->modifiers() == Qt::NoModifier &&
                           Hit.isValid() && Hit == currentIndex();
    QTableView::mousePressEvent(Event);
    if (OnCurrent && !OpenEditor)
        edit(Hit);
}

void TStringGrid::mouseMoveEvent(QMouseEvent *Event)
{
    // The rest of a click on the text column is its own, never a selection.
    if (!ExtraPress)
        QTableView::mouseMoveEvent(Event);
}

void TStringGrid::mouseReleaseEvent(QMouseEvent *Event)
{
    if (ExtraPress) {
        ExtraPress = false;
        return;
    }
    QTableView::mouseReleaseEvent(Event);
}

void TStringGrid::mouseDoubleClickEvent(QMouseEvent *Event)
{
    // The view takes a double click on the text column, whose cells are
    // disabled, for a second press.
    const QPoint At = Event->position().toPoint();
    if (Model->Extra && columnAt(At.x()) == Model->Cols - 1)
        return;
    QTableView::mouseDoubleClickEvent(Event);
}

void TStringGrid::focusOutEvent(QFocusEvent *Event)
{
    FocusLeft();
    QTableView::focusOutEvent(Event);
}

void TStringGrid::EditorTextChanged(const QString &Text)
{
    // The editor is always on the current cell (the view closes it as the
    // current cell moves). Stored without a change signal: the signal would
    // write the text back into the editor and move its cursor while the user types.
    if (currentIndex().isValid())
        Model->Cell(Col(), Row()) = Text;
}

namespace {

// The character a key press types, as a key-press event sees it: printable
// text, Backspace, Enter and Escape. Navigation and shortcuts are no characters.
bool TypedCharacter(const QKeyEvent *Event, QChar &Ch)
{
    if (Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (Event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Ch = QChar(13);
        return true;
    case Qt::Key_Escape:
        Ch = QChar(27);
        return true;
    case Qt::Key_Backspace:
        Ch = QChar(8);
        return true;
    default:
        break;
    }
    // Tab ("\t") and Delete ("\x7f") type nothing printable.
    const QString Text = Event->text();
    if (Text.isEmpty() || !Text[0].isPrint())
        return false;
    Ch = Text[0];
    return true;
}

} // namespace

bool TStringGrid::IsWindowKey(QKeyEvent *Event) const
{
    const QKeySequence Pressed(Event->keyCombination());
    for (const QKeySequence &Key : WindowKeys)
        if (Key.matches(Pressed) == QKeySequence::ExactMatch)
            return true;
    return false;
}

bool TStringGrid::PassesKeyPress(QKeyEvent *Event)
{
    QChar Ch;
    if (!OnKeyPress || !TypedCharacter(Event, Ch))
        return true;
    OnKeyPress(Ch);
    if (Ch.isNull()) {
        Event->accept();
        return false;
    }
    return true;
}

void TStringGrid::KeyReleased(QKeyEvent *Event)
{
    if (!Event->isAutoRepeat() && OnKeyUp)
        OnKeyUp(Event->key(), Event->modifiers());
}

bool TStringGrid::Navigation(QKeyEvent *Event, QLineEdit *Editor)
{
    // Tab walks the cells row by row and wraps from the last to the first.
    // In the editor, left and right leave the cell once the cursor is at the
    // edge of the text; the line edit ignores up and down and the page keys,
    // which reach the table view as if no editor were open.
    const int R = Row() - 1, C = Col() - 1;
    const Qt::KeyboardModifiers Mods = Event->modifiers();
    const bool Plain = !(Mods & (Qt::ShiftModifier | Qt::ControlModifier));
    switch (Event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Tab and Shift+Tab move between the cells, as the grid's options
        // say; Ctrl+Tab and Ctrl+Shift+Tab move the focus on out of the
        // grid, as in Qt's other widgets that take Tab for themselves.
        if (Mods & Qt::ControlModifier) {
            if (OpenEditor && OpenEditor->hasFocus())
                setFocus();  // the editor's cell is committed as the focus leaves
            // The widget's own, not the view's, which would take it as a Tab.
            QWidget::focusNextPrevChild(!(Event->key() == Qt::Key_Backtab || (Mods & Qt::ShiftModifier)));
            return true;
        }
        if (Mods & Qt::AltModifier)
            return false;
        {
            // The table view's own next and previous cell: it wraps, and it
            // passes over the text column, which is never current. (Taken
            // here, not in the delegate, which reads Shift+Tab as Tab.)
            const bool Back = Event->key() == Qt::Key_Backtab || (Mods & Qt::ShiftModifier);
            const QModelIndex To = moveCursor(Back ? MovePrevious : MoveNext, Qt::NoModifier);
            MoveTo(To.row(), To.column());
        }
        return true;
    case Qt::Key_Left:
        if (Editor && Plain && Editor->cursorPosition() == 0 && !Editor->hasSelectedText()) {
            MoveTo(R, C - 1);
            return true;
        }
        return false;
    case Qt::Key_Right:
        if (Editor && Plain && Editor->cursorPosition() == Editor->text().size() && !Editor->hasSelectedText()) {
            MoveTo(R, C + 1);
            return true;
        }
        return false;
    default:
        return false;
    }
}

void TStringGrid::keyPressEvent(QKeyEvent *Event)
{
    // A character typed on a cell that is not being edited opens the editor
    // on it, the text selected, and goes on to the editor; the key press
    // handler sees it there, before the editor does. (The view's own
    // AnyKeyPressed leaves out Backspace.)
    QChar Ch;
    if (!OpenEditor && currentIndex().isValid() && TypedCharacter(Event, Ch) &&
        (Ch == QChar(8) || Ch.unicode() >= 32)) {
        edit(currentIndex());
        if (OpenEditor) {
            QCoreApplication::sendEvent(OpenEditor, Event);
            return;
        }
    }
    if (!PassesKeyPress(Event))
        return;
    if (Navigation(Event, nullptr))
        return;
    QTableView::keyPressEvent(Event);
}

void TStringGrid::keyReleaseEvent(QKeyEvent *Event)
{
    KeyReleased(Event);
    QTableView::keyReleaseEvent(Event);
}

