// The window's keys beyond the cells' editing: Tab and Shift+Tab move
// between the cells (with or without the editor open) while Ctrl+Tab and
// Ctrl+Shift+Tab move the focus out of the grid; the adapter list's key;
// the answers of the question and of Save, Discard or Cancel by their
// Alt keys, through the focus path as a keyboard gives them.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include "form_fixture.h"

namespace {

// Column is x and row is y, so points compare as (column, row) against the data rows.
QPoint Current(TForm1 &F)
{
    return {F.StrGrid1->Col(), F.StrGrid1->Row()};
}

// Counts focus on any child of the grid too, such as an open cell editor, as inside the grid.
bool InGrid(TForm1 &F)
{
    QWidget *W = QApplication::focusWidget();
    return W == F.StrGrid1 || F.StrGrid1->isAncestorOf(W);
}

// Presses Key in the first modal box that opens, once it is up.
void AnswerBox(Qt::Key Key, Qt::KeyboardModifiers Mods, QString *Seen)
{
    // Must be armed before the blocking call that opens the box; the timer fires inside that box's
    // own event loop. It re-arms every 10 ms until a visible QMessageBox exists, and the last one
    // listed wins.
    QTimer::singleShot(10, [=] {
        QMessageBox *Box = nullptr;
        for (QWidget *W : QApplication::topLevelWidgets())
            if (auto *M = qobject_cast<QMessageBox *>(W); M && M->isVisible())
                Box = M;
        if (!Box) {
            AnswerBox(Key, Mods, Seen);
            return;
        }
        *Seen = Box->text();
        Box->activateWindow();
        if (!QTest::qWaitForWindowActive(Box))
            qWarning("box not active");
        // Sending to the window handle lets the key travel the focus path as a real keyboard's
        // would, so the box's Alt shortcuts resolve themselves.
        QTest::keyClick(Box->windowHandle(), Key, Mods);
    });
}

} // namespace

class KeysTest : public QObject {
    Q_OBJECT

private slots:
    void tabWithoutAnEditor_data();
    void tabWithoutAnEditor();
    void ctrlTabLeavesTheGrid_data();
    void ctrlTabLeavesTheGrid();
    void adapterListHasAKey();
    void questionTakesAltYAndAltN();
    void saveDiscardCancelByAltKeys_data();
    void saveDiscardCancelByAltKeys();
};

void KeysTest::tabWithoutAnEditor_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<bool>("back");
    QTest::addColumn<QPoint>("to");
    // Columns run 1 to 16 and rows 1 to 512 (8192 cells). Tab wraps from a row's end to the next
    // row's start and from the last cell to the first; Shift+Tab wraps the other way.
    QTest::newRow("tab") << QPoint(3, 3) << false << QPoint(4, 3);
    QTest::newRow("shift tab") << QPoint(3, 3) << true << QPoint(2, 3);
    QTest::newRow("tab at a row's end") << QPoint(16, 1) << false << QPoint(1, 2);
    QTest::newRow("shift tab at a row's start") << QPoint(1, 2) << true << QPoint(16, 1);
    QTest::newRow("tab from the last cell") << QPoint(16, 512) << false << QPoint(1, 1);
    QTest::newRow("shift tab from the first cell") << QPoint(1, 1) << true << QPoint(16, 512);
}

