// The window on every adapter and every chip-table row: the commands
// through the EEPROM driver on the simulated i2c-dev adapter and CH341A,
// the honest results (no chip, write protect, read-back, the wrong chip in
// the socket), input during a command, Stop and Escape, and the adapter
// chooser with what it remembers.
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>

#include "support/scrambled.h"
#include "cmdline/port_args.h"
#include "port/errors.h"
#include "form_fixture.h"
#include "port_fixture.h"
#include "support/sim_bus.h"

namespace {

using TPortFixture = TPortWindow;

void Choose(TForm1 &F, const QString &Chip)
{
    const int Index = F.ComboBoxChipSelect->findText(Chip, Qt::MatchExactly | Qt::MatchCaseSensitive);
    QVERIFY2(Index >= 0, qPrintable(Chip));
    F.ComboBoxChipSelect->setCurrentIndex(Index);
}

void ShowInGrid(TForm1 &F, const std::vector<uint8_t> &Bytes)
{
    F.Chip->Data = Bytes;
    F.ShowBuffer();
}

bool Matches(const QString &Text, const char *Pattern)
{
    return QRegularExpression(Pattern).match(Text).hasMatch();
}

// A real click of the mouse, or a key, through the window as the window
// system delivers it (not sent straight to a widget).
void RealClick(TForm1 &F, QWidget *W)
{
    QTest::mouseClick(F.windowHandle(), Qt::LeftButton, {}, W->mapTo(&F, W->rect().center()));
}

// Runs AtFirstTurn once, at the first pass of the event loop after Button
// is clicked (a turn of the window while the command works).
void ClickWithFirstTurn(QWidget *Button, const std::function<void()> &AtFirstTurn)
{
    bool Done = false;
    QTimer Probe;
    Probe.setInterval(0);
    QObject::connect(&Probe, &QTimer::timeout, [&] {
        if (!Done) {
            Done = true;
            AtFirstTurn();
        }
    });
    Probe.start();
    QTest::mouseClick(Button, Qt::LeftButton);
    Probe.stop();
}

// The adapter's transfers, held after a number of them until the test lets
// them go on: the command's thread waits there, so that what the window
// does meanwhile (a click, a key) comes at a known point of its work.
class THeldMaster final : public TI2CMaster {
public:
    // Holds before the transfer that follows Count data writes (Writes) or
    // Count transfers of any kind.
    THeldMaster(TI2CMaster &Inner, bool Writes, int Count) : Inner(Inner), Writes(Writes), Left(Count) {}

    TI2CResult Transfer(TI2CMsg *Msgs, size_t Count) override
    {
        if (Left == 0) {
            Holding = true;
            while (!Released)
                std::this_thread::yield();
            Left = -1;
        }
        const TI2CResult R = Inner.Transfer(Msgs, Count);
        const bool DataWrite = Count == 1 && !Msgs[0].Read && Msgs[0].Len > 2;
        if (Left > 0 && (!Writes || DataWrite))
            --Left;
        return R;
    }
    TI2CLimits Limits() const override { return Inner.Limits(); }
    TBusClock &Clock() override { return Inner.Clock(); }
    std::string Name() const override { return Inner.Name(); }

    std::atomic<bool> Holding{false}, Released{false};

private:
    TI2CMaster &Inner;
    bool Writes;
    int Left;
};

QWidget *Command(TForm1 &F, const QString &Name)
{
    if (Name == "read")
        return F.SpBtnReadChip1;
    if (Name == "write")
        return F.SpBtnWriteChip;
    return F.SpBtnCompare;
}

std::vector<QWidget *> Controls(TForm1 &F)
{
    return {F.ComboBoxChipSelect, F.ComboBoxPort, F.SpBtnRefresh, F.SpBtnReadChip1,
            F.SpBtnWriteChip,     F.SpBtnCompare, F.SpBtnRead,    F.SpBtnWrite};
}

} // namespace

class CommandsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void wholeChipThroughTheDriver_data();
    void wholeChipThroughTheDriver();
    void bufferFollowsTheRow();
    void noChipAnswering_data();
    void noChipAnswering();
    void noChipOnTheLines_data();
    void noChipOnTheLines();
    void writeProtectedChip_data();
    void writeProtectedChip();
    void wrongChipInTheSocket_data();
    void wrongChipInTheSocket();
    void smbusReadNeverWrites_data();
    void smbusReadNeverWrites();
    void aPcSmbusIsWrittenOnlyWhenAsked();
    void readBackCountsTheDifferences();
    void boxesOfACommandTakeTheirInput();
    void inputDuringACommandIsDropped();
    void inputDuringADriverCommandIsDropped();
    void stopEndsTheCommand_data();
    void stopEndsTheCommand();
    void startAdapter_data();
    void startAdapter();
    void chooserOpensAndRemembers();
    void chooserReportsAnAdapterThatCannotOpen();
    void startsWithoutAdapter();
    void chipToStartOn_data();
    void chipToStartOn();

private:
    QTemporaryDir SettingsDir;
};

void CommandsTest::initTestCase()
{
    // Never the user's own settings.
    QVERIFY(SettingsDir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, SettingsDir.path());
}

