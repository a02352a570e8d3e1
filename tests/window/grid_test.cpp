// The window around the grid's cells, with real key events: its size and
// text column, go to, find, undo and redo, the differences Compare shows,
// the question on closing with unsaved bytes, the shortcuts, loads and
// saves that never wait on a pipe, and grids of any chip size.
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <sys/stat.h>

#include "byte_search.h"
#include "files/fileio.h"
#include "files/ihex.h"
#include "files/srec.h"
#include "form_fixture.h"
#include "recovery.h"
#include "support/file_faults.h"
#include "support/sim_bus.h"

namespace fs = std::filesystem;

// Each private slot is one test, which Qt Test runs in the order declared here. A slot ending in
// _data fills the table of rows that the test of the same name reads through QFETCH, and the test
// runs once per row. Every test builds its own TFormFixture, so no window, hook answer or buffer
// carries over from one row or test to the next.
class GridTest : public QObject {
    Q_OBJECT

private slots:
    void labelsAreDrawnNavy();
    void writeChipIsRedOnlyWhenEnabled();
    void enlargedWindowGrowsTheGrid();
    void asciiColumnFollowsEdits();
    void editingRulesHoldInTheEnlargedGrid();
    void goToAddress_data();
    void goToAddress();
    void findText_data();
    void findText();
    void findNextWithF3();
    void findWholeChip();
    void compareShowsWhere();
    void compareHighlightGoesWithReadLoadAndEdit();
    void undoRedoCellEdits();
    void cellLabelNamesTheCurrentByte();
    void undoChipChange_data();
    void undoChipChange();
    void undoLoadAndRedo();
    void undoKeyInTheChipSelectorRestoresTheBuffer();
    void closeWithUnsavedChanges_data();
    void closeWithUnsavedChanges();
    void nothingAskedWhenSavedOrWritten();
    void recoveryCopyFollowsTheBuffer();
    void recoveryCopyOfferedBack_data();
    void recoveryCopyOfferedBack();
    void shortcutsRunTheCommands();
    void tooltipsNameTheKeys_data();
    void tooltipsNameTheKeys();
    void loadSaysWhenSizesDiffer_data();
    void loadSaysWhenSizesDiffer();
    void pipesNeverBlock();
    void saveDialogKeepsADevicesName_data();
    void saveDialogKeepsADevicesName();
    void loadTextFormats_data();
    void loadTextFormats();
    void saveFormats_data();
    void saveFormats();
    void gridForAnyChipSize_data();
    void gridForAnyChipSize();
    void parseFindText_data();
    void parseFindText();
};

namespace {

// Owns a fresh directory from OpenTempDir and removes it, with all it holds, on destruction. Tests
// declare it before the fixture, so the window is destroyed first and the directory is removed
// only after it. File turns a name inside the directory into the QString form that DialogAnswer
// takes.
struct TTempDir {
    TTempDir() : Path(OpenTempDir("grid")) {}
    ~TTempDir() { fs::remove_all(Path); }
    QString File(const char *Name) const { return QString::fromStdString(Path + "/" + Name); }
    std::string Path;
};

// Answers every InputQuery with the given texts in turn.
struct TInputAnswers {
    // The hook captures this, so the object must stay alive where it was built for as long as a
    // query can come. The destructor clears the hook. After the last text, each further query gets
    // nullopt and its prompt is still recorded.
    explicit TInputAnswers(QStringList Texts) : Texts(std::move(Texts))
    {
        // Inside the lambda the member is named through this->, because the constructor parameter
        // of the same name has been moved from and is not captured.
        InputQueryTestHook = [this](const QString &Prompt) -> std::optional<QString> {
            Prompts << Prompt;
            if (this->Texts.isEmpty())
                return std::nullopt;
            return this->Texts.takeFirst();
        };
    }
    // Clearing the hook here keeps a later test's queries from reaching a destroyed object.
    ~TInputAnswers() { InputQueryTestHook = nullptr; }
    QStringList Texts, Prompts;
};

// The whole message line: what it shows, or, cut short for want of room,
// what its tooltip shows.
// The message line's whole text, less the time a command took ("(0.05 s)").
QString Message(TForm1 &F)
{
    // The whole message, as its tooltip or the line shows it when it fits
    // (the tooltip goes on with the buffer's checksums after a Load).
    QString Text = F.Message();
    // Strips the timing only when it closes the text, for example "Compare O.k. (0.05 s)" becomes
    // "Compare O.k."; a parenthesis elsewhere in the message stays.
    return Text.remove(QRegularExpression(" \\([0-9.]+ s\\)$"));
}

QPoint Current(TForm1 &F)
{
    // Grid coordinates as x = column, y = row. Column 0 and row 0 are the headers, so the first
    // byte's cell is (1, 1).
    return {F.StrGrid1->Col(), F.StrGrid1->Row()};
}

QPoint CellOf(uint32_t Address)
{
    // Sixteen bytes per row, shifted by one for the header row and column. For example, 0x1234
    // gives column 4 + 1 = 5 and row 0x123 + 1 = 292, and 0x3FF00 gives column 1 and row 0x3FF0 +
    // 1.
    return {int(Address % 16) + 1, int(Address / 16) + 1};
}

void ShowImage(TForm1 &F, const std::vector<uint8_t> &Bytes)
{
    // Puts the bytes straight into the chip's buffer rather than through the grid, then ShowBuffer
    // redraws every cell from them.
    F.Chip->Data = Bytes;
    F.ShowBuffer();
}

void TypeInto(TFormFixture &T, int Col, int Row, const QString &Keys)
{
    // The cell is chosen before the grid takes the focus, so that the keys, which the fixture
    // sends to the window, land in that cell.
    T.Form->StrGrid1->SetCol(Col);
    T.Form->StrGrid1->SetRow(Row);
    T.Form->StrGrid1->setFocus();
    T.Type(Keys);
}

// The window enlarged as a user drags its corner.
void Enlarge(TForm1 &F, QSize Size)
{
    // The resize is applied only when events are processed, so geometries checked before this call
    // would still be the old ones.
    F.resize(Size);
    QCoreApplication::processEvents();
}

} // namespace

// Renders each label to an image and sorts its pixels. A pixel with blue of at least 0x60 and red
// and green under 0x40 counts as navy; a pixel with all three under 0x40 counts as dark, meaning
// black text.
void GridTest::labelsAreDrawnNavy()
{
    // The labels lie on the form's button face; their text must still be
    // drawn in their own navy, not in the button text colour.
    TFormFixture T;
    TForm1 &F = *T.Form;
    // Gives the message label text to draw, since the navy check counts the pixels of its drawn
    // text.
    F.LabelMessage->SetCaption("EEPROM EEPROM");
    for (TLabel *Label : {F.LabelMessage, F.LabelCell}) {
        const QImage Image = Label->grab().toImage();
        int Navy = 0, Dark = 0;
        for (int Y = 0; Y < Image.height(); ++Y)
            for (int X = 0; X < Image.width(); ++X) {
                const QColor C = Image.pixelColor(X, Y);
                if (C.blue() >= 0x60 && C.red() < 0x40 && C.green() < 0x40)
                    ++Navy;
                else if (C.blue() < 0x40 && C.red() < 0x40 && C.green() < 0x40)
                    ++Dark;  // black text
            }
        // More than 20 navy pixels shows the text was drawn at all, so a blank label cannot pass
        // the next check by having no dark pixels.
        QVERIFY2(Navy > 20, qPrintable(QString("%1 navy pixels").arg(Navy)));
        QCOMPARE(Dark, 0);
    }
}

// A pixel counts as red when red is at least 0xC0 and green and blue are both under 0x60.
void GridTest::writeChipIsRedOnlyWhenEnabled()
{
    // Write Chip is drawn red while it can be clicked and greyed like the
    // other buttons while a command runs.
    TFormFixture T;
    TForm1 &F = *T.Form;
    const auto RedPixels = [](QWidget *W) {
        const QImage Image = W->grab().toImage();
        int Red = 0;
        for (int Y = 0; Y < Image.height(); ++Y)
            for (int X = 0; X < Image.width(); ++X) {
                const QColor C = Image.pixelColor(X, Y);
                if (C.red() >= 0xC0 && C.green() < 0x60 && C.blue() < 0x60)
                    ++Red;
            }
        return Red;
    };
    QVERIFY(RedPixels(F.SpBtnWriteChip) > 20);
    // Disabling alone must remove every red pixel, and enabling again must bring them back, so the
    // colour follows the enabled state and not the moment the button was created.
    F.SpBtnWriteChip->setEnabled(false);
    QCOMPARE(RedPixels(F.SpBtnWriteChip), 0);
    F.SpBtnWriteChip->setEnabled(true);
    QVERIFY(RedPixels(F.SpBtnWriteChip) > 20);
}

