// The commands beyond the chip commands: Detect selects the row of the chip
// in the socket and writes nothing, Erase sets FF after the look at the
// socket, Blank check, the buffer's checksums after Read Chip and Load, the
// caption naming the buffer's file, the tool column that shows once the
// window is wider than designed, and the keys and menu that reach the
// commands at any size.
#include <QAction>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QtTest>

#include "files/checksum.h"
#include "port_fixture.h"
#include "support/scrambled.h"

namespace {

QString Crc(const std::vector<uint8_t> &Bytes)
{
    return QString::asprintf("%08X", Crc32(Bytes.data(), Bytes.size()));
}

} // namespace

class ToolsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void detectSelectsTheRow_data();
    void detectSelectsTheRow();
    void detectWithoutAChip();
    void eraseAsksThenSetsFF();
    void eraseLooksAtTheSocketFirst();
    void blankCheck();
    void checksumsAfterReadAndLoad();
    void captionNamesTheFile();
    void toolColumnAndKeys();
    void clockText();
    void typingIntoTheAsciiColumn();
    void nothingThatMattersIsCut();
    void adapterNamesDifferFirst();

private:
    QTemporaryDir Dir;
};

void ToolsTest::initTestCase()
{
    QVERIFY(Dir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Dir.path());
}

void ToolsTest::detectSelectsTheRow_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("shown");
    QTest::newRow("24xx256 in a CH341A") << "sim-ch341" << "24xx256" << "24LC65" << "24xx256" << "Detect: 24xx256 selected";
    QTest::newRow("24LC04 on the parallel port") << "sim" << "24LC04" << "24LC65" << "24xx04" << "Detect: 24xx04 selected";
    QTest::newRow("M24M02 on i2c-dev") << "sim-i2cdev" << "M24M02" << "24xx02" << "M24M02" << "Detect: M24M02 selected";
    // The 24xx65 reads as the 24xx64 does: the selected item fits, and stays.
    QTest::newRow("the selected one fits") << "sim" << "24LC65" << "24LC65" << "24LC65" << "Detect: 24LC65 fits";
}

void ToolsTest::detectSelectsTheRow()
{
    QFETCH(QString, port);
    QFETCH(QString, chip);
    QFETCH(QString, selected);
    QFETCH(QString, after);
    QFETCH(QString, shown);
    TPortWindow T(port.toLatin1().constData(), chip.toLatin1().constData());
    TForm1 &F = *T.Form;
    T.Choose(selected);
    T.Chip()->Memory = Scrambled(T.Chip()->Memory.size(), 5);
    const std::vector<uint8_t> Before = T.Chip()->Memory;
    const uint64_t Cycles = T.Chip()->WriteCycles;
    F.Chip->Data[7] = 0x42;  // an edit, which a change of the chip clears (undoably)
    F.SpBtnDetectClick();
    QCOMPARE(F.ComboBoxChipSelect->Text(), after);
    QCOMPARE(F.LabelMessage->Caption(), shown);
    QVERIFY2(F.Message().startsWith("Detect: " + (after == selected ? QString() : after)), qPrintable(F.Message()));
    // Read-only: nothing stored, not even an address-only write cycle.
    QCOMPARE(T.Chip()->Memory, Before);
    QCOMPARE(T.Chip()->WriteCycles, Cycles);
    if (after != selected) {
        F.History->undo();
        QCOMPARE(F.ComboBoxChipSelect->Text(), selected);
        QCOMPARE(F.Chip->Data[7], uint8_t(0x42));
    }
    QVERIFY(T.Boxes.empty());
}

void ToolsTest::detectWithoutAChip()
{
    TPortWindow T("sim-ch341", nullptr);
    T.Form->SpBtnDetectClick();
    QCOMPARE(T.Form->Message(), QString("Detect: no chip answers"));
    QCOMPARE(T.Form->ComboBoxChipSelect->Text(), QString("24LC65"));
    // Blank: every size reads the same, nothing to go by.
    TPortWindow Blank("sim-ch341", "24xx256");
    Blank.Choose("24xx1025");  // answers at 0x54 too: ruled out
    Blank.Chip()->Memory.assign(Blank.Chip()->Memory.size(), 0xFF);
    Blank.Form->SpBtnDetectClick();
    QCOMPARE(Blank.Form->LabelMessage->Caption(), QString("Detect: unsure, chip kept"));
    QVERIFY2(Blank.Form->Message().contains("(unsure)"), qPrintable(Blank.Form->Message()));
    QCOMPARE(Blank.Form->ComboBoxChipSelect->Text(), QString("24xx1025"));
}

