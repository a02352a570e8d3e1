// The window: start-up, chip selection, Read Chip, Write Chip, Compare,
// through the real widgets on the simulated adapter.
#include <QScrollBar>
#include <QtTest>

#include <atomic>
#include <functional>

#include "eeprom/detect.h"
#include "i2c/bitbang.h"
#include "form_fixture.h"
#include "support/sim_bus.h"

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void startUpState();
    void controlLayout_data();
    void controlLayout();
    void gridPitch_data();
    void gridPitch();
    void switchingChips();
    void chipSwitchShowsTheCurrentCell_data();
    void chipSwitchShowsTheCurrentCell();
    void typedTextClearsButKeepsTheModel_data();
    void typedTextClearsButKeepsTheModel();
    void readChip_data();
    void readChip();
    void writeChip_data();
    void writeChip();
    void writeProgressOn24LC04();
    void writeWithoutChip();
    void writeGivesUpOnARemovedChip();
    void compare();
    void compareWithoutChip();
    void readAndCompareNeverWrite_data();
    void readAndCompareNeverWrite();
    void windowTakesTurnsDuringCommands_data();
    void windowTakesTurnsDuringCommands();
    void closeRequestWaitsForTheCommand();
};

namespace {

std::vector<uint8_t> GridBytes(TForm1 &F)
{
    std::vector<uint8_t> Bytes;
    for (int R = 1; R < F.StrGrid1->RowCount(); ++R)
        for (int C = 1; C <= 16; ++C)
            Bytes.push_back(uint8_t(F.StrGrid1->Cells(C, R).toUInt(nullptr, 16)));
    return Bytes;
}

void ShowInGrid(TForm1 &F, const std::vector<uint8_t> &Bytes)
{
    F.Chip->Data = Bytes;
    F.ShowBuffer();
}

// Picks Chip in the selector, as the user does for the chip in the socket.
void Choose(TForm1 &F, const QString &Chip)
{
    F.ComboBoxChipSelect->setCurrentIndex(F.ComboBoxChipSelect->findText(Chip));
}

// Clicks Button, calling AtTurn at every pass of the event loop until the
// command the click starts is over: the turns the window takes meanwhile.
void ClickWatchingTurns(TFormFixture &T, QWidget *Button, const std::function<void()> &AtTurn)
{
    QTimer Probe;
    Probe.setInterval(0);
    QObject::connect(&Probe, &QTimer::timeout, AtTurn);
    Probe.start();
    T.Click(Button);
    Probe.stop();
}

} // namespace

void WindowTest::startUpState()
{
    TFormFixture T;
    TForm1 &F = *T.Form;
    QCOMPARE(F.ComboBoxChipSelect->Text(), QString("24LC65"));
    QVERIFY(dynamic_cast<TI2C2465 *>(F.Chip.get()));
    QCOMPARE(F.Chip->Data, std::vector<uint8_t>(8192, 0));
    QCOMPARE(F.StrGrid1->RowCount(), 513);
    QCOMPARE(F.StrGrid1->ColCount(), 17);
    QCOMPARE(F.StrGrid1->ColWidths(0), 32);
    QCOMPARE(F.StrGrid1->width(), 388);
    for (int C = 1; C <= 16; ++C)
        QCOMPARE(F.StrGrid1->Cells(C, 0), QString::asprintf("%02X", C - 1));
    QCOMPARE(F.StrGrid1->Cells(0, 1), QString("0000"));
    QCOMPARE(F.StrGrid1->Cells(0, 2), QString("0010"));
    QCOMPARE(F.StrGrid1->Cells(0, 512), QString("1FF0"));
    QCOMPARE(GridBytes(F), std::vector<uint8_t>(8192, 0));
    QCOMPARE(F.StrGrid1->Cells(16, 512), QString("00"));
    QCOMPARE(F.LabelMessage->Caption(), QString("EEPROM"));
    QCOMPARE(F.LabelCell->Caption(), QString("0000: 00"));
    QCOMPARE(F.ProgressBar1->Position(), 0);
    QCOMPARE(F.ProgressBar1->Max(), 100);
    QCOMPARE(F.StrGrid1->Col(), 1);
    QCOMPARE(F.StrGrid1->Row(), 1);
    QCOMPARE(F.LastCol, 1);
    QCOMPARE(F.LastRow, 1);
    // The headers are what the grid shows in its fixed row and column.
    QCOMPARE(F.StrGrid1->model()->headerData(15, Qt::Horizontal).toString(), QString("0F"));
    QCOMPARE(F.StrGrid1->model()->headerData(511, Qt::Vertical).toString(), QString("1FF0"));
}