void GridTest::enlargedWindowGrowsTheGrid()
{
    TFormFixture T;
    TForm1 &F = *T.Form;
    TStringGrid *G = F.StrGrid1;
    // The designed size is also the minimum, so the window cannot be shrunk below the layout these
    // checks expect.
    QCOMPARE(F.size(), QSize(536, 190));
    QCOMPARE(F.minimumSize(), QSize(536, 190));
    QVERIFY(!G->ExtraColumnVisible());
    QCOMPARE(G->model()->columnCount(), 16);
    // The index of the row at the viewport's bottom edge measures how many rows fit before
    // enlarging; the taller window must show more than three times as many.
    const int RowsSeen = G->rowAt(G->viewport()->height() - 1);

    // The tool column shows first; with room for it and the text column, both.
    QVERIFY(!F.SpBtnDetect->isVisible());
    Enlarge(F, QSize(700, 500));
    QVERIFY(F.SpBtnDetect->isVisible());
    QVERIFY(!G->ExtraColumnVisible());
    // The Detect button is placed from the window's right edge: 700 - 80 = 620.
    QCOMPARE(F.SpBtnDetect->geometry(), QRect(700 - 80, 32, 73, 17));
    Enlarge(F, QSize(760, 500));
    // The hex grid keeps its designed width of 388 plus the text column, and its height is the
    // window's less 53, for example 500 - 53 = 447.
    QCOMPARE(G->geometry(), QRect(128, 32, 388 + G->ExtraColumnWidth(), 500 - 53));
    QVERIFY(G->geometry().right() < F.SpBtnDetect->x());
    QVERIFY(G->ExtraColumnVisible());
    // The text column is shown in the model as column 16, headed "ASCII", but ColCount still
    // counts only the header and the sixteen byte columns.
    QCOMPARE(G->ColCount(), 17);  // the text column is not a cell
    QCOMPARE(G->model()->headerData(16, Qt::Horizontal).toString(), QString("ASCII"));
    QVERIFY(G->rowAt(G->viewport()->height() - 1) > 3 * RowsSeen);
    QCOMPARE(F.ProgressBar1->geometry(), QRect(128, 500 - 14, 760 - 135, 9));
    QCOMPARE(F.ComboBoxChipSelect->pos(), QPoint(760 - 96, 8));
    QVERIFY(!G->horizontalScrollBar()->isVisible());
    // The scroll bar still stands right of the columns, inside the grid.
    const QRect Bar(G->verticalScrollBar()->mapTo(G, QPoint(0, 0)), G->verticalScrollBar()->size());
    QCOMPARE(Bar.right(), G->width() - 1);

    // Too narrow for the text column: the hex columns alone, as designed.
    Enlarge(F, QSize(600, 300));
    // At 600 wide there is room for the tool column but not the text column, so the grid falls
    // back to its designed 388.
    QVERIFY(!G->ExtraColumnVisible());
    QCOMPARE(G->width(), 388);
    Enlarge(F, QSize(536, 190));
    QCOMPARE(G->geometry(), QRect(128, 32, 388, 137));
    QVERIFY(!F.SpBtnDetect->isVisible());
}

// The text column mirrors the bytes of its row and is never an editable cell.
void GridTest::asciiColumnFollowsEdits()
{
    TFormFixture T;
    TForm1 &F = *T.Form;
    Enlarge(F, QSize(800, 400));
    std::vector<uint8_t> Image(8192, 0);
    // 14 printable characters plus 0x7F and 0x1F make exactly 16 bytes, one full row. copy takes
    // 16, so the terminating NUL is left out.
    const char Text[] = "Hello, EEPROM!\x7f\x1f";
    std::copy(Text, Text + 16, Image.begin() + 0x20);
    ShowImage(F, Image);
    QAbstractItemModel *M = F.StrGrid1->model();
    // Model rows and columns start at the first byte, with no header, so model row 2 is address
    // 0x20 and model column 16 is the text column. The two control bytes show as dots, as do the
    // zero bytes of row 0.
    QCOMPARE(M->index(2, 16).data().toString(), QString("Hello, EEPROM!.."));
    QCOMPARE(M->index(0, 16).data().toString(), QString("................"));
    QVERIFY(!(M->flags(M->index(2, 16)) & Qt::ItemIsEditable));

    // Grid cell (1, 3) is address 0x20; typing 0x68 there turns its 'H' into 'h' in the text
    // column at once.
    TypeInto(T, 1, 3, "68");  // 'h'
    QCOMPARE(M->index(2, 16).data().toString(), QString("hello, EEPROM!.."));
    // Right from the last hex column stays in it: the text column is never current.
    T.Form->StrGrid1->SetCol(16);
    T.Key(Qt::Key_Escape);
    T.Key(Qt::Key_Right);
    QCOMPARE(F.StrGrid1->Col(), 16);
}

void GridTest::editingRulesHoldInTheEnlargedGrid()
{
    TFormFixture T;
    TForm1 &F = *T.Form;
    Enlarge(F, QSize(900, 700));
    ShowImage(F, Pattern(8192, 1));
    // Cell (3, 30) is address 29 * 16 + 2 = 0x1D2. A single digit is taken as the whole byte,
    // 0x07.
    TypeInto(T, 3, 30, "7");
    QCOMPARE(F.Chip->Data[29 * 16 + 2], 0x07);
    QCOMPARE(F.LabelCell->Caption(), QString("01D2: 07"));
    // Tab commits the cell and moves one to the right, to (4, 30).
    T.Key(Qt::Key_Tab);
    QCOMPARE(F.StrGrid1->Cells(3, 30), QString("07"));
    QCOMPARE(Current(F), QPoint(4, 30));
    // G is not a hex digit, so the cell keeps the pattern's byte.
    T.Type("G");
    QCOMPARE(F.StrGrid1->Cells(4, 30), HexByte(Pattern(8192, 1)[29 * 16 + 3]));
    // Tab from the last cell still wraps to the first.
    F.StrGrid1->SetCol(16);
    F.StrGrid1->SetRow(512);
    T.Key(Qt::Key_Tab);
    QCOMPARE(Current(F), QPoint(1, 1));
}

void GridTest::goToAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QPoint>("current");
    QTest::addColumn<QString>("message");
    // Each row gives the text typed at the prompt, the cell expected afterwards and the message
    // line. An address is rejected when it is past the buffer, like 0x2000 = 8192 here, or when it
    // is not hex; the cursor then stays on the starting cell (5, 2).
    QTest::newRow("plain") << "1234" << CellOf(0x1234) << "EEPROM";
    // Surrounding blanks, a 0x prefix and mixed case are all accepted.
    QTest::newRow("0x and blanks") << " 0x1fFf " << CellOf(0x1FFF) << "EEPROM";
    // A trailing h is taken as a hex suffix, not a digit; 0x1FFF is the last byte of 8192.
    QTest::newRow("last byte with h") << "1FFFh" << CellOf(0x1FFF) << "EEPROM";
    QTest::newRow("beyond") << "2000" << QPoint(5, 2) << "Address 2000 is beyond the buffer's 8192 bytes";
    QTest::newRow("not hex") << "12G" << QPoint(5, 2) << "Not a hex address: 12G";
}

void GridTest::goToAddress()
{
    QFETCH(QString, typed);
    QFETCH(QPoint, current);
    QFETCH(QString, message);
    TFormFixture T;
    TForm1 &F = *T.Form;
    // The start cell is set first, so the failing rows can show that the cursor stayed where it
    // was.
    F.StrGrid1->SetCol(5);
    F.StrGrid1->SetRow(2);
    TInputAnswers Answers({typed});
    // Ctrl+G must ask exactly once; TInputAnswers answers with the row's text.
    T.Key(Qt::Key_G, Qt::ControlModifier);
    QCOMPARE(Answers.Prompts.size(), 1);
    QCOMPARE(Current(F), current);
    QCOMPARE(Message(F), message);
    // The cell gone to must also be scrolled into view, not just made current.
    QVERIFY(F.StrGrid1->viewport()->rect().contains(F.StrGrid1->visualRect(F.StrGrid1->currentIndex())));
}

