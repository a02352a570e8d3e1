// Editing bytes in the grid with real key and mouse events, and the buffer
// files behind Load and Save.
#include <QClipboard>
#include <QtTest>

#include <filesystem>

#include "files/fileio.h"
#include "form_fixture.h"
#include "support/file_faults.h"
#include "support/sim_bus.h"

namespace fs = std::filesystem;

// Qt Test runs each private slot below as a test function, and a slot ending in _data supplies the
// named rows that its partner slot fetches with QFETCH, one full run per row.
class EditingTest : public QObject {
    Q_OBJECT

private slots:
    void typing_data();
    void typing();
    void editorFollowsTheCurrentCell_data();
    void editorFollowsTheCurrentCell();
    void programmeChangesReloadTheEditor();
    void mouseMoveNormalisesWithoutTouchingTheLabel();
    void editedByteReachesTheChip();
    void fileRoundTrip_data();
    void fileRoundTrip();
    void loadShorterAndLongerFiles();
    void loadEmptyFileRefreshesTheGrid();
    void loadErrorsChangeNothing_data();
    void loadErrorsChangeNothing();
    void saveErrorsKeepTheOldFile();
    void cancelledDialogsChangeNothing();
};

namespace {

// Plays a key script on the keyboard: plain characters are typed; <Name>
// presses a key; <Paste:text> puts text on the clipboard and presses Ctrl+V;
// <Click:c,r> clicks the cell at column c, row r.
void Play(TFormFixture &T, const QString &Script)
{
    // Keys.at throws for a name missing from this table, so a misspelt <Name> in a script ends the
    // test instead of being skipped; BackTab, Paste and Click are handled before this lookup.
    static const std::map<QString, Qt::Key> Keys = {
        {"Left", Qt::Key_Left}, {"Right", Qt::Key_Right}, {"Up", Qt::Key_Up},
        {"Down", Qt::Key_Down}, {"Tab", Qt::Key_Tab},     {"BS", Qt::Key_Backspace},
        {"Enter", Qt::Key_Return}, {"Esc", Qt::Key_Escape}, {"F2", Qt::Key_F2},
        {"Home", Qt::Key_Home},     {"End", Qt::Key_End},   {"PgDn", Qt::Key_PageDown},
    };
    // Each character outside angle brackets is one key click. For "<Click:6,7>AB", i starts at 0,
    // End is 10, Name becomes "Click:6,7", and i is set to 10 so the loop's ++i resumes at 'A'.
    for (int i = 0; i < Script.size(); ++i) {
        if (Script[i] != '<') {
            // The character is sent as Latin-1, so a space or a letter such as 'G' reaches the
            // window like any other typed key, which the filtering cases rely on.
            QTest::keyClick(T.Window(), Script[i].toLatin1());
            continue;
        }
        const int End = Script.indexOf('>', i);
        const QString Name = Script.mid(i + 1, End - i - 1);
        i = End;
        // Name.mid(6) drops the six-character prefix. Ctrl+A comes before Ctrl+V so the editor's
        // text is selected first and the pasted text takes its place.
        if (Name.startsWith("Paste:")) {
            QGuiApplication::clipboard()->setText(Name.mid(6));
            QTest::keyClick(T.Window(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(T.Window(), Qt::Key_V, Qt::ControlModifier);
        } else if (Name.startsWith("Click:")) {
            // Script coordinates count from 1 while model indexes count from 0, so "Click:6,7"
            // clicks model row 6, column 5, the cell the grid reports as Col 6, Row 7.
            const QStringList At = Name.mid(6).split(',');
            TStringGrid *Grid = T.Form->StrGrid1;
            const QRect Cell = Grid->visualRect(Grid->model()->index(At[1].toInt() - 1, At[0].toInt() - 1));
            QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, Cell.center());
        } else if (Name == "BackTab") {
            QTest::keyClick(T.Window(), Qt::Key_Tab, Qt::ShiftModifier);
        } else {
            QTest::keyClick(T.Window(), Keys.at(Name));
        }
    }
}

// Collects the texts of row R from column From to To inclusive; if To is less than From the list
// is empty.
QStringList Row(TForm1 &F, int R, int From, int To)
{
    QStringList Texts;
    for (int C = From; C <= To; ++C)
        Texts << F.StrGrid1->Cells(C, R);
    return Texts;
}

// Every byte of the buffer holds the low byte of its own address, and the
// grid shows it.
void ShowAddresses(TForm1 &F)
{
    // uint8_t(i) keeps only the low byte, so address 0x1234 holds 0x34 and row 2 of the grid,
    // which starts at address 0x10, reads 10 11 12 ...
    for (size_t i = 0; i < F.Chip->Data.size(); ++i)
        F.Chip->Data[i] = uint8_t(i);
    // Data is written directly, so ShowBuffer is needed for the grid to show the new bytes.
    F.ShowBuffer();
}

// The cell at column C, row R made current, with the keyboard on the grid.
void FocusCell(TForm1 &F, int C, int R)
{
    // The column and row are set before setFocus so the keys that follow reach the grid with this
    // cell already current.
    F.StrGrid1->SetCol(C);
    F.StrGrid1->SetRow(R);
    F.StrGrid1->setFocus();
}

} // namespace

// A cell's address is (row - 1) * 16 + (col - 1); column 3, row 2 gives 0x12. The label reads
// "AAAA: VV" with the address and byte in hex.
void EditingTest::typing_data()
{
    QTest::addColumn<int>("col");           // start cell
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("address");       // byte checked afterwards
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("label");     // LabelCell afterwards
    QTest::addColumn<QStringList>("texts"); // the first cells of the start row afterwards
    QTest::addColumn<QPoint>("current");    // the current cell afterwards

    // Each cell shows its own address's low byte before each case: row 2
    // holds 10 11 12 13 ..., row 7 60 61 ... 65 ...
    QTest::newRow("enter a value") << 3 << 2 << "7" << 0x12 << 0x07 << "0012: 07"
                                   << QStringList{"10", "11", "7", "13"} << QPoint(3, 2);
    // Leaving the cell pads the text to two digits, "7" becomes "07", and the label follows the
    // new current cell at 0x13.
    QTest::newRow("enter a value and leave right") << 3 << 2 << "7<Right>" << 0x12 << 0x07 << "0013: 13"
                                                   << QStringList{"10", "11", "07", "13"} << QPoint(4, 2);
    // While the cell is still current its text stays as typed, "ab", even though the byte already
    // holds 0xAB.
    QTest::newRow("two digits") << 1 << 2 << "ab" << 0x10 << 0xAB << "0010: AB"
                                << QStringList{"ab", "11", "12", "13"} << QPoint(1, 2);
    // The editor opens with the text selected and selects it again whenever
    // the key press handler cuts it, so a typed digit replaces what is there.
    const QStringList Row7 = {"60", "61", "62", "63", "64", "65", "66", "67"};
    auto With65As = [&](const QString &Text) {
        QStringList Texts = Row7;
        Texts[5] = Text;
        return Texts;
    };
    // Column 6, row 7 is address 6 * 16 + 5 = 0x65, and With65As changes only that cell's expected
    // text.
    QTest::newRow("not edited: A") << 6 << 7 << "A" << 0x65 << 0x0A << "0065: 0A" << With65As("A") << QPoint(6, 7);
    QTest::newRow("not edited: A B") << 6 << 7 << "AB" << 0x65 << 0xAB << "0065: AB" << With65As("AB")
                                     << QPoint(6, 7);
    // With two digits already entered, a third starts a new byte: "ABC" leaves "C" and the byte
    // 0x0C.
    QTest::newRow("not edited: A B C, the third digit starts over")
        << 6 << 7 << "ABC" << 0x65 << 0x0C << "0065: 0C" << With65As("C") << QPoint(6, 7);
    QTest::newRow("click on it, then A B at once") << 6 << 7 << "<Click:6,7>AB" << 0x65 << 0xAB << "0065: AB"
                                                   << With65As("AB") << QPoint(6, 7);
    // F2 opens the editor on column 5; Tab carries it to column 6, where the two digits typed next
    // replace the selected text.
    QTest::newRow("tab into it while editing: A B") << 5 << 7 << "<F2><Tab>AB" << 0x65 << 0xAB << "0065: AB"
                                                    << With65As("AB") << QPoint(6, 7);
    QTest::newRow("right arrow into it while editing: A B") << 5 << 7 << "<F2><End><Right>AB" << 0x65 << 0xAB
                                                            << "0065: AB" << With65As("AB") << QPoint(6, 7);
    QTest::newRow("left arrow into it while editing: A B") << 7 << 7 << "<F2><Home><Left>AB" << 0x65 << 0xAB
                                                           << "0065: AB" << With65As("AB") << QPoint(6, 7);
    // This case starts on row 8, so the texts checked are row 8's, 70 to 75, which must stay
    // unchanged after Up moves to row 7.
    QTest::newRow("up arrow into it while editing: A B") << 6 << 8 << "<F2><Up>AB" << 0x65 << 0xAB << "0065: AB"
                                                         << QStringList{"70", "71", "72", "73", "74", "75"}
                                                         << QPoint(6, 7);
    // Backspace on an untouched cell empties the text, and the byte is expected to read 0x00.
    QTest::newRow("not edited: backspace") << 6 << 7 << "<BS>" << 0x65 << 0x00 << "0065: 00" << With65As("")
                                           << QPoint(6, 7);
    // Leaving after the backspace pads the empty text to "00"; the label then shows row 8's cell,
    // 0x75.
    QTest::newRow("not edited: backspace, then leave") << 6 << 7 << "<BS><Down>" << 0x65 << 0x00 << "0075: 75"
                                                       << With65As("00") << QPoint(6, 8);
    QTest::newRow("editor open on 7, caret at the end: 5") << 6 << 7 << "75" << 0x65 << 0x75 << "0065: 75"
                                                           << With65As("75") << QPoint(6, 7);
    // Column 2, row 2 is 0x11; "5" and backspace empty it, and Down moves to row 3, so the label
    // shows 0x21.
    QTest::newRow("backspace to empty, then leave") << 2 << 2 << "5<BS><Down>" << 0x11 << 0x00 << "0021: 21"
                                                    << QStringList{"10", "00", "12", "13"} << QPoint(2, 3);
    QTest::newRow("lower case normalised on tab") << 1 << 2 << "3c<Tab>" << 0x10 << 0x3C << "0011: 11"
                                                  << QStringList{"3C", "11", "12", "13"} << QPoint(2, 2);
    // On the grid, 'G', space and 'z' change nothing, and Enter followed by Esc leaves the byte at
    // its old 0x10.
    QTest::newRow("filtered on the grid") << 1 << 2 << "G <Enter><Esc>z" << 0x10 << 0x10 << "0010: 10"
                                          << QStringList{"10", "11", "12", "13"} << QPoint(1, 2);
    // Inside the editor the 'G' and the space are dropped, leaving "1" and the byte 0x01.
    QTest::newRow("filtered in the editor") << 1 << 2 << "1G <Enter><Esc>" << 0x10 << 0x01 << "0010: 01"
                                            << QStringList{"1", "11", "12", "13"} << QPoint(1, 2);
    // Pasted text is expected to stay in the cell as "1G" even after Up leaves it, while the byte
    // takes 0x01 and the label moves to row 1, address 0.
    QTest::newRow("pasted 1G") << 1 << 2 << "5<Paste:1G><Up>" << 0x10 << 0x01 << "0000: 00"
                               << QStringList{"1G", "11", "12", "13"} << QPoint(1, 1);
    // Pasting "ABC" keeps all three characters in the cell while the byte takes 0xBC; after four
    // Left presses the current cell is still column 1, row 2.
    QTest::newRow("pasted ABC stays as it is") << 1 << 2 << "5<Paste:ABC><Left><Left><Left><Left>" << 0x10
                                               << 0xBC << "0010: BC" << QStringList{"ABC", "11", "12", "13"}
                                               << QPoint(1, 2);
    // Without an open editor the arrows move the current cell, from column 2 to 4 and back to 3,
    // and the label shows the cell reached, 0x12.
    QTest::newRow("arrows move and the release reads the new cell") << 2 << 2 << "<Right><Right><Left>" << 0x12
                                                                     << 0x12 << "0012: 12"
                                                                     << QStringList{"10", "11", "12", "13"}
                                                                     << QPoint(3, 2);
    // Column 16, row 2 is 0x1F; Tab passes to column 1 of row 3, address 0x20.
    QTest::newRow("tab wraps to the next row") << 16 << 2 << "<Tab>" << 0x1F << 0x1F << "0020: 20"
                                               << QStringList{"10", "11", "12", "13"} << QPoint(1, 3);
    // Column 16, row 512 is 511 * 16 + 15 = 0x1FFF, the last of 8192 bytes, and row 512 starts at
    // 0x1FF0, hence F0 F1 F2.
    QTest::newRow("tab from the last cell wraps to the first") << 16 << 512 << "<Tab>" << 0x1FFF << 0xFF
                                                               << "0000: 00" << QStringList{"F0", "F1", "F2"}
                                                               << QPoint(1, 1);
    // Shift+Tab on the first cell goes to the last one, whose label shows 0x1FFF holding FF.
    QTest::newRow("shift tab from the first cell wraps to the last") << 1 << 1 << "<BackTab>" << 0 << 0
                                                                     << "1FFF: FF" << QStringList{"00", "01"}
                                                                     << QPoint(16, 512);
    // With the caret after the text, Left moves inside "11" and the current cell stays; from the
    // start of the text it leaves for column 1.
    QTest::newRow("left inside the text stays in the cell") << 2 << 2 << "<F2><Left>" << 0x11 << 0x11
                                                            << "0011: 11" << QStringList{"10", "11", "12", "13"}
                                                            << QPoint(2, 2);
    QTest::newRow("left at the start of the text leaves") << 2 << 2 << "<F2><Home><Left>" << 0x11 << 0x11
                                                          << "0010: 10" << QStringList{"10", "11", "12", "13"}
                                                          << QPoint(1, 2);
}

void EditingTest::typing()
{
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(QString, keys);
    QFETCH(int, address);
    QFETCH(int, value);
    QFETCH(QString, label);
    QFETCH(QStringList, texts);
    QFETCH(QPoint, current);

    // A new fixture per data row, so no state from one case carries into the next.
    TFormFixture T;
    TForm1 &F = *T.Form;
    ShowAddresses(F);
    FocusCell(F, col, row);

    Play(T, keys);

    QCOMPARE(int(F.Chip->Data[size_t(address)]), value);
    QCOMPARE(F.LabelCell->Caption(), label);
    // Only the first texts.size() cells of the start row are compared, so each row can list just
    // the cells it cares about.
    QCOMPARE(Row(F, row, 1, int(texts.size())), texts);
    QCOMPARE(QPoint(F.StrGrid1->Col(), F.StrGrid1->Row()), current);
    // Nothing else in the buffer moved.
    for (size_t i = 0; i < F.Chip->Data.size(); ++i)
        if (int(i) != address && F.Chip->Data[i] != uint8_t(i))
            QFAIL(qPrintable(QString("byte %1 changed").arg(i, 4, 16)));
}

// Each row starts with the editor open on column 2, row 3, address 0x21, and gives the cell where
// the editor must end up.
void EditingTest::editorFollowsTheCurrentCell_data()
{
    QTest::addColumn<QString>("keys");     // from the editor open on column 2, row 3 (text 21)
    QTest::addColumn<QPoint>("current");
    QTest::newRow("tab") << "<Tab>" << QPoint(3, 3);
    QTest::newRow("shift tab") << "<BackTab>" << QPoint(1, 3);
    // From column 2, fourteen Tabs reach column 16 and the fifteenth wraps to column 1 of row 4.
    QTest::newRow("tab at the end of a row") << QString("<Tab>").repeated(15) << QPoint(1, 4);
    QTest::newRow("down") << "<Down>" << QPoint(2, 4);
    QTest::newRow("up") << "<Up>" << QPoint(2, 2);
    // Page Down from row 3 is expected to land on row 10.
    QTest::newRow("page down") << "<PgDn>" << QPoint(2, 10);
    QTest::newRow("right from the end of the text") << "<End><Right>" << QPoint(3, 3);
    QTest::newRow("left from the start of the text") << "<Home><Left>" << QPoint(1, 3);
    QTest::newRow("mouse") << "<Click:5,4>" << QPoint(5, 4);
}

void EditingTest::editorFollowsTheCurrentCell()
{
    QFETCH(QString, keys);
    QFETCH(QPoint, current);
    TFormFixture T;
    TForm1 &F = *T.Form;
    ShowAddresses(F);
    FocusCell(F, 2, 3);
    Play(T, "<F2>");
    QVERIFY(F.StrGrid1->Editor());

    Play(T, keys);
    QCOMPARE(QPoint(F.StrGrid1->Col(), F.StrGrid1->Row()), current);
    QLineEdit *Editor = F.StrGrid1->Editor();
    QVERIFY(Editor);
    QVERIFY(Editor->hasFocus());
    // The expected text is the byte of the cell now current, since ShowAddresses made every byte
    // its own low address; column 5, row 4 gives 3 * 16 + 4 = 0x34.
    const QString Text = HexByte(unsigned((current.y() - 1) * 16 + current.x() - 1));
    QCOMPARE(Editor->text(), Text);
    QCOMPARE(Editor->selectedText(), Text);
    // The editor must sit over the new current cell, not the one it was opened on.
    QCOMPARE(F.StrGrid1->visualRect(F.StrGrid1->currentIndex()).topLeft(), Editor->geometry().topLeft());

    // A digit typed now replaces the whole byte.
    Play(T, "9");
    // The whole text was selected, so typing "9" leaves "9" rather than appending to it.
    QCOMPARE(F.StrGrid1->Cells(current.x(), current.y()), QString("9"));
}

void EditingTest::programmeChangesReloadTheEditor()
{
    // Read Chip while the editor is open on a cell: the editor shows the
    // byte read, selected, and the next digit typed replaces it.
    TFormFixture T;
    TForm1 &F = *T.Form;
    // Column 4, row 2 is address 0x13; the simulated chip is filled with Pattern(8192, 3) so a
    // read puts known bytes into the buffer.
    T.Sim.Chip()->Memory = Pattern(8192, 3);
    FocusCell(F, 4, 2);
    // Typing one digit opens the editor on the cell, holding "7".
    Play(T, "7");
    QCOMPARE(F.StrGrid1->Editor()->text(), QString("7"));
    // The chip is read while that editor is still open, and the editor is expected to show the
    // byte read at 0x13, selected.
    T.Click(F.SpBtnReadChip1);
    const QString Read = HexByte(T.Sim.Chip()->Memory[0x13]);
    QVERIFY(F.StrGrid1->Editor());
    QCOMPARE(F.StrGrid1->Editor()->text(), Read);
    QCOMPARE(F.StrGrid1->Editor()->selectedText(), Read);
    // Because the reloaded text is selected, "E" replaces it and the byte becomes 0x0E.
    Play(T, "E");
    QCOMPARE(F.StrGrid1->Cells(4, 2), QString("E"));
    QCOMPARE(F.Chip->Data[0x13], 0x0E);

    // The same text set again selects it again too.
    F.StrGrid1->Editor()->deselect();
    F.StrGrid1->SetCells(4, 2, "E");
    QCOMPARE(F.StrGrid1->Editor()->selectedText(), QString("E"));
}

void EditingTest::mouseMoveNormalisesWithoutTouchingTheLabel()
{
    TFormFixture T;
    TForm1 &F = *T.Form;
    F.StrGrid1->setFocus();
    // At column 1, row 1, typing "c" sets the byte to 0x0C while the cell still shows the
    // lower-case text.
    Play(T, "c");
    QCOMPARE(F.LabelCell->Caption(), QString("0000: 0C"));
    QCOMPARE(F.StrGrid1->Cells(1, 1), QString("c"));
    // Model index (2, 5) is the grid's column 6, row 3.
    const QRect Cell = F.StrGrid1->visualRect(F.StrGrid1->model()->index(2, 5));  // column 6, row 3
    QTest::mouseClick(F.StrGrid1->viewport(), Qt::LeftButton, {}, Cell.center());
    QCOMPARE(F.StrGrid1->Col(), 6);
    QCOMPARE(F.StrGrid1->Row(), 3);
    // The click pads the cell that was left to "0C", but the label keeps showing address 0 and is
    // not changed to the clicked cell; LastCol and LastRow record the clicked cell.
    QCOMPARE(F.StrGrid1->Cells(1, 1), QString("0C"));
    QCOMPARE(F.LabelCell->Caption(), QString("0000: 0C"));
    QCOMPARE(F.LastCol, 6);
    QCOMPARE(F.LastRow, 3);
}

void EditingTest::editedByteReachesTheChip()
{
    TFormFixture T;
    TForm1 &F = *T.Form;
    // Row 0x124, column 5 is 0x123 * 16 + 4 = 0x1234.
    FocusCell(F, 5, 0x124);  // address 0x1234
    // Down leaves the cell, which pads "9e" to "9E" in the grid.
    Play(T, "9e<Down>");
    QCOMPARE(F.StrGrid1->Cells(5, 0x124), QString("9E"));
    T.Click(F.SpBtnWriteChip);
    QCOMPARE(T.Sim.Chip()->Memory[0x1234], 0x9E);
    // The neighbouring byte 0x1233 is expected to read 0x00 after the write.
    QCOMPARE(T.Sim.Chip()->Memory[0x1233], 0x00);
    T.Pause();
    T.Click(F.SpBtnCompare);
    QCOMPARE(F.LabelMessage->Caption(), QString("Compare O.k."));
    QVERIFY2(F.Message().startsWith("Compare O.k. ("), qPrintable(F.Message()));
}

// ---- Files ---------------------------------------------------------------------------

namespace {

// Creates a directory through OpenTempDir and removes it with everything in it when the object
// goes out of scope. Tests declare it before the fixture, so the fixture is destroyed first.
struct TTempDir {
    TTempDir() : Path(OpenTempDir("editing")) {}
    ~TTempDir() { fs::remove_all(Path); }
    // Joins the directory and the name with a "/", returning a QString for the dialog answer.
    QString File(const char *Name) const { return QString::fromStdString(Path + "/" + Name); }
    std::string Path;
};

// Converts to std::string for the file helpers and std::filesystem calls.
std::string Std(const QString &S)
{
    return S.toStdString();
}

} // namespace

void EditingTest::fileRoundTrip_data()
{
    // chipIndex picks the entry in the chip combo box, and size is the number of bytes expected in
    // the buffer for that chip.
    QTest::addColumn<int>("chipIndex");
    QTest::addColumn<int>("size");
    QTest::newRow("24LC65") << 0 << 8192;
    QTest::newRow("24LC04") << 1 << 512;
}

void EditingTest::fileRoundTrip()
{
    QFETCH(int, chipIndex);
    QFETCH(int, size);
    TTempDir Dir;
    TFormFixture T;
    TForm1 &F = *T.Form;
    F.ComboBoxChipSelect->setCurrentIndex(chipIndex);
    const std::vector<uint8_t> Image = Pattern(size_t(size), 6);
    F.Chip->Data = Image;
    F.ShowBuffer();

    // DialogAnswer is the path the fixture hands back when the form shows a file dialog, and
    // DialogsSeen records which dialogs were shown.
    T.DialogAnswer = Dir.File("image.bin");
    T.Click(F.SpBtnWrite);
    QCOMPARE(T.DialogsSeen.back(), F.SaveDialog1);
    QCOMPARE(F.SaveDialog1->DefaultExt, QString(".bin"));
    QCOMPARE(F.SaveDialog1->Filter, QString("Binary Files|*.bin"));
    // The saved file must hold exactly the buffer's bytes.
    QCOMPARE(ReadFileBytes(Std(Dir.File("image.bin"))), Image);

    // The buffer is cleared before the load so the comparison below can only pass if the bytes
    // came from the file.
    F.Chip->Clear();
    F.ShowBuffer();
    T.DialogAnswer = Dir.File("image.bin");
    T.Click(F.SpBtnRead);
    QCOMPARE(T.DialogsSeen.back(), F.OpenDialog1);
    QCOMPARE(F.OpenDialog1->Filter, QString("Binary Files|*.bin"));
    QCOMPARE(F.Chip->Data, Image);
    // Column 16 of row size / 16 is the last cell; for 512 bytes that is row 32, address 511,
    // which must show Image.back().
    QCOMPARE(F.StrGrid1->Cells(16, size / 16), QString::asprintf("%02X", Image.back()));
    QVERIFY(T.Boxes.empty());
}

void EditingTest::loadShorterAndLongerFiles()
{
    TTempDir Dir;
    TFormFixture T;
    TForm1 &F = *T.Form;
    WriteFileReplacing(Std(Dir.File("small.bin")), std::vector<uint8_t>(512, 0x44));
    WriteFileReplacing(Std(Dir.File("large.bin")), Pattern(8192, 8));

    // A 512-byte file loaded into an 8192-byte buffer replaces only the first 512 bytes; from
    // 0x200 on the old 0x77 remains.
    F.Chip->Data.assign(8192, 0x77);
    T.DialogAnswer = Dir.File("small.bin");
    T.Click(F.SpBtnRead);
    QCOMPARE(F.Chip->Data[0x000], 0x44);
    QCOMPARE(F.Chip->Data[0x1FF], 0x44);
    QCOMPARE(F.Chip->Data[0x200], 0x77);
    QCOMPARE(F.Chip->Data[0x1FFF], 0x77);
    // Row 0x21, column 1 is address 0x200, so the grid was refreshed and shows the untouched tail.
    QCOMPARE(F.StrGrid1->Cells(1, 0x21), QString("77"));

    // With chip index 1 the buffer holds 512 bytes, and loading the 8192-byte file keeps only its
    // first 512.
    F.ComboBoxChipSelect->setCurrentIndex(1);
    T.DialogAnswer = Dir.File("large.bin");
    T.Click(F.SpBtnRead);
    const std::vector<uint8_t> Large = Pattern(8192, 8);
    QCOMPARE(F.Chip->Data, std::vector<uint8_t>(Large.begin(), Large.begin() + 512));
    QVERIFY(T.Boxes.empty());
}

void EditingTest::loadEmptyFileRefreshesTheGrid()
{
    TTempDir Dir;
    TFormFixture T;
    TForm1 &F = *T.Form;
    WriteFileReplacing(Std(Dir.File("empty.bin")), {});
    // The byte is changed without ShowBuffer, so only a refresh after the load can make the grid
    // show it.
    F.Chip->Data[3] = 0x21;  // not yet shown
    T.DialogAnswer = Dir.File("empty.bin");
    T.Click(F.SpBtnRead);
    // An empty file leaves the buffer as it was but still refreshes the grid: column 4, row 1 is
    // address 3, now showing "21".
    QCOMPARE(F.Chip->Data[3], 0x21);
    QCOMPARE(F.StrGrid1->Cells(4, 1), QString("21"));
    QVERIFY(T.Boxes.empty());
}

void EditingTest::loadErrorsChangeNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing.bin" << "No such file or directory";
    QTest::newRow("no permission") << "locked.bin" << "Permission denied";
    // An empty name stands for the temporary directory itself, opened as if it were a file.
    QTest::newRow("a directory") << "" << "Is a directory";
}