void CommandsTest::wholeChipThroughTheDriver_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("item");
    QTest::newRow("24xx256 in a CH341A") << "sim-ch341" << "24xx256";
    QTest::newRow("M24M02 on i2c-dev") << "sim-i2cdev" << "M24M02";
    QTest::newRow("24LC65 item in a CH341A") << "sim-ch341" << "24LC65";
    QTest::newRow("24LC04 item on i2c-dev") << "sim-i2cdev" << "24LC04";
}

void CommandsTest::wholeChipThroughTheDriver()
{
    QFETCH(QString, port);
    QFETCH(QString, item);
    TPortFixture T(port.toLatin1().constData(), item.toLatin1().constData());
    TForm1 &F = *T.Form;
    QVERIFY(!F.RunsOnLines());
    Choose(F, item);
    const size_t Size = F.SelectedRow().SizeBytes;
    QCOMPARE(F.Chip->Data.size(), size_t(Size));
    QCOMPARE(F.StrGrid1->RowCount(), int(Size / 16 + 1));

    // Contents that repeat at no power-of-two distance: a chip whose data
    // repeated would look like a smaller one to the read-only look before
    // writing, as to anyone.
    T.Chip()->Memory = Scrambled(Size, 3);
    T.Click(F.SpBtnReadChip1);
    QCOMPARE(F.Chip->Data, T.Chip()->Memory);
    QVERIFY2(Matches(F.Message(), "^Read Chip: [0-9]+ bytes in [0-9.]+ s$"), qPrintable(F.Message()));
    QCOMPARE(F.StrGrid1->Cells(16, int(Size / 16)), HexByte(T.Chip()->Memory[Size - 1]));

    const std::vector<uint8_t> Image = Pattern(Size, 8);
    ShowInGrid(F, Image);
    T.Click(F.SpBtnWriteChip);
    QCOMPARE(T.Chip()->Memory, Image);
    QVERIFY(T.Questions.empty());
    QVERIFY(T.Boxes.empty());
    QVERIFY2(Matches(F.Message(), "^Write Chip: [0-9]+ bytes written and read back in [0-9.]+ s$"),
             qPrintable(F.Message()));
    // Page writes, never one transaction a byte.
    QVERIFY(T.Chip()->WriteCycles <= Size / 8);
    QCOMPARE(T.Chip()->PageWraps, uint64_t(0));
    QCOMPARE(F.ProgressBar1->Position(), 0);

    T.Click(F.SpBtnCompare);
    QVERIFY(F.Message().startsWith("Compare O.k. ("));
    F.Chip->Data[Size - 1] ^= 0x10;
    F.Chip->Data[Size / 2] ^= 0x01;
    T.Click(F.SpBtnCompare);
    const QString Expected = QString("Compare Failed: 2 bytes differ, first at %1 (")
                                 .arg(QString::asprintf("%04X", unsigned(Size / 2)));
    QVERIFY2(F.Message().startsWith(Expected), qPrintable(F.Message()));
}

void CommandsTest::bufferFollowsTheRow()
{
    // Every row by its canonical name sizes the buffer and the grid; the
    // Parts' rule for other text holds.
    TPortFixture T("sim-i2cdev", "M24M02");
    TForm1 &F = *T.Form;
    for (const TChipRow &Row : ChipTable()) {
        Choose(F, Row.Name);
        QCOMPARE(F.Chip->Data.size(), size_t(Row.SizeBytes));
        QCOMPARE(&F.SelectedRow(), &Row);
        QCOMPARE(F.StrGrid1->RowCount(), int(Row.SizeBytes / 16 + 1));
    }
    Choose(F, "M24M02");
    QCOMPARE(F.StrGrid1->RowCount(), 16385);
    // Row headers go on past 64 KiB, never round to 0000 again.
    QCOMPARE(F.StrGrid1->Cells(0, 0x1000 + 1), QString("10000"));
    QCOMPARE(F.StrGrid1->Cells(0, 16384), QString("3FFF0"));
    QVERIFY(F.StrGrid1->ColWidths(0) >= QFontMetrics(F.StrGrid1->horizontalHeader()->font()).horizontalAdvance("3FFF0") + 4);
    const TChipImage *Before = F.Chip.get();
    F.Chip->Data[7] = 0x42;
    F.ComboBoxChipSelect->setEditText("m24m02");
    QCOMPARE(F.Chip.get(), Before);
    QCOMPARE(F.Chip->Data, std::vector<uint8_t>(262144, 0));
}

void CommandsTest::noChipAnswering_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("item");
    QTest::newRow("CH341A, 24xx256") << "sim-ch341" << "24xx256";
    QTest::newRow("i2c-dev, M24M02") << "sim-i2cdev" << "M24M02";
    QTest::newRow("i2c-dev, 24LC65 item") << "sim-i2cdev" << "24LC65";
}

