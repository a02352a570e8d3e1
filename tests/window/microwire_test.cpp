// The window on 93xx chips: the chip list after the 25xx rows, the
// organisation a C part's ORG pin sets (asked, and kept in the selector's
// text), every command through the simulated spidev in both
// organisations, the byte order of 16-bit words, no chip, and an adapter
// without Microwire.
#include <QAction>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "port_fixture.h"
#include "recovery.h"
#include "support/scrambled.h"
#include "support/sim_bus.h"

namespace {

void Choose(TForm1 &F, const QString &Chip)
{
    const int Index = F.ComboBoxChipSelect->findText(Chip, Qt::MatchExactly | Qt::MatchCaseSensitive);
    QVERIFY2(Index >= 0, qPrintable(Chip));
    F.ComboBoxChipSelect->setCurrentIndex(Index);
}

bool Matches(const QString &Text, const char *Pattern)
{
    return QRegularExpression(Pattern).match(Text).hasMatch();
}

// The organisation questions a window asked, answered with Answer (the
// index of the choice: 0 for 16 bits, 1 for 8 bits; -1 for Escape).
struct TOrgAnswers {
    explicit TOrgAnswers(TForm1 &F)
    {
        F.ChooseTestHook = [this](const QString &Question, const QStringList &Choices) {
            Asked.push_back(Question);
            Offered = Choices;
            return Answer;
        };
    }
    int Answer = 0;
    std::vector<QString> Asked;
    QStringList Offered;
};

TSimMicrowireEeprom &SimChip(TPortWindow &T)
{
    return *T.Form->Port()->SimMicrowireChip();
}

} // namespace

class MicrowireTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void chipListHasTheMicrowireRowsAfterTheSpiRows();
    void namesAsUsersTypeThem();
    void organisationIsAskedAndKept();
    void wholeChipOnEachAdapter_data();
    void wholeChipOnEachAdapter();
    void byteOrderOfSixteenBitWords();
    void noChip();
    void adapterWithoutMicrowire();

private:
    QTemporaryDir SettingsDir;
};

void MicrowireTest::initTestCase()
{
    QVERIFY(SettingsDir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, SettingsDir.path());
}

void MicrowireTest::chipListHasTheMicrowireRowsAfterTheSpiRows()
{
    TPortWindow T("sim-spidev", "93C66");
    TComboBox &List = *T.Form->ComboBoxChipSelect;
    int LastSpi = -1, FirstMicrowire = -1, Microwire = 0;
    for (int I = 0; I < List.count(); ++I) {
        const TChipRow *Row = FindChip(List.itemText(I).toStdString());
        QVERIFY2(Row, qPrintable(List.itemText(I)));
        if (Row->Bus == TBus::Spi)
            LastSpi = I;
        if (Row->Bus == TBus::Microwire) {
            ++Microwire;
            if (FirstMicrowire < 0)
                FirstMicrowire = I;
        }
    }
    QCOMPARE(Microwire, int(ChipTable(TBus::Microwire).size()));
    QVERIFY(LastSpi >= 0 && FirstMicrowire == LastSpi + 1);
    QCOMPARE(List.count(), FirstMicrowire + Microwire);
    for (const char *Name : {"93xx46A", "93xx46B", "93xx46C", "93xx66C", "93xx86C"})
        QVERIFY2(List.findText(Name, Qt::MatchExactly | Qt::MatchCaseSensitive) >= FirstMicrowire, Name);
}

