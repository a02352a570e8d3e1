// The window on 25xx chips: the chip list after the 24xx rows, every
// command through the simulated spidev on every 25xx row, no chip, a write
// that block protection refuses (and the offer to clear it), and a chip or
// adapter of the wrong bus, which is said and changes nothing.
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "adapters.h"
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

void ShowInGrid(TForm1 &F, const std::vector<uint8_t> &Bytes)
{
    F.Chip->Data = Bytes;
    F.ShowBuffer();
}

bool Matches(const QString &Text, const char *Pattern)
{
    return QRegularExpression(Pattern).match(Text).hasMatch();
}

int ItemOf(TForm1 &F, const QString &Word)
{
    return F.ComboBoxPort->findData(Word);
}

} // namespace

class SpiTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void chipListHasTheSpiRowsAfterTheI2cRows();
    void wholeChipOnEachAdapter_data();
    void wholeChipOnEachAdapter();
    void noChipOnSpidev();
    void protectedWriteIsRefusedAndUnprotectOffered_data();
    void protectedWriteIsRefusedAndUnprotectOffered();
    void lockedProtectionIsSaid();
    void detectReadsTheStatus();
    void adapterListSaysTheBuses();
    void chipOfAnotherBusChangesNothing();
    void adapterOfAnotherBusChangesNothing();
    void recoveryCopyOfA25xxOnAnI2cAdapter();

private:
    QTemporaryDir SettingsDir;
};

void SpiTest::initTestCase()
{
    QVERIFY(SettingsDir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, SettingsDir.path());
}

void SpiTest::chipListHasTheSpiRowsAfterTheI2cRows()
{
    // The line-level items, then every row of the table in its order: no
    // 24xx row after the first 25xx row.
    TPortWindow T("sim-spidev", "25xx640");
    TComboBox &List = *T.Form->ComboBoxChipSelect;
    const std::span<const TChipRow> Rows = AllChips();
    QCOMPARE(List.count(), int(2 + Rows.size()));
    QCOMPARE(List.itemText(0), QString("24LC65"));
    QCOMPARE(List.itemText(1), QString("24LC04"));
    bool SpiSeen = false;
    for (size_t I = 0; I < Rows.size(); ++I) {
        QCOMPARE(List.itemText(int(I) + 2), QString(Rows[I].Name));
        SpiSeen = SpiSeen || Rows[I].Bus == TBus::Spi;
        QVERIFY2(!SpiSeen || Rows[I].Bus != TBus::I2C, Rows[I].Name);
    }
    QVERIFY(SpiSeen);
    // Started on the simulated chip.
    T.Form->SelectStartChip("");
    QCOMPARE(List.Text(), QString("25xx640"));
}

void SpiTest::wholeChipOnEachAdapter_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("chip");
    for (const char *Port : {"sim-spidev", "sim-ch341"})
        for (const TChipRow &Row : ChipTable(TBus::Spi))
            QTest::addRow("%s %s", Row.Name, Port) << Port << Row.Name;
}

