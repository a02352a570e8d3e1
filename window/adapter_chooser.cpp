// The adapter the window works through, and the chooser that changes it:
// what this machine has (and the simulators, when the window was started on
// one), refreshed on request, the choice remembered for the next start.
#include "EEPROM.h"

#include <QAbstractItemView>
#include <QSettings>
#include <QStandardItemModel>

#include "cmdline/port_args.h"

namespace {

bool IsSimulatorWord(const QString &Word)
{
    return Word == "sim" || Word.startsWith("sim-");
}

// The adapter's name in the list, without the buses and notes after it.
constexpr int NameRole = Qt::UserRole + 1;

} // namespace

QSettings WindowSettings()
{
    // An INI file in the user's configuration directory (QSettings::setPath
    // moves it, as the tests do).
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "eeprom-programmer", "eeprom");
}

void TForm1::BuildAdapterControls()
{
    // In the free corner above the command buttons.
    ComboBoxPort = new TComboBox(this);
    ComboBoxPort->setEditable(false);
    ComboBoxPort->setGeometry(4, 8, 94, 21);
    ComboBoxPort->setToolTip("The adapter the chip is on (Ctrl+Shift+L)");
    ComboBoxPort->view()->setMinimumWidth(340);
    ComboBoxPort->setFocusPolicy(Qt::StrongFocus);
    SpBtnRefresh = new TSpeedButton(this, 100, 8, 21, 21, "↻", "Look for adapters again");
    SpBtnStop = new TSpeedButton(this, 24, 160, 73, 17, "Stop", "Stop the running command (Esc)");
    SpBtnStop->setEnabled(false);
    // The message line and the cell label share the top line: a long
    // message hides the cell label until the next key release in the grid
    // shows the cell again, and the message is cut back to what fits.
    LabelMessage->setAutoFillBackground(true);
    QPalette P = LabelMessage->palette();
    P.setColor(QPalette::Window, palette().color(QPalette::Button));
    LabelMessage->setPalette(P);
    if (StrGrid1->OnKeyUp) {
        StrGrid1->OnKeyUp = [this, KeyUp = StrGrid1->OnKeyUp](int Key, Qt::KeyboardModifiers Shift) {
            KeyUp(Key, Shift);
            // The cell label comes back; the message keeps what fits before it.
            const int Room = LabelCell->x() - LabelMessage->x() - 4;
            if (LabelMessage->width() > Room)
                LabelMessage->resize(Room, LabelMessage->height());
            LabelCell->show();
            LabelCell->raise();
        };
    }

    connect(ComboBoxPort, &QComboBox::activated, this, [this] { ComboBoxPortChange(); });
    connect(SpBtnRefresh, &QToolButton::clicked, this, [this] { SpBtnRefreshClick(); });
    connect(SpBtnStop, &QToolButton::clicked, this, [this] { SpBtnStopClick(); });
}

void TForm1::UseBus(bool HasLines, TI2CMaster *Bus)
{
    Lines = HasLines;
    Master = Bus;
    BusGiven = true;
}

std::vector<TBus> TForm1::ServedBuses() const
{
    std::vector<TBus> Served;
    if (BusGiven || !OpenedPort) {
        // A master of I2C transfers and nothing else.
        if (Master)
            Served.push_back(TBus::I2C);
        return Served;
    }
    for (TBus B : ChipBuses())
        if (OpenedPort->Serves(B))
            Served.push_back(B);
    return Served;
}

QString TForm1::AdapterName() const
{
    const int Index = ComboBoxPort->findData(AdapterWord);
    if (!AdapterWord.isEmpty() && Index >= 0 && !ComboBoxPort->itemData(Index, NameRole).toString().isEmpty())
        return ComboBoxPort->itemData(Index, NameRole).toString();
    if (OpenedPort && !BusGiven)
        return QString::fromStdString(OpenedPort->Description());
    return Master ? QString::fromStdString(Master->Name()) : AdapterWord;
}

QString BusArticle(TBus Bus)
{
    // "an I2C", "an SPI" (letters said by name), "a Microwire".
    const QString Name = BusName(Bus);
    const bool Letters = Name.size() > 1 && (Name[1].isUpper() || Name[1].isDigit());
    return QString(Letters ? "AEFHILMNORSX" : "AEIOU").contains(Name[0].toUpper()) ? "an" : "a";
}