void MicrowireTest::namesAsUsersTypeThem()
{
    // --chip and the remembered chip: a maker's name gives the item; a C
    // part's item with its organisation is kept as it is.
    const std::pair<const char *, const char *> Names[] = {
        {"93C66", "93xx66C"},     {"93LC46B", "93xx46B"},         {"93AA56A", "93xx56A"},
        {"AT93C86", "93xx86C"},   {"FM93C56", "93xx56B"},         {"93xx66C x8", "93xx66C x8"},
        {"93xx76C x16", "93xx76C x16"}, {"93xx66A x8", ""},       {"93xx66C x12", ""},
    };
    for (const auto &[Name, Item] : Names)
        QVERIFY2(TForm1::ChipItem(Name) == Item, Name);

    // Started on a simulated C part: its ORG pin (open: 16 bits) is known,
    // nothing is asked.
    TPortWindow T("sim-spidev", "93C66");
    TOrgAnswers Org(*T.Form);
    T.Form->SelectStartChip("");
    QCOMPARE(T.Form->ComboBoxChipSelect->Text(), QString("93xx66C x16"));
    QCOMPARE(T.Form->DriverRow().Name, "93xx66B");
    QVERIFY(Org.Asked.empty());
    // Given by name: asked.
    TPortWindow S("sim-spidev", "93C46");
    TOrgAnswers Asked(*S.Form);
    Asked.Answer = 1;
    S.Form->SelectStartChip("93C56");
    QCOMPARE(Asked.Asked.size(), size_t(1));
    QCOMPARE(S.Form->ComboBoxChipSelect->Text(), QString("93xx56C x8"));
}

void MicrowireTest::organisationIsAskedAndKept()
{
    TPortWindow T("sim-spidev", "93C66");
    TForm1 &F = *T.Form;
    TOrgAnswers Org(F);
    Choose(F, "93xx46A");
    QVERIFY(Org.Asked.empty());  // A and B parts have one organisation
    const std::vector<uint8_t> Buffer = Pattern(128, 2);
    F.Chip->Data = Buffer;
    F.ShowBuffer();
    const int Steps = F.History->count();

    // Escape: the chip, the buffer and the history as they were.
    Org.Answer = -1;
    Choose(F, "93xx66C");
    QCOMPARE(Org.Asked.size(), size_t(1));
    QVERIFY2(Org.Asked[0].contains("93xx66C's ORG pin") && Org.Asked[0].contains("ORG high or open"),
             qPrintable(Org.Asked[0]));
    QCOMPARE(Org.Offered, (QStringList{"&16 bits", "&8 bits"}));
    QCOMPARE(F.ComboBoxChipSelect->Text(), QString("93xx46A"));
    QCOMPARE(F.SelectedRow().Name, "93xx46A");
    QCOMPARE(F.Chip->Data, Buffer);
    QCOMPARE(F.History->count(), Steps);
    QCOMPARE(F.Message(), QString("93xx66C: no organisation chosen, nothing changed"));

    // 8 bits: the A row's figures drive it, the buffer the chip's size.
    Org.Answer = 1;
    Choose(F, "93xx66C");
    QCOMPARE(Org.Asked.size(), size_t(2));
    QCOMPARE(F.ComboBoxChipSelect->Text(), QString("93xx66C x8"));
    QCOMPARE(F.SelectedRow().Name, "93xx66C");
    QCOMPARE(F.OrgBits, 8u);
    QCOMPARE(F.DriverRow().Name, "93xx66A");
    QCOMPARE(F.Chip->Data.size(), size_t(512));
    QCOMPARE(F.History->count(), Steps + 1);

    // Undo and redo bring the organisation back with the chip, asking nothing.
    F.History->undo();
    QCOMPARE(F.ComboBoxChipSelect->Text(), QString("93xx46A"));
    QCOMPARE(F.Chip->Data, Buffer);
    F.History->redo();
    QCOMPARE(F.ComboBoxChipSelect->Text(), QString("93xx66C x8"));
    QCOMPARE(F.DriverRow().Name, "93xx66A");
    QCOMPARE(Org.Asked.size(), size_t(2));

    // Typed with its organisation: taken as it is.
    F.ComboBoxChipSelect->setEditText("93xx66C x16");
    QCOMPARE(Org.Asked.size(), size_t(2));
    QCOMPARE(F.DriverRow().Name, "93xx66B");
    // Shown whole: the selector grows to the left, its right edge stays.
    TComboBox &Selector = *F.ComboBoxChipSelect;
    QCOMPARE(Selector.geometry().right() + 1, F.width() - 7);
    QVERIFY2(Selector.lineEdit()->width() > Selector.fontMetrics().horizontalAdvance("93xx66C x16") + 3,
             qPrintable(QString::number(Selector.lineEdit()->width())));
    Choose(F, "93xx46A");
    QCOMPARE(Selector.geometry(), QRect(F.width() - 96, 8, 89, 21));
}