void ToolsTest::eraseAsksThenSetsFF()
{
    TPortWindow T("sim-ch341", "24xx256");
    TForm1 &F = *T.Form;
    T.Choose("24xx256");
    const std::vector<uint8_t> Image = Scrambled(32768, 9);
    T.Chip()->Memory = Image;
    F.Chip->Data = Scrambled(32768, 2);
    const std::vector<uint8_t> Buffer = F.Chip->Data;

    F.SpBtnEraseClick();  // answered No
    QCOMPARE(T.Questions.size(), size_t(1));
    QVERIFY2(T.Questions[0].contains("24xx256") && T.Questions[0].contains("32768"), qPrintable(T.Questions[0]));
    QCOMPARE(F.Message(), QString("Erase: nothing written"));
    QCOMPARE(T.Chip()->Memory, Image);

    T.Answers = [](const QString &) { return true; };
    F.SpBtnEraseClick();
    QCOMPARE(T.Chip()->Memory, std::vector<uint8_t>(32768, 0xFF));
    QVERIFY2(F.Message().startsWith("Erase: 32768 bytes FF in "), qPrintable(F.Message()));
    QCOMPARE(F.Chip->Data, Buffer);  // the buffer is not the chip's
    QVERIFY(T.Chip()->WriteCycles <= 32768 / 8);  // in pages
    QVERIFY(T.Boxes.empty());
}

void ToolsTest::eraseLooksAtTheSocketFirst()
{
    // A 24xx256 in the socket while the 24xx04 is selected: asked as Write
    // Chip asks, and No writes nothing.
    TPortWindow T("sim-ch341", "24xx256");
    TForm1 &F = *T.Form;
    T.Choose("24xx04");
    T.Chip()->Memory = Scrambled(32768, 4);
    const std::vector<uint8_t> Image = T.Chip()->Memory;
    T.Answers = [&](const QString &Q) { return Q.startsWith("Erase"); };
    F.SpBtnEraseClick();
    QCOMPARE(T.Questions.size(), size_t(2));
    QVERIFY2(T.Questions[1].contains(" or 24xx256 or "), qPrintable(T.Questions[1]));
    QCOMPARE(T.Chip()->Memory, Image);
}

void ToolsTest::blankCheck()
{
    TPortWindow T("sim-i2cdev", "24xx02");
    TForm1 &F = *T.Form;
    T.Choose("24xx02");
    T.Chip()->Memory.assign(256, 0xFF);
    F.SpBtnBlankClick();
    QCOMPARE(F.Message(), QString("Blank: all 256 bytes FF"));
    T.Chip()->Memory[0x3A] = 0x00;
    T.Chip()->Memory[0xF0] = 0x12;
    F.SpBtnBlankClick();
    QCOMPARE(F.LabelMessage->Caption(), QString("Not blank: 2 bytes not FF"));
    QCOMPARE(F.Message(), QString("Not blank: 2 of 256 bytes are not FF, the first at 003A (00)"));
    QCOMPARE(T.Chip()->Memory[0x3A], uint8_t(0));  // read only
    // No chip: said as every command says it.
    TPortWindow None("sim-i2cdev", nullptr);
    None.Choose("24xx02");
    None.Form->SpBtnBlankClick();
    QCOMPARE(None.Form->Message(), QString("Нет EEPROM"));
}

