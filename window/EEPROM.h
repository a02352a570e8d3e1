// The main window: the chip selector, the hex grid over the chip image,
// the chip commands (Read Chip, Write Chip, Compare) and the buffer files
// (Load, Save).
#pragma once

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

protected:
    void closeEvent(QCloseEvent *Event) override;

private:
    class TChipCommand;
    void BuildControls();

    bool CommandRunning = false;
    bool CloseRequested = false;
};

// Two uppercase hex digits, and four for an address.
QString HexByte(unsigned Value);
QString HexAddress(unsigned Value);
// A cell's text read as a hexadecimal number: the digits up to the first
// other character; an empty text gives 0.
uint32_t HexTextValue(const QString &Text);