void SpiTest::wholeChipOnEachAdapter()
{
    QFETCH(QString, port);
    QFETCH(QString, chip);
    TPortWindow T(port.toLatin1().constData(), chip.toLatin1().constData());
    TForm1 &F = *T.Form;
    QVERIFY(!F.RunsOnLines());
    Choose(F, chip);
    QCOMPARE(F.ComboBoxChipSelect->Text(), chip);
    const size_t Size = F.SelectedRow().SizeBytes;
    QCOMPARE(F.Chip->Data.size(), Size);
    TSimSpiEeprom &Sim = *T.SpiChip();

    Sim.Memory = Scrambled(Size, 3);
    T.Click(F.SpBtnReadChip1);
    QVERIFY2(Matches(F.Message(), "^Read Chip: [0-9]+ bytes in [0-9.]+ s$"), qPrintable(F.Message()));
    QCOMPARE(F.Chip->Data, Sim.Memory);

    const std::vector<uint8_t> Image = Pattern(Size, 8);
    ShowInGrid(F, Image);
    T.Click(F.SpBtnWriteChip);
    QVERIFY2(Matches(F.Message(), "^Write Chip: [0-9]+ bytes written and read back in [0-9.]+ s$"),
             qPrintable(F.Message()));
    QCOMPARE(Sim.Memory, Image);
    QCOMPARE(Sim.PageWraps, uint64_t(0));
    QVERIFY(Sim.WriteCycles <= Size / 8);  // in pages
    QVERIFY(T.Questions.empty());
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
    T.Answer = true;
    F.SpBtnEraseClick();
    QCOMPARE(T.Questions.size(), size_t(1));  // Erase's own question, no socket check
    QVERIFY2(F.Message().startsWith(QString("Erase: %1 bytes FF in ").arg(Size)), qPrintable(F.Message()));
    QCOMPARE(Sim.Memory, std::vector<uint8_t>(Size, 0xFF));
    F.SpBtnBlankClick();
    QCOMPARE(F.Message(), QString("Blank: all %1 bytes FF").arg(Size));
    QVERIFY(T.Boxes.empty());
}

void SpiTest::noChipOnSpidev()
{
    // An empty socket reads FF on MISO: "Нет EEPROM", never a chip of FF;
    // the buffer stays, and nothing is written or said to be.
    TPortWindow T("sim-spidev", nullptr);
    TForm1 &F = *T.Form;
    Choose(F, "25xx640");
    const std::vector<uint8_t> Before = Pattern(8192, 4);
    ShowInGrid(F, Before);
    T.Answer = true;
    const std::pair<const char *, void (TForm1::*)()> Commands[] = {
        {"Read Chip", &TForm1::SpBtnReadChip1Click}, {"Compare", &TForm1::SpBtnCompareClick},
        {"Blank check", &TForm1::SpBtnBlankClick},   {"Write Chip", &TForm1::SpBtnWriteChipClick},
        {"Erase", &TForm1::SpBtnEraseClick},
    };
    for (const auto &[Name, Run] : Commands) {
        F.SetMessage("");
        (F.*Run)();
        QVERIFY2(F.Message() == "Нет EEPROM", qPrintable(QString(Name) + ": " + F.Message()));
        QCOMPARE(F.Chip->Data, Before);
    }
    // The writes say it in a box too.
    QCOMPARE(T.Boxes.size(), size_t(2));
    F.SpBtnDetectClick();
    QCOMPARE(F.Message(), QString("Detect: no chip answers"));
}

void SpiTest::protectedWriteIsRefusedAndUnprotectOffered_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("bp");
    QTest::addColumn<QString>("bytes");  // as the question names them
    QTest::newRow("Write Chip, upper quarter") << "Write Chip" << 1 << "1800-1FFF";
    QTest::newRow("Write Chip, whole array") << "Write Chip" << 3 << "0000-1FFF";
    QTest::newRow("Erase, upper half") << "Erase" << 2 << "1000-1FFF";
}