void MicrowireTest::wholeChipOnEachAdapter_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("simChip");  // the chip in the simulated socket
    QTest::addColumn<QString>("item");     // chosen in the selector
    QTest::addColumn<int>("answer");       // to the organisation question (-1: none asked)
    QTest::addColumn<QString>("text");     // the selector's text after it
    // Every row: an A or B part as it is; a C part (ORG pin) in 16 bits, its
    // simulated twin answering as a C part, and in 8 bits, where a C part
    // with ORG low answers as the A part of its size.
    for (const char *Port : {"sim-spidev", "sim-ch341"}) {
        for (const TChipRow &Row : ChipTable(TBus::Microwire)) {
            const QString Name = Row.Name;
            if (Row.WordBits) {
                QTest::addRow("%s %s", Row.Name, Port) << QString(Port) << Name << Name << -1 << Name;
                continue;
            }
            QTest::addRow("%s x16 %s", Row.Name, Port) << QString(Port) << Name << Name << 0 << Name + " x16";
            QTest::addRow("%s x8 %s", Row.Name, Port)
                << QString(Port) << QString(MicrowireOrganised(Row, 8)->Name) << Name << 1 << Name + " x8";
        }
    }
}

void MicrowireTest::wholeChipOnEachAdapter()
{
    QFETCH(QString, port);
    QFETCH(QString, simChip);
    QFETCH(QString, item);
    QFETCH(int, answer);
    QFETCH(QString, text);
    TPortWindow T(port.toLatin1().constData(), simChip.toLatin1().constData());
    TForm1 &F = *T.Form;
    TOrgAnswers Org(F);
    Org.Answer = answer;
    QVERIFY(!F.RunsOnLines());
    Choose(F, item);
    QCOMPARE(Org.Asked.size(), size_t(answer < 0 ? 0 : 1));
    QCOMPARE(F.ComboBoxChipSelect->Text(), text);
    const size_t Size = F.SelectedRow().SizeBytes;
    QCOMPARE(F.Chip->Data.size(), Size);
    TSimMicrowireEeprom &Sim = SimChip(T);
    QCOMPARE(Sim.Memory.size(), Size);

    Sim.Memory = Scrambled(Size, 3);
    T.Click(F.SpBtnReadChip1);
    QVERIFY2(Matches(F.Message(), "^Read Chip: [0-9]+ bytes in [0-9.]+ s$"), qPrintable(F.Message()));
    QCOMPARE(F.Chip->Data, Sim.Memory);  // high byte first, as the chip sends it

    const std::vector<uint8_t> Image = Pattern(Size, 8);
    F.Chip->Data = Image;
    F.ShowBuffer();
    T.Click(F.SpBtnWriteChip);
    QVERIFY2(Matches(F.Message(), "^Write Chip: [0-9]+ bytes written and read back in [0-9.]+ s$"),
             qPrintable(F.Message()));
    QCOMPARE(Sim.Memory, Image);
    QVERIFY(T.Boxes.empty());

    T.Click(F.SpBtnCompare);
    QVERIFY2(F.Message().startsWith("Compare O.k. ("), qPrintable(F.Message()));
    F.Chip->Data[Size - 1] ^= 0x10;
    F.Chip->Data[Size / 2] ^= 0x01;
    T.Click(F.SpBtnCompare);
    QVERIFY2(F.Message().startsWith(QString("Compare Failed: 2 bytes differ, first at %1 (").arg(HexAddress(unsigned(Size / 2)))),
             qPrintable(F.Message()));

    F.SpBtnBlankClick();
    QVERIFY2(F.Message().startsWith("Not blank: "), qPrintable(F.Message()));
    F.SpBtnDetectClick();
    QVERIFY2(F.Message().startsWith("Detect: a chip answers; "), qPrintable(F.Message()));
    QCOMPARE(F.ComboBoxChipSelect->Text(), text);

    // Erase: ERAL, one write cycle for the whole chip.
    const uint64_t Cycles = Sim.WriteCycles;
    T.Answer = true;
    F.SpBtnEraseClick();
    QCOMPARE(T.Questions.size(), size_t(1));
    QVERIFY2(F.Message().startsWith(QString("Erase: %1 bytes FF in ").arg(Size)), qPrintable(F.Message()));
    QCOMPARE(Sim.Memory, std::vector<uint8_t>(Size, 0xFF));
    QCOMPARE(Sim.WriteCycles, Cycles + 1);
    F.SpBtnBlankClick();
    QCOMPARE(F.Message(), QString("Blank: all %1 bytes FF").arg(Size));
    QVERIFY(T.Boxes.empty());
}