void ToolsTest::checksumsAfterReadAndLoad()
{
    TPortWindow T("sim-ch341", "24xx256");
    TForm1 &F = *T.Form;
    T.Choose("24xx256");
    T.Chip()->Memory = Scrambled(32768, 6);
    F.SpBtnReadChip1Click();
    const std::vector<uint8_t> Image = T.Chip()->Memory;
    QCOMPARE(F.LabelChecksum->Caption(), "CRC-32 " + Crc(Image));
    const QString Sha = QString::fromStdString(Sha256Hex(Image.data(), Image.size()));
    QVERIFY(F.LabelMessage->toolTip().endsWith("CRC-32 " + Crc(Image) + "\nSHA-256 " + Sha));
    QVERIFY(F.LabelChecksum->toolTip().contains(Sha));
    // The message itself is Read Chip's own.
    QVERIFY2(F.Message().startsWith("Read Chip: 32768 bytes"), qPrintable(F.Message()));

    // A Load of 16 bytes: the checksums are of the whole buffer after it.
    const QString Path = Dir.filePath("part.bin");
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write(QByteArray(16, '\x5A'));
    File.close();
    TFileDialog::TestAnswer = [&](const TFileDialog &) -> std::optional<QString> { return Path; };
    F.SpBtnReadClick();
    TFileDialog::TestAnswer = nullptr;
    std::vector<uint8_t> Loaded = Image;
    std::fill(Loaded.begin(), Loaded.begin() + 16, 0x5A);
    QCOMPARE(F.Chip->Data, Loaded);
    QCOMPARE(F.LabelChecksum->Caption(), "CRC-32 " + Crc(Loaded));

    F.SpBtnChecksumClick();
    QCOMPARE(T.Boxes.size(), size_t(1));
    QVERIFY(T.Boxes[0].Text.contains(Crc(Loaded)));
    QVERIFY(T.Boxes[0].Text.contains(QString::fromStdString(Sha256Hex(Loaded.data(), Loaded.size()))));
}

void ToolsTest::captionNamesTheFile()
{
    TPortWindow T("sim-ch341", "24xx256");
    TForm1 &F = *T.Form;
    const QString Sim = " - " + QString::fromStdString(F.Port()->Description());
    QCOMPARE(F.windowTitle(), "EEPROM" + Sim);
    const QString Path = Dir.filePath("c256.bin");
    TFileDialog::TestAnswer = [&](const TFileDialog &) -> std::optional<QString> { return Path; };
    F.SpBtnWriteClick();
    QCOMPARE(F.windowTitle(), "EEPROM - c256.bin" + Sim);
    F.SpBtnReadClick();
    QCOMPARE(F.windowTitle(), "EEPROM - c256.bin" + Sim);
    TFileDialog::TestAnswer = nullptr;
    // A buffer that is no longer the file's: another chip, or the chip read.
    T.Choose("24xx256");
    QCOMPARE(F.windowTitle(), "EEPROM" + Sim);
    TFileDialog::TestAnswer = [&](const TFileDialog &) -> std::optional<QString> { return Path; };
    F.SpBtnReadClick();
    TFileDialog::TestAnswer = nullptr;
    F.SpBtnReadChip1Click();
    QCOMPARE(F.windowTitle(), "EEPROM" + Sim);
    // A real adapter: no simulated chip to name.
    F.SetPort(nullptr);
    QCOMPARE(F.windowTitle(), QString("EEPROM"));
}

void ToolsTest::toolColumnAndKeys()
{
    TPortWindow T("sim-i2cdev", "24xx02");
    TForm1 &F = *T.Form;
    T.Choose("24xx02");
    T.Chip()->Memory.assign(256, 0xFF);
    // At the designed size the column is hidden and the designed controls
    // are where they were; the keys and the menu still reach the commands.
    QCOMPARE(F.size(), QSize(536, 190));
    for (QWidget *W : {(QWidget *)F.SpBtnDetect, (QWidget *)F.SpBtnErase, (QWidget *)F.SpBtnBlank,
                       (QWidget *)F.SpBtnChecksum, (QWidget *)F.LabelChecksum})
        QVERIFY(!W->isVisible());
    QStringList Menu;
    for (QAction *A : F.actions())
        Menu << A->text();
    QCOMPARE(Menu, (QStringList{"Detect", "Erase", "Blank check", "Checksums", "16-bit words low byte first"}));
    QCOMPARE(F.contextMenuPolicy(), Qt::ActionsContextMenu);
    F.activateWindow();
    F.StrGrid1->setFocus();
    QTest::keyClick(F.windowHandle(), Qt::Key_B, Qt::ControlModifier);
    QCOMPARE(F.Message(), QString("Blank: all 256 bytes FF"));
    F.resize(700, 300);
    QVERIFY(F.SpBtnBlank->isVisible());
    QVERIFY2(F.SpBtnBlank->toolTip().endsWith("(Ctrl+B)"), qPrintable(F.SpBtnBlank->toolTip()));
    F.SetMessage("EEPROM");
    T.Click(F.SpBtnBlank);
    QCOMPARE(F.Message(), QString("Blank: all 256 bytes FF"));
}