void SpiTest::protectedWriteIsRefusedAndUnprotectOffered()
{
    QFETCH(QString, command);
    QFETCH(int, bp);
    QFETCH(QString, bytes);
    const QString Bits = QString("BP1 BP0 = %1%2").arg(bp >> 1).arg(bp & 1);
    TPortWindow T("sim-spidev", "25xx640");
    TForm1 &F = *T.Form;
    Choose(F, "25xx640");
    TSimSpiEeprom &Sim = *T.SpiChip();
    Sim.Memory = Scrambled(8192, 9);
    Sim.SetStatus(uint8_t(bp << 2));
    const std::vector<uint8_t> Stored = Sim.Memory;
    const std::vector<uint8_t> Image = Pattern(8192, 5);
    ShowInGrid(F, Image);
    const bool Erase = command == "Erase";
    auto Run = [&] {
        if (Erase)
            F.SpBtnEraseClick();
        else
            F.SpBtnWriteChipClick();
    };
    // Erase's own question Yes; the offer No: refused before anything was
    // sent to the array, naming the bits and the bytes.
    T.Answers = [](const QString &Q) { return !Q.contains("BP1 BP0"); };
    Run();
    QVERIFY(!T.Questions.empty());
    const QString Offer = T.Questions.back();
    QVERIFY2(Offer.contains(Bits) && Offer.contains(bytes) && Offer.endsWith("Clear the block protection (BP1 BP0 = 00) and write?"),
             qPrintable(Offer));
    QCOMPARE(Sim.Memory, Stored);
    QCOMPARE(Sim.WriteCycles, uint64_t(0));
    QCOMPARE(Sim.IgnoredWrites, uint64_t(0));
    QVERIFY2(F.Message().startsWith(command + ": nothing written: ") && F.Message().contains(Bits) &&
                 F.Message().contains(bytes),
             qPrintable(F.Message()));
    QCOMPARE(F.LabelMessage->Caption(), command + ": nothing written: block protection");
    QCOMPARE(F.Chip->Data, Image);
    QVERIFY(T.Boxes.empty());

    // Yes: cleared, then written and read back.
    T.Questions.clear();
    T.Answers = [](const QString &) { return true; };
    Run();
    QCOMPARE(Sim.Status(0) & (Spi25::Bp0 | Spi25::Bp1), 0);
    QCOMPARE(Sim.Memory, Erase ? std::vector<uint8_t>(8192, 0xFF) : Image);
    QVERIFY2(F.Message().startsWith(Erase ? "Erase: 8192 bytes FF" : "Write Chip: 8192 bytes written and read back"),
             qPrintable(F.Message()));
    QVERIFY(T.Boxes.empty());
}

void SpiTest::lockedProtectionIsSaid()
{
    // WPEN set and /WP held low: the status register takes no write. Said,
    // with what to do, and nothing written.
    TPortWindow T("sim-spidev", "25xx640", true);
    TForm1 &F = *T.Form;
    Choose(F, "25xx640");
    TSimSpiEeprom &Sim = *T.SpiChip();
    QVERIFY(Sim.WpLow);
    Sim.SetStatus(Spi25::Wpen | Spi25::Bp0);
    const std::vector<uint8_t> Stored = Sim.Memory;
    ShowInGrid(F, Pattern(8192, 5));
    T.Answer = true;
    F.SpBtnWriteChipClick();
    QCOMPARE(T.Questions.size(), size_t(1));
    QCOMPARE(Sim.Memory, Stored);
    QVERIFY2(F.Message().startsWith("Write Chip: nothing written: ") && F.Message().contains("WPEN") &&
                 F.Message().contains("/WP"),
             qPrintable(F.Message()));
    QCOMPARE(T.Boxes.size(), size_t(1));
    QCOMPARE(T.Boxes[0].Text, F.Message());
}

void SpiTest::detectReadsTheStatus()
{
    // Nothing written; the selection stays (a 25xx has no size to read),
    // and the signature is read where the row has one.
    {
        TPortWindow T("sim-spidev", "25xx640");
        TForm1 &F = *T.Form;
        Choose(F, "25xx640");
        T.SpiChip()->SetStatus(Spi25::Bp1);
        F.SpBtnDetectClick();
        QVERIFY2(F.Message().startsWith("Detect: a chip answers; ") && F.Message().contains("BP1 BP0 = 10") &&
                     F.Message().contains("1000-1FFF") && F.Message().contains("no ID"),
                 qPrintable(F.Message()));
        QCOMPARE(F.ComboBoxChipSelect->Text(), QString("25xx640"));
        QCOMPARE(T.SpiChip()->WriteCycles, uint64_t(0));
    }
    {
        TPortWindow T("sim-spidev", "25xx1024");
        TForm1 &F = *T.Form;
        Choose(F, "25xx1024");
        F.SpBtnDetectClick();
        QVERIFY2(F.Message().contains("its electronic signature 29 is the 25xx1024's"), qPrintable(F.Message()));
    }
}