void CommandsTest::noChipAnswering()
{
    // An empty socket: Read Chip leaves the buffer and grid as they were,
    // Compare never says O.k., Write Chip writes nothing and says so.
    QFETCH(QString, port);
    QFETCH(QString, item);
    TPortFixture T(port.toLatin1().constData(), nullptr);
    TForm1 &F = *T.Form;
    Choose(F, item);
    const std::vector<uint8_t> Before = Pattern(F.Chip->Data.size(), 4);
    ShowInGrid(F, Before);
    T.Click(F.SpBtnReadChip1);
    QCOMPARE(F.Message(), QString("Нет EEPROM"));
    QCOMPARE(F.Chip->Data, Before);
    QCOMPARE(F.StrGrid1->Cells(1, 1), HexByte(Before[0]));

    ShowInGrid(F, std::vector<uint8_t>(F.Chip->Data.size(), NoChipFiller));
    T.Click(F.SpBtnCompare);
    QCOMPARE(F.Message(), QString("Нет EEPROM"));
    ShowInGrid(F, std::vector<uint8_t>(F.Chip->Data.size(), 0xFF));
    T.Click(F.SpBtnCompare);
    QCOMPARE(F.Message(), QString("Нет EEPROM"));

    T.Click(F.SpBtnWriteChip);
    QCOMPARE(F.Message(), QString("Нет EEPROM"));
    QCOMPARE(T.Boxes.size(), size_t(1));
    QCOMPARE(T.Boxes[0].Text, QString("Нет EEPROM"));
}

void CommandsTest::noChipOnTheLines_data()
{
    QTest::addColumn<QString>("item");
    QTest::newRow("24LC65 item") << "24LC65";
    QTest::newRow("24LC04 item") << "24LC04";
    QTest::newRow("24xx16 through the driver") << "24xx16";
}

void CommandsTest::noChipOnTheLines()
{
    QFETCH(QString, item);
    TFormFixture T(nullptr);
    TForm1 &F = *T.Form;
    Choose(F, item);
    const std::vector<uint8_t> Before = Pattern(F.Chip->Data.size(), 6);
    ShowInGrid(F, Before);
    T.Click(F.SpBtnReadChip1);
    QCOMPARE(F.Message(), QString("Нет EEPROM"));
    QCOMPARE(F.Chip->Data, Before);
    ShowInGrid(F, std::vector<uint8_t>(F.Chip->Data.size(), NoChipFiller));
    T.Click(F.SpBtnCompare);
    QCOMPARE(F.Message(), QString("Нет EEPROM"));
}

void CommandsTest::writeProtectedChip_data()
{
    QTest::addColumn<QString>("port");  // "" : the parallel port's lines
    QTest::addColumn<QString>("item");
    QTest::newRow("lines, 24LC65 item") << "" << "24LC65";
    QTest::newRow("lines, 24LC04 item") << "" << "24LC04";
    QTest::newRow("CH341A, 24xx256") << "sim-ch341" << "24xx256";
    QTest::newRow("i2c-dev, 24LC04 item") << "sim-i2cdev" << "24LC04";
}

void CommandsTest::writeProtectedChip()
{
    // WP held high: the chip acknowledges everything and stores nothing.
    // Write Chip reads back and names the pin, never ends silently.
    QFETCH(QString, port);
    QFETCH(QString, item);
    const QString Expected = "Write Chip: the chip did not store the data: is its write-protect (WP) pin held high?";
    const char *Chip = item == "24LC04" ? "24LC04" : item == "24LC65" ? "24LC65" : "24xx256";
    if (port.isEmpty()) {
        TFormFixture T(Chip);
        T.Sim.Chip()->WriteProtect = TSimEeprom::TWriteProtect::IgnoresData;
        const std::vector<uint8_t> Stored = T.Sim.Chip()->Memory;
        Choose(*T.Form, item);
        ShowInGrid(*T.Form, Pattern(T.Form->Chip->Data.size(), 5));
        T.Click(T.Form->SpBtnWriteChip);
        QCOMPARE(T.Sim.Chip()->Memory, Stored);
        QCOMPARE(T.Form->Message(), Expected);
        QCOMPARE(T.Boxes.size(), size_t(1));
        QCOMPARE(T.Boxes[0].Text, Expected);
    } else {
        TPortFixture T(port.toLatin1().constData(), Chip, true);
        Choose(*T.Form, item);
        ShowInGrid(*T.Form, Pattern(T.Form->Chip->Data.size(), 5));
        T.Click(T.Form->SpBtnWriteChip);
        QCOMPARE(T.Form->Message(), Expected);
        QCOMPARE(T.Boxes.size(), size_t(1));
    }
}

void CommandsTest::wrongChipInTheSocket_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("inSocket");
    QTest::addColumn<QString>("named");  // how the question names the chip in the socket
    QTest::newRow("lines: 24LC65 selected, 24LC04 in the socket") << "" << "24LC65" << "24LC04" << "24xx04";
    QTest::newRow("lines: 24LC04 selected, 24LC65 in the socket") << "" << "24LC04" << "24LC65" << "24xx65";
    QTest::newRow("CH341A: 24xx256 selected, 24LC04 in the socket") << "sim-ch341" << "24xx256" << "24LC04" << "24xx04";
    QTest::newRow("i2c-dev: 24xx02 selected, M24M02 in the socket") << "sim-i2cdev" << "24xx02" << "M24M02" << "M24M02";
}