void WindowTest::controlLayout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hint");
    QTest::newRow("read chip") << "SpBtnReadChip1" << QRect(24, 32, 73, 17) << "Read Chip" << "Прочитать м/с в буфер";
    QTest::newRow("write chip") << "SpBtnWriteChip" << QRect(24, 56, 73, 17) << "Write Chip"
                                << "Записать в м/с содержимое буфера";
    QTest::newRow("compare") << "SpBtnCompare" << QRect(24, 80, 73, 17) << "Compare" << "Сравнить м/с с содержимым буфера";
    QTest::newRow("load") << "SpBtnRead" << QRect(24, 112, 73, 17) << "Load" << "Загрузить буфер из файла";
    QTest::newRow("save") << "SpBtnWrite" << QRect(24, 136, 73, 17) << "Save" << "Сохранить буфер в файле";
    QTest::newRow("selector") << "ComboBoxChipSelect" << QRect(440, 8, 89, 21) << "24LC65" << "Выбор м/с";
    QTest::newRow("grid") << "StrGrid1" << QRect(128, 32, 388, 137) << "" << "Редактор HEX - кода";
    QTest::newRow("progress") << "ProgressBar1" << QRect(128, 176, 401, 9) << "" << "";
}

void WindowTest::controlLayout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QString, hint);
    TFormFixture T;
    TForm1 &F = *T.Form;
    const std::map<QString, QWidget *> Controls = {
        {"SpBtnReadChip1", F.SpBtnReadChip1}, {"SpBtnWriteChip", F.SpBtnWriteChip},
        {"SpBtnCompare", F.SpBtnCompare},     {"SpBtnRead", F.SpBtnRead},
        {"SpBtnWrite", F.SpBtnWrite},         {"ComboBoxChipSelect", F.ComboBoxChipSelect},
        {"StrGrid1", F.StrGrid1},             {"ProgressBar1", F.ProgressBar1},
    };
    QWidget *W = Controls.at(name);
    QCOMPARE(W->geometry(), geometry);
    QCOMPARE(W->toolTip(), hint);
    if (auto *B = qobject_cast<QToolButton *>(W)) {
        QCOMPARE(B->text(), text);
        QVERIFY(B->autoRaise());
    }
    if (auto *C = qobject_cast<QComboBox *>(W)) {
        QCOMPARE(C->currentText(), text);
        QVERIFY(C->isEditable());
        // The two chips first, then every row of the chip table, bus after bus.
        QCOMPARE(C->count(), 2 + int(AllChips().size()));
        QCOMPARE(C->itemText(0), QString("24LC65"));
        QCOMPARE(C->itemText(1), QString("24LC04"));
        for (size_t I = 0; I < AllChips().size(); ++I)
            QCOMPARE(C->itemText(2 + int(I)), QString(AllChips()[I].Name));
    }
    QCOMPARE(F.size(), QSize(536, 190));
    QCOMPARE(F.font().pixelSize(), 11);
    QVERIFY(F.SpBtnWriteChip->font().bold());
    QCOMPARE(F.SpBtnWriteChip->palette().color(QPalette::ButtonText), QColor(Qt::red));
    QVERIFY(F.LabelMessage->font().bold());
    QCOMPARE(F.LabelCell->pos(), QPoint(280, 8));
    QCOMPARE(F.LabelMessage->pos(), QPoint(128, 8));
    // The Russian hints have glyphs in the font the window uses.
    QVERIFY(QFontMetrics(F.font()).inFont(QChar(0x0416)));
}

