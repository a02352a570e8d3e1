#include "EEPROM.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "files/fileio.h"
#include "files/image_file.h"
#include "recovery.h"

namespace {

const char *const Chip24LC65 = TI2C2465::Name;
const char *const Chip24LC04 = TI2C2404::Name;
constexpr int AsciiColumnWidth = 16 * 7 + 8;

// The file dialogs offer these after the raw binary images.
const char IntelHexFilter[] = "Intel HEX|*.hex *.ihex *.ihx";
const char SRecordFilter[] = "Motorola S-record|*.srec *.s19 *.s28 *.s37 *.mot";
const char AllFilesFilter[] = "All files|*";

// The format a dialog's filter names, if it names a text format.
std::optional<TImageFormat> FilterFormat(const TFileDialog &Dialog)
{
    if (Dialog.SelectedFilter == IntelHexFilter)
        return TImageFormat::IntelHex;
    if (Dialog.SelectedFilter == SRecordFilter)
        return TImageFormat::SRecord;
    return std::nullopt;
}

QFont FormFont()
{
    // A small sans serif at 11 pixels; the classic Windows face where it
    // exists, the nearest one installed elsewhere (it also has Cyrillic).
    QFont Font;
    Font.setFamilies({"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "DejaVu Sans"});
    Font.setStyleHint(QFont::SansSerif);
    Font.setPixelSize(11);
    return Font;
}

void BoldNavy(TLabel *Label)
{
    QFont Font = Label->font();
    Font.setBold(true);
    Label->setFont(Font);
    Label->SetFontColor(QColor(0x00, 0x00, 0x80));
}

} // namespace

QString HexByte(unsigned Value)
{
    // Shared texts: filling a grid of 256 KiB copies no characters.
    static const std::array<QString, 256> Texts = [] {
        std::array<QString, 256> T;
        for (unsigned V = 0; V < 256; ++V)
            T[V] = QString::asprintf("%02X", V);
        return T;
    }();
    return Texts[Value & 0xFF];
}

namespace {

// One address style in the row headers and every message: four digits for
// a chip of up to 64 KiB, five for the larger ones (the 24xx1025 up to the
// M24M02), so that a chip's addresses all have the same width. Set by
// LayoutGrid for the current chip.
int AddressDigits = 4;

} // namespace

QString HexAddress(unsigned Value)
{
    return QString::asprintf("%0*X", AddressDigits, Value);
}

uint32_t HexTextValue(const QString &Text)
{
    uint32_t Value = 0;
    for (QChar Ch : Text) {
        int Digit;
        if (Ch >= '0' && Ch <= '9')
            Digit = Ch.unicode() - '0';
        else if (Ch >= 'A' && Ch <= 'F')
            Digit = Ch.unicode() - 'A' + 10;
        else if (Ch >= 'a' && Ch <= 'f')
            Digit = Ch.unicode() - 'a' + 10;
        else
            break;
        Value = Value * 16 + uint32_t(Digit);
    }
    return Value;
}

TForm1::TForm1(QWidget *Parent) : QWidget(Parent)
{
    BuildControls();
    FormCreate();
    ChipText = ComboBoxChipSelect->Text();
    MarkClean();
}

TForm1::~TForm1()
{
    // The history, cleared as it goes with the window's children, must not
    // touch the recovery copy (nor the chip item, gone by then).
    disconnect(History, nullptr, this, nullptr);
    delete OpenDialog1;
    delete SaveDialog1;
}

void TForm1::BuildControls()
{
    setWindowTitle("EEPROM");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    // Opens at its designed size, which is also the least it takes.
    setMinimumSize(536, 190);
    resize(536, 190);
    move(190, 106);
    setFont(FormFont());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);  // button face

    ComboBoxChipSelect = new TComboBox(this);
    ComboBoxChipSelect->setGeometry(440, 8, 89, 21);
    ComboBoxChipSelect->addItems({Chip24LC65, Chip24LC04});
    // Every row of the chip table, bus after bus in the table's order.
    for (const TChipRow &Row : AllChips())
        ComboBoxChipSelect->addItem(Row.Name);
    ComboBoxChipSelect->setEditText(Chip24LC65);
    ComboBoxChipSelect->setToolTip("Выбор м/с");

    StrGrid1 = new TStringGrid(this);
    StrGrid1->setGeometry(128, 32, 401, 137);
    StrGrid1->SetColCount(17);
    StrGrid1->setToolTip("Редактор HEX - кода");

    SpBtnReadChip1 = new TSpeedButton(this, 24, 32, 73, 17, "Read Chip", "Прочитать м/с в буфер");
    SpBtnWriteChip = new TSpeedButton(this, 24, 56, 73, 17, "Write Chip", "Записать в м/с содержимое буфера");
    {
        QFont Font = SpBtnWriteChip->font();
        Font.setBold(true);
        SpBtnWriteChip->setFont(Font);
        // Red while it can be clicked; greyed like the others while disabled.
        QPalette P = SpBtnWriteChip->palette();
        P.setColor(QPalette::Active, QPalette::ButtonText, Qt::red);
        P.setColor(QPalette::Inactive, QPalette::ButtonText, Qt::red);
        SpBtnWriteChip->setPalette(P);
    }

    LabelMessage = new TLabel(this, 128, 8);
    BoldNavy(LabelMessage);

    ProgressBar1 = new TProgressBar(this);
    ProgressBar1->setGeometry(128, 176, 401, 9);

    SpBtnCompare = new TSpeedButton(this, 24, 80, 73, 17, "Compare", "Сравнить м/с с содержимым буфера");

    LabelCell = new TLabel(this, 280, 8);
    BoldNavy(LabelCell);

    SpBtnRead = new TSpeedButton(this, 24, 112, 73, 17, "Load", "Загрузить буфер из файла");
    SpBtnWrite = new TSpeedButton(this, 24, 136, 73, 17, "Save", "Сохранить буфер в файле");

    OpenDialog1 = new TFileDialog(TFileDialog::TKind::Open);
    SaveDialog1 = new TFileDialog(TFileDialog::TKind::Save);
    for (TFileDialog *Dialog : {OpenDialog1, SaveDialog1})
        Dialog->MoreFilters = {IntelHexFilter, SRecordFilter, AllFilesFilter};

    setTabOrder(ComboBoxChipSelect, StrGrid1);
    setTabOrder(StrGrid1, ProgressBar1);
    ProgressBar1->setFocusPolicy(Qt::NoFocus);

    connect(ComboBoxChipSelect, &QComboBox::editTextChanged, this, [this] { ChipTextChanged(); });
    connect(SpBtnReadChip1, &QToolButton::clicked, this, [this] { SpBtnReadChip1Click(); });
    connect(SpBtnWriteChip, &QToolButton::clicked, this, [this] { SpBtnWriteChipClick(); });
    connect(SpBtnCompare, &QToolButton::clicked, this, [this] { SpBtnCompareClick(); });
    connect(SpBtnRead, &QToolButton::clicked, this, [this] { SpBtnReadClick(); });
    connect(SpBtnWrite, &QToolButton::clicked, this, [this] { SpBtnWriteClick(); });
    StrGrid1->OnKeyPress = [this](QChar &Key) { StrGrid1KeyPress(Key); };
    StrGrid1->OnKeyUp = [this](int Key, Qt::KeyboardModifiers Shift) { CellKeyUp(Key, Shift); };
    StrGrid1->OnSelectCell = [this](int ACol, int ARow, bool &CanSelect) {
        ++EditSession;
        StrGrid1SelectCell(ACol, ARow, CanSelect);
    };
    StrGrid1->SetExtraColumn("ASCII", AsciiColumnWidth, [this](int ARow) { return AsciiText(ARow); });
    StrGrid1->OnExtraEdited = [this](int ARow, const QString &Text) { AsciiEdited(ARow, Text); };
    History = new QUndoStack(this);
    History->setUndoLimit(200);
    connect(History, &QUndoStack::indexChanged, this, [this] { RecoveryChanged(); });
    BuildShortcuts();
    BuildAdapterControls();
    BuildToolControls();
    BuildMicrowireControls();
}

// ---- The message line -----------------------------------------------------------------

void TForm1::SetMessage(const QString &Text, const QString &Shown)
{
    // What does not fit is cut short as the window's layout allows (see
    // FitControls); the whole text is in the label's hint.
    if (Shown.isEmpty())
        LabelMessage->SetCaption(Text);
    else
        LabelMessage->SetCaption(Shown, Text);
}

// ---- Start-up, chip selection, the grid ---------------------------------------------

void TForm1::FormCreate()
{
    LabelMessage->SetCaption("EEPROM");
    LabelCell->SetCaption("0000: 00");
    LastCol = 1;
    LastRow = 1;
    Chip = std::make_unique<TLineImage<TI2C2465>>();
    Chip->Clear();
    LayoutGrid();
    ShowBuffer();
}

void TForm1::ComboBoxChipSelectChange()
{
    // Exact, case-sensitive names; any other text keeps the model but still
    // clears the buffer.
    const QString Text = ComboBoxChipSelect->Text();
    if (Text == Chip24LC65) {
        Chip.reset();
        LastCol = 1;
        LastRow = 1;
        Chip = std::make_unique<TLineImage<TI2C2465>>();
    }
    if (Text == Chip24LC04) {
        Chip.reset();
        LastCol = 1;
        LastRow = 1;
        Chip = std::make_unique<TLineImage<TI2C2404>>();
    }
    // Every row of the chip table by its canonical name, a C part's with
    // its organisation.
    unsigned Bits = 0;
    if (const TChipRow *Row = ItemRow(Text, &Bits)) {
        Chip.reset();
        LastCol = 1;
        LastRow = 1;
        Chip = std::make_unique<TRowImage>(*Row);
        OrgBits = Bits;
    }
    if (ActionLowByteFirst)
        ActionLowByteFirst->setEnabled(SixteenBitWords());
    StrGrid1->SetRow(1);
    StrGrid1->SetCol(1);
    Chip->Clear();
    LayoutGrid();
    ShowBuffer();
}

bool TForm1::RefuseChip(const QString &Text)
{
    // Only an exact name changes the chip; the first item's bus is never refused.
    const TChipRow *Row = ItemRow(Text);
    if (!Row || Row->Bus == FirstItemBus() || RestoringChip)
        return false;
    const QString Why = NotServed(*Row);
    if (Why.isEmpty())
        return false;
    // The buffer and the chip it belongs to stay as they were.
    RevertingChip = true;
    ComboBoxChipSelect->setEditText(ChipText);
    RevertingChip = false;
    SetMessage(QString("%1%2: nothing changed; choose an adapter that serves %3 first")
                   .arg(Why.left(1).toUpper(), Why.mid(1), BusName(Row->Bus)),
               QString("%1: the adapter serves no %2").arg(Row->Name, BusName(Row->Bus)));
    return true;
}

QString TForm1::ChipItem(const QString &Name)
{
    // A C part's item with its organisation, as it is.
    if (unsigned Bits = 0; ItemRow(Name, &Bits) && Bits)
        return Name;
    const TChipRow *Row = FindChip(Name.toStdString());
    if (!Row)
        return {};
    for (const char *Item : {Chip24LC65, Chip24LC04})
        if (Row == FindChip(Item))
            return Item;
    return Row->Name;
}

namespace {

QString ChipKey(const QString &AdapterWord)
{
    return "chip/" + QString::fromLatin1(QUrl::toPercentEncoding(AdapterWord));
}

} // namespace

void TForm1::SelectStartChip(const QString &Given)
{
    QString Item = ChipItem(Given);
    if (Item.isEmpty() && OpenedPort && IsSimulated(BaseSpec.Kind) && BaseSpec.SimChip) {
        Item = ChipItem(QString::fromStdString(BaseSpec.SimChip->Name));
        // A simulated C part's ORG pin is known: no question.
        if (const TSimMicrowireEeprom *Sim = OpenedPort->SimMicrowireChip();
            Sim && &Sim->Model() == BaseSpec.SimChip && BaseSpec.SimChip->WordBits == 0)
            Item += QString(" x%1").arg(Sim->WordBits());
    }
    if (Item.isEmpty() && !AdapterWord.isEmpty())
        Item = ChipItem(WindowSettings().value(ChipKey(AdapterWord)).toString());
    if (Item.isEmpty() || Item == ComboBoxChipSelect->Text())
        return;
    ComboBoxChipSelect->setEditText(Item);
    History->clear();
}

void TForm1::RememberChip()
{
    // With a real adapter only: a simulator starts on its own chip.
    if (AdapterWord.isEmpty() || AdapterWord == "sim" || AdapterWord.startsWith("sim-") || ChipItem(ChipText).isEmpty())
        return;
    WindowSettings().setValue(ChipKey(AdapterWord), ChipText);
}

void TForm1::LayoutGrid()
{
    const int N = int(Chip->Data.size());
    AddressDigits = N > 0x10000 ? 5 : 4;
    StrGrid1->SetRowCount(N / BytesPerRow + 1);
    StrGrid1->SetColCount(BytesPerRow + 1);
    // Four address digits fit 32 pixels; five (beyond 64 KiB) take more.
    StrGrid1->SetColWidths(0, N > 0x10000 ? 40 : 32);
    StrGrid1->BeginUpdate();
    for (int R = 1; R <= N / BytesPerRow; ++R)
        StrGrid1->SetCells(0, R, HexAddress(unsigned(BytesPerRow * (R - 1))));
    for (int C = 1; C <= BytesPerRow; ++C)
        StrGrid1->SetCells(C, 0, HexByte(unsigned(C - 1)));
    StrGrid1->EndUpdate();
    // Each column counts its width and twice the line width, then one line
    // and one pixel more: 32 + 16 * 20 + 17 * 2 + 1 + 1 = 388.
    int Width = 0;
    for (int C = 0; C < StrGrid1->ColCount(); ++C)
        Width += StrGrid1->ColWidths(C) + 2 * StrGrid1->GridLineWidth();
    StrGrid1->SetWidth(Width + StrGrid1->GridLineWidth() + 1);
    FitControls();
}

void TForm1::ShowBuffer()
{
    const std::vector<uint8_t> &Data = Chip->Data;
    StrGrid1->BeginUpdate();
    for (size_t i = 0; i < Data.size(); ++i)
        StrGrid1->SetCells(int(i % BytesPerRow) + 1, int(i / BytesPerRow) + 1, HexByte(Data[i]));
    StrGrid1->EndUpdate();
    ShowCellLabel();
}

void TForm1::ShowCellLabel()
{
    // The cell label names the current cell's byte as the buffer holds it,
    // also after the buffer changed under it (Read Chip, Load, undo, a chip change).
    const size_t Address = size_t(StrGrid1->Row() - 1) * BytesPerRow + size_t(StrGrid1->Col() - 1);
    if (Address < Chip->Data.size())
        LabelCell->SetCaption(HexAddress(unsigned(Address)) + ": " + HexByte(Chip->Data[Address]));
}

// ---- The chip commands ---------------------------------------------------------------
//
// Each runs on the command's thread (chip_commands.cpp): on the lines of a
// parallel-port adapter for the 24LC65 and 24LC04 items, else through the
// EEPROM driver.

void TForm1::SpBtnReadChip1Click()
{
    if (CommandRunning)
        return;
    const std::vector<uint8_t> Before = Chip->Data;
    bool Read = false;
    RunCommand([&] { Read = LinesReadChip(); }, [&] { Read = DriverReadChip(); });
    BufferRead(Before, Read);
    if (Read) {
        BufferFile.clear();
        ShowCaption();
        ShowChecksums();
    }
}

void TForm1::SpBtnWriteChipClick()
{
    RunCommand([this] { LinesWriteChip(); }, [this] { DriverWriteChip(); });
}

void TForm1::SpBtnCompareClick()
{
    RunCommand([this] { LinesCompare(); }, [this] { DriverCompare(); });
}

void TForm1::SpBtnStopClick()
{
    if (CommandRunning)
        StopRequested = true;
}

void TForm1::closeEvent(QCloseEvent *Event)
{
    // A chip command is never cut short: a chip half written, or a window
    // destroyed under its running handler, would be worse than a window
    // that closes when the command is over.
    if (CommandRunning) {
        CloseRequested = true;
        Event->ignore();
        return;
    }
    // Edits that are in neither a file nor the chip are not dropped unasked.
    if (HasUnsavedChanges()) {
        const TSaveAnswer Answer =
            AskSaveChanges(this, "The buffer has changes that were neither saved nor written to the chip.");
        if (Answer == TSaveAnswer::Cancel || (Answer == TSaveAnswer::Save && !SaveBuffer())) {
            Event->ignore();
            return;
        }
    }
    // Saved or discarded: no copy to offer at the next start.
    if (!RecoveryDir.isEmpty())
        RemoveRecoveryCopy(RecoveryDir);
    QWidget::closeEvent(Event);
}

// ---- Cell editing ------------------------------------------------------------------------

void TForm1::StrGrid1KeyPress(QChar &Key)
{
    if (Key.isDigit() || (Key >= 'A' && Key <= 'F') || (Key >= 'a' && Key <= 'f')) {
        // A third digit starts the cell over from its first one.
        const QString Text = StrGrid1->Cells(StrGrid1->Col(), StrGrid1->Row());
        if (Text.size() >= 2)
            StrGrid1->SetCells(StrGrid1->Col(), StrGrid1->Row(), Text.left(1));
        return;
    }
    if (Key == QChar(8))
        return;
    Key = QChar(0);
}

void TForm1::StrGrid1KeyUp(int, Qt::KeyboardModifiers)
{
    const int C = StrGrid1->Col(), R = StrGrid1->Row();
    const QString Text = StrGrid1->Cells(C, R);
    const size_t Address = size_t(R - 1) * BytesPerRow + size_t(C - 1);
    if (Address >= Chip->Data.size())
        return;
    const uint8_t Value = uint8_t(HexTextValue(Text) & 0xFF);
    LabelCell->SetCaption(HexAddress(unsigned(Address)) + ": " + HexByte(Value));
    Chip->Data[Address] = Value;
}

void TForm1::StrGrid1SelectCell(int ACol, int ARow, bool &CanSelect)
{
    const QString Text = StrGrid1->Cells(LastCol, LastRow);
    switch (Text.size()) {
    case 0:
        StrGrid1->SetCells(LastCol, LastRow, "00");
        break;
    case 1:
        StrGrid1->SetCells(LastCol, LastRow, "0" + Text.toUpper());
        break;
    case 2:
        StrGrid1->SetCells(LastCol, LastRow, Text.toUpper());
        break;
    default:
        break;  // longer texts stay as they are
    }
    LastCol = ACol;
    LastRow = ARow;
    CanSelect = true;
}

// ---- Buffer files ------------------------------------------------------------------------

namespace {

// A load or save never waits on a file: a named pipe with no writer (or
// reader) on the other end would hold open() and the window with it, and a
// terminal's read waits for a line, or for the other end to close.
// Regular files and other devices are taken; pipes, sockets and terminals
// are refused.
const char NotAFile[] = "a named pipe or socket, not a regular file or a device";
const char ATerminal[] = "a terminal, not a regular file or a chip image's device";

bool Waits(mode_t Mode)
{
    return S_ISFIFO(Mode) || S_ISSOCK(Mode);
}

struct TLoaded {
    std::vector<uint8_t> Bytes;  // enough to tell text from binary, and one byte more than the buffer takes
    std::optional<uint64_t> Size;  // a regular file's size
};

TLoaded LoadWithoutWaiting(const std::string &Path, size_t BufferBytes)
{
    // O_NOCTTY: a terminal named here never becomes the window's own.
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (Fd < 0)
        throw TFileError(Path, std::strerror(errno));
    struct Closer {
        int Fd;
        ~Closer() { ::close(Fd); }
    } Close{Fd};
    struct stat St;
    if (::fstat(Fd, &St) != 0)
        throw TFileError(Path, std::strerror(errno));
    if (Waits(St.st_mode))
        throw TFileError(Path, NotAFile);
    if (S_ISCHR(St.st_mode) && ::isatty(Fd))
        throw TFileError(Path, ATerminal);
    ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
    TLoaded Loaded;
    Loaded.Bytes = ReadOpenFile(Fd, Path, std::max(MaxImageTextBytes, BufferBytes) + 1);
    if (S_ISREG(St.st_mode))
        Loaded.Size = uint64_t(St.st_size);
    return Loaded;
}

void SaveWithoutWaiting(const std::string &Path, TImageFormat Format, const std::vector<uint8_t> &Bytes)
{
    struct stat St;
    if (::stat(SaveTarget(Path).c_str(), &St) == 0 && Waits(St.st_mode))
        throw TFileError(Path, NotAFile);
    SaveImageFile(Path, Format, Bytes);
}

} // namespace

void TForm1::SpBtnWriteClick()
{
    SaveBuffer();
}

bool TForm1::SaveBuffer()
{
    if (!SaveDialog1->Execute(this))
        return false;
    try {
        // A text format the name gives (.hex, .srec, ...), else the filter's.
        const std::string Path = QFile::encodeName(SaveDialog1->FileName).toStdString();
        const TImageFormat Format =
            FormatFromExtension(Path).value_or(FilterFormat(*SaveDialog1).value_or(TImageFormat::Binary));
        SaveWithoutWaiting(Path, Format, Chip->Data);
        const QString Saved = QString("Save: %1 bytes to ").arg(Chip->Data.size());
        SetMessage(Saved + SaveDialog1->FileName, Saved + QFileInfo(SaveDialog1->FileName).fileName());
    } catch (const TFileError &E) {
        const QString Text = QString("Cannot save %1: %2").arg(SaveDialog1->FileName, QString::fromLocal8Bit(E.Reason.c_str()));
        SetMessage(Text);
        ShowError(this, Text);
        return false;
    }
    MarkClean();
    BufferFile = SaveDialog1->FileName;
    ShowCaption();
    return true;
}

void TForm1::SpBtnReadClick()
{
    if (!OpenDialog1->Execute(this))
        return;
    const std::string Path = QFile::encodeName(OpenDialog1->FileName).toStdString();
    const size_t N = Chip->Data.size();
    TLoaded Loaded;
    TImageFormat Format;
    TLoadedImage Text;
    try {
        // The whole file is read before the buffer changes: a failed load
        // leaves the buffer and the grid as they were. Its content tells
        // text from binary, unless a text format's filter was chosen.
        Loaded = LoadWithoutWaiting(Path, N);
        Format = DetectFormat(std::string(Loaded.Bytes.begin(), Loaded.Bytes.end()), Path, FilterFormat(*OpenDialog1));
        if (Format != TImageFormat::Binary)
            Text = ReadImage(Path, Format, ChipText.toStdString(), uint32_t(N));
    } catch (const TFileError &E) {
        const QString Text = QString("Cannot load %1: %2").arg(OpenDialog1->FileName, QString::fromLocal8Bit(E.Reason.c_str()));
        SetMessage(Text);
        ShowError(this, Text);
        return;
    }
    if (Format != TImageFormat::Binary) {
        // Intel HEX and S-records change the addresses they give, no others.
        const std::vector<uint8_t> Before = Chip->Data;
        for (const TAddressRun &Run : Text.Defined)
            std::copy(Text.Bytes.begin() + Run.Begin, Text.Bytes.begin() + Run.End, Chip->Data.begin() + Run.Begin);
        ShowBuffer();
        SetMessage(QString("%1: %2 bytes loaded between %3 and %4")
                       .arg(FormatName(Format))
                       .arg(Text.DefinedBytes())
                       .arg(HexAddress(Text.Defined.front().Begin), HexAddress(Text.Defined.back().End - 1)));
        for (const TAddressRun &Run : Text.Defined)
            for (uint32_t a = Run.Begin; a < Run.End; ++a)
                StrGrid1->SetMarked(int(a % BytesPerRow) + 1, int(a / BytesPerRow) + 1, false);
        BufferReplaced(Before, "Load", 0, 0);
        MarkClean();
        BufferFile = OpenDialog1->FileName;
        ShowCaption();
        ShowChecksums();
        return;
    }
    // What fits is copied; the rest of the buffer keeps its bytes.
    const size_t Count = std::min(Loaded.Bytes.size(), N);
    const std::vector<uint8_t> Before = Chip->Data;
    std::copy(Loaded.Bytes.begin(), Loaded.Bytes.begin() + ptrdiff_t(Count), Chip->Data.begin());
    ShowBuffer();
    if (Loaded.Bytes.size() < N)
        SetMessage(QString("loaded %1 of %2 bytes").arg(Count).arg(N));
    else if (Loaded.Bytes.size() > N && Loaded.Size)
        SetMessage(QString("file is %1 bytes, the chip %2: the first %2 loaded").arg(*Loaded.Size).arg(N));
    else if (Loaded.Bytes.size() > N)
        SetMessage(QString("file is longer than the chip's %1 bytes: the first %1 loaded").arg(N));
    else
        SetMessage(QString("Load: %1 bytes from %2").arg(N).arg(OpenDialog1->FileName),
                   QString("Load: %1 bytes from %2").arg(N).arg(QFileInfo(OpenDialog1->FileName).fileName()));
    BufferReplaced(Before, "Load", 0, uint32_t(Count));
    MarkClean();
    BufferFile = OpenDialog1->FileName;
    ShowCaption();
    ShowChecksums();
}
