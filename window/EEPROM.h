// The main window: the chip selector, the hex grid over the chip image,
// the chip commands (Read Chip, Write Chip, Compare) and the buffer files
// (Load, Save).
#pragma once

#include <QUndoStack>
#include <QWidget>

#include <functional>
#include <memory>

#include "eeprom/chip_models.h"
#include "responsive_io.h"
#include "vcl.h"

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget *Parent = nullptr);
    ~TForm1() override;

    // Controls, in declaration order.
    TComboBox *ComboBoxChipSelect;
    TStringGrid *StrGrid1;
    TSpeedButton *SpBtnReadChip1;
    TSpeedButton *SpBtnWriteChip;
    TLabel *LabelMessage;
    TProgressBar *ProgressBar1;
    TSpeedButton *SpBtnCompare;
    TLabel *LabelCell;
    TSpeedButton *SpBtnRead;
    TSpeedButton *SpBtnWrite;
    TFileDialog *OpenDialog1;
    TFileDialog *SaveDialog1;

    // The current chip model, owned by the window; it owns the buffer.
    std::unique_ptr<TI2CBase> Chip;
    // The grid cell that was current before the present one.
    int LastCol = 1;
    int LastRow = 1;

    void FormCreate();
    void ComboBoxChipSelectChange();
    void LayoutGrid();
    void ShowBuffer();
    void SpBtnReadChip1Click();
    void SpBtnWriteChipClick();
    void SpBtnCompareClick();
    void StrGrid1KeyPress(QChar &Key);
    void StrGrid1KeyUp(int Key, Qt::KeyboardModifiers Shift);
    void StrGrid1SelectCell(int ACol, int ARow, bool &CanSelect);
    void SpBtnReadClick();
    void SpBtnWriteClick();

    // The clock, in microseconds, that times the window's turns while a
    // chip command runs: a monotonic wall clock unless a test sets another.
    std::function<uint64_t()> CommandClockUs = TResponsivePortIO::SteadyNowUs;

    // ---- Beyond the grid's cells: finding bytes, history, the window's size.

    // Ctrl+G: asks for a hex address and makes its byte the current cell.
    void GoToAddress();
    bool GoTo(uint32_t Address);
    // Ctrl+F asks for hex bytes or text and finds them from the current cell
    // on; F3 finds the next match after the current cell.
    void FindBytes();
    void FindNext();
    // The differences Compare found: their cells highlighted and counted in
    // the message line.
    void ShowCompareResult(const std::vector<uint32_t> &Differing);
    // The buffer now matches the chip (a write that ended well).
    void BufferWritten();
    // Bytes of the buffer that are in neither a file nor the chip.
    bool HasUnsavedChanges() const;
    // Saves the buffer through the Save dialog; true once it is saved.
    bool SaveBuffer();
    // Places the controls for the window's size: the grid takes what the
    // window gains, with a column of the bytes as text once there is room.
    void FitControls();
    // The tooltip a control shows: its hint and the keys that reach it.
    QString ShownHint(QWidget *Control) const;

    QUndoStack *History;
    QByteArray FindPattern;   // what F3 looks for
    QString FindText;         // as the user typed it

protected:
    void closeEvent(QCloseEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;
    bool eventFilter(QObject *Object, QEvent *Event) override;

private:
    class TChipCommand;
    class TCellEdit;
    class TBufferSnapshot;
    class TChipChange;
    void BuildControls();
    void BuildShortcuts();
    void SetMessage(const QString &Text);
    QString AsciiText(int ARow) const;
    void CellKeyUp(int Key, Qt::KeyboardModifiers Shift);
    void ChipTextChanged();
    void ReadChipClicked();
    void BufferReplaced(const std::vector<uint8_t> &Before, const QString &What, uint32_t From, uint32_t To);
    void MarkClean() { CleanImage = Chip->Data; }
    bool Find(uint32_t From);

    std::vector<uint8_t> CleanImage;  // the buffer as last saved, written, read or loaded
    QString ChipText;                 // the selector's text the current buffer belongs to
    bool ApplyingHistory = false;
    bool Fitting = false;
    int EditSession = 0;              // counts moves of the current cell

    bool CommandRunning = false;
    bool CloseRequested = false;
};

// Two uppercase hex digits, and four for an address.
QString HexByte(unsigned Value);
QString HexAddress(unsigned Value);
// A cell's text read as a hexadecimal number: the digits up to the first
// other character; an empty text gives 0.
uint32_t HexTextValue(const QString &Text);