void WindowTest::gridPitch_data()
{
    QTest::addColumn<int>("chipIndex");
    QTest::newRow("24LC65") << 0;
    QTest::newRow("24LC04") << 1;
}

void WindowTest::gridPitch()
{
    QFETCH(int, chipIndex);
    TFormFixture T;
    TForm1 &F = *T.Form;
    F.ComboBoxChipSelect->setCurrentIndex(chipIndex);
    TStringGrid *G = F.StrGrid1;
    // Each grid line lies outside its cell: 20 + 1 pixels a column, 16 + 1 a row.
    QCOMPARE(G->ColWidths(0), 32);
    QCOMPARE(G->ColWidths(1), 20);
    QCOMPARE(G->verticalHeader()->width(), 33);
    QCOMPARE(G->horizontalHeader()->height(), 17);
    for (int C = 0; C < 16; ++C)
        QCOMPARE(G->columnViewportPosition(C), 21 * C);
    QCOMPARE(G->rowViewportPosition(5) - G->rowViewportPosition(4), 17);
    QCOMPARE(G->visualRect(G->model()->index(3, 3)).size(), QSize(20, 16));
    // The columns and the vertical scroll bar fill the width LayoutGrid set.
    QCOMPARE(G->width(), 388);
    QScrollBar *Bar = G->verticalScrollBar();
    QVERIFY(Bar->isVisible());
    const QRect BarInGrid(Bar->mapTo(G, QPoint(0, 0)), Bar->size());
    QCOMPARE(BarInGrid.left(), 33 + 16 * 21);
    QCOMPARE(BarInGrid.right(), G->width() - 1);
    QVERIFY(!G->horizontalScrollBar()->isVisible());
}

void WindowTest::switchingChips()
{
    TFormFixture T("24LC04");
    TForm1 &F = *T.Form;
    F.Chip->Data[5] = 0x42;
    F.StrGrid1->SetCol(5);
    F.StrGrid1->SetRow(10);

    // Pick 24LC04 from the list with the keyboard.
    F.ComboBoxChipSelect->setFocus();
    T.Key(Qt::Key_Down);
    QCOMPARE(F.ComboBoxChipSelect->Text(), QString("24LC04"));
    QVERIFY(dynamic_cast<TI2C2404 *>(F.Chip.get()));
    QCOMPARE(F.Chip->Data, std::vector<uint8_t>(512, 0));
    QCOMPARE(F.StrGrid1->RowCount(), 33);
    QCOMPARE(F.StrGrid1->Cells(0, 32), QString("01F0"));
    QCOMPARE(GridBytes(F), std::vector<uint8_t>(512, 0));
    QCOMPARE(F.StrGrid1->Col(), 1);
    QCOMPARE(F.StrGrid1->Row(), 1);
    QCOMPARE(F.LastCol, 1);
    QCOMPARE(F.LastRow, 1);
    QCOMPARE(F.StrGrid1->width(), 388);

    F.Chip->Data[7] = 0x42;
    F.ShowBuffer();
    T.Key(Qt::Key_Up);
    QCOMPARE(F.ComboBoxChipSelect->Text(), QString("24LC65"));
    QVERIFY(dynamic_cast<TI2C2465 *>(F.Chip.get()));
    QCOMPARE(F.StrGrid1->RowCount(), 513);
    QCOMPARE(GridBytes(F), std::vector<uint8_t>(8192, 0));  // the earlier contents are gone
}