void CommandsTest::wrongChipInTheSocket()
{
    // Asked before writing, naming both; No writes nothing at all.
    QFETCH(QString, port);
    QFETCH(QString, selected);
    QFETCH(QString, inSocket);
    QFETCH(QString, named);
    auto Check = [&](TForm1 &F, TSimEeprom &Chip, std::vector<QString> &Questions) {
        Chip.Memory = Scrambled(Chip.Memory.size(), 13);
        const std::vector<uint8_t> Stored = Chip.Memory;
        Choose(F, selected);
        ShowInGrid(F, Pattern(F.Chip->Data.size(), 2));
        F.SpBtnWriteChipClick();
        QCOMPARE(Questions.size(), size_t(1));
        QVERIFY2(Questions[0].contains(named) && Questions[0].contains("selected " + selected), qPrintable(Questions[0]));
        QCOMPARE(Chip.Memory, Stored);
        QCOMPARE(Chip.WriteCycles, uint64_t(0));
        QCOMPARE(F.Message(), QString("Write Chip: nothing written"));
    };
    if (port.isEmpty()) {
        TFormFixture T(inSocket.toLatin1().constData());
        Check(*T.Form, *T.Sim.Chip(), T.Questions);
    } else {
        TPortFixture T(port.toLatin1().constData(), inSocket.toLatin1().constData());
        Check(*T.Form, *T.Chip(), T.Questions);
    }
}

void CommandsTest::smbusReadNeverWrites_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("refused");  // the message line after No
    QTest::newRow("Read Chip") << "read" << "Read Chip: nothing read";
    QTest::newRow("Compare") << "compare" << "Compare: nothing read";
    QTest::newRow("Blank check") << "blank" << "Blank check: nothing read";
}

void CommandsTest::smbusReadNeverWrites()
{
    // On an adapter with SMBus commands only, every read of the 24xx64
    // begins with a byte-data write of its two-byte word address, which a
    // 24xx02 stores as data: asked first, naming what answers; No reads,
    // and so writes, nothing.
    QFETCH(QString, command);
    QFETCH(QString, refused);
    auto Run = [&](TForm1 &F) {
        if (command == "read")
            F.SpBtnReadChip1Click();
        else if (command == "compare")
            F.SpBtnCompareClick();
        else
            F.SpBtnBlankClick();
    };
    const std::vector<uint8_t> Buffer = Pattern(8192, 2);
    {
        TPortFixture T("sim-smbus", "24xx02");
        TForm1 &F = *T.Form;
        QVERIFY(!F.RunsOnLines());
        Choose(F, "24xx64");
        T.Chip()->Memory = Scrambled(256, 5);
        const std::vector<uint8_t> Stored = T.Chip()->Memory;
        ShowInGrid(F, Buffer);
        Run(F);
        QCOMPARE(T.Chip()->Memory, Stored);
        QCOMPARE(T.Questions.size(), size_t(1));
        QVERIFY2(T.Questions[0].startsWith("Simulated SMBus adapter offers SMBus commands only") &&
                     T.Questions[0].contains("like a 24xx02 (answers at 0x50-0x57)") &&
                     T.Questions[0].contains("as a 24xx64 anyway?"),
                 qPrintable(T.Questions[0]));
        QCOMPARE(F.LabelMessage->Caption(), refused);
        QVERIFY2(F.Message().startsWith(refused + ": ") && F.Message().contains("24xx02"), qPrintable(F.Message()));
        QCOMPARE(F.Chip->Data, Buffer);
        QVERIFY(T.Boxes.empty());
    }
    {
        // A 24xx64 that holds data shows that it takes two: read unasked.
        TPortFixture T("sim-smbus", "24xx64");
        TForm1 &F = *T.Form;
        Choose(F, "24xx64");
        T.Chip()->Memory = Scrambled(8192, 3);
        ShowInGrid(F, command == "compare" ? T.Chip()->Memory : Buffer);
        Run(F);
        QVERIFY(T.Questions.empty());
        if (command == "read")
            QCOMPARE(F.Chip->Data, T.Chip()->Memory);
        const char *Said = command == "read" ? "^Read Chip: 8192 bytes in " : command == "compare" ? "^Compare O.k. \\(" : "^Not blank: ";
        QVERIFY2(Matches(F.Message(), Said), qPrintable(F.Message()));
    }
    {
        // A blank chip reads alike with one address byte and with two: asked,
        // and Yes goes on.
        TPortFixture T("sim-smbus", "24xx64");
        TForm1 &F = *T.Form;
        T.Answer = true;
        Choose(F, "24xx64");
        T.Chip()->Memory.assign(8192, 0xFF);
        Run(F);
        QCOMPARE(T.Questions.size(), size_t(1));
        QVERIFY2(T.Questions[0].contains("blank?"), qPrintable(T.Questions[0]));
        QVERIFY2(!F.Message().contains("nothing read"), qPrintable(F.Message()));
        if (command == "read")
            QCOMPARE(F.Chip->Data, T.Chip()->Memory);
    }
}

