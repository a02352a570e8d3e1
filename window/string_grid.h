// The hex grid's control: a string grid whose cells are text, addressed
// 1-based past the fixed header row and column, whose in-cell editor, key
// press (which may swallow a character), key up and select-cell events work
// as one, and whose editor shows its cell's whole text selected whenever it
// opens, moves or the program sets that text.
#pragma once

#include <QHeaderView>
#include <QKeySequence>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>

#include <functional>
#include <vector>

class TStringGrid;
class TGridDelegate;

// The grid's cell storage: Rows x Cols texts, row 0 and column 0 being the
// fixed header cells shown by the view's headers. Beside the cells there may
// be one more column, read-only and outside the cell coordinates, whose
// texts the grid's owner gives row by row (ExtraText).
class TGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    int rowCount(const QModelIndex &Parent = {}) const override;
    int columnCount(const QModelIndex &Parent = {}) const override;
    QVariant data(const QModelIndex &Index, int Role) const override;
    // No setData: a cell's text follows its editor as it is typed in, so
    // the editor's commit has nothing left to store.
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
    Qt::ItemFlags flags(const QModelIndex &Index) const override;

private:
    friend class TStringGrid;
    QString &Cell(int Col, int Row) { return Cells[size_t(Row) * size_t(Cols) + size_t(Col)]; }
    const QString &Cell(int Col, int Row) const { return Cells[size_t(Row) * size_t(Cols) + size_t(Col)]; }
    bool IsExtra(const QModelIndex &Index) const { return Extra && Index.column() == Cols - 1; }
    size_t MarkAt(int Col, int Row) const { return size_t(Row - 1) * size_t(Cols - 1) + size_t(Col - 1); }

    int Rows = 2, Cols = 2;
    std::vector<QString> Cells = std::vector<QString>(4);
    std::vector<bool> Marks = std::vector<bool>(1);  // one per normal cell
    bool Extra = false;
    QString ExtraTitle;
    std::function<QString(int ARow)> ExtraText;
};

class TStringGrid : public QTableView {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget *Parent);

    QString Cells(int ACol, int ARow) const;
    void SetCells(int ACol, int ARow, const QString &Text);
    // Between BeginUpdate and EndUpdate, SetCells only stores the texts;
    // EndUpdate shows them all at once (and reloads an open editor).
    void BeginUpdate();
    void EndUpdate();

    int RowCount() const { return Model->Rows; }
    void SetRowCount(int Count);
    int ColCount() const { return Model->Cols; }
    void SetColCount(int Count);
    int ColWidths(int ACol) const;
    void SetColWidths(int ACol, int Width);
    // Widths are those of the cells; each grid line is drawn outside its
    // cell, so a 20-pixel column takes 21 pixels on the screen.
    int GridLineWidth() const { return 1; }
    // The width of the cells and the vertical scroll bar, which lies inside
    // it and fills what the columns leave of it; a shown extra column widens
    // the grid by its own width.
    void SetWidth(int Width);
    int Width() const { return BaseWidth; }

    // The read-only column beside the cells: its heading, its width and its
    // texts, given row by row, set once before it first shows; shown or hidden.
    void SetExtraColumn(const QString &Title, int Width, std::function<QString(int ARow)> Text);
    void SetExtraColumnVisible(bool Visible);
    bool ExtraColumnVisible() const { return Model->Extra; }
    int ExtraColumnWidth() const { return ExtraWidth; }
    // Shows the extra column's texts again: of one row, or of all.
    void RefreshExtraColumn(int ARow = -1);
    // Typing into the extra column: a click on a row's text opens a line
    // editor over it that overwrites characters in place; Enter or leaving
    // it gives the row's new text to OnExtraEdited, Escape drops it. The
    // grid's current cell and its key handlers are not involved.
    std::function<void(int ARow, const QString &Text)> OnExtraEdited;
    QLineEdit *ExtraEditor() const { return OpenExtraEditor; }

    // Marked cells are drawn highlighted.
    void SetMarked(int ACol, int ARow, bool Marked);
    bool Marked(int ACol, int ARow) const;
    void ClearMarks();
    int MarkCount() const;

    // The current cell; setting it moves the current cell, raises
    // OnSelectCell and scrolls the cell into view.
    int Col() const;
    int Row() const;
    void SetCol(int ACol);
    void SetRow(int ARow);

    // The open in-cell editor, or nullptr. Once open, the editor stays open
    // as the current cell moves (keys, mouse) until the grid loses the focus;
    // whenever it opens or moves, and whenever the program sets the text of
    // its cell, it shows the cell's whole text selected.
    QLineEdit *Editor() const { return OpenEditor; }

    // Keys that belong to the window even while the editor has the focus
    // (the editor would take Ctrl+Z for its own undo).
    QList<QKeySequence> WindowKeys;
    // Whether Event's key is one of WindowKeys (for any control that must
    // leave them to the window as the editor does).
    bool IsWindowKey(QKeyEvent *Event) const;

    std::function<void(QChar &Key)> OnKeyPress;
    std::function<void(int Key, Qt::KeyboardModifiers Shift)> OnKeyUp;
    std::function<void(int ACol, int ARow, bool &CanSelect)> OnSelectCell;

protected:
    void keyPressEvent(QKeyEvent *Event) override;
    void keyReleaseEvent(QKeyEvent *Event) override;
    void focusOutEvent(QFocusEvent *Event) override;
    void mousePressEvent(QMouseEvent *Event) override;
    void mouseMoveEvent(QMouseEvent *Event) override;
    void mouseReleaseEvent(QMouseEvent *Event) override;
    void mouseDoubleClickEvent(QMouseEvent *Event) override;
    void currentChanged(const QModelIndex &Current, const QModelIndex &Previous) override;
    void resizeEvent(QResizeEvent *Event) override;

private:
    friend class TGridDelegate;
    bool PassesKeyPress(QKeyEvent *Event);
    void KeyReleased(QKeyEvent *Event);
    bool Navigation(QKeyEvent *Event, QLineEdit *Editor);
    void MoveTo(int ViewRow, int ViewCol);
    void EditorTextChanged(const QString &Text);
    void FocusLeft();
    void FitScrollBar();
    void FitWidth();
    void EditExtraColumn(int ARow, int Position);
    void CloseExtraEditor(bool Apply);

    TGridModel *Model;
    QPointer<QLineEdit> OpenEditor;
    // Editing goes on while the focus stays in the grid: the editor, closed
    // by the view as the current cell moves, opens again on the new one.
    bool Editing = false;
    QPointer<QLineEdit> OpenExtraEditor;
    int ExtraEditorRow = 0;
    bool ExtraPress = false;  // the mouse button went down on the text column
    int Updating = 0;
    int BaseWidth = 0;
    int ExtraWidth = 0;
};

