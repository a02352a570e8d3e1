// The main window: the chip selector, the hex grid over the chip image,
// the chip commands (Read Chip, Write Chip, Compare) and the buffer files
// (Load, Save).
//
// Where the window's code is, one role a file:
//   EEPROM.cpp          the form: its controls, start-up, chip selection,
//                       LayoutGrid and ShowBuffer, the handlers of the
//                       buttons, the cells' key press, key up and select
//                       cell, Load and Save, closing
//   chip_commands.cpp   Read Chip, Write Chip and Compare on the command's
//                       thread: the line-level byte loops and the memory-
//                       chip interface's (any bus), input discarded, Stop,
//                       progress, the results, a 25xx's block protection
//   buffer_history.cpp  the buffer's undo and redo, and what is unsaved
//   recovery.*          the copy of an unsaved buffer kept on disk, offered
//                       back at the next start
//   hex_grid.cpp        the grid beyond a cell's editing: the text column,
//                       Compare's highlights, go to, find
//   adapter_chooser.cpp the adapter list and the adapter in use, the buses
//                       each serves
//   tool_commands.cpp   Detect, Erase, Blank check, Checksums: the tool
//                       column and the window's right-click menu; the
//                       caption with the buffer's file
//   microwire.cpp       the 93xx chips: the organisation a C part's ORG pin
//                       sets (asked as it is chosen, kept in the selector's
//                       text), the byte order of 16-bit words
//   layout_keys.cpp     where the controls go as the window's size changes,
//                       the shortcuts, the hints that name them
//   chip_image.h        the selected item: its chip-table row and buffer
//   adapters.*          what adapters this machine has and the buses they
//                       serve (no controls)
//   byte_search.*       the texts Go to and Find take
//   string_grid.*       the grid control: 1-based Cells, key press, key up
//                       and select-cell events, the editor
//   vcl.*               the other controls the form is written against
//   main.cpp            the program entry and its options
//
// The controls and what they show (the names are the form's own):
//   ComboBoxChipSelect  the chip selector, top right ("24LC65", ...)
//   StrGrid1            the hex grid; row 0 and column 0 are the headers
//   SpBtnReadChip1      "Read Chip"    -> SpBtnReadChip1Click
//   SpBtnWriteChip      "Write Chip"   -> SpBtnWriteChipClick
//   SpBtnCompare        "Compare"      -> SpBtnCompareClick
//   SpBtnRead           "Load"         -> SpBtnReadClick
//   SpBtnWrite          "Save"         -> SpBtnWriteClick
//   SpBtnStop           "Stop"         -> SpBtnStopClick
//   ComboBoxPort        the adapter list, top left -> ComboBoxPortChange
//   SpBtnRefresh        "↻" beside it  -> SpBtnRefreshClick
//   LabelMessage        the message line, top
//   LabelCell           the edited cell's address and value ("0000: 00")
//   ProgressBar1        the progress of Write Chip and the driver's commands
//   OpenDialog1, SaveDialog1  the file dialogs of Load and Save
//   SpBtnDetect, SpBtnErase, SpBtnBlank, SpBtnChecksum
//                       "Detect", "Erase", "Blank check", "Checksums": the
//                       tool column at the right once the window is wider
//                       than 536, and the right-click menu at any size
//   LabelChecksum       the buffer's CRC-32 under the tool column
#pragma once