void SpiTest::adapterListSaysTheBuses()
{
    TPortWindow T("sim-spidev", "25xx640");
    TForm1 &F = *T.Form;
    F.Sources.Parports = [] { return std::vector<TParportInfo>{}; };
    F.Sources.I2CDevs = [] { return std::vector<TI2CDevInfo>{}; };
    F.Sources.Ch341s = [] { return std::vector<TCh341PortInfo>{}; };
    F.Sources.SpiDevs = [] { return std::vector<TSpiDevNode>{{"/dev/spidev0.1", false}}; };
    F.RefreshAdapters();
    const auto Text = [&](const char *Word) { return F.ComboBoxPort->itemText(ItemOf(F, Word)); };
    QVERIFY2(Text("sim-ch341").contains("\u2014 I2C"), qPrintable(Text("sim-ch341")));
    QVERIFY2(Text("sim").contains("\u2014 I2C"), qPrintable(Text("sim")));
    QVERIFY2(Text("sim-spidev").contains("\u2014 SPI") && !Text("sim-spidev").contains("I2C"), qPrintable(Text("sim-spidev")));
    QVERIFY2(Text("/dev/spidev0.1").contains("SPI") && Text("/dev/spidev0.1").contains("join the spi group"),
             qPrintable(Text("/dev/spidev0.1")));
    QCOMPARE(F.ComboBoxPort->currentData().toString(), QString("sim-spidev"));
}

void SpiTest::chipOfAnotherBusChangesNothing()
{
    // On a CH341A (I2C): choosing the 25xx640 is said, and the chip, the
    // buffer, the history and the chip in the socket stay as they were.
    TPortWindow T("sim-ch341", "24xx256");
    TForm1 &F = *T.Form;
    const std::vector<uint8_t> Stored = T.Chip()->Memory;
    if (!PortServes(TPortKind::SimCh341, TBus::Spi)) {
        Choose(F, "24xx256");
        const std::vector<uint8_t> Buffer = Pattern(32768, 3);
        ShowInGrid(F, Buffer);
        const int Steps = F.History->count();
        F.RefreshAdapters();
        Choose(F, "25xx640");
        QCOMPARE(F.ComboBoxChipSelect->Text(), QString("24xx256"));
        QCOMPARE(F.SelectedRow().Name, "24xx256");
        QCOMPARE(F.Chip->Data, Buffer);
        QCOMPARE(F.History->count(), Steps);
        QVERIFY2(F.Message().contains("25xx640 is an SPI EEPROM") && F.Message().contains("CH341A (simulated)") &&
                     F.Message().contains("serves I2C only"),
                 qPrintable(F.Message()));
        QCOMPARE(F.LabelMessage->Caption(), QString("25xx640: the adapter serves no SPI"));
        // Typed, as exactly: the same.
        F.ComboBoxChipSelect->setEditText("25xx640");
        QCOMPARE(F.ComboBoxChipSelect->Text(), QString("24xx256"));
        QCOMPARE(F.Chip->Data, Buffer);
        QCOMPARE(T.Chip()->Memory, Stored);
        QCOMPARE(T.Chip()->WriteCycles, uint64_t(0));
    }
    // On sim-spidev the I2C chips stay choosable, so that the way back to
    // an I2C adapter is open; their commands say the adapter does not
    // serve them, and touch nothing.
    TPortWindow S("sim-spidev", "25xx640");
    TForm1 &G = *S.Form;
    Choose(G, "24xx02");
    QCOMPARE(G.SelectedRow().Name, "24xx02");
    S.SpiChip()->Memory = Scrambled(8192, 2);
    const std::vector<uint8_t> SpiStored = S.SpiChip()->Memory;
    const std::vector<uint8_t> Buffer = Pattern(256, 1);
    ShowInGrid(G, Buffer);
    S.Answer = true;
    for (void (TForm1::*Run)() : {&TForm1::SpBtnReadChip1Click, &TForm1::SpBtnWriteChipClick, &TForm1::SpBtnEraseClick,
                                  &TForm1::SpBtnDetectClick}) {
        G.SetMessage("");
        (G.*Run)();
        QVERIFY2(G.Message().startsWith("The 24xx02 is an I2C EEPROM, and ") && G.Message().contains("serves SPI and Microwire only"),
                 qPrintable(G.Message()));
        QCOMPARE(G.Chip->Data, Buffer);
    }
    QCOMPARE(S.SpiChip()->Memory, SpiStored);
    QCOMPARE(S.SpiChip()->WriteCycles, uint64_t(0));
    QVERIFY(S.Boxes.empty());
}