void EditingTest::loadErrorsChangeNothing()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    TTempDir Dir;
    TFormFixture T;
    TForm1 &F = *T.Form;
    F.Chip->Data.assign(8192, 0x66);
    F.ShowBuffer();
    // Byte 0 differs from what the grid shows, so a refresh after the failed load would show up in
    // cell (1, 1).
    F.Chip->Data[0] = 0x67;  // a byte the grid does not show yet
    const QString Path = name.isEmpty() ? QString::fromStdString(Dir.Path) : Dir.File(name.toLatin1().constData());
    T.DialogAnswer = Path;
    // The locked case needs a real file, written first and then made unreadable only while the
    // load runs.
    if (name == "locked.bin") {
        WriteFileReplacing(Std(Path), std::vector<uint8_t>(16, 0x11));
        WithUnreadableFile(Std(Path), [&] { T.Click(F.SpBtnRead); });
    } else {
        T.Click(F.SpBtnRead);
    }
    QCOMPARE(T.Boxes.size(), size_t(1));
    QVERIFY(T.Boxes[0].Error);
    // The message is built as "Cannot load ", the path, ": " and the reason.
    QCOMPARE(T.Boxes[0].Text, "Cannot load " + Path + ": " + reason);
    QCOMPARE(F.Chip->Data[0], 0x67);
    QCOMPARE(F.Chip->Data[1], 0x66);
    // The cell still showing "66" while byte 0 is 0x67 proves the failed load refreshed nothing.
    QCOMPARE(F.StrGrid1->Cells(1, 1), QString("66"));  // the grid was not refreshed
}