void ToolsTest::clockText()
{
    QCOMPARE(ClockText(0), QString("0:00"));
    QCOMPARE(ClockText(4.6), QString("0:05"));
    QCOMPARE(ClockText(65), QString("1:05"));
    QCOMPARE(ClockText(3600), QString("60:00"));
}

void ToolsTest::typingIntoTheAsciiColumn()
{
    TFormFixture T;
    TForm1 &F = *T.Form;
    F.resize(800, 400);
    QVERIFY(F.StrGrid1->ExtraColumnVisible());
    std::vector<uint8_t> Image(8192, 0);
    const char Text[] = "Hello, EEPROM!\x7f\x1f";
    std::copy(Text, Text + 16, Image.begin() + 0x20);
    F.Chip->Data = Image;
    F.ShowBuffer();
    F.GoTo(0x25);  // the current cell, in the same row
    QAbstractItemModel *M = F.StrGrid1->model();
    const QRect Cell = F.StrGrid1->visualRect(M->index(2, 16));

    // A click on the row's text, on its first character; typed characters
    // overwrite, Backspace only steps back, the dots of bytes not printable
    // stay those bytes.
    QTest::mouseClick(F.StrGrid1->viewport(), Qt::LeftButton, {}, Cell.topLeft() + QPoint(3, Cell.height() / 2));
    QVERIFY(F.StrGrid1->ExtraEditor());
    QCOMPARE(F.StrGrid1->ExtraEditor()->cursorPosition(), 0);
    T.Type("J");
    T.Key(Qt::Key_Backspace);
    T.Type("Yo");
    T.Key(Qt::Key_End);
    T.Key(Qt::Key_Left);
    T.Type("z");
    T.Key(Qt::Key_Return);
    QTRY_VERIFY(!F.StrGrid1->ExtraEditor());
    QCOMPARE(M->index(2, 16).data().toString(), QString("Yollo, EEPROM!.z"));
    QCOMPARE(F.Chip->Data[0x20], uint8_t('Y'));
    QCOMPARE(F.Chip->Data[0x21], uint8_t('o'));
    QCOMPARE(F.Chip->Data[0x2E], uint8_t(0x7F));  // a dot left as it was
    QCOMPARE(F.Chip->Data[0x2F], uint8_t('z'));
    QCOMPARE(F.StrGrid1->Cells(1, 3), QString("59"));
    QCOMPARE(F.StrGrid1->Cells(16, 3), QString("7A"));
    // The current cell stayed, its byte untouched by the key releases.
    QCOMPARE(F.StrGrid1->Col(), 6);
    QCOMPARE(F.StrGrid1->Row(), 3);
    QCOMPARE(F.Chip->Data[0x25], uint8_t(','));
    QVERIFY(F.HasUnsavedChanges());

    // One step of undo.
    F.History->undo();
    QCOMPARE(F.Chip->Data, Image);
    QCOMPARE(F.StrGrid1->Cells(1, 3), QString("48"));

    // Escape drops what was typed; a character past ASCII is refused.
    QTest::mouseClick(F.StrGrid1->viewport(), Qt::LeftButton, {}, Cell.topLeft() + QPoint(3, Cell.height() / 2));
    QVERIFY(F.StrGrid1->ExtraEditor());
    T.Type("QQ");
    T.Key(Qt::Key_Escape);
    QTRY_VERIFY(!F.StrGrid1->ExtraEditor());
    QCOMPARE(F.Chip->Data, Image);
    QTest::mouseClick(F.StrGrid1->viewport(), Qt::LeftButton, {}, Cell.topLeft() + QPoint(3, Cell.height() / 2));
    QKeyEvent Accent(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("é"));
    QApplication::sendEvent(QApplication::focusWidget(), &Accent);
    T.Key(Qt::Key_Return);
    QTRY_VERIFY(!F.StrGrid1->ExtraEditor());
    QCOMPARE(F.Chip->Data, Image);
}