void SpiTest::adapterOfAnotherBusChangesNothing()
{
    // With the 25xx640 selected, choosing an adapter without SPI opens
    // nothing: the port in use stays, its chip and the buffer too.
    TPortWindow T("sim-spidev", "25xx640");
    TForm1 &F = *T.Form;
    F.Sources.Parports = [] { return std::vector<TParportInfo>{}; };
    F.Sources.I2CDevs = [] { return std::vector<TI2CDevInfo>{}; };
    F.Sources.Ch341s = [] { return std::vector<TCh341PortInfo>{}; };
    F.Sources.SpiDevs = [] { return std::vector<TSpiDevNode>{}; };
    int Opened = 0;
    F.Opener = [&](const TPortSpec &Spec) {
        ++Opened;
        return OpenPort(Spec);
    };
    F.RefreshAdapters();
    Choose(F, "25xx640");
    const std::vector<uint8_t> Buffer = Pattern(8192, 6);
    ShowInGrid(F, Buffer);
    TOpenedPort *Before = F.Port();
    const int Sim = ItemOf(F, "sim");
    QVERIFY(Sim >= 0);
    F.ComboBoxPort->setCurrentIndex(Sim);
    emit F.ComboBoxPort->activated(Sim);
    QCOMPARE(Opened, 0);
    QCOMPARE(F.Port(), Before);
    QCOMPARE(F.AdapterWord, QString("sim-spidev"));
    QCOMPARE(F.ComboBoxPort->currentData().toString(), QString("sim-spidev"));
    QCOMPARE(F.Chip->Data, Buffer);
    QCOMPARE(F.ComboBoxChipSelect->Text(), QString("25xx640"));
    QVERIFY2(F.Message().startsWith("parallel port (simulated) serves I2C only, and the selected 25xx640 is an SPI "
                                    "EEPROM: nothing opened"),
             qPrintable(F.Message()));
    QCOMPARE(F.LabelMessage->Caption(), QString("parallel port (simulated): no SPI"));

    // The way there: an I2C chip first, then the adapter.
    Choose(F, "24xx02");
    F.ComboBoxPort->setCurrentIndex(Sim);
    emit F.ComboBoxPort->activated(Sim);
    QCOMPARE(Opened, 1);
    QCOMPARE(F.AdapterWord, QString("sim"));
    QVERIFY(F.Port()->HasLines());
}

void SpiTest::recoveryCopyOfA25xxOnAnI2cAdapter()
{
    // The unsaved buffer of a 25xx640, offered back on a CH341A: restored
    // to its own chip, never poured into the one the adapter serves, and
    // the copy kept as it was.
    QTemporaryDir State;
    const std::vector<uint8_t> Bytes = Scrambled(8192, 4);
    WriteRecoveryCopy(State.path(), {"25xx640", "sim-spidev", std::time(nullptr), Bytes});
    TPortWindow T("sim-ch341", "24xx256");
    TForm1 &F = *T.Form;
    F.RecoveryDir = State.path();
    T.Answer = true;
    QVERIFY(F.OfferRecovery());
    QCOMPARE(F.ComboBoxChipSelect->Text(), QString("25xx640"));
    QCOMPARE(F.Chip->Data, Bytes);
    const std::optional<TRecoveryCopy> Kept = ReadRecoveryCopy(State.path());
    QVERIFY(Kept);
    QCOMPARE(Kept->Chip, QString("25xx640"));
    QCOMPARE(Kept->Bytes, Bytes);
}

QTEST_MAIN(SpiTest)
#include "spi_test.moc"