void GridTest::findText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("found");  // -1: not found
    QTest::addColumn<QString>("message");
    // The image holds "EEPROM" at 0x100 and 0x1800, DE AD BE EF at 0x1FFC.
    QTest::newRow("hex bytes") << "DE AD be ef" << 0 << 0x1FFC << "Found at 1FFC";
    QTest::newRow("hex bytes unspaced") << "deadbeef" << 0 << 0x1FFC << "Found at 1FFC";
    QTest::newRow("text") << "EEPROM" << 0 << 0x100 << "Found at 0100";
    // Quotes make the text literal. Starting at 0x101 skips the first EEPROM, at 0x100, so the
    // next one, at 0x1800, is found.
    QTest::newRow("quoted text") << "\"EEPROM\"" << 0x101 << 0x1800 << "Found at 1800";
    // The search includes the current cell, so starting on a match finds that match.
    QTest::newRow("from the current cell on") << "EEPROM" << 0x100 << 0x100 << "Found at 0100";
    // Starting past the last match, the search wraps to the start and the message says so.
    QTest::newRow("wraps to the start") << "EEPROM" << 0x1801 << 0x100 << "Found at 0100 (from the start)";
    // When nothing is found, the cursor stays on the start cell, which is why the test falls back
    // to `from` when `found` is -1.
    QTest::newRow("not found") << "EEPROMX" << 0 << -1 << "Not found: EEPROMX";
}