// At the designed 536 x 190 the message line shows its text whole (the
// result first; the rest in its hint), for the longest messages there are.
void ToolsTest::nothingThatMattersIsCut()
{
    TPortWindow T("sim-i2cdev", "M24M02");
    TForm1 &F = *T.Form;
    QCOMPARE(F.size(), QSize(536, 190));
    std::vector<QString> Seen;
    auto Check = [&](const char *What, const char *Full) {
        F.FitControls();
        const QString Shown = F.LabelMessage->text();
        QVERIFY2(!Shown.contains(QChar(0x2026)), qPrintable(QString("%1: %2").arg(What, Shown)));
        QVERIFY2(F.Message().startsWith(Full), qPrintable(QString("%1: %2").arg(What, F.Message())));
    };
    T.Choose("M24M02");
    F.SpBtnReadChip1Click();
    Check("Read Chip", "Read Chip: 262144 bytes");
    T.Choose("24xx02");
    T.Answers = [](const QString &) { return true; };  // the M24M02 written as a 24xx02
    F.SpBtnWriteChipClick();
    // Its one address byte is the M24M02's high byte: nothing lands where meant.
    Check("Write Chip differs", "Write Chip: 256 bytes differ from the buffer after writing, the first at 0000");
    {
        TPortWindow W("sim-i2cdev", "24xx02");
        W.Choose("24xx02");
        W.Form->SpBtnWriteChipClick();
        W.Form->FitControls();
        QVERIFY2(!W.Form->LabelMessage->text().contains(QChar(0x2026)), qPrintable(W.Form->LabelMessage->text()));
        QVERIFY(W.Form->Message().startsWith("Write Chip: 256 bytes written and read back"));
    }
    InputQueryTestHook = [](const QString &) -> std::optional<QString> { return QString("40000"); };
    F.GoToAddress();
    InputQueryTestHook = nullptr;
    Check("go to", "Address 40000 is beyond the buffer's 256 bytes");
    F.ShowNoAdapter();
    Check("no adapter", "No adapter found: looked for");
    T.Chip()->Memory.assign(T.Chip()->Memory.size(), 0x11);
    F.Chip->Data[5] ^= 0xFF;
    F.SpBtnCompareClick();
    QCOMPARE(F.LabelMessage->Caption(), QString("Compare Failed"));
    QVERIFY(F.LabelMessage->text().startsWith("Compare Failed"));
}

void ToolsTest::adapterNamesDifferFirst()
{
    // The list is 94 pixels wide at the designed size: its entries differ
    // in the part it shows.
    TPortWindow T("sim", "24LC65");
    TForm1 &F = *T.Form;
    F.Sources.Parports = [] { return std::vector<TParportInfo>{}; };
    F.Sources.I2CDevs = [] { return std::vector<TI2CDevInfo>{}; };
    F.Sources.Ch341s = [] { return std::vector<TCh341PortInfo>{}; };
    F.Sources.SpiDevs = [] { return std::vector<TSpiDevNode>{}; };
    F.RefreshAdapters();
    QCOMPARE(F.ComboBoxPort->count(), 4);
    QStringList Heads;
    const QFontMetrics Metrics(F.ComboBoxPort->font());
    for (int I = 0; I < F.ComboBoxPort->count(); ++I)
        Heads << Metrics.elidedText(F.ComboBoxPort->itemText(I), Qt::ElideRight, 60);
    QCOMPARE(QSet<QString>(Heads.begin(), Heads.end()).size(), 4);
    QVERIFY2(Heads[0].startsWith("parallel"), qPrintable(Heads.join(", ")));
}

QTEST_MAIN(ToolsTest)
#include "tools_test.moc"