void CommandsTest::aPcSmbusIsWrittenOnlyWhenAsked()
{
    // The memory modules' SPD EEPROMs live on a PC's SMBus: Write Chip and
    // Erase there ask first, saying why, and No writes nothing; a
    // programmer's bus (the simulated i2c-tiny-usb) is not asked about.
    for (const bool Erase : {false, true}) {
        TPortFixture T("sim-smbus", "24xx02");
        TForm1 &F = *T.Form;
        Choose(F, "24xx02");
        T.Chip()->Memory = Scrambled(256, 7);
        const std::vector<uint8_t> Stored = T.Chip()->Memory;
        ShowInGrid(F, Pattern(256, 2));
        // Erase's own question is answered Yes, the bus's No.
        T.Answers = [](const QString &Q) { return !Q.contains("SPD"); };
        if (Erase)
            F.SpBtnEraseClick();
        else
            F.SpBtnWriteChipClick();
        QCOMPARE(T.Chip()->Memory, Stored);
        QVERIFY2(!T.Questions.empty() && T.Questions.back().contains("SMBus I801 adapter at f000") &&
                     T.Questions.back().contains("SPD EEPROMs") && T.Questions.back().endsWith("Write to it anyway?"),
                 qPrintable(T.Questions.empty() ? QString() : T.Questions.back()));
        QCOMPARE(F.LabelMessage->Caption(), QString("Write Chip: nothing written"));
    }
    TPortFixture T("sim-i2cdev", "24xx02");
    TForm1 &F = *T.Form;
    Choose(F, "24xx02");
    ShowInGrid(F, Pattern(256, 2));
    F.SpBtnWriteChipClick();
    QVERIFY(T.Questions.empty());
    QCOMPARE(T.Chip()->Memory, Pattern(256, 2));
}

void CommandsTest::readBackCountsTheDifferences()
{
    // Written anyway: the read-back says how many bytes differ and where
    // the first one is, instead of ending as if all had gone well.
    TFormFixture T("24LC04");
    T.Answer = true;
    TForm1 &F = *T.Form;
    Choose(F, "24LC65");
    ShowInGrid(F, Pattern(8192, 2));
    T.Click(F.SpBtnWriteChip);
    QCOMPARE(T.Questions.size(), size_t(1));
    QVERIFY2(Matches(F.Message(), "^Write Chip: [0-9]+ bytes differ from the buffer after writing, the first at [0-9A-F]{4}$"),
             qPrintable(F.Message()));
    QCOMPARE(T.Boxes.size(), size_t(1));
}

void CommandsTest::boxesOfACommandTakeTheirInput()
{
    // The question before a write is answered with the keyboard while the
    // window itself discards input: Escape reaches the box and writes nothing.
    TFormFixture T("24LC04");
    TForm1 &F = *T.Form;
    F.AskTestHook = nullptr;
    Choose(F, "24LC65");
    int Escapes = 0;
    QTimer Answer;
    Answer.setInterval(20);
    QObject::connect(&Answer, &QTimer::timeout, [&] {
        auto *Box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!Box)
            return;
        if (++Escapes <= 3)
            QTest::keyClick(Box, Qt::Key_Escape);
        else
            Box->reject();  // the keys never reached it
    });
    Answer.start();
    T.Click(F.SpBtnWriteChip);
    Answer.stop();
    QCOMPARE(Escapes, 1);
    QCOMPARE(F.Message(), QString("Write Chip: nothing written"));
    QCOMPARE(T.Sim.Chip()->WriteCycles, uint64_t(0));
}

void CommandsTest::inputDuringACommandIsDropped()
{
    // A second click on Write Chip, and keys, while the write runs: the
    // chip is written once, the keys reach nothing, and the controls are
    // disabled meanwhile.
    TFormFixture T("24LC04");
    TForm1 &F = *T.Form;
    Choose(F, "24LC04");
    ShowInGrid(F, Pattern(512, 7));
    std::vector<bool> EnabledAtTurn;
    ClickWithFirstTurn(F.SpBtnWriteChip, [&] {
        for (QWidget *W : Controls(F))
            EnabledAtTurn.push_back(W->isEnabled());
        EnabledAtTurn.push_back(!F.SpBtnStop->isEnabled());
        RealClick(F, F.SpBtnWriteChip);
        RealClick(F, F.SpBtnCompare);
        F.StrGrid1->setFocus();
        QTest::keyClick(F.windowHandle(), Qt::Key_7);
    });
    QCOMPARE(EnabledAtTurn, std::vector<bool>(EnabledAtTurn.size(), false));
    QCOMPARE(T.Sim.Chip()->WriteCycles, uint64_t(512));
    QCOMPARE(T.Sim.Chip()->Memory, Pattern(512, 7));
    QCOMPARE(F.Chip->Data, Pattern(512, 7));
    QVERIFY2(F.Message().startsWith("Write Chip: 512 bytes written"), qPrintable(F.Message()));
    for (QWidget *W : Controls(F))
        QVERIFY(W->isEnabled());
    QVERIFY(!F.SpBtnStop->isEnabled());
}

void CommandsTest::inputDuringADriverCommandIsDropped()
{
    TPortFixture T("sim-ch341", "24xx256");
    TForm1 &F = *T.Form;
    THeldMaster Held(F.Port()->Master(), true, 3);
    F.UseBus(false, &Held);
    Choose(F, "24xx256");
    ShowInGrid(F, Pattern(32768, 7));
    bool Clicked = false;
    QTimer Probe;
    Probe.setInterval(0);
    QObject::connect(&Probe, &QTimer::timeout, [&] {
        if (Clicked || !Held.Holding)
            return;
        Clicked = true;
        RealClick(F, F.SpBtnWriteChip);
        RealClick(F, F.SpBtnReadChip1);
        QTest::keyClick(F.windowHandle(), Qt::Key_F5);
        Held.Released = true;
    });
    Probe.start();
    T.Click(F.SpBtnWriteChip);
    Probe.stop();
    QVERIFY(Clicked);
    QCOMPARE(T.Chip()->WriteCycles, uint64_t(32768 / 64));
    QCOMPARE(T.Chip()->Memory, Pattern(32768, 7));
    QVERIFY2(F.Message().startsWith("Write Chip: 32768 bytes written"), qPrintable(F.Message()));
}