void KeysTest::tabWithoutAnEditor()
{
    QFETCH(QPoint, from);
    QFETCH(bool, back);
    QFETCH(QPoint, to);
    TFormFixture T;
    TForm1 &F = *T.Form;
    F.StrGrid1->SetRow(from.y());
    F.StrGrid1->SetCol(from.x());
    F.StrGrid1->setFocus();
    QVERIFY(!F.StrGrid1->Editor());
    // Through the fixture, so the press and release both reach whatever holds focus at each
    // moment.
    T.Key(Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
    QCOMPARE(Current(F), to);
    QVERIFY(InGrid(F));
    QVERIFY(!F.StrGrid1->Editor());
    // The key release came to the new cell: its address and byte.
    QCOMPARE(F.LabelCell->Caption(), HexAddress(unsigned((to.y() - 1) * 16 + to.x() - 1)) + ": 00");
}

void KeysTest::ctrlTabLeavesTheGrid_data()
{
    QTest::addColumn<bool>("editing");
    QTest::newRow("no editor") << false;
    QTest::newRow("editor open") << true;
}

void KeysTest::ctrlTabLeavesTheGrid()
{
    QFETCH(bool, editing);
    TFormFixture T;
    TForm1 &F = *T.Form;
    F.StrGrid1->SetRow(2);
    F.StrGrid1->SetCol(5);
    F.StrGrid1->setFocus();
    if (editing) {
        // Typing a digit opens the editor on cell (5,2).
        T.Type("7");
        QVERIFY(F.StrGrid1->Editor());
    }
    // Ctrl+Tab must leave the grid whether or not the editor is open, without moving the current
    // cell.
    T.Key(Qt::Key_Tab, Qt::ControlModifier);
    // On failure the message names the class of the widget that kept the focus.
    QVERIFY2(!InGrid(F), qPrintable(QApplication::focusWidget()->metaObject()->className()));
    QCOMPARE(QApplication::focusWidget(), F.ComboBoxPort);
    QCOMPARE(Current(F), QPoint(5, 2));
    if (editing) {
        // Waits until the editor is gone, then checks that the typed digit was committed: cell
        // (5,2) is byte (2-1)*16 + 5-1 = 20, that is 0x14.
        QTRY_VERIFY(!F.StrGrid1->Editor());
        QCOMPARE(F.Chip->Data[0x14], uint8_t(0x07));
        QCOMPARE(F.StrGrid1->Cells(5, 2), QString("7"));
    }
    // Back into the grid with Tab from the control before it, and out
    // backwards with Ctrl+Shift+Tab to the chip selector.
    T.Key(Qt::Key_Tab, Qt::ShiftModifier);
    QVERIFY(InGrid(F));
    T.Key(Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(QApplication::focusWidget() == F.ComboBoxChipSelect ||
            F.ComboBoxChipSelect->isAncestorOf(QApplication::focusWidget()));
    QCOMPARE(Current(F), QPoint(5, 2));
}

void KeysTest::adapterListHasAKey()
{
    TFormFixture T;
    TForm1 &F = *T.Form;
    // Ctrl+Shift+L must put focus on the adapter list.
    T.Key(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), F.ComboBoxPort);
    // Closes the list's popup in case the shortcut opened it.
    F.ComboBoxPort->hidePopup();
    QVERIFY(F.ComboBoxPort->toolTip().contains("Ctrl+Shift+L"));
    for (QWidget *W : {(QWidget *)F.ComboBoxPort, (QWidget *)F.SpBtnRefresh, (QWidget *)F.SpBtnStop,
                       (QWidget *)F.SpBtnDetect, (QWidget *)F.SpBtnErase, (QWidget *)F.SpBtnBlank,
                       (QWidget *)F.SpBtnChecksum}) {
        // The new controls speak as the messages do.
        for (QChar Ch : W->toolTip())
            QVERIFY2(Ch.unicode() < 0x400 || Ch.unicode() > 0x4FF, qPrintable(W->toolTip()));
    }
}

void KeysTest::questionTakesAltYAndAltN()
{
    TFormFixture T;
    TForm1 &F = *T.Form;
    // With the hook null the erase asks through a real message box, which AnswerBox answers.
    F.AskTestHook = nullptr;
    // A fill of 0x5A makes an erase visible as 0xFF, and a refusal as 0x5A kept.
    T.Sim.Chip()->Memory.assign(T.Sim.Chip()->Memory.size(), 0x5A);
    QString Seen;
    // Alt+N declines, so nothing may be written.
    AnswerBox(Qt::Key_N, Qt::AltModifier, &Seen);
    F.SpBtnEraseClick();
    QVERIFY2(Seen.startsWith("Erase the 24LC65"), qPrintable(Seen));
    QCOMPARE(F.Message(), QString("Erase: nothing written"));
    QCOMPARE(T.Sim.Chip()->Memory[0], uint8_t(0x5A));
    // Alt+Y accepts; Seen is overwritten by the second question.
    AnswerBox(Qt::Key_Y, Qt::AltModifier, &Seen);
    F.SpBtnEraseClick();
    QVERIFY2(F.Message().startsWith("Erase: 8192 bytes FF"), qPrintable(F.Message()));
    QCOMPARE(T.Sim.Chip()->Memory[0], uint8_t(0xFF));
}

void KeysTest::saveDiscardCancelByAltKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("answer");
    // Keys and answers are stored as int and cast back in the test.
    QTest::newRow("Alt+S") << int(Qt::Key_S) << int(TSaveAnswer::Save);
    QTest::newRow("Alt+D") << int(Qt::Key_D) << int(TSaveAnswer::Discard);
    QTest::newRow("Alt+C") << int(Qt::Key_C) << int(TSaveAnswer::Cancel);
    // Escape is sent without Alt and must also cancel.
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(TSaveAnswer::Cancel);
}

void KeysTest::saveDiscardCancelByAltKeys()
{
    QFETCH(int, key);
    QFETCH(int, answer);
    QWidget Parent;
    // Shown so the box opens over a visible parent window.
    Parent.show();
    QString Seen;
    AnswerBox(Qt::Key(key), key == Qt::Key_Escape ? Qt::NoModifier : Qt::AltModifier, &Seen);
    QCOMPARE(int(AskSaveChanges(&Parent, "unsaved")), answer);
    QCOMPARE(Seen, QString("unsaved"));
}

// QTEST_MAIN builds the application and runs each slot; the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_MAIN(KeysTest)
#include "keys_test.moc"