void WindowTest::chipSwitchShowsTheCurrentCell_data()
{
    QTest::addColumn<int>("fromIndex");
    QTest::addColumn<QPoint>("current"); // before the switch
    QTest::newRow("24LC65 to 24LC04, current cell far down") << 0 << QPoint(9, 500);
    QTest::newRow("24LC65 to 24LC04, current cell at the top") << 0 << QPoint(1, 1);
    QTest::newRow("24LC04 to 24LC65, current cell at the top") << 1 << QPoint(1, 1);
}

void WindowTest::chipSwitchShowsTheCurrentCell()
{
    // The grid is scrolled to its end, away from the current cell or not;
    // after the switch the current cell, column 1 row 1, is in view.
    QFETCH(int, fromIndex);
    QFETCH(QPoint, current);
    TFormFixture T;
    TForm1 &F = *T.Form;
    TStringGrid *G = F.StrGrid1;
    F.ComboBoxChipSelect->setCurrentIndex(fromIndex);
    G->SetCol(current.x());
    G->SetRow(current.y());
    G->verticalScrollBar()->setValue(G->verticalScrollBar()->maximum());
    QVERIFY(G->verticalScrollBar()->value() > 0);
    F.ComboBoxChipSelect->setCurrentIndex(1 - fromIndex);
    QCOMPARE(QPoint(G->Col(), G->Row()), QPoint(1, 1));
    QVERIFY(G->viewport()->rect().contains(G->visualRect(G->currentIndex())));
}

void WindowTest::typedTextClearsButKeepsTheModel_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("lower case name") << "24lc04";
    QTest::newRow("other text") << "x";
}

void WindowTest::typedTextClearsButKeepsTheModel()
{
    QFETCH(QString, typed);
    TFormFixture T;
    TForm1 &F = *T.Form;
    const TChipImage *Before = F.Chip.get();
    F.Chip->Data.assign(8192, 0x5A);
    F.ShowBuffer();
    F.StrGrid1->SetCol(9);
    F.StrGrid1->SetRow(3);

    F.ComboBoxChipSelect->setFocus();
    F.ComboBoxChipSelect->lineEdit()->selectAll();
    T.Type(typed);
    QCOMPARE(F.ComboBoxChipSelect->Text(), typed);
    QCOMPARE(F.Chip.get(), Before);
    QCOMPARE(F.Chip->Data, std::vector<uint8_t>(8192, 0));
    QCOMPARE(GridBytes(F), std::vector<uint8_t>(8192, 0));
    QCOMPARE(F.StrGrid1->Col(), 1);
    QCOMPARE(F.StrGrid1->Row(), 1);
    QCOMPARE(F.StrGrid1->RowCount(), 513);
}

void WindowTest::readChip_data()
{
    QTest::addColumn<QString>("chip");
    QTest::newRow("24LC65") << "24LC65";
    QTest::newRow("empty socket") << "";
}

void WindowTest::readChip()
{
    QFETCH(QString, chip);
    TFormFixture T(chip.isEmpty() ? nullptr : "24LC65");
    TForm1 &F = *T.Form;
    // Without a chip the buffer and the grid stay as they were: no FA
    // filler is ever shown as if it had been read.
    std::vector<uint8_t> Expected = Pattern(8192, 9);
    ShowInGrid(F, Expected);
    if (!chip.isEmpty()) {
        T.Sim.Chip()->Memory = Pattern(8192, 5);
        T.Sim.Chip()->Memory[0x1234] = 0xC3;
        Expected = T.Sim.Chip()->Memory;
    }
    QCursor Seen;
    T.Click(F.SpBtnReadChip1);
    QCOMPARE(F.Chip->Data, Expected);
    QCOMPARE(GridBytes(F), Expected);
    if (chip.isEmpty())
        QCOMPARE(F.LabelMessage->Caption(), QString("Нет EEPROM"));
    else
        QVERIFY2(QRegularExpression("^Read Chip: 8192 bytes in [0-9.]+ s$").match(F.LabelMessage->Caption()).hasMatch(),
                 qPrintable(F.LabelMessage->Caption()));
    if (!chip.isEmpty()) {
        // Byte 0x1234 stands in the row headed 1230, under the column headed 04.
        const int Row = 0x1234 / 16 + 1, Col = 0x4 + 1;
        QCOMPARE(F.StrGrid1->Cells(0, Row), QString("1230"));
        QCOMPARE(F.StrGrid1->Cells(Col, 0), QString("04"));
        QCOMPARE(F.StrGrid1->Cells(Col, Row), QString("C3"));
    }
    QVERIFY(!QApplication::overrideCursor());
}