void EditingTest::saveErrorsKeepTheOldFile()
{
    TTempDir Dir;
    TFormFixture T;
    TForm1 &F = *T.Form;
    const QString Old = Dir.File("old.bin");
    WriteFileReplacing(Std(Old), std::vector<uint8_t>(100, 0x12));
    F.Chip->Data.assign(8192, 0x34);

    // The disk fills up part way through the new file.
    T.DialogAnswer = Old;
    // The size limit of 4096 bytes is below the 8192 being written, so the write stops part way
    // with "File too large".
    WithFileSizeLimit(4096, [&] { T.Click(F.SpBtnWrite); });
    QCOMPARE(T.Boxes.size(), size_t(1));
    QCOMPARE(T.Boxes[0].Text, "Cannot save " + Old + ": File too large");
    // The old file keeps its 100 bytes of 0x12, and the directory holds only that file, so no
    // partial new file is left behind.
    QCOMPARE(ReadFileBytes(Std(Old)), std::vector<uint8_t>(100, 0x12));
    QCOMPARE(std::distance(fs::directory_iterator(Dir.Path), fs::directory_iterator()), 1);

    // A directory named like a .bin file makes the save fail with "Is a directory".
    fs::create_directory(Std(Dir.File("folder.bin")));
    const struct {
        QString Path, Reason;
    } Cases[] = {
        {Dir.File("folder.bin"), "Is a directory"},
        {"/dev/full", "No space left on device"},
        {Dir.File("no/such/dir.bin"), "No such file or directory"},
    };
    // Boxes is cleared each time so every case is checked for exactly one error box of its own.
    for (const auto &C : Cases) {
        T.Boxes.clear();
        T.DialogAnswer = C.Path;
        T.Click(F.SpBtnWrite);
        QVERIFY2(T.Boxes.size() == 1, qPrintable(C.Path));
        QVERIFY(T.Boxes[0].Error);
        QCOMPARE(T.Boxes[0].Text, "Cannot save " + C.Path + ": " + C.Reason);
    }
    // Confirms that the "/dev/full" case wrote to a character device, which reports a full disk on
    // each write.
    QVERIFY(fs::is_character_file("/dev/full"));
    // None of the failed saves changed the buffer.
    QCOMPARE(F.Chip->Data, std::vector<uint8_t>(8192, 0x34));
}

void EditingTest::cancelledDialogsChangeNothing()
{
    TTempDir Dir;
    TFormFixture T;
    TForm1 &F = *T.Form;
    F.Chip->Data.assign(8192, 0x29);
    // std::nullopt makes each dialog return as if cancelled.
    T.DialogAnswer = std::nullopt;
    T.Click(F.SpBtnRead);
    T.Click(F.SpBtnWrite);
    // Both dialogs were shown, yet the buffer, the grid and the temporary directory are unchanged
    // and no message box appeared.
    QCOMPARE(T.DialogsSeen.size(), size_t(2));
    QCOMPARE(F.Chip->Data, std::vector<uint8_t>(8192, 0x29));
    // The grid was never refreshed after the buffer was filled with 0x29, so cell (1, 1) still
    // shows "00".
    QCOMPARE(F.StrGrid1->Cells(1, 1), QString("00"));
    QVERIFY(T.Boxes.empty());
    QCOMPARE(std::distance(fs::directory_iterator(Dir.Path), fs::directory_iterator()), 0);
}

// QTEST_MAIN provides main, creating the application and running every test slot; the moc include
// is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(EditingTest)
#include "editing_test.moc"