void GridTest::findText()
{
    QFETCH(QString, typed);
    QFETCH(int, from);
    QFETCH(int, found);
    QFETCH(QString, message);
    TFormFixture T;
    TForm1 &F = *T.Form;
    // Seeded pattern bytes around the planted matches; the test later checks that the search
    // changed none of them.
    std::vector<uint8_t> Image = Pattern(8192, 9);
    for (int At : {0x100, 0x1800})
        std::copy_n("EEPROM", 6, Image.begin() + At);
    const uint8_t Dead[] = {0xDE, 0xAD, 0xBE, 0xEF};
    std::copy_n(Dead, 4, Image.begin() + 0x1FFC);
    ShowImage(F, Image);
    // The row and column come from the same address, so the search starts exactly at `from`.
    F.StrGrid1->SetRow(CellOf(uint32_t(from)).y());
    F.StrGrid1->SetCol(CellOf(uint32_t(from)).x());
    TInputAnswers Answers({typed});
    T.Key(Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(Message(F), message);
    QCOMPARE(Current(F), found < 0 ? CellOf(uint32_t(from)) : CellOf(uint32_t(found)));
    QCOMPARE(F.Chip->Data, Image);
}

void GridTest::findNextWithF3()
{
    TFormFixture T;
    TForm1 &F = *T.Form;
    std::vector<uint8_t> Image(8192, 0);
    for (int At : {0x10, 0x200, 0x1FF0})
        Image[size_t(At)] = 0x5A, Image[size_t(At) + 1] = 0xA5;
    ShowImage(F, Image);
    TInputAnswers Answers({"5AA5"});
    T.Key(Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(Current(F), CellOf(0x10));
    // F3 repeats the last search from just past the current match, so it steps 0x10, 0x200, 0x1FF0
    // and then wraps back to 0x10.
    T.Key(Qt::Key_F3);
    QCOMPARE(Current(F), CellOf(0x200));
    T.Key(Qt::Key_F3);
    QCOMPARE(Current(F), CellOf(0x1FF0));
    T.Key(Qt::Key_F3);
    QCOMPARE(Current(F), CellOf(0x10));
    QCOMPARE(Message(F), QString("Found at 0010 (from the start)"));
    // All three F3 presses reuse the first answer, so only the Ctrl+F prompt was ever shown.
    QCOMPARE(Answers.Prompts.size(), 1);  // F3 asks nothing once there is something to find
}

void GridTest::findWholeChip()
{
    // A 256 KiB buffer (M24M02): the match near its end, beyond 64 KiB.
    TFormFixture T;
    TForm1 &F = *T.Form;
    // 256 KiB is 0x40000 bytes. The match at 0x3FF00 needs five hex digits, which a 16-bit address
    // could not reach.
    std::vector<uint8_t> Image(256 * 1024, 0xFF);
    std::copy_n("needle", 6, Image.begin() + 0x3FF00);
    F.Chip->Data = Image;
    // The grid is laid out again for the larger buffer before ShowBuffer fills it; a buffer
    // assigned directly does not resize the grid by itself.
    F.LayoutGrid();
    F.ShowBuffer();
    TInputAnswers Answers({"needle"});
    T.Key(Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(Current(F), CellOf(0x3FF00));
    QCOMPARE(Message(F), QString("Found at 3FF00"));
    // Column 0 of the match's row holds that row's address in five digits.
    QCOMPARE(F.StrGrid1->Cells(0, CellOf(0x3FF00).y()), QString("3FF00"));
}

void GridTest::compareShowsWhere()
{
    TFormFixture T;
    TForm1 &F = *T.Form;
    ShowImage(F, Pattern(8192, 4));
    // Write Chip copies the pattern to the simulated chip, and the pause lets its write cycle end
    // before the next chip access.
    T.Click(F.SpBtnWriteChip);
    T.Pause();
    // Flipping bit 0x40 in three buffer bytes makes exactly those differ from the chip; the first
    // of them, 0x123, is the one the message names.
    for (uint32_t a : {0x123u, 0x124u, 0x1FFFu})
        F.Chip->Data[a] ^= 0x40;
    T.Click(F.SpBtnCompare);
    QCOMPARE(F.LabelMessage->Caption(), QString("Compare Failed"));
    QCOMPARE(Message(F), QString("Compare Failed: 3 bytes differ, first at 0123"));
    // At the designed size the line is cut short before the cell's label;
    // in a wider window it is shown whole, the cell's label after it.
    QVERIFY(F.LabelMessage->text().endsWith(QChar(0x2026)));
    QVERIFY(F.LabelMessage->geometry().right() < F.LabelCell->x());
    QVERIFY(F.LabelCell->geometry().right() < F.ComboBoxChipSelect->x());
    Enlarge(F, QSize(800, 400));
    QCOMPARE(Message(F), QString("Compare Failed: 3 bytes differ, first at 0123"));
    QVERIFY(!F.LabelMessage->text().endsWith(QChar(0x2026)));
    // Once the whole message fits, the label needs no tooltip to carry it.
    QVERIFY(F.LabelMessage->toolTip().isEmpty());
    QVERIFY(F.LabelMessage->geometry().right() < F.LabelCell->x());
    QVERIFY(F.LabelCell->geometry().right() < F.ComboBoxChipSelect->x());
    QCOMPARE(F.StrGrid1->MarkCount(), 3);
    for (uint32_t a : {0x123u, 0x124u, 0x1FFFu})
        QVERIFY(F.StrGrid1->Marked(CellOf(a).x(), CellOf(a).y()));
    // The highlight is drawn: the cell's background differs from its neighbour's.
    F.StrGrid1->SetRow(CellOf(0x12A).y());
    F.StrGrid1->SetCol(CellOf(0x12A).x());
    QCoreApplication::processEvents();
    const QImage Shot = F.StrGrid1->viewport()->grab().toImage();
    // Model index (0x12, 3) is address 0x123, which is marked; (0x12, 6) is 0x126, which is not.
    // One pixel inside each corner samples its background.
    const QRect Marked = F.StrGrid1->visualRect(F.StrGrid1->model()->index(0x12, 3));
    const QRect Plain = F.StrGrid1->visualRect(F.StrGrid1->model()->index(0x12, 6));
    QVERIFY(Shot.pixelColor(Marked.topLeft() + QPoint(1, 1)) != Shot.pixelColor(Plain.topLeft() + QPoint(1, 1)));

    // Restoring two of the three bytes leaves one difference, which the message puts in the
    // singular; restoring the third clears every mark.
    F.Chip->Data[0x123] ^= 0x40;
    F.Chip->Data[0x124] ^= 0x40;
    T.Click(F.SpBtnCompare);
    QCOMPARE(Message(F), QString("Compare Failed: 1 byte differs, first at 1FFF"));
    QCOMPARE(F.StrGrid1->MarkCount(), 1);
    F.Chip->Data[0x1FFF] ^= 0x40;
    T.Click(F.SpBtnCompare);
    QCOMPARE(Message(F), QString("Compare O.k."));
    QCOMPARE(F.StrGrid1->MarkCount(), 0);
}

void GridTest::compareHighlightGoesWithReadLoadAndEdit()
{
    TTempDir Dir;
    TFormFixture T;
    TForm1 &F = *T.Form;
    // Only the chip holds the pattern while the buffer is still zero, so Compare marks every byte
    // whose chip value is non-zero. The pattern may contain some zeros, hence the bound rather
    // than 8192.
    T.Sim.Chip()->Memory = Pattern(8192, 5);
    T.Click(F.SpBtnCompare);  // every byte differs from the zeroed buffer
    const int All = F.StrGrid1->MarkCount();
    QVERIFY(All > 8000);

    // Cell (3, 2) is address 0x12. Editing it clears its own mark and no other.
    TypeInto(T, 3, 2, "4");  // an edit of one cell
    QVERIFY(!F.StrGrid1->Marked(3, 2));
    QCOMPARE(F.StrGrid1->MarkCount(), All - 1);
    T.Key(Qt::Key_Right);  // moving on edits nothing
    // Cell (4, 2) is address 0x13; it stays marked exactly when the chip's byte there is not zero,
    // since the buffer there is still zero.
    QVERIFY(F.StrGrid1->Marked(4, 2) == (T.Sim.Chip()->Memory[0x13] != 0));

    // A 32-byte load replaces addresses 0 to 0x1F. Their marks go, while 0x20, cell (1, 3), keeps
    // its mark on the same condition as before.
    WriteFileReplacing(Dir.Path + "/head.bin", std::vector<uint8_t>(32, 0x11));
    T.DialogAnswer = Dir.File("head.bin");
    T.Click(F.SpBtnRead);  // a load of the first 32 bytes
    QVERIFY(!F.StrGrid1->Marked(1, 1) && !F.StrGrid1->Marked(16, 2));
    QCOMPARE(F.StrGrid1->Marked(1, 3), T.Sim.Chip()->Memory[0x20] != 0);

    // Read Chip makes the buffer equal the chip, so no difference is left to mark.
    T.Click(F.SpBtnReadChip1);
    QCOMPARE(F.StrGrid1->MarkCount(), 0);
}

void GridTest::undoRedoCellEdits()
{
    TFormFixture T;
    TForm1 &F = *T.Form;
    ShowImage(F, Pattern(8192, 2));
    const std::vector<uint8_t> Image = F.Chip->Data;
    // Cell (2, 3) is address 0x21. Both digits typed into one cell count as a single undo step,
    // which makes 0xAB.
    TypeInto(T, 2, 3, "ab");  // one step: both digits in one cell
    T.Key(Qt::Key_Down);
    // Cell (2, 4) is address 0x31; one digit makes 0x0C. The second Down leaves the cursor on (2,
    // 5).
    T.Type("c");
    T.Key(Qt::Key_Down);
    QCOMPARE(F.Chip->Data[0x21], 0xAB);
    QCOMPARE(F.Chip->Data[0x31], 0x0C);

    T.Key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(F.Chip->Data[0x31], Image[0x31]);
    QCOMPARE(F.StrGrid1->Cells(2, 4), HexByte(Image[0x31]));
    // Undo moves the cursor back to the cell it restored, (2, 4), away from (2, 5).
    QCOMPARE(Current(F), QPoint(2, 4));  // undo shows where it worked
    T.Key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(F.Chip->Data, Image);
    QCOMPARE(F.StrGrid1->Cells(2, 3), HexByte(Image[0x21]));

    // Ctrl+Y and Ctrl+Shift+Z both redo, in the order the edits were made.
    T.Key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(F.Chip->Data[0x21], 0xAB);
    T.Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(F.Chip->Data[0x31], 0x0C);
    QCOMPARE(F.StrGrid1->Cells(2, 4), QString("0C"));

    // Undo while the cell editor is open takes the window's undo, not the editor's.
    TypeInto(T, 5, 5, "7");
    QVERIFY(F.StrGrid1->Editor());
    T.Key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(F.Chip->Data[0x44], Image[0x44]);
    QCOMPARE(F.StrGrid1->Cells(5, 5), HexByte(Image[0x44]));
}

void GridTest::cellLabelNamesTheCurrentByte()
{
    // Whatever changes the buffer under the current cell, the label names
    // that cell's byte as the buffer holds it.
    TTempDir Dir;
    TFormFixture T;
    TForm1 &F = *T.Form;
    // Cell (6, 17) is 16 * 16 + 5 = 0x105; the label shows address and byte in upper-case hex.
    TypeInto(T, 6, 17, "4e");  // 0105
    QCOMPARE(F.LabelCell->Caption(), QString("0105: 4E"));
    // The simulated chip is filled with 0x48, so Read Chip's effect on the label can be told apart
    // from the typed 0x4E.
    T.Sim.Chip()->Memory.assign(8192, 0x48);
    T.Click(F.SpBtnReadChip1);  // Read Chip
    QCOMPARE(F.LabelCell->Caption(), QString("0105: 48"));
    WriteFileReplacing(Dir.Path + "/f.bin", std::vector<uint8_t>(8192, 0x21));
    T.DialogAnswer = Dir.File("f.bin");
    T.Click(F.SpBtnRead);  // Load
    QCOMPARE(F.LabelCell->Caption(), QString("0105: 21"));
    F.StrGrid1->setFocus();
    // Undoing the Load goes back to the bytes Read Chip gave, 0x48, so Read Chip's result is kept
    // as its own undo state.
    T.Key(Qt::Key_Z, Qt::ControlModifier);  // the Load undone
    QCOMPARE(F.LabelCell->Caption(), QString("0105: 48"));
    // Changing the chip clears the buffer and moves the cursor to address 0000.
    F.ComboBoxChipSelect->setCurrentIndex(1);  // the chip changed: the buffer cleared, the cell 0000
    QCOMPARE(F.LabelCell->Caption(), QString("0000: 00"));
}

void GridTest::undoChipChange_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<int>("size");
    // `size` is the buffer of the fixture's default 24LC65 before the change; 24LC04 is the chip
    // switched to.
    QTest::newRow("24LC65 to 24LC04 and back") << "24LC04" << 8192;
}

void GridTest::undoChipChange()
{
    QFETCH(QString, chip);
    QFETCH(int, size);
    TFormFixture T;
    TForm1 &F = *T.Form;
    const std::vector<uint8_t> Image = Pattern(size_t(size), 3);
    ShowImage(F, Image);
    F.ComboBoxChipSelect->setCurrentIndex(F.ComboBoxChipSelect->findText(chip));
    // The new chip's 512-byte buffer is zeroed by the change, even though the change can be
    // undone.
    QCOMPARE(F.Chip->Data, std::vector<uint8_t>(512, 0));  // the clear still happens
    F.StrGrid1->setFocus();
    T.Key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(F.ComboBoxChipSelect->Text(), QString("24LC65"));
    // Undo restores the chip object's type together with its name and bytes.
    QVERIFY(dynamic_cast<TI2C2465 *>(F.Chip.get()));
    QCOMPARE(F.Chip->Data, Image);
    // 513 rows: 8192 / 16 = 512 byte rows plus the header row.
    QCOMPARE(F.StrGrid1->RowCount(), 513);
    QCOMPARE(F.StrGrid1->Cells(16, 512), HexByte(Image.back()));
    // Redo switches to the chip again and clears its buffer again.
    T.Key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(F.ComboBoxChipSelect->Text(), chip);
    QCOMPARE(F.Chip->Data, std::vector<uint8_t>(512, 0));
}

void GridTest::undoLoadAndRedo()
{
    TTempDir Dir;
    TFormFixture T;
    TForm1 &F = *T.Form;
    const std::vector<uint8_t> Before = Pattern(8192, 1), File = Pattern(8192, 7);
    ShowImage(F, Before);
    WriteFileReplacing(Dir.Path + "/image.bin", File);
    T.DialogAnswer = Dir.File("image.bin");
    // Ctrl+O loads through the file dialog, which the fixture answers with DialogAnswer.
    T.Key(Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(F.Chip->Data, File);
    T.Key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(F.Chip->Data, Before);
    QCOMPARE(F.StrGrid1->Cells(1, 1), HexByte(Before[0]));
    QCOMPARE(Message(F), QString("Load undone"));
    // Ctrl+Shift+Z redoes the load with its own message, and the grid is redrawn as well as the
    // buffer.
    T.Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(F.Chip->Data, File);
    QCOMPARE(Message(F), QString("Load redone"));
    QCOMPARE(F.StrGrid1->Cells(1, 1), HexByte(File[0]));
}

void GridTest::undoKeyInTheChipSelectorRestoresTheBuffer()
{
    // One stray key in the selector clears the buffer, as it always has;
    // Ctrl+Z, typed right there, brings back the text and the bytes.
    TFormFixture T;
    TForm1 &F = *T.Form;
    const std::vector<uint8_t> Image = Pattern(8192, 8);
    ShowImage(F, Image);
    F.ComboBoxChipSelect->setFocus();
    // Moves the caret to the end without selecting, so the typed x is appended to the chip name
    // rather than replacing it.
    F.ComboBoxChipSelect->lineEdit()->end(false);
    T.Type("x");
    // The text no longer names a chip, and the buffer is cleared all the same.
    QCOMPARE(F.ComboBoxChipSelect->Text(), QString("24LC65x"));
    QCOMPARE(F.Chip->Data, std::vector<uint8_t>(8192, 0));
    QCOMPARE(Message(F), QString("Buffer cleared: Ctrl+Z brings it back"));
    T.Key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(F.ComboBoxChipSelect->Text(), QString("24LC65"));
    QCOMPARE(F.Chip->Data, Image);
    QCOMPARE(F.StrGrid1->Cells(3, 7), HexByte(Image[0x62]));
    QCOMPARE(Message(F), QString("Buffer brought back"));
}

void GridTest::closeWithUnsavedChanges_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("dialogCancelled");
    // The answer is carried as an int and turned back into a TSaveAnswer in the hook. "Save,
    // dialog cancelled" chooses Save but answers the file dialog with nullopt, which must keep the
    // window open with no file written.
    QTest::newRow("cancel") << int(TSaveAnswer::Cancel) << false << false << false;
    QTest::newRow("discard") << int(TSaveAnswer::Discard) << true << false << false;
    QTest::newRow("save") << int(TSaveAnswer::Save) << true << true << false;
    QTest::newRow("save, dialog cancelled") << int(TSaveAnswer::Save) << false << false << true;
}

void GridTest::closeWithUnsavedChanges()
{
    QFETCH(int, answer);
    QFETCH(bool, closed);
    QFETCH(bool, saved);
    QFETCH(bool, dialogCancelled);
    TTempDir Dir;
    TFormFixture T;
    TForm1 &F = *T.Form;
    QStringList Asked;
    // The hook captures the row's answer and the list by reference; it is cleared straight after
    // close so that no later test reaches this stack frame.
    AskSaveChangesTestHook = [&](const QString &Text) {
        Asked << Text;
        return TSaveAnswer(answer);
    };
    // Cell (4, 4) is address 0x33; the 0x5E typed there is what a saved file must hold.
    TypeInto(T, 4, 4, "5e");
    T.DialogAnswer = dialogCancelled ? std::nullopt : std::optional<QString>(Dir.File("kept.bin"));
    // QWidget::close returns whether the window really closed, which the Cancel answer and the
    // cancelled dialog must prevent.
    const bool Closed = F.close();
    AskSaveChangesTestHook = nullptr;
    QCOMPARE(Asked.size(), 1);
    QCOMPARE(Asked[0], QString("The buffer has changes that were neither saved nor written to the chip."));
    QCOMPARE(Closed, closed);
    QCOMPARE(F.isVisible(), !closed);
    QCOMPARE(fs::exists(Dir.Path + "/kept.bin"), saved);
    if (saved)
        QCOMPARE(ReadFileBytes(Dir.Path + "/kept.bin")[0x33], 0x5E);
}

void GridTest::nothingAskedWhenSavedOrWritten()
{
    TTempDir Dir;
    // Every question is counted and answered Cancel, so a question wrongly asked in the first
    // group would also keep that window open and fail its close check.
    int Asked = 0;
    AskSaveChangesTestHook = [&](const QString &) {
        ++Asked;
        return TSaveAnswer::Cancel;
    };
    {
        TFormFixture T;  // nothing edited
        QVERIFY(T.Form->close());
    }
    {
        TFormFixture T;  // edited, then saved
        TypeInto(T, 1, 1, "1");
        T.DialogAnswer = Dir.File("a.bin");
        T.Key(Qt::Key_S, Qt::ControlModifier);
        QVERIFY(T.Form->close());
    }
    {
        TFormFixture T;  // edited, then written to the chip
        TypeInto(T, 1, 1, "2");
        T.Click(T.Form->SpBtnWriteChip);
        QVERIFY(T.Form->close());
    }
    {
        TFormFixture T;  // edited, then the edit undone
        TypeInto(T, 1, 1, "3");
        T.Key(Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(T.Form->close());
    }
    {
        TFormFixture T;  // edited, saved, then the chip changed
        TypeInto(T, 1, 1, "5");
        T.DialogAnswer = Dir.File("c.bin");
        // SpBtnWrite saves the buffer to a file, here c.bin, so the later chip change clears a
        // buffer that was already saved.
        T.Click(T.Form->SpBtnWrite);
        T.Form->ComboBoxChipSelect->setCurrentIndex(1);
        QVERIFY(T.Form->close());
    }
    {
        TFormFixture T;  // edited, the chip changed, the change undone, the edit too
        TypeInto(T, 1, 1, "6");
        T.Form->ComboBoxChipSelect->setCurrentIndex(1);
        T.Form->StrGrid1->setFocus();
        // The first Ctrl+Z undoes the chip change and the second undoes the edit, leaving the
        // buffer as it started.
        T.Key(Qt::Key_Z, Qt::ControlModifier);
        T.Key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(T.Form->Chip->Data[0], uint8_t(0));
        QVERIFY(T.Form->close());
    }
    // None of the six cases above may have asked anything.
    QCOMPARE(Asked, 0);
    {
        // Unlike the cases above, each of the four below must ask, and the Cancel answer keeps the
        // window open.
        TFormFixture T;  // saved, edited again
        TypeInto(T, 1, 1, "1");
        T.DialogAnswer = Dir.File("b.bin");
        T.Click(T.Form->SpBtnWrite);
        TypeInto(T, 2, 1, "2");
        QVERIFY(!T.Form->close());
    }
    {
        // No chip is inserted, so Read Chip fails and leaves the edited 0x04 in the buffer, still
        // unsaved.
        TFormFixture T(nullptr);  // edited, then a Read Chip that found no chip
        TypeInto(T, 1, 1, "4");
        T.Click(T.Form->SpBtnReadChip1);
        QCOMPARE(T.Form->Message(), QString("Нет EEPROM"));
        QCOMPARE(T.Form->Chip->Data[0], uint8_t(0x04));
        QVERIFY(!T.Form->close());
    }
    {
        TFormFixture T;  // edited, then a Load that failed
        TypeInto(T, 1, 1, "7");
        T.DialogAnswer = Dir.File("missing.bin");
        // The file does not exist, so Load fails with one message box and the edit stays.
        T.Click(T.Form->SpBtnRead);
        QCOMPARE(T.Boxes.size(), size_t(1));
        QVERIFY(!T.Form->close());
    }
    {
        TFormFixture T;  // edited, then the chip changed, which cleared the edit
        TypeInto(T, 1, 1, "8");
        T.Form->ComboBoxChipSelect->setCurrentIndex(1);
        // A chip change that cleared an unsaved edit is still asked about, since Ctrl+Z can bring
        // the edit back; after that undo it is asked about again.
        QVERIFY(!T.Form->close());
        T.Form->StrGrid1->setFocus();
        T.Key(Qt::Key_Z, Qt::ControlModifier);  // the chip change undone: the edit is back, unsaved
        QCOMPARE(T.Form->Chip->Data[0], uint8_t(0x08));
        QVERIFY(!T.Form->close());
    }
    AskSaveChangesTestHook = nullptr;
    // Five questions in all: one for each of the last four cases, two for the final one.
    QCOMPARE(Asked, 5);
}

void GridTest::recoveryCopyFollowsTheBuffer()
{
    // An unsaved buffer is on disk a moment after each change, in a
    // directory and a file of this user alone, and gone once saved or
    // discarded.
    TTempDir Dir;
    const QString State = QString::fromStdString(Dir.Path + "/state/eeprom-programmer");
    const std::string Copy = Dir.Path + "/state/eeprom-programmer/unsaved-buffer";
    TFormFixture T;
    TForm1 &F = *T.Form;
    // The recovery directory is set before any edit, so that the copy is made under the temporary
    // directory.
    F.RecoveryDir = State;
    TypeInto(T, 3, 2, "7");
    // The copy is written a moment after the change, so the test polls until the file appears.
    QTRY_VERIFY(fs::exists(Copy));
    struct stat St;
    QCOMPARE(::stat(Copy.c_str(), &St), 0);
    // The file is readable and writable by its owner alone (0600), and the directory is open to
    // its owner alone (0700).
    QCOMPARE(St.st_mode & 0777, mode_t(0600));
    QCOMPARE(::stat(State.toLocal8Bit().constData(), &St), 0);
    QCOMPARE(St.st_mode & 0777, mode_t(0700));
    std::optional<TRecoveryCopy> Kept = ReadRecoveryCopy(State);
    QVERIFY(Kept);
    QCOMPARE(Kept->Chip, QString("24LC65"));
    QCOMPARE(Kept->Bytes, F.Chip->Data);
    // Cell (3, 2) is address 0x12, holding the single typed digit 7.
    QCOMPARE(Kept->Bytes[0x12], uint8_t(0x07));
    // A second digit in the same cell: the copy follows it.
    T.Type("e");
    // The second digit makes 0x7E; the copy catches up after a delay, so this comparison polls
    // too.
    QTRY_COMPARE(ReadRecoveryCopy(State).value_or(TRecoveryCopy{}).Bytes, F.Chip->Data);
    QCOMPARE(F.Chip->Data[0x12], uint8_t(0x7E));
    // Saved: gone at once.
    T.DialogAnswer = Dir.File("saved.bin");
    T.Click(F.SpBtnWrite);
    // Removal on saving is immediate, so this check does not poll.
    QVERIFY(!fs::exists(Copy));
    // Edited again and the program ended by a signal: written at once.
    TypeInto(T, 1, 1, "9");
    // Writes the copy immediately, without the delay, which is what the signal path needs.
    F.KeepRecoveryCopy();
    QVERIFY(fs::exists(Copy));
    QCOMPARE(ReadRecoveryCopy(State)->Bytes[0], uint8_t(0x09));
    // Closed with the edit discarded: gone.
    AskSaveChangesTestHook = [](const QString &) { return TSaveAnswer::Discard; };
    QVERIFY(F.close());
    AskSaveChangesTestHook = nullptr;
    QVERIFY(!fs::exists(Copy));
    // A copy cut short is not offered.
    WriteRecoveryCopy(State, {"24LC04", "sim", 0, std::vector<uint8_t>(512, 1)});
    fs::resize_file(Copy, fs::file_size(Copy) - 1);
    QVERIFY(!ReadRecoveryCopy(State));
}

void GridTest::recoveryCopyOfferedBack_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

void GridTest::recoveryCopyOfferedBack()
{
    QFETCH(bool, answer);
    TTempDir Dir;
    const QString State = QString::fromStdString(Dir.Path);
    const std::vector<uint8_t> Bytes = Pattern(512, 5);
    // A time of today, so the question shows the clock time alone; the day appears only for
    // another day's copy.
    const QDateTime At(QDate::currentDate(), QTime(14, 2));
    WriteRecoveryCopy(State, {"24LC04", "sim", std::time_t(At.toSecsSinceEpoch()), Bytes});
    TFormFixture T;
    TForm1 &F = *T.Form;
    F.RecoveryDir = State;
    // The fixture's AskTestHook answers the restore question with this value.
    T.Answer = answer;
    // OfferRecovery returns whether the copy was taken back.
    QCOMPARE(F.OfferRecovery(), answer);
    QCOMPARE(T.Questions, std::vector<QString>{"Restore the unsaved buffer of 24LC04 from 14:02?"});
    if (answer) {
        QCOMPARE(F.ComboBoxChipSelect->Text(), QString("24LC04"));
        QCOMPARE(F.Chip->Data, Bytes);
        QCOMPARE(F.StrGrid1->Cells(2, 1), HexByte(Bytes[1]));
        // A restored buffer counts as unsaved, and its copy stays on disk until the buffer is
        // saved.
        QVERIFY(F.HasUnsavedChanges());
        QVERIFY(ReadRecoveryCopy(State));  // kept until saved
    } else {
        // Declined: the default chip and its zeroed buffer stay, and the copy is removed.
        QCOMPARE(F.ComboBoxChipSelect->Text(), QString("24LC65"));
        QCOMPARE(F.Chip->Data, std::vector<uint8_t>(8192, 0));
        QVERIFY(!ReadRecoveryCopy(State));
    }
    // A copy of another day names the day.
    QCOMPARE(RecoveryQuestion({"24LC65", "", std::time_t(At.addDays(-1).toSecsSinceEpoch()), {}},
                              std::time_t(At.toSecsSinceEpoch())),
             "Restore the unsaved buffer of 24LC65 from " + At.addDays(-1).toString("yyyy-MM-dd") + " 14:02?");
}

void GridTest::shortcutsRunTheCommands()
{
    TFormFixture T;
    TForm1 &F = *T.Form;
    T.Sim.Chip()->Memory = Pattern(8192, 6);
    // The cell editor is left open with the 9, yet F5 still runs Read Chip, and the buffer becomes
    // the chip's bytes.
    TypeInto(T, 2, 2, "9");  // even from the open cell editor
    T.Key(Qt::Key_F5);
    QCOMPARE(F.Chip->Data, T.Sim.Chip()->Memory);
    T.Key(Qt::Key_M, Qt::ControlModifier);
    QCOMPARE(Message(F), QString("Compare O.k."));
    // Cell (2, 2) is address 0x11; Ctrl+Shift+W writes the buffer so the chip holds 0x09 there.
    TypeInto(T, 2, 2, "9");
    T.Key(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(T.Sim.Chip()->Memory[0x11], 0x09);
    // Lets the write cycle end before Compare reads the chip again.
    T.Pause();
    F.ComboBoxChipSelect->setFocus();  // and from the chip selector
    T.Key(Qt::Key_M, Qt::ControlModifier);
    QCOMPARE(Message(F), QString("Compare O.k."));
    T.Key(Qt::Key_L, Qt::ControlModifier);
    // Ctrl+L puts the focus on the selector, or on a child of it such as its line edit.
    QVERIFY(F.ComboBoxChipSelect->hasFocus() || F.ComboBoxChipSelect->isAncestorOf(QApplication::focusWidget()));
}

void GridTest::tooltipsNameTheKeys_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("shown");
    // Each expected tooltip is the control's hint followed by its keys in parentheses.
    QTest::newRow("read chip") << "read" << "Прочитать м/с в буфер (F5)";
    QTest::newRow("write chip") << "write" << "Записать в м/с содержимое буфера (Ctrl+Shift+W)";
    QTest::newRow("compare") << "compare" << "Сравнить м/с с содержимым буфера (Ctrl+M)";
    QTest::newRow("load") << "load" << "Загрузить буфер из файла (Ctrl+O)";
    QTest::newRow("save") << "save" << "Сохранить буфер в файле (Ctrl+S)";
    QTest::newRow("grid") << "grid" << "Редактор HEX - кода (Ctrl+G, Ctrl+F, F3, Ctrl+Z, Ctrl+Y)";
    QTest::newRow("selector") << "selector" << "Выбор м/с (Ctrl+L)";
}

void GridTest::tooltipsNameTheKeys()
{
    QFETCH(QString, button);
    QFETCH(QString, shown);
    TFormFixture T;
    TForm1 &F = *T.Form;
    // Maps each row's key to the control it names; `at` makes a misspelt key throw rather than add
    // an entry.
    const std::map<QString, QWidget *> Controls = {{"read", F.SpBtnReadChip1}, {"write", F.SpBtnWriteChip},
                                                   {"compare", F.SpBtnCompare}, {"load", F.SpBtnRead},
                                                   {"save", F.SpBtnWrite}, {"grid", F.StrGrid1},
                                                   {"selector", F.ComboBoxChipSelect}};
    QWidget *B = Controls.at(button);
    // Only the speed buttons have ShownHint; the grid and the selector are checked through the
    // shown tooltip alone.
    if (auto *Button = qobject_cast<TSpeedButton *>(B))
        QCOMPARE(Button->ShownHint(), shown);
    // The toolTip property keeps the bare hint; the keys are added only to the text that is shown.
    QVERIFY(shown.startsWith(B->toolTip() + " ("));  // the hint itself stays
    // A tooltip request at (5, 5) inside the control, as the mouse resting there would send it.
    QHelpEvent Help(QEvent::ToolTip, QPoint(5, 5), B->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(B, &Help);
    // Polls until the shown tooltip text matches, then hides it so the next row starts with none
    // shown.
    QTRY_COMPARE(QToolTip::text(), shown);
    QToolTip::hideText();
}

void GridTest::loadSaysWhenSizesDiffer_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<QString>("message");
    // Shorter and empty files load what they have; a longer file loads only its first 8192 bytes;
    // a file of equal size gets the plain Load message. DIR stands for the temporary directory.
    QTest::newRow("shorter") << 512 << "loaded 512 of 8192 bytes";
    QTest::newRow("empty") << 0 << "loaded 0 of 8192 bytes";
    QTest::newRow("longer") << 8193 << "file is 8193 bytes, the chip 8192: the first 8192 loaded";
    QTest::newRow("the same") << 8192 << "Load: 8192 bytes from DIR/f.bin";
}

void GridTest::loadSaysWhenSizesDiffer()
{
    QFETCH(int, fileSize);
    QFETCH(QString, message);
    TTempDir Dir;
    TFormFixture T;
    TForm1 &F = *T.Form;
    // 0x77 in every byte marks what the load did not reach; the loop below expects it past the
    // file's end.
    F.Chip->Data.assign(8192, 0x77);
    const std::vector<uint8_t> File = Pattern(size_t(fileSize), 3);
    WriteFileReplacing(Dir.Path + "/f.bin", File);
    T.DialogAnswer = Dir.File("f.bin");
    T.Click(F.SpBtnRead);
    QCOMPARE(Message(F), QString(message).replace("DIR", QString::fromStdString(Dir.Path)));
    for (size_t i = 0; i < 8192; ++i)
        if (F.Chip->Data[i] != (i < File.size() ? File[i] : 0x77))
            QFAIL(qPrintable(QString("byte %1").arg(i)));
    // A size difference is reported in the message line, never in a message box.
    QVERIFY(T.Boxes.empty());
}

void GridTest::pipesNeverBlock()
{
    // A named pipe with nobody on its other end would hold open() for
    // ever; Load and Save refuse it at once and say why.
    TTempDir Dir;
    TFormFixture T;
    TForm1 &F = *T.Form;
    const std::string Pipe = Dir.Path + "/pipe.bin";
    // A FIFO with no reader or writer, created with mode 0600.
    QCOMPARE(::mkfifo(Pipe.c_str(), 0600), 0);
    F.Chip->Data.assign(8192, 0x42);
    T.DialogAnswer = QString::fromStdString(Pipe);
    // Load and then Save on the same pipe: each gives its own box, and neither may wait.
    T.Click(F.SpBtnRead);
    T.Click(F.SpBtnWrite);
    QCOMPARE(T.Boxes.size(), size_t(2));
    const QString Why = "a named pipe or socket, not a regular file or a device";
    QCOMPARE(T.Boxes[0].Text, "Cannot load " + QString::fromStdString(Pipe) + ": " + Why);
    QCOMPARE(T.Boxes[1].Text, "Cannot save " + QString::fromStdString(Pipe) + ": " + Why);
    // The pipe is still a FIFO, so Save did not replace it with a regular file.
    QVERIFY(fs::is_fifo(Pipe));
    QCOMPARE(F.Chip->Data, std::vector<uint8_t>(8192, 0x42));
    // A terminal's read would wait for the other end to close: refused too.
    // (The other end closes after a while, so that a load that waited
    // ends with a wrong answer rather than never.)
    const int Master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(Master >= 0);
    QCOMPARE(::grantpt(Master), 0);
    QCOMPARE(::unlockpt(Master), 0);
    const QString Terminal = QString::fromLocal8Bit(::ptsname(Master));
    // Closes the master after three seconds, so a load that did wait would end with a wrong result
    // rather than hang.
    std::thread Hangup([Master] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ::close(Master);
    });
    T.Boxes.clear();
    T.DialogAnswer = Terminal;
    T.Click(F.SpBtnRead);
    // Joined before the checks, so the thread has ended whichever way the load went.
    Hangup.join();
    QCOMPARE(T.Boxes.size(), size_t(1));
    QCOMPARE(T.Boxes[0].Text, "Cannot load " + Terminal + ": a terminal, not a regular file or a chip image's device");
    QCOMPARE(F.Chip->Data, std::vector<uint8_t>(8192, 0x42));
    // A device is still taken.
    T.Boxes.clear();
    // A character device is accepted: /dev/zero yields 8192 zero bytes and no box.
    T.DialogAnswer = "/dev/zero";
    T.Click(F.SpBtnRead);
    QVERIFY(T.Boxes.empty());
    QCOMPARE(F.Chip->Data, std::vector<uint8_t>(8192, 0));
}

void GridTest::saveDialogKeepsADevicesName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    // An existing device keeps the name typed; a new file without an extension gets the filter's
    // .bin; a name that already ends in .bin gets nothing more.
    QTest::newRow("device") << "/dev/full" << "/dev/full";
    QTest::newRow("new file") << "DIR/image" << "DIR/image.bin";
    QTest::newRow("named with its extension") << "DIR/image.bin" << "DIR/image.bin";
}

void GridTest::saveDialogKeepsADevicesName()
{
    // The real dialog, its name typed as a user types it: the filter's
    // extension is added to a new file's name, never to a device's.
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    TTempDir Dir;
    const QString D = QString::fromStdString(Dir.Path);
    TFileDialog Dialog(TFileDialog::TKind::Save);
    // With no test answer, Execute shows the real file dialog.
    TFileDialog::TestAnswer = nullptr;
    // Typed once the dialog shows; the question whether to replace an
    // existing name is answered yes.
    bool Typed = false;
    // Every 100 ms the timer looks at the active modal widget and acts as a user would.
    QTimer User;
    User.setInterval(100);
    QObject::connect(&User, &QTimer::timeout, [&] {
        QWidget *Modal = QApplication::activeModalWidget();
        // A message box here is the question whether to replace the existing name; it is answered
        // Yes and nothing else is done on that tick.
        if (auto *Box = qobject_cast<QMessageBox *>(Modal)) {
            if (QAbstractButton *Yes = Box->button(QMessageBox::Yes))
                Yes->click();
            return;
        }
        auto *Qt = qobject_cast<QFileDialog *>(Modal);
        // The name is typed only once, on the first tick that sees the dialog.
        if (!Qt || Typed)
            return;
        Typed = true;
        auto *Edit = Qt->findChild<QLineEdit *>("fileNameEdit");
        // Without a line edit of that object name the dialog is rejected, so the test does not
        // wait on it.
        if (!Edit)
            return Qt->reject();
        Edit->setText(QString(typed).replace("DIR", D));
        // Pressed after this turn, so that the timer keeps running while
        // a question the key raises waits for its answer.
        QMetaObject::invokeMethod(Edit, [Edit] { QTest::keyClick(Edit, Qt::Key_Return); }, Qt::QueuedConnection);
    });
    User.start();
    // No parent widget is given.
    QVERIFY(Dialog.Execute(nullptr));
    QCOMPARE(Dialog.FileName, QString(chosen).replace("DIR", D));
}

namespace {

// An Intel HEX data record of Bytes at Address, then the end-of-file record.
std::string HexRecordAt(uint16_t Address, const std::vector<uint8_t> &Bytes)
{
    // The checksum covers the byte count, both address bytes and every data byte; the record type
    // 00 adds nothing. For 16 bytes at 0x100 the sum starts at 16 + 1 + 0 = 17.
    unsigned Sum = unsigned(Bytes.size()) + (Address >> 8) + (Address & 0xFF);
    QString Line = QString::asprintf(":%02X%04X00", unsigned(Bytes.size()), unsigned(Address));
    for (uint8_t B : Bytes) {
        Line += QString::asprintf("%02X", B);
        Sum += B;
    }
    // The checksum is the two's complement of the sum's low byte. The outer mask turns a low byte
    // of 0 into 00 rather than 100. CRLF ends each line, and the end-of-file record follows.
    Line += QString::asprintf("%02X\r\n:00000001FF\r\n", (0x100 - (Sum & 0xFF)) & 0xFF);
    return Line.toStdString();
}

void WriteText(const std::string &Path, const std::string &Text)
{
    WriteFileReplacing(Path, std::vector<uint8_t>(Text.begin(), Text.end()));
}

} // namespace

void GridTest::loadTextFormats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    // `from` to `to` is the half-open range of addresses the file should change. `message` "error"
    // means a box must appear and the buffer stay as it was.
    QTest::addColumn<QString>("filter");   // chosen in the dialog; empty: the first, binary
    QTest::addColumn<int>("from");         // the addresses that change
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("message");  // or the error box's text after "Cannot load PATH: "

    const std::vector<uint8_t> Sixteen = Pattern(16, 3);
    // 16 pattern bytes at 0x100, so the load covers 0x100 to 0x10F.
    const QByteArray Hex = QByteArray::fromStdString(HexRecordAt(0x100, Sixteen));
    // S-records of a whole 8192-byte image, with the header text "x".
    const std::string S = FormatSRecord(Pattern(0x2000, 3), "x");
    // Intel HEX content under a .bin name with the binary filter is still read as Intel HEX.
    QTest::newRow("a .bin that is Intel HEX") << "hex.bin" << Hex << "" << 0x100 << 0x110
                                             << "Intel HEX: 16 bytes loaded between 0100 and 010F";
    QTest::newRow("Intel HEX named so") << "a.hex" << Hex << "" << 0x100 << 0x110
                                        << "Intel HEX: 16 bytes loaded between 0100 and 010F";
    QTest::newRow("S-records, all files") << "a.txt" << QByteArray::fromStdString(S) << "All files|*" << 0 << 0x2000
                                          << "S-record: 8192 bytes loaded between 0000 and 1FFF";
    // Content that is neither format, under All files, is loaded as raw binary: 600 bytes.
    QTest::newRow("raw binary under all files") << "a.dat" << QByteArray(600, 'x') << "All files|*" << 0 << 600
                                                << "loaded 600 of 8192 bytes";
    // Binary bytes under the Intel HEX filter are refused, not read as raw.
    QTest::newRow("binary content under the Intel HEX filter")
        << "b.bin" << QByteArray("\x01\x02\x03", 3) << "Intel HEX|*.hex *.ihex *.ihx" << 0 << 0 << "error";
    // A record at 0xFFF8 lies beyond the 8192-byte chip, so the whole load is refused and nothing
    // changes.
    QTest::newRow("Intel HEX beyond the chip") << "far.hex" << QByteArray::fromStdString(HexRecordAt(0xFFF8, Sixteen))
                                               << "" << 0 << 0 << "error";
}