void WindowTest::writeChip_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<int>("size");
    QTest::newRow("24LC65") << "24LC65" << 8192;
    QTest::newRow("24LC04") << "24LC04" << 512;
}

void WindowTest::writeChip()
{
    QFETCH(QString, chip);
    QFETCH(int, size);
    TFormFixture T(chip.toLatin1().constData());
    TForm1 &F = *T.Form;
    Choose(F, chip);
    QCOMPARE(int(F.Chip->Data.size()), size);
    ShowInGrid(F, Pattern(size_t(size), 11));
    bool BusyCursorSeen = false;
    F.ProgressBar1->OnSetPosition = [&](int) {
        BusyCursorSeen = QApplication::overrideCursor() &&
                         QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    };
    T.Click(F.SpBtnWriteChip);
    QCOMPARE(T.Sim.Chip()->Memory, F.Chip->Data);
    QCOMPARE(T.Sim.Chip()->WriteCycles, uint64_t(size));  // one byte write each
    QVERIFY(T.Boxes.empty());
    QCOMPARE(F.ProgressBar1->Position(), 0);
    QVERIFY(BusyCursorSeen);
    QVERIFY(!QApplication::overrideCursor());
}

void WindowTest::writeProgressOn24LC04()
{
    TFormFixture T("24LC04");
    TForm1 &F = *T.Form;
    Choose(F, "24LC04");
    std::vector<std::pair<int, uint64_t>> Seen;  // position, bytes the chip has taken
    F.ProgressBar1->OnSetPosition = [&](int Value) { Seen.push_back({Value, T.Sim.Chip()->WriteCycles}); };
    T.Click(F.SpBtnWriteChip);
    QCOMPARE(Seen.size(), size_t(513));
    QCOMPARE(Seen[0], (std::pair<int, uint64_t>{0, 1}));
    QCOMPARE(Seen[256], (std::pair<int, uint64_t>{50, 257}));
    QCOMPARE(Seen[255].first, 49);
    QCOMPARE(Seen[511], (std::pair<int, uint64_t>{100, 512}));
    QCOMPARE(Seen[512].first, 0);
    for (size_t i = 0; i < 512; ++i)
        QCOMPARE(Seen[i].first, int(100 * i / 511));
}

void WindowTest::writeWithoutChip()
{
    TFormFixture T(nullptr);
    TForm1 &F = *T.Form;
    int Calls = 0;
    F.ProgressBar1->OnSetPosition = [&](int) { ++Calls; };
    F.Chip->Data.assign(8192, 0x33);
    F.ShowBuffer();
    T.Click(F.SpBtnWriteChip);
    QCOMPARE(T.Boxes.size(), size_t(1));
    QCOMPARE(T.Boxes[0].Text, QString("Нет EEPROM"));
    QCOMPARE(T.Boxes[0].Error, false);
    QCOMPARE(Calls, 0);
    QCOMPARE(F.ProgressBar1->Position(), 0);
    QCOMPARE(F.Chip->Data, std::vector<uint8_t>(8192, 0x33));
    QCOMPARE(F.StrGrid1->Cells(1, 1), QString("33"));
}