void CommandsTest::stopEndsTheCommand_data()
{
    QTest::addColumn<QString>("port");  // "": the lines
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("escape");  // Escape instead of the Stop button
    QTest::addColumn<QString>("said");
    QTest::newRow("lines, Write Chip, Stop") << "" << "24LC65" << "write" << false << "^Write Chip stopped at [0-9A-F]{4}: the bytes before it are written$";
    QTest::newRow("lines, Compare, Escape") << "" << "24LC65" << "compare" << true << "^Compare stopped at [0-9A-F]{4}$";
    QTest::newRow("CH341A, Write Chip, Escape") << "sim-ch341" << "24xx256" << "write" << true << "^Write Chip stopped at [0-9A-F]{4}: the bytes before it are written$";
    QTest::newRow("i2c-dev, Read Chip, Stop") << "sim-i2cdev" << "M24M02" << "read" << false << "^Read Chip stopped at [0-9A-F]{4,5}: the buffer is as it was$";
    QTest::newRow("i2c-dev, Compare, Stop") << "sim-i2cdev" << "M24M02" << "compare" << false << "^Compare stopped at [0-9A-F]{4,5}$";
}

void CommandsTest::stopEndsTheCommand()
{
    QFETCH(QString, port);
    QFETCH(QString, item);
    QFETCH(QString, command);
    QFETCH(bool, escape);
    QFETCH(QString, said);
    auto Run = [&](TForm1 &F, TSimEeprom &Chip, THeldMaster *Held) {
        Choose(F, item);
        const std::vector<uint8_t> Buffer = Pattern(F.Chip->Data.size(), 1);
        ShowInGrid(F, Buffer);
        Chip.Memory = Pattern(Chip.Memory.size(), 2);
        bool Done = false;
        QTimer Probe;
        Probe.setInterval(0);
        QObject::connect(&Probe, &QTimer::timeout, [&] {
            if (Done || (Held && !Held->Holding))
                return;
            // On the lines, the read-only look at the socket comes first: stop
            // once the writing has begun.
            if (!Held && command == "write" && Chip.WriteCycles == 0)
                return;
            Done = true;
            if (escape)
                QTest::keyClick(F.windowHandle(), Qt::Key_Escape);
            else
                RealClick(F, F.SpBtnStop);
            if (Held)
                Held->Released = true;
        });
        Probe.start();
        QTest::mouseClick(Command(F, command), Qt::LeftButton);
        Probe.stop();
        QVERIFY(Done);
        QVERIFY2(Matches(F.Message(), qPrintable(said)), qPrintable(F.Message()));
        QCOMPARE(F.Chip->Data, Buffer);
        QVERIFY(F.HasUnsavedChanges());  // the buffer's bytes are still in no file
        if (command == "write") {
            // Stopped between whole transactions: some written, not all.
            QVERIFY(Chip.WriteCycles > 0);
            QVERIFY(Chip.Memory != Buffer);
            QCOMPARE(Chip.PageWraps, uint64_t(0));
        }
        QVERIFY(!F.SpBtnStop->isEnabled());
        QVERIFY(F.SpBtnReadChip1->isEnabled());
    };
    if (port.isEmpty()) {
        TFormFixture T(item.toLatin1().constData());
        Run(*T.Form, *T.Sim.Chip(), nullptr);
    } else {
        TPortFixture T(port.toLatin1().constData(), item.toLatin1().constData());
        THeldMaster Held(T.Form->Port()->Master(), command == "write", 3);
        T.Form->UseBus(false, &Held);
        Run(*T.Form, *T.Chip(), &Held);
    }
}

void CommandsTest::startAdapter_data()
{
    QTest::addColumn<QStringList>("found");  // kind|word|label
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<QString>("chosen");
    const QStringList Pc = {"i2c|/dev/i2c-0|/dev/i2c-0 SMBus I801 adapter at efa0",
                            "i2c|/dev/i2c-3|/dev/i2c-3 i915 gmbus dpb"};
    QTest::newRow("nothing") << QStringList{} << "" << "";
    QTest::newRow("a PC's own buses only") << Pc << "" << "";
    QTest::newRow("a CH341A beside them") << (Pc + QStringList{"ch341|ch341:1:5|CH341A ch341:1:5"}) << "" << "ch341:1:5";
    QTest::newRow("a USB bridge beside them")
        << (Pc + QStringList{"i2c|/dev/i2c-9|/dev/i2c-9 i2c-tiny-usb at bus 001 device 004"}) << "" << "/dev/i2c-9";
    QTest::newRow("a Raspberry Pi's bus")
        << QStringList{"i2c|/dev/i2c-1|/dev/i2c-1 bcm2835 (i2c@7e804000)"} << "" << "/dev/i2c-1";
    QTest::newRow("two programmers, a parallel port")
        << QStringList{"lpt|/dev/parport0|/dev/parport0", "ch341|ch341:1:5|CH341A", "ch341|ch341:1:6|CH341A"} << ""
        << "/dev/parport0";
    QTest::newRow("two programmers, the remembered one")
        << QStringList{"ch341|ch341:1:5|CH341A", "ch341|ch341:1:6|CH341A"} << "ch341:1:6" << "ch341:1:6";
    QTest::newRow("the remembered one is gone")
        << QStringList{"lpt|/dev/parport0|/dev/parport0", "ch341|ch341:1:5|CH341A"} << "/dev/i2c-9" << "ch341:1:5";
    QTest::newRow("the remembered one is on a PC's bus")
        << (Pc + QStringList{"ch341|ch341:1:5|CH341A"}) << "/dev/i2c-3" << "/dev/i2c-3";
    QTest::newRow("never a simulator") << QStringList{"sim|sim|simulated parallel port"} << "sim" << "";
}