#include <QUndoStack>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "adapters.h"
#include "chip_image.h"
#include "eeprom/chip_models.h"
#include "eeprom/driver_24xx.h"
#include "eeprom/memory_chip.h"
#include "open/port_open.h"
#include "string_grid.h"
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
    // The adapter chooser, its refresh, and the Stop button of a running command.
    TComboBox *ComboBoxPort;
    TSpeedButton *SpBtnRefresh;
    TSpeedButton *SpBtnStop;

    // The current chip item, owned by the window: its row and its buffer, and
    // for the 24LC65 and 24LC04 items the line-level model that owns the buffer.
    std::unique_ptr<TChipImage> Chip;
    // The grid cell that was current before the present one.
    int LastCol = 1;
    int LastRow = 1;

    void FormCreate();
    void ComboBoxChipSelectChange();
    void LayoutGrid();
    void ShowBuffer();
    // LabelCell := the current cell's address and byte.
    void ShowCellLabel();
    void SpBtnReadChip1Click();
    void SpBtnWriteChipClick();
    void SpBtnCompareClick();
    void StrGrid1KeyPress(QChar &Key);
    void StrGrid1KeyUp(int Key, Qt::KeyboardModifiers Shift);
    void StrGrid1SelectCell(int ACol, int ARow, bool &CanSelect);
    void SpBtnReadClick();
    void SpBtnWriteClick();
    void SpBtnStopClick();
    void ComboBoxPortChange();
    void SpBtnRefreshClick();

    // ---- The adapter --------------------------------------------------------------
    // The window works through one adapter at a time. On a parallel-port
    // adapter (Lines) the 24LC65 and 24LC04 items run their line-level
    // models through the current I/O space; every other row, and those two
    // on any other adapter, run through the memory-chip interface
    // (OpenMemoryChip), which leaves the bus to the row's driver.
    //
    // An adapter serves chips on some buses only (a parallel port I2C, a
    // spidev device SPI). A chip it does not serve cannot be chosen while
    // it is in use, nor such an adapter while the chip is selected: the
    // message line says so and nothing else changes. The chips of the first
    // item's bus stay choosable on any adapter, so that the way back to them
    // is never closed; their commands say there that the adapter does not
    // serve them.
    //
    // Takes an opened port (nullptr: none), closing the one before, which
    // saves a simulated chip's image. Errors of that close go to the message line.
    void SetPort(std::unique_ptr<TOpenedPort> NewPort);
    TOpenedPort *Port() { return OpenedPort.get(); }
    // Without an opened port (tests): the lines of the current I/O space
    // and/or a master of I2C transfers, which then stands in for the port's.
    void UseBus(bool HasLines, TI2CMaster *Bus);
    // The buses the adapter in use drives chips on (none without one).
    std::vector<TBus> ServedBuses() const;
    // Why Row cannot be driven through the adapter in use ("" when it can,
    // or when there is no adapter).
    QString NotServed(const TChipRow &Row) const;
    // The adapter in use as the adapter list names it.
    QString AdapterName() const;
    // How the chooser opens what it lists: the simulators' options from the
    // command line, where it looks, whether it lists the simulators.
    TPortSpec BaseSpec;
    TAdapterSources Sources;
    bool OfferSimulators = false;
    // Opens the adapter the chooser's word names (the --port words); throws
    // as OpenPort does. Tests replace it.
    std::function<std::unique_ptr<TOpenedPort>(const TPortSpec &)> Opener = OpenPort;
    // Fills the chooser from Sources, keeping the present choice selected.
    void RefreshAdapters();
    // No adapter to work through: says so, and what was looked for and how
    // to get access, in the message line's hint and the adapter list.
    void ShowNoAdapter();
    // Opens the adapter a --port word names instead of the present one,
    // remembering a real one for the next start; false, with the reason in
    // the message line, when it cannot be opened.
    bool OpenAdapter(const QString &Word);
    // Started without --port (the menu entry): the remembered adapter if it
    // is there, else the only programmer found, else a parallel port, else
    // direct I/O where this user may; never the simulator. Without any, the
    // message line says what was looked for and how to get access.
    void OpenStartAdapter();
    // The --port word of the adapter in use ("" when none).
    QString AdapterWord;
    // Asks a yes-or-no question, No being the default and Escape's answer
    // (tests answer it instead).
    std::function<bool(const QString &)> AskTestHook;

    // How far the read-only look before Write Chip reads at each address
    // that answers: which addresses answer and the first KiB at each tell a
    // chip of another layout from the selected one at a small part of the
    // write's time; reading less never rules out the selected row, it only
    // leaves larger chips among the rows that fit.
    static constexpr size_t CheckRunBytes = 1024;

    // The row of the chip table the current model stands for.
    const TChipRow &SelectedRow() const { return Chip->Row; }
    // The line-level models run this command (a 24LC65 or 24LC04 item on a
    // parallel-port adapter).
    bool RunsOnLines() const;
    // Sets the message line: what fits of Text, the whole of it in the
    // line's hint. Message() is the whole text.
    // Shown: a shorter text for the line itself (the hint still has Text).
    void SetMessage(const QString &Text, const QString &Shown = {});
    QString Message() const { return LabelMessage->Hint().isEmpty() ? LabelMessage->FullText() : LabelMessage->Hint(); }
    bool CommandIsRunning() const { return CommandRunning; }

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
    // Seconds: how long the comparison took (shown after the result), or
    // below zero for none.
    void ShowCompareResult(const std::vector<uint32_t> &Differing, double Seconds = -1);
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

    // ---- The chip to start on ---------------------------------------------------------
    // The selector's text for a chip name as eepromctl takes it (24C02,
    // AT24C256, 24xx65, ...): the 24LC65 and 24LC04 items for their rows,
    // else the row's name; "" for no chip of the table.
    static QString ChipItem(const QString &Name);
    // Selects the chip given by --chip, else on a simulated port the
    // simulated chip, else the chip last used with this adapter; the
    // start is no step of undo.
    void SelectStartChip(const QString &Given);

    // ---- The 93xx chips (microwire.cpp) ----------------------------------------------
    // A C part (the ORG pin chooses 8 or 16 bits) is chosen by its row's
    // name; the window asks how the pin is wired and the selector's text
    // then names both ("93xx66C x16"), so that undo, the chip remembered
    // with the adapter and the recovery copy keep the organisation with it.
    // The row an item's text names: a row's name, or a C row's name with
    // " x8" or " x16" (Bits: that organisation, else 0); nullptr for none.
    static const TChipRow *ItemRow(const QString &Text, unsigned *Bits = nullptr);
    // The organisation of the selected C part (8 or 16), 0 for any other row.
    unsigned OrgBits = 0;
    // The row the driver takes: the selected row, a C part organised.
    const TChipRow &DriverRow() const;
    // The selected chip is a 93xx in 16-bit words.
    bool SixteenBitWords() const;
    // The byte order of a 16-bit word in the buffer and its files: high
    // byte first (bits 15-8, as they leave the chip, and as most
    // programmers' files have it), or the other order (the right-click
    // menu's entry). Switching it swaps the bytes of every word of the
    // buffer, one step of undo, so that the buffer goes on holding the
    // chip's contents.
    bool LowByteFirst = false;
    class QAction *ActionLowByteFirst = nullptr;
    void SwitchByteOrder();
    // Asks which of Choices (the first the default); -1 for none (Escape).
    // Tests answer it instead.
    std::function<int(const QString &, const QStringList &)> ChooseTestHook;

    // ---- The recovery copy of an unsaved buffer (recovery.cpp) ----------------
    // Where it is kept; "" keeps none (tests, benchmarks).
    QString RecoveryDir;
    // Writes the copy now, or removes it when nothing is unsaved.
    void KeepRecoveryCopy();
    // Offers back the copy the last run left; true when it was restored.
    bool OfferRecovery();
    // A signal ends the program: the copy kept (or, while it is being
    // offered, left as it is) and every event loop left, asking nothing.
    void EndOnSignal();
    bool EndedBySignal() const { return Ending; }

    // ---- Beyond the chip commands (tool_commands.cpp) ---------------------------
    TSpeedButton *SpBtnDetect = nullptr;
    TSpeedButton *SpBtnErase = nullptr;
    TSpeedButton *SpBtnBlank = nullptr;
    TSpeedButton *SpBtnChecksum = nullptr;
    TLabel *LabelChecksum = nullptr;
    // Detect: the chip in the socket, found without writing, selects its row.
    void SpBtnDetectClick();
    // Erase: every byte of the chip FF, after the look at the chip in the
    // socket that Write Chip makes; the buffer stays as it is.
    void SpBtnEraseClick();
    // Blank check: whether every byte of the chip is FF.
    void SpBtnBlankClick();
    // Checksums: CRC-32 and SHA-256 of the buffer, in a box to copy from.
    void SpBtnChecksumClick();
    // The buffer's CRC-32 and SHA-256, shown after Read Chip and Load.
    void ShowChecksums();
    QString ChecksumText() const;
    // The tool column shows (the window is wider than its designed size).
    bool ToolsShown() const;
    // The file the buffer was last loaded from or saved to ("" none), and
    // the caption that names it: "EEPROM - c256.bin", then the simulated
    // chip when there is one.
    QString BufferFile;
    void ShowCaption();
    // Typed into the text column: the row's bytes that changed, one step of undo.
    void AsciiEdited(int ARow, const QString &Text);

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
    void BuildShortcuts();
    QString AsciiText(int ARow) const;
    void CellKeyUp(int Key, Qt::KeyboardModifiers Shift);
    void ChipTextChanged();
    void RememberChip();
    // After Read Chip: the buffer Before it, and whether the read ended well.
    void BufferRead(const std::vector<uint8_t> &Before, bool Read);
    void BufferReplaced(const std::vector<uint8_t> &Before, const QString &What, uint32_t From, uint32_t To);
    void MarkClean()
    {
        CleanImage = Chip->Data;
        RecoveryChanged();
    }
    // The buffer or what is unsaved changed: the recovery copy follows.
    void RecoveryChanged();
    class QTimer *RecoveryTimer = nullptr;
    bool OfferPending = false;
    bool Ending = false;
    bool Find(uint32_t From);

    std::vector<uint8_t> CleanImage;  // the buffer as last saved, written, read or loaded
    QString ChipText;                 // the selector's text the current buffer belongs to
    bool ApplyingHistory = false;
    bool Fitting = false;
    int EditSession = 0;              // counts moves of the current cell
    class TInputGate;
    void BuildControls();
    void BuildAdapterControls();
    void BuildToolControls();
    void FitTools();
    bool EraseChip();
    void BlankCheck();
    void DetectChip();
    QString PortCaption;              // "simulated 24LC04", or "" for a real adapter
    bool Ask(const QString &Question);
    // Runs a chip command on the lines or through the driver, whichever
    // this chip and adapter take; nothing while another one runs.
    void RunCommand(const std::function<void()> &OnLines, const std::function<void()> &ThroughDriver);
    // Runs Work on a thread of its own while the window takes its turns
    // (input discarded); returns when Work has ended. MovesBar: the
    // progress Work leaves moves the bar (the driver's); else it only shows
    // in the message line, and Work moves the bar itself if at all.
    void RunInBackground(const std::function<void()> &Work, bool MovesBar = true);
    void ShowProgress(const QString &What, size_t Done, size_t Total);
    TEepromProgress DriverProgress();
    bool ConfirmChipInSocket();
    // Before Command reads the selected row through the driver: on an
    // adapter with SMBus commands only, whether the chip in the socket takes
    // the row's two word-address bytes, asked about when it may not (Verb
    // as the question says it: "Read it"). False: nothing read, and the
    // message line says why.
    bool ConfirmReadStoresNothing(const QString &Command, const QString &Verb);
    // Read Chip: true once the buffer holds the chip's image.
    bool LinesReadChip();
    void LinesWriteChip();
    void LinesCompare();
    bool DriverReadChip();
    void DriverWriteChip();
    void DriverCompare();
    void ReportWriteCheck(const std::vector<TByteMismatch> &Diff, bool LooksProtected, double Seconds,
                          size_t Count);
    QString DescribeDriverResult(const TEepromResult &R) const;
    // The selected row on the adapter in use, through the memory-chip
    // interface; Stop stops it.
    std::unique_ptr<TMemoryChip> OpenChip();
    // Says in the message line (and, with Box, in a box) why a command
    // through the driver did not finish: "Нет EEPROM", Stopped with the
    // address filled in, or the driver's reason. False when R is done.
    bool DriverFailed(const TMemoryChip &Mem, const TEepromResult &R, const char *Stopped, bool Box = false);
    // A write of Command that a chip's block protection (its status
    // register's BP bits) refused before anything was sent: says which
    // bytes and which bits, and offers to clear them. True once they are
    // cleared (the write may go again).
    bool OfferUnprotect(TMemoryChip &Mem, const QString &Command);
    // The chip's protection as the window says it: "the upper quarter
    // (1800-1FFF) of the 25xx640 is write-protected (BP1 BP0 = 01)".
    QString ProtectionText(const TChipProtection &P) const;
    // The bus of the selector's first item, whose chips stay choosable on any adapter.
    TBus FirstItemBus() const;
    // A chip choice the adapter in use cannot serve: said, and undone.
    bool RefuseChip(const QString &Text);
    bool RevertingChip = false;
    // A C part's bare name chosen: asks its organisation and names it in
    // the selector's text. False: not answered, the chip as it was.
    bool AskOrganisation();
    int Choose(const QString &Question, const QStringList &Choices);
    void BuildMicrowireControls();
    class TByteOrderSwap;
    void SwapWordBytes(std::vector<uint8_t> &Bytes) const;
    // The chip of a recovery copy is restored whatever the adapter serves:
    // refusing it would pour the user's bytes into another chip's buffer.
    bool RestoringChip = false;
    // Detect on a row with no device address: whether a chip answers, and
    // what its status register and signature say.
    void DetectByStatus();

    bool CommandRunning = false;
    bool CloseRequested = false;
    std::unique_ptr<TOpenedPort> OpenedPort;
    bool Lines = false;  // no adapter until one is opened (or UseBus)
    TI2CMaster *Master = nullptr;  // the adapter's I2C transfers (nullptr: it serves no I2C)
    bool BusGiven = false;         // Master was given by UseBus
    std::unique_ptr<TScopedPortIO> PortScope;
    // The Stop button or Escape asked the running command to stop.
    std::atomic<bool> StopRequested{false};
    // Progress the command's thread leaves for the window's turns.
    std::atomic<size_t> ProgressDone{0}, ProgressTotal{0};
    QString ProgressWhat;
    int LastPercent = -1;
    int LastSecond = -1;
    std::chrono::steady_clock::time_point PhaseStart;
    bool Refreshing = false;
};

// The grid has 16 bytes a row, after one header row and column: the byte
// at Address is in column ColOf, row RowOf.
inline constexpr int BytesPerRow = 16;
inline int ColOf(uint32_t Address)
{
    return int(Address % BytesPerRow) + 1;
}
inline int RowOf(uint32_t Address)
{
    return int(Address / BytesPerRow) + 1;
}

// Where the window keeps what it remembers between runs (the adapter).
class QSettings;
QSettings WindowSettings();

// "an" before "I2C" and "SPI", "a" before "Microwire".
QString BusArticle(TBus Bus);

// Seconds as the message line shows them: "0.84 s", "12.3 s".
QString SecondsText(double Seconds);
// Minutes and seconds, as progress shows the time taken and left: "1:05".
QString ClockText(double Seconds);

// Two uppercase hex digits, and an address as the current chip's addresses
// are written: four digits, five for a chip larger than 64 KiB, no "0x".
QString HexByte(unsigned Value);
QString HexAddress(unsigned Value);
// A cell's text read as a hexadecimal number: the digits up to the first
// other character; an empty text gives 0.
uint32_t HexTextValue(const QString &Text);