void WindowTest::writeGivesUpOnARemovedChip()
{
    TFormFixture T("24LC04");
    TForm1 &F = *T.Form;
    Choose(F, "24LC04");
    ShowInGrid(F, Pattern(512, 2));
    // Some fifty bytes into the write, after the read-only look at the chip
    // in the socket that comes first (it reads the same every time).
    const uint64_t Before = T.Sim.AccessCount();
    {
        TBitBangI2C Look(T.Sim.Clock(), "look");
        Detect(Look, TForm1::CheckRunBytes);
    }
    T.Sim.RemoveChipAfter(T.Sim.AccessCount() - Before + 300000);
    T.Click(F.SpBtnWriteChip);
    QCOMPARE(T.Boxes.size(), size_t(1));
    QRegularExpression Pattern("^Write stopped at address ([0-9A-F]{4}): the chip stopped answering\\.$");
    auto Match = Pattern.match(T.Boxes[0].Text);
    QVERIFY2(Match.hasMatch(), qPrintable(T.Boxes[0].Text));
    const uint64_t Address = Match.captured(1).toUInt(nullptr, 16);
    // The byte whose transaction the removal cut short, or the one after it.
    const uint64_t Committed = T.Sim.Chip()->WriteCycles;
    QVERIFY(Address == Committed || Address == Committed + 1);
    QVERIFY(Committed > 10 && Committed < 100);
    QCOMPARE(F.ProgressBar1->Position(), 0);
    QVERIFY(!QApplication::overrideCursor());
}

void WindowTest::compare()
{
    TFormFixture T;
    TForm1 &F = *T.Form;
    ShowInGrid(F, Pattern(8192, 4));
    T.Click(F.SpBtnWriteChip);
    T.Pause();
    T.Click(F.SpBtnCompare);
    QCOMPARE(F.LabelMessage->Caption(), QString("Compare O.k."));
    QVERIFY(F.Message().startsWith("Compare O.k. ("));

    F.Chip->Data[0x1FFF] ^= 0x01;  // one differing byte, the very last
    F.Chip->Data[0x0100] ^= 0x80;
    T.Click(F.SpBtnCompare);
    QVERIFY2(F.Message().startsWith("Compare Failed: 2 bytes differ, first at 0100 ("), qPrintable(F.Message()));

    T.Click(F.SpBtnReadChip1);
    T.Click(F.SpBtnCompare);
    QCOMPARE(F.LabelMessage->Caption(), QString("Compare O.k."));
    QVERIFY(F.Message().startsWith("Compare O.k. ("));
}

void WindowTest::compareWithoutChip()
{
    TFormFixture T(nullptr);
    TForm1 &F = *T.Form;
    // Nothing answers: never "Compare O.k.", even when the buffer holds
    // the bytes an empty bus reads as.
    T.Click(F.SpBtnCompare);
    QCOMPARE(F.LabelMessage->Caption(), QString("Нет EEPROM"));
    ShowInGrid(F, std::vector<uint8_t>(8192, NoChipFiller));
    T.Click(F.SpBtnReadChip1);
    QCOMPARE(F.LabelMessage->Caption(), QString("Нет EEPROM"));
    QCOMPARE(F.StrGrid1->Cells(1, 1), QString("FA"));
    T.Click(F.SpBtnCompare);
    QCOMPARE(F.LabelMessage->Caption(), QString("Нет EEPROM"));
}

void WindowTest::readAndCompareNeverWrite_data()
{
    QTest::addColumn<int>("modelIndex");
    QTest::addColumn<QString>("chip");
    QTest::newRow("24LC65 selected, 24LC04 in the socket") << 0 << "24LC04";
    QTest::newRow("24LC04 selected, 24LC65 in the socket") << 1 << "24LC65";
}

void WindowTest::readAndCompareNeverWrite()
{
    // The wrong chip type selected: a 24LC04 takes the 24LC65's second
    // address byte for data, which only a stop would write.
    QFETCH(int, modelIndex);
    QFETCH(QString, chip);
    TFormFixture T(chip.toLatin1().constData());
    TForm1 &F = *T.Form;
    F.ComboBoxChipSelect->setCurrentIndex(modelIndex);
    const std::vector<uint8_t> Image = Pattern(T.Sim.Chip()->Memory.size(), 12);
    T.Sim.Chip()->Memory = Image;
    T.Click(F.SpBtnReadChip1);
    T.Click(F.SpBtnCompare);
    QCOMPARE(T.Sim.Chip()->WriteCycles, uint64_t(0));
    QCOMPARE(T.Sim.Chip()->Memory, Image);
}

void WindowTest::windowTakesTurnsDuringCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("chip");
    QTest::newRow("Read Chip, 24LC65") << "read" << "24LC65";
    QTest::newRow("Write Chip, 24LC04") << "write" << "24LC04";
    QTest::newRow("Compare, 24LC04") << "compare" << "24LC04";
}

namespace {

// The I/O space as the commands see it, noting every access made on the
// window's own thread.
class TThreadNotingIO final : public TPortIO {
public:
    explicit TThreadNotingIO(TPortIO &Port) : Port(Port) {}
    void Out(uint16_t Addr, uint8_t Value) override
    {
        Note();
        Port.Out(Addr, Value);
    }
    uint8_t In(uint16_t Addr) override
    {
        Note();
        return Port.In(Addr);
    }
    std::atomic<uint64_t> Accesses{0}, OnWindowThread{0};

private:
    void Note()
    {
        ++Accesses;
        if (QThread::currentThread() == qApp->thread())
            ++OnWindowThread;
    }
    TPortIO &Port;
};

} // namespace

void WindowTest::windowTakesTurnsDuringCommands()
{
    // While a command runs the window handles its events, and none of its
    // port accesses is made on the window's thread: the byte loops run on
    // the command's thread, and a port access never runs window work.
    QFETCH(QString, command);
    QFETCH(QString, chip);
    TFormFixture T(chip.toLatin1().constData());
    TForm1 &F = *T.Form;
    Choose(F, chip);
    ShowInGrid(F, Pattern(F.Chip->Data.size(), 14));
    TThreadNotingIO Noting(T.Sim);
    TScopedPortIO Scope(&Noting);
    const std::map<QString, QWidget *> Buttons = {
        {"read", F.SpBtnReadChip1}, {"write", F.SpBtnWriteChip}, {"compare", F.SpBtnCompare}};
    int TurnsWhileRunning = 0;
    ClickWatchingTurns(T, Buttons.at(command), [&] {
        if (F.CommandIsRunning())
            ++TurnsWhileRunning;
    });
    QVERIFY(Noting.Accesses > 10000);
    QCOMPARE(uint64_t(Noting.OnWindowThread), uint64_t(0));
    QVERIFY2(TurnsWhileRunning >= 2, qPrintable(QString::number(TurnsWhileRunning)));
    QVERIFY(T.Boxes.empty());
    if (command == "write")
        QCOMPARE(T.Sim.Chip()->Memory, F.Chip->Data);
}

void WindowTest::closeRequestWaitsForTheCommand()
{
    // The window manager asks to close the window during Write Chip: the
    // write runs to its end, and the window closes after it.
    TFormFixture T("24LC04");
    TForm1 &F = *T.Form;
    Choose(F, "24LC04");
    ShowInGrid(F, Pattern(512, 15));
    std::vector<bool> OpenAtTurns;
    bool ClosedAtOnce = false;
    ClickWatchingTurns(T, F.SpBtnWriteChip, [&] {
        if (OpenAtTurns.empty())
            ClosedAtOnce = F.close();
        OpenAtTurns.push_back(F.isVisible());
    });
    QVERIFY(!ClosedAtOnce);
    QVERIFY(OpenAtTurns.size() > 2);
    QCOMPARE(OpenAtTurns, std::vector<bool>(OpenAtTurns.size(), true));
    QCOMPARE(T.Sim.Chip()->Memory, F.Chip->Data);
    QCOMPARE(T.Sim.Chip()->WriteCycles, uint64_t(512));
    QVERIFY(F.isVisible());
    QTRY_VERIFY(!F.isVisible());
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