void CommandsTest::startAdapter()
{
    QFETCH(QStringList, found);
    QFETCH(QString, remembered);
    QFETCH(QString, chosen);
    std::vector<TAdapterEntry> Entries;
    for (const QString &F : found) {
        const int A = F.indexOf('|'), B = F.lastIndexOf('|');
        TAdapterEntry E;
        const QString Kind = F.left(A);
        E.Kind = Kind == "lpt" ? TAdapterEntry::Parallel
                 : Kind == "i2c" ? TAdapterEntry::I2CDev
                 : Kind == "ch341" ? TAdapterEntry::Ch341
                                   : TAdapterEntry::Simulated;
        E.Word = F.mid(A + 1, B - A - 1).toStdString();
        E.Label = F.mid(B + 1).toStdString();
        Entries.push_back(E);
    }
    const TAdapterEntry *Start = StartAdapter(Entries, remembered.toStdString());
    QCOMPARE(Start ? QString::fromStdString(Start->Word) : QString(), chosen);
}

namespace {

TAdapterSources FakeSources(std::vector<TI2CDevInfo> I2C, bool UsbFails = false)
{
    TAdapterSources S;
    S.Parports = [] { return std::vector<TParportInfo>{}; };
    S.I2CDevs = [I2C] { return I2C; };
    S.Ch341s = [UsbFails]() -> std::vector<TCh341PortInfo> {
        if (UsbFails)
            throw std::runtime_error("libusb: no access to /dev/bus/usb");
        return {};
    };
    S.SpiDevs = [] { return std::vector<TSpiDevNode>{}; };
    return S;
}

} // namespace

void CommandsTest::chooserOpensAndRemembers()
{
    // Listed: what was found, then the simulators (asked for with --port).
    // Choosing opens it, closing the one before; a real one is remembered.
    TPortFixture T("sim-ch341", "24xx256");
    TForm1 &F = *T.Form;
    F.Sources = FakeSources({{7, "/dev/i2c-7", "i2c-tiny-usb at bus 001 device 004", true, true, ""}});
    std::vector<std::string> Opened;
    F.Opener = [&](const TPortSpec &Spec) {
        Opened.push_back(Spec.Device);
        TPortSpec Simulated = Spec;
        if (Spec.Kind == TPortKind::I2CDev)
            Simulated.Kind = TPortKind::SimI2CDev;  // stands in for the bridge
        return OpenPort(Simulated);
    };
    F.RefreshAdapters();
    QStringList Items;
    for (int I = 0; I < F.ComboBoxPort->count(); ++I)
        Items << F.ComboBoxPort->itemData(I).toString();
    QCOMPARE(Items, (QStringList{"/dev/i2c-7", "sim", "sim-i2cdev", "sim-ch341", "sim-spidev"}));
    QCOMPARE(F.ComboBoxPort->currentData().toString(), QString("sim-ch341"));
    QVERIFY(F.ComboBoxPort->itemText(0).contains("i2c-tiny-usb"));

    F.ComboBoxPort->setCurrentIndex(1);
    emit F.ComboBoxPort->activated(1);
    QCOMPARE(F.AdapterWord, QString("sim"));
    QVERIFY(F.Port()->HasLines());
    QCOMPARE(F.windowTitle(), QString("EEPROM - simulated 24xx256"));
    QVERIFY(!QSettings(QSettings::IniFormat, QSettings::UserScope, "eeprom-programmer", "eeprom").contains("adapter"));

    F.ComboBoxPort->setCurrentIndex(0);
    emit F.ComboBoxPort->activated(0);
    QCOMPARE(Opened.back(), std::string("/dev/i2c-7"));
    QCOMPARE(F.AdapterWord, QString("/dev/i2c-7"));
    QVERIFY(!F.Port()->HasLines());
    QCOMPARE(F.windowTitle(), QString("EEPROM"));
    QCOMPARE(QSettings(QSettings::IniFormat, QSettings::UserScope, "eeprom-programmer", "eeprom").value("adapter").toString(),
             QString("/dev/i2c-7"));
    Choose(F, "24xx256");
    T.Click(F.SpBtnReadChip1);
    QVERIFY2(F.Message().startsWith("Read Chip: 32768 bytes"), qPrintable(F.Message()));

    // The bridge unplugged: refreshing keeps the adapter in use listed.
    F.Sources = FakeSources({});
    F.RefreshAdapters();
    QCOMPARE(F.ComboBoxPort->currentData().toString(), QString("/dev/i2c-7"));
}