void GridTest::loadTextFormats()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, filter);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, message);
    TTempDir Dir;
    TFormFixture T;
    TForm1 &F = *T.Form;
    // The open dialog must offer All files, which two of the rows choose.
    QVERIFY(F.OpenDialog1->MoreFilters.contains("All files|*"));
    // 0x77 everywhere marks bytes the file does not give.
    const std::vector<uint8_t> Before(8192, 0x77);
    ShowImage(F, Before);
    const std::string Path = Dir.Path + "/" + name.toStdString();
    WriteText(Path, content.toStdString());
    // The filter is set before the click, as if the user had chosen it in the dialog; an empty
    // string leaves the first, binary.
    F.OpenDialog1->SelectedFilter = filter;
    T.DialogAnswer = QString::fromStdString(Path);
    T.Click(F.SpBtnRead);
    if (message == "error") {
        QCOMPARE(T.Boxes.size(), size_t(1));
        QVERIFY2(T.Boxes[0].Text.startsWith("Cannot load " + QString::fromStdString(Path) + ": "),
                 qPrintable(T.Boxes[0].Text));
        QCOMPARE(F.Chip->Data, Before);
        return;
    }
    QVERIFY(T.Boxes.empty());
    QCOMPARE(Message(F), message);
    // Every address outside those the file gives keeps its byte.
    for (int a = 0; a < 8192; ++a)
        if ((a < from || a >= to) && F.Chip->Data[size_t(a)] != 0x77)
            QFAIL(qPrintable(QString("address %1 changed").arg(a, 4, 16)));
    QVERIFY(F.Chip->Data != Before);
    // The first loaded cell shows the new byte, so the grid was redrawn as well.
    QCOMPARE(F.StrGrid1->Cells(CellOf(uint32_t(from)).x(), CellOf(uint32_t(from)).y()), HexByte(F.Chip->Data[size_t(from)]));
    // One Ctrl+Z takes the load back.
    T.Key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(F.Chip->Data, Before);
}