QString TForm1::NotServed(const TChipRow &Row) const
{
    if (!OpenedPort && !Master)
        return {};
    const std::vector<TBus> Served = ServedBuses();
    if (std::find(Served.begin(), Served.end(), Row.Bus) != Served.end())
        return {};
    return QString("the %1 is %2 %3 EEPROM, and %4 serves %5 only")
        .arg(Row.Name, BusArticle(Row.Bus), BusName(Row.Bus), AdapterName(), QString::fromStdString(BusNames(Served)));
}

TBus TForm1::FirstItemBus() const
{
    const TChipRow *First = FindChip(ComboBoxChipSelect->itemText(0).toStdString());
    return First ? First->Bus : TBus::I2C;
}

void TForm1::SetPort(std::unique_ptr<TOpenedPort> NewPort)
{
    // The old port's I/O space goes first, then the port itself (which
    // saves a simulated chip that was written).
    PortScope.reset();
    if (OpenedPort) {
        std::unique_ptr<TOpenedPort> Old = std::move(OpenedPort);
        Lines = false;
        Master = nullptr;
        try {
            Old->Close();
        } catch (const std::exception &E) {
            SetMessage(QString::fromLocal8Bit(E.what()));
        }
    }
    OpenedPort = std::move(NewPort);
    if (!OpenedPort) {
        Lines = false;
        Master = nullptr;
        BusGiven = false;
        AdapterWord.clear();
        PortCaption.clear();
        ShowCaption();
        return;
    }
    Lines = OpenedPort->HasLines();
    BusGiven = false;
    Master = OpenedPort->Serves(TBus::I2C) ? &OpenedPort->Master() : nullptr;
    if (Lines)
        PortScope = std::make_unique<TScopedPortIO>(&OpenedPort->IO());
    // The caption says when the chip is a simulated one.
    PortCaption = IsSimulatorWord(AdapterWord) ? QString::fromStdString(OpenedPort->Description()) : QString();
    ShowCaption();
}

void TForm1::RefreshAdapters()
{
    const TAdapterScan Scan = FindAdapters(Sources, OfferSimulators);
    Refreshing = true;
    ComboBoxPort->clear();
    for (const TAdapterEntry &E : Scan.Entries) {
        // The name, then the buses it serves: "CH341A (simulated) - I2C".
        QString Label = QString::fromStdString(E.Label) + " — " + QString::fromStdString(BusNames(E.Buses));
        if (!E.Usable && !E.Note.empty())
            Label += " (" + QString::fromStdString(E.Note) + ")";
        ComboBoxPort->addItem(Label, QString::fromStdString(E.Word));
        ComboBoxPort->setItemData(ComboBoxPort->count() - 1, QString::fromStdString(E.Label), NameRole);
    }
    // The adapter in use stays listed, even when the listing does not show it
    // (direct I/O, a device given by path).
    if (!AdapterWord.isEmpty() && ComboBoxPort->findData(AdapterWord) < 0)
        ComboBoxPort->addItem(AdapterWord, AdapterWord);
    ComboBoxPort->setCurrentIndex(AdapterWord.isEmpty() ? -1 : ComboBoxPort->findData(AdapterWord));
    if (ComboBoxPort->count() == 0) {
        // Nothing to choose: the list says what was looked for and how to
        // get access, one line a point, none of them choosable.
        ComboBoxPort->setPlaceholderText("no adapter");
        for (const std::string &Hint : NoAdapterHints()) {
            ComboBoxPort->addItem(QString::fromStdString(Hint));
            if (auto *Model = qobject_cast<QStandardItemModel *>(ComboBoxPort->model()))
                Model->item(ComboBoxPort->count() - 1)->setEnabled(false);
        }
        ComboBoxPort->setCurrentIndex(-1);
    } else {
        ComboBoxPort->setPlaceholderText("adapter...");
    }
    Refreshing = false;
    if (!Scan.Problem.empty())
        SetMessage(QString::fromLocal8Bit(Scan.Problem.c_str()));
}

void TForm1::SpBtnRefreshClick()
{
    if (CommandRunning)
        return;
    RefreshAdapters();
    const bool NothingFound = ComboBoxPort->count() == 0 || ComboBoxPort->itemData(0).toString().isEmpty();
    if (!OpenedPort && NothingFound)
        ShowNoAdapter();
}