void CommandsTest::chooserReportsAnAdapterThatCannotOpen()
{
    TPortFixture T("sim-ch341", "24xx256");
    TForm1 &F = *T.Form;
    F.Sources = FakeSources({{7, "/dev/i2c-7", "i2c-tiny-usb", true, true, ""}}, true);
    F.Opener = [](const TPortSpec &) -> std::unique_ptr<TOpenedPort> {
        throw TPortError("/dev/i2c-7: Permission denied");
    };
    F.RefreshAdapters();
    QVERIFY2(F.Message().contains("CH341A") && F.Message().contains("no access"),
             qPrintable(F.Message()));
    F.ComboBoxPort->setCurrentIndex(0);
    emit F.ComboBoxPort->activated(0);
    QVERIFY2(F.Message().startsWith("Cannot open /dev/i2c-7: ") &&
                 F.Message().contains("Permission denied"),
             qPrintable(F.Message()));
    QVERIFY(!F.Port());
    T.Click(F.SpBtnReadChip1);
    QVERIFY(F.Message().startsWith("No adapter"));
    QVERIFY(T.Boxes.empty());
}

void CommandsTest::startsWithoutAdapter()
{
    // Nothing found and no direct I/O: the window opens, no box, and its
    // message line says what it looked for and how to get access.
    MessageBoxTestHook = [](bool, const QString &Text) { QFAIL(qPrintable("a box: " + Text)); };
    TForm1 F;
    F.Sources = FakeSources({});
    F.Opener = [](const TPortSpec &Spec) -> std::unique_ptr<TOpenedPort> {
        if (IsSimulated(Spec.Kind))
            throw std::logic_error("the simulator was opened");
        throw TPortError("direct I/O at 0x378: not possible");
    };
    F.OpenStartAdapter();
    QVERIFY(!F.Port());
    const QString Text = F.Message();
    QVERIFY2(Text.contains("/dev/i2c-N") && Text.contains("i2c group") && Text.contains("udev rule") &&
                 Text.contains("CH341A"),
             qPrintable(Text));
    // Every command on every kind of item says so in the message line, the
    // line-level items too (their port accesses would go nowhere).
    for (const char *Chip : {"24LC65", "24LC04", "24xx256"}) {
        F.ComboBoxChipSelect->setEditText(Chip);
        for (QWidget *Button : {(QWidget *)F.SpBtnReadChip1, (QWidget *)F.SpBtnWriteChip, (QWidget *)F.SpBtnCompare}) {
            F.SetMessage("");
            QTest::mouseClick(Button, Qt::LeftButton);
            QVERIFY2(F.Message().startsWith("No adapter"), qPrintable(QString(Chip) + ": " + F.Message()));
        }
    }
    MessageBoxTestHook = nullptr;
}

void CommandsTest::chipToStartOn_data()
{
    QTest::addColumn<QString>("port");      // "": a real adapter, by its word, not opened
    QTest::addColumn<QString>("simChip");
    QTest::addColumn<QString>("given");     // --chip
    QTest::addColumn<QString>("remembered");  // the chip used last with the real adapter
    QTest::addColumn<QString>("selected");
    QTest::newRow("simulated CH341A: its chip") << "sim-ch341" << "24xx256" << "" << "" << "24xx256";
    QTest::newRow("simulated port: the 24LC04 item") << "sim" << "24LC04" << "" << "" << "24LC04";
    QTest::newRow("--chip over the simulated chip") << "sim-ch341" << "24xx256" << "at24c02" << "" << "24xx02";
    QTest::newRow("--chip by a 24LC65 name") << "sim-i2cdev" << "M24M02" << "24c65" << "" << "24LC65";
    QTest::newRow("real adapter: remembered") << "" << "" << "" << "24xx512" << "24xx512";
    QTest::newRow("real adapter: --chip first") << "" << "" << "M24M01" << "24xx512" << "M24M01";
    QTest::newRow("real adapter, nothing remembered") << "" << "" << "" << "" << "24LC65";
}

void CommandsTest::chipToStartOn()
{
    QFETCH(QString, port);
    QFETCH(QString, simChip);
    QFETCH(QString, given);
    QFETCH(QString, remembered);
    QFETCH(QString, selected);
    const QString Word = "/dev/i2c-7";
    {
        // The chip used last with the real adapter is remembered as it is chosen.
        TForm1 Before;
        Before.AdapterWord = Word;
        if (!remembered.isEmpty())
            Before.ComboBoxChipSelect->setEditText(remembered);
        else
            WindowSettings().remove("chip");
    }
    std::unique_ptr<TPortFixture> Sim;
    std::unique_ptr<TForm1> Real;
    TForm1 *F;
    if (!port.isEmpty()) {
        Sim = std::make_unique<TPortFixture>(port.toLatin1().constData(), simChip.toLatin1().constData());
        F = Sim->Form.get();
    } else {
        Real = std::make_unique<TForm1>();
        Real->AdapterWord = Word;
        F = Real.get();
    }
    F->SelectStartChip(given);
    QCOMPARE(F->ComboBoxChipSelect->Text(), selected);
    QCOMPARE(int(F->Chip->Data.size()), int(FindChip(selected.toStdString())->SizeBytes));
    QVERIFY(!F->History->canUndo());  // the start is no step to undo
}

QTEST_MAIN(CommandsTest)
#include "commands_test.moc"