void GridTest::saveFormats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("format");
    // Under the binary filter or All files, a known extension such as .hex or .s19 picks the
    // format. A filter that names a format overrides the name.
    QTest::newRow("binary, the first filter") << "a.bin" << "" << "binary";
    QTest::newRow("a .hex name under the binary filter") << "a.hex" << "" << "ihex";
    QTest::newRow("the Intel HEX filter") << "a.img" << "Intel HEX|*.hex *.ihex *.ihx" << "ihex";
    QTest::newRow("the S-record filter") << "a.img" << "Motorola S-record|*.srec *.s19 *.s28 *.s37 *.mot"
                                         << "srec";
    QTest::newRow("an .s19 name under all files") << "a.s19" << "All files|*" << "srec";
    QTest::newRow("another name under all files") << "a.img" << "All files|*" << "binary";
}

void GridTest::saveFormats()
{
    QFETCH(QString, name);
    QFETCH(QString, filter);
    QFETCH(QString, format);
    TTempDir Dir;
    TFormFixture T;
    TForm1 &F = *T.Form;
    const std::vector<uint8_t> Image = Pattern(8192, 12);
    ShowImage(F, Image);
    const std::string Path = Dir.Path + "/" + name.toStdString();
    F.SaveDialog1->SelectedFilter = filter;
    T.DialogAnswer = QString::fromStdString(Path);
    T.Key(Qt::Key_S, Qt::ControlModifier);
    QVERIFY(T.Boxes.empty());
    // The message names the file without its directory.
    QCOMPARE(F.LabelMessage->text(), "Save: 8192 bytes to " + name);
    const std::vector<uint8_t> Raw = ReadFileBytes(Path);
    const std::string Text(Raw.begin(), Raw.end());
    if (format == "binary") {
        QCOMPARE(Raw, Image);
    } else if (format == "ihex") {
        QCOMPARE(ParseIntelHex(Text).Bytes, Image);
    } else {
        // The data records' bytes are joined in the order they appear, which matches the image
        // only when they run from address 0 upwards.
        const TSRecordImage S = ParseSRecord(Text);
        std::vector<uint8_t> Bytes;
        for (const TSRecordData &D : S.Data)
            Bytes.insert(Bytes.end(), D.Data.begin(), D.Data.end());
        QCOMPARE(Bytes, Image);
    }
    // And back: the saved file loads into a cleared buffer as it was.
    F.Chip->Clear();
    F.ShowBuffer();
    // The same filter as the save, and Ctrl+O opens DialogAnswer, the path just written.
    F.OpenDialog1->SelectedFilter = filter;
    T.Key(Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(F.Chip->Data, Image);
}

void GridTest::gridForAnyChipSize_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("headerWidth");
    QTest::addColumn<QString>("lastHeader");
    // Four-digit addresses take a 32-pixel header column and five-digit ones 40; a 16-byte chip
    // has a single row, 0000.
    QTest::newRow("24xx00, 16 bytes") << 16 << 32 << "0000";
    QTest::newRow("24LC04") << 512 << 32 << "01F0";
    QTest::newRow("64 KiB") << 65536 << 32 << "FFF0";
    QTest::newRow("M24M02, 256 KiB") << 262144 << 40 << "3FFF0";
}