void MicrowireTest::byteOrderOfSixteenBitWords()
{
    // Word 0 holds 0x314A ("1J" of a VIN): high byte first shows 31 4A.
    QTemporaryDir State;
    TPortWindow T("sim-spidev", "93C66");
    TForm1 &F = *T.Form;
    TOrgAnswers Org(F);
    F.SelectStartChip("");
    QCOMPARE(F.ComboBoxChipSelect->Text(), QString("93xx66C x16"));
    TSimMicrowireEeprom &Sim = SimChip(T);
    Sim.Memory = Scrambled(512, 5);
    Sim.Memory[0] = 0x31;
    Sim.Memory[1] = 0x4A;
    QAction &Order = *F.ActionLowByteFirst;
    QVERIFY(F.actions().contains(&Order));  // in the right-click menu
    QVERIFY(Order.isEnabled() && !Order.isChecked());
    T.Click(F.SpBtnReadChip1);
    QCOMPARE(F.StrGrid1->Cells(1, 1), QString("31"));
    QCOMPARE(F.StrGrid1->Cells(2, 1), QString("4A"));

    // The other order: the buffer's words swapped, one step of undo.
    const int Steps = F.History->count();
    Order.trigger();
    QVERIFY(F.LowByteFirst && Order.isChecked());
    QCOMPARE(F.StrGrid1->Cells(1, 1), QString("4A"));
    QCOMPARE(F.StrGrid1->Cells(2, 1), QString("31"));
    QCOMPARE(F.History->count(), Steps + 1);
    // ... which is the chip read in that order: Compare finds nothing.
    T.Click(F.SpBtnCompare);
    QVERIFY2(F.Message().startsWith("Compare O.k. ("), qPrintable(F.Message()));
    T.Click(F.SpBtnReadChip1);
    QCOMPARE(F.Chip->Data[0], uint8_t(0x4A));
    QCOMPARE(F.Chip->Data[1], uint8_t(0x31));

    // Written in that order: 4A 31 in the buffer is the word 0x314A.
    std::vector<uint8_t> Image = Pattern(512, 4);
    Image[0] = 0x4A;
    Image[1] = 0x31;
    F.Chip->Data = Image;
    F.ShowBuffer();
    T.Click(F.SpBtnWriteChip);
    QVERIFY2(F.Message().startsWith("Write Chip: 512 bytes written and read back"), qPrintable(F.Message()));
    for (size_t I = 0; I < 512; I += 2) {
        QCOMPARE(Sim.Memory[I], Image[I + 1]);
        QCOMPARE(Sim.Memory[I + 1], Image[I]);
    }

    // The recovery copy keeps the words high byte first, the order the
    // next start begins with.
    F.Chip->Data[2] ^= 0xFF;
    F.RecoveryDir = State.path();
    F.KeepRecoveryCopy();
    const std::optional<TRecoveryCopy> Kept = ReadRecoveryCopy(State.path());
    QVERIFY(Kept);
    QCOMPARE(Kept->Chip, QString("93xx66C x16"));
    QCOMPARE(Kept->Bytes[0], uint8_t(0x31));
    QCOMPARE(Kept->Bytes[1], uint8_t(0x4A));
    F.RecoveryDir.clear();

    // Undone: the order and the bytes back.
    F.Chip->Data[2] ^= 0xFF;
    F.ShowBuffer();
    F.History->undo();
    while (F.LowByteFirst)
        F.History->undo();
    QVERIFY(!Order.isChecked());

    // Bytes, not words: the order means nothing to an 8-bit chip.
    Org.Answer = 1;
    Choose(F, "93xx66C");
    QCOMPARE(F.ComboBoxChipSelect->Text(), QString("93xx66C x8"));
    QVERIFY(!Order.isEnabled());
    Order.trigger();
    QVERIFY(!F.LowByteFirst);
    Choose(F, "24xx02");
    QVERIFY(!Order.isEnabled());
}