bool TForm1::OpenAdapter(const QString &Word)
{
    TPortArgs Args;
    Args.Spec = BaseSpec;
    Args.Spec.SpiWanted = true;  // the window drives 25xx chips too
    try {
        SetPortArg(Args, "port", Word.toStdString());
    } catch (const std::exception &E) {
        SetMessage(QString::fromLocal8Bit(E.what()));
        return false;
    }
    if (!IsSimulatorWord(Word))
        Args.Spec.SimImage.clear();
    // The port in use goes first: the new one may be the same device, and a
    // simulated image is saved before another port takes it.
    SetPort(nullptr);
    try {
        AdapterWord = Word;
        SetPort(Opener(Args.Spec));
    } catch (const std::exception &E) {
        AdapterWord.clear();
        SetMessage(QString("Cannot open %1: %2").arg(Word, QString::fromLocal8Bit(E.what())));
        return false;
    }
    // Only a real adapter is remembered: the window never starts on a
    // simulator unless asked for.
    if (!IsSimulatorWord(Word))
        WindowSettings().setValue("adapter", Word);
    SetMessage(QString::fromStdString(OpenedPort->Description()));
    return true;
}

void TForm1::ComboBoxPortChange()
{
    if (Refreshing || CommandRunning)
        return;
    const QString Word = ComboBoxPort->currentData().toString();
    if (Word.isEmpty() || Word == AdapterWord)
        return;
    // An adapter that cannot drive the selected chip is not opened, and the
    // one in use stays: asked before anything is opened, by its kind.
    const TChipRow &Row = SelectedRow();
    TPortArgs Args;
    bool Known = true;
    try {
        SetPortArg(Args, "port", Word.toStdString());
    } catch (const std::exception &) {
        Known = false;  // OpenAdapter says why
    }
    if (Known && Row.Bus != FirstItemBus() && !PortServes(Args.Spec.Kind, Row.Bus)) {
        const QString Name = ComboBoxPort->currentData(NameRole).toString().isEmpty()
                                 ? Word
                                 : ComboBoxPort->currentData(NameRole).toString();
        const QString Served = QString::fromStdString(BusNames(BusesServed(Args.Spec.Kind)));
        SetMessage(QString("%1 serves %2 only, and the selected %3 is %4 %5 EEPROM: nothing opened; choose a chip "
                           "it serves first")
                       .arg(Name, Served, ComboBoxChipSelect->Text(), BusArticle(Row.Bus), BusName(Row.Bus)),
                   QString("%1: no %2").arg(Name, BusName(Row.Bus)));
        ComboBoxPort->setCurrentIndex(AdapterWord.isEmpty() ? -1 : ComboBoxPort->findData(AdapterWord));
        return;
    }
    OpenAdapter(Word);
    const int Index = ComboBoxPort->findData(AdapterWord);
    ComboBoxPort->setCurrentIndex(Index);
}

void TForm1::OpenStartAdapter()
{
    const TAdapterScan Scan = FindAdapters(Sources, false);
    const std::string Remembered = WindowSettings().value("adapter").toString().toStdString();
    const TAdapterEntry *Start = StartAdapter(Scan.Entries, Remembered);
    if (Start) {
        OpenAdapter(QString::fromStdString(Start->Word));
    } else {
        // Direct I/O at the parallel port's address, where this user may
        // (root on a kernel with I/O-port access).
        try {
            TPortSpec Spec = BaseSpec;
            Spec.Kind = TPortKind::Direct;
            Spec.SimImage.clear();
            AdapterWord = "direct";
            SetPort(Opener(Spec));
            SetMessage(QString::fromStdString(OpenedPort->Description()));
        } catch (const std::exception &) {
            AdapterWord.clear();
            ShowNoAdapter();
        }
    }
    BaseSpec.Trace.clear();  // one trace, of the adapter the window started on
    const QString Said = Message();
    RefreshAdapters();
    if (!Scan.Problem.empty() && !OpenedPort) {
        if (Start)
            SetMessage(Said);
        else
            ShowNoAdapter();
    }
}

void TForm1::ShowNoAdapter()
{
    SetMessage(QString::fromStdString(NoAdapterText()), "No adapter: see the list");
}