void GridTest::gridForAnyChipSize()
{
    QFETCH(int, size);
    QFETCH(int, headerWidth);
    QFETCH(QString, lastHeader);
    TFormFixture T;
    TForm1 &F = *T.Form;
    const std::vector<uint8_t> Image = Pattern(size_t(size), 4);
    F.Chip->Data = Image;
    F.LayoutGrid();
    F.ShowBuffer();
    TStringGrid *G = F.StrGrid1;
    // One row per 16 bytes plus the header row; for 262144 bytes that is 16384 + 1.
    QCOMPARE(G->RowCount(), size / 16 + 1);
    QCOMPARE(G->ColWidths(0), headerWidth);
    // The header column plus sixteen 20-pixel byte columns plus fixed extras; at 32 this gives 32
    // + 320 + 34 + 2 = 388, the designed width.
    QCOMPARE(G->width(), headerWidth + 16 * 20 + 17 * 2 + 2);
    QCOMPARE(G->Cells(0, size / 16), lastHeader);
    // Every row of a chip has its addresses in the same width.
    QCOMPARE(G->Cells(0, 1), QString(lastHeader.size(), '0'));
    // The vertical header of the last model row shows the same address as column 0.
    QCOMPARE(G->model()->headerData(size / 16 - 1, Qt::Vertical).toString(), lastHeader);
    QCOMPARE(G->Cells(16, size / 16), HexByte(Image.back()));
    // Editing the last byte, and the cell label's address.
    G->SetRow(size / 16);
    G->SetCol(16);
    G->setFocus();
    // Both digits go into the last byte of the buffer, whatever the chip's size.
    T.Type("c3");
    QCOMPARE(F.Chip->Data.back(), 0xC3);
    QCOMPARE(F.LabelCell->Caption(), HexAddress(unsigned(size - 1)) + ": C3");
    QVERIFY(G->viewport()->rect().contains(G->visualRect(G->currentIndex())));
}

void GridTest::parseFindText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // An even number of hex digits, whole pairs with or without blanks between, become bytes. An
    // odd count, a pair split by a blank, or quotes make the input literal text. Non-ASCII text is
    // searched as its UTF-8 bytes.
    QTest::newRow("hex pairs") << "DE AD be ef" << QByteArray("\xDE\xAD\xBE\xEF", 4);
    QTest::newRow("hex run") << "00ff" << QByteArray("\x00\xFF", 2);
    QTest::newRow("odd digit count is text") << "abc" << QByteArray("abc");
    QTest::newRow("split pair is text") << "a bc" << QByteArray("a bc");
    QTest::newRow("quoted hex-looking text") << "\"cafe\"" << QByteArray("cafe");
    QTest::newRow("text") << "Hello" << QByteArray("Hello");
    QTest::newRow("UTF-8") << "Ж" << QByteArray("\xD0\x96", 2);
}

void GridTest::parseFindText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const std::vector<uint8_t> Parsed = ParseFindText(text);
    // Compared as QByteArray so that a failure prints both byte strings.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(Parsed.data()), qsizetype(Parsed.size())), bytes);
}

// QTEST_MAIN creates the application and runs GridTest; the moc file is included because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(GridTest)
#include "grid_test.moc"