void MicrowireTest::noChip()
{
    // An empty socket: DO never drives the dummy 0 bit. "Нет EEPROM", the
    // buffer as it was.
    TPortWindow T("sim-spidev", nullptr);
    TForm1 &F = *T.Form;
    TOrgAnswers Org(F);
    for (const char *Item : {"93xx46A", "93xx66C"}) {
        Choose(F, Item);
        const std::vector<uint8_t> Before = Pattern(F.Chip->Data.size(), 4);
        F.Chip->Data = Before;
        F.ShowBuffer();
        T.Answer = true;
        T.Boxes.clear();
        for (void (TForm1::*Run)() : {&TForm1::SpBtnReadChip1Click, &TForm1::SpBtnCompareClick, &TForm1::SpBtnBlankClick,
                                      &TForm1::SpBtnWriteChipClick, &TForm1::SpBtnEraseClick}) {
            F.SetMessage("");
            (F.*Run)();
            QVERIFY2(F.Message() == "Нет EEPROM", qPrintable(QString(Item) + ": " + F.Message()));
            QCOMPARE(F.Chip->Data, Before);
        }
        QCOMPARE(T.Boxes.size(), size_t(2));  // the writes say it in a box too
        F.SpBtnDetectClick();
        QCOMPARE(F.Message(), QString("Detect: no chip answers"));
    }
}

void MicrowireTest::adapterWithoutMicrowire()
{
    // A parallel port serves I2C only: a 93xx chip is refused before its
    // organisation is asked, and nothing changes.
    TPortWindow T("sim", "24xx02");
    TForm1 &F = *T.Form;
    TOrgAnswers Org(F);
    Choose(F, "24xx02");
    const std::vector<uint8_t> Buffer = Pattern(256, 3);
    F.Chip->Data = Buffer;
    F.ShowBuffer();
    const int Steps = F.History->count();
    for (const char *Item : {"93xx66C", "93xx46B"}) {
        Choose(F, Item);
        QCOMPARE(F.ComboBoxChipSelect->Text(), QString("24xx02"));
        QCOMPARE(F.Chip->Data, Buffer);
        QCOMPARE(F.History->count(), Steps);
        QVERIFY2(F.Message().contains(QString("%1 is a Microwire EEPROM").arg(Item)) && F.Message().contains("serves I2C only"),
                 qPrintable(F.Message()));
    }
    F.ComboBoxChipSelect->setEditText("93xx66C x16");
    QCOMPARE(F.ComboBoxChipSelect->Text(), QString("24xx02"));
    QVERIFY(Org.Asked.empty());

    // With a 93xx selected on sim-spidev, the parallel port is not opened.
    TPortWindow S("sim-spidev", "93C66");
    TForm1 &G = *S.Form;
    G.Sources.Parports = [] { return std::vector<TParportInfo>{}; };
    G.Sources.I2CDevs = [] { return std::vector<TI2CDevInfo>{}; };
    G.Sources.Ch341s = [] { return std::vector<TCh341PortInfo>{}; };
    G.Sources.SpiDevs = [] { return std::vector<TSpiDevNode>{}; };
    int Opened = 0;
    G.Opener = [&](const TPortSpec &Spec) {
        ++Opened;
        return OpenPort(Spec);
    };
    G.RefreshAdapters();
    G.SelectStartChip("");
    TOpenedPort *Before = G.Port();
    const int Sim = G.ComboBoxPort->findData("sim");
    QVERIFY(Sim >= 0);
    G.ComboBoxPort->setCurrentIndex(Sim);
    emit G.ComboBoxPort->activated(Sim);
    QCOMPARE(Opened, 0);
    QCOMPARE(G.Port(), Before);
    QCOMPARE(G.ComboBoxChipSelect->Text(), QString("93xx66C x16"));
    QVERIFY2(G.Message().contains("serves I2C only, and the selected 93xx66C x16 is a Microwire EEPROM: nothing opened"),
             qPrintable(G.Message()));
}

QTEST_MAIN(MicrowireTest)
#include "microwire_test.moc"
