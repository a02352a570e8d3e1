// The chip commands (Read Chip, Write Chip, Compare) and what every one of
// them holds while it runs: controls disabled, input discarded, the Stop
// button and Escape, progress with its percentage, the result with the time
// taken in the message line.
//
// Every command's bus work runs on a thread of its own while this one keeps
// the window painted and discards the user's input: the memory-chip
// interface over the row's driver (any bus), and the byte loops of the
// 24LC65 and 24LC04 items' line-level models on a parallel-port adapter. A
// port access is only a port access; no window work runs inside one.
#include "EEPROM.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <exception>
#include <thread>

#include "eeprom/detect.h"
#include "eeprom/socket_check.h"
#include "i2c/bitbang.h"

namespace {

const char NoEeprom[] = "Нет EEPROM";

class TStopwatch {
public:
    double Seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    }

private:
    std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
};

} // namespace

QString SecondsText(double Seconds)
{
    return QString::number(Seconds, 'f', Seconds < 10 ? 2 : 1) + " s";
}

QString ClockText(double Seconds)
{
    const long Whole = long(Seconds + 0.5);
    return QString::asprintf("%ld:%02ld", Whole / 60, Whole % 60);
}

bool TForm1::RunsOnLines() const
{
    return Lines && Chip->Lines();
}


// ---- What a command holds -----------------------------------------------------------

// Discards the user's input while a command runs: clicks and keys are
// swallowed as they arrive, never queued for later, except the Stop
// button's clicks; Escape stops the command. Paint, timers and the window
// manager's requests go on.
class TForm1::TInputGate : public QObject {
public:
    explicit TInputGate(TForm1 &Form) : Form(Form) { qApp->installEventFilter(this); }
    ~TInputGate() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *Object, QEvent *Event) override
    {
        // The boxes a command opens itself (a question, a message) take
        // their input as usual.
        if (Object->isWidgetType() && static_cast<QWidget *>(Object)->window() != &Form)
            return false;
        // While such a box is up everything is its own: its mnemonics
        // (Alt+Y, Alt+N) come as shortcut events to objects that are not
        // its widgets, and the window cannot take input behind it anyway.
        if (QWidget *Modal = QApplication::activeModalWidget(); Modal && Modal != &Form)
            return false;
        switch (Event->type()) {
        case QEvent::ShortcutOverride:
            // Taken as overridden, so that no shortcut fires.
            Event->accept();
            return true;
        case QEvent::Shortcut:
            return true;
        case QEvent::KeyPress:
            if (!Object->isWidgetType())
                return false;  // the window hands it on to its focus widget
            if (static_cast<QKeyEvent *>(Event)->key() == Qt::Key_Escape && !static_cast<QKeyEvent *>(Event)->isAutoRepeat())
                Form.SpBtnStopClick();
            return true;
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            if (!Object->isWidgetType())
                return false;
            return Object != Form.SpBtnStop;
        default:
            return false;
        }
    }

private:
    TForm1 &Form;
};

class TForm1::TChipCommand {
public:
    explicit TChipCommand(TForm1 &Form)
        : Form(Form),
          Gate(Form)
    {
        Form.CommandRunning = true;
        Form.StopRequested = false;
        Form.LastPercent = -1;
        Focus = QApplication::focusWidget();
        for (QWidget *W : Controls())
            W->setEnabled(false);
        Form.SpBtnStop->setEnabled(true);
    }

    ~TChipCommand()
    {
        // Input that arrived since the last turn is dropped here too.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        Form.SpBtnStop->setEnabled(false);
        for (QWidget *W : Controls())
            W->setEnabled(true);
        if (Focus)
            Focus->setFocus();
        Form.CommandRunning = false;
        if (Form.CloseRequested) {
            Form.CloseRequested = false;
            QMetaObject::invokeMethod(&Form, [F = &Form] { F->close(); }, Qt::QueuedConnection);
        }
    }

    TChipCommand(const TChipCommand &) = delete;
    TChipCommand &operator=(const TChipCommand &) = delete;

private:
    std::vector<QWidget *> Controls() const
    {
        return {Form.ComboBoxChipSelect, Form.ComboBoxPort, Form.SpBtnRefresh, Form.SpBtnReadChip1,
                Form.SpBtnWriteChip,     Form.SpBtnCompare, Form.SpBtnRead,    Form.SpBtnWrite,
                Form.SpBtnDetect,        Form.SpBtnErase,   Form.SpBtnBlank,   Form.SpBtnChecksum};
    }

    TForm1 &Form;
    TBusyCursor Busy;
    TInputGate Gate;
    QPointer<QWidget> Focus;
};



void TForm1::ShowProgress(const QString &What, size_t Done, size_t Total)
{
    // The percentage, then the time taken so far and, once a second of
    // progress tells the pace, the time left: "Read Chip 40% 0:02, 0:03 left".
    const int Percent = Total ? int(uint64_t(Done) * 100 / Total) : 0;
    const double Elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - PhaseStart).count();
    if (Percent == LastPercent && int(Elapsed) == LastSecond)
        return;
    LastPercent = Percent;
    LastSecond = int(Elapsed);
    QString Text = QString("%1 %2% %3").arg(What).arg(Percent).arg(ClockText(Elapsed));
    if (Done > 0 && Done < Total && Elapsed >= 1)
        Text += ", " + ClockText(Elapsed * double(Total - Done) / double(Done)) + " left";
    SetMessage(Text);
}

TEepromProgress TForm1::DriverProgress()
{
    // On the command's thread: the window's turns show it.
    return [this](size_t Done, size_t Total) {
        ProgressDone = Done;
        ProgressTotal = Total;
    };
}

void TForm1::RunInBackground(const std::function<void()> &Work, bool MovesBar)
{
    ProgressDone = 0;
    ProgressTotal = 0;
    LastPercent = -1;
    LastSecond = -1;
    PhaseStart = std::chrono::steady_clock::now();
    QEventLoop Loop;
    std::exception_ptr Error;
    std::thread Worker([&] {
        try {
            Work();
        } catch (...) {
            Error = std::current_exception();
        }
        QMetaObject::invokeMethod(&Loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // At least 20 repaints a second while the bus works.
    QTimer Ticker;
    Ticker.setInterval(40);
    auto Tick = [this, MovesBar] {
        const size_t Total = ProgressTotal, Done = ProgressDone;
        if (!MovesBar) {
            // The line-level loops move the bar themselves, byte by byte, where they move it.
            if (Total)
                ShowProgress(ProgressWhat, Done, Total);
            return;
        }
        ShowProgress(ProgressWhat, Done, Total);
        ProgressBar1->SetPosition(Total ? int(uint64_t(ProgressBar1->Max()) * Done / Total) : 0);
    };
    QObject::connect(&Ticker, &QTimer::timeout, this, Tick);
    Ticker.start();
    Loop.exec();
    Worker.join();
    Tick();
    if (Error)
        std::rethrow_exception(Error);
}

bool TForm1::Ask(const QString &Question)
{
    if (AskTestHook)
        return AskTestHook(Question);
    QMessageBox Box(QMessageBox::Question, windowTitle(), Question, QMessageBox::Yes | QMessageBox::No, this);
    // Alt+Y and Alt+N as well as Y and N.
    Box.button(QMessageBox::Yes)->setText("&Yes");
    Box.button(QMessageBox::No)->setText("&No");
    Box.setDefaultButton(QMessageBox::No);
    Box.setEscapeButton(QMessageBox::No);
    return Box.exec() == QMessageBox::Yes;
}

QString TForm1::DescribeDriverResult(const TEepromResult &R) const
{
    TEeprom Driver(*Master, SelectedRow());
    return QString::fromLocal8Bit(Driver.Describe(R).c_str());
}

bool TForm1::ConfirmChipInSocket()
{
    // Detect stores nothing on any chip: it probes with address-only writes
    // and reads with a repeated start. It looks for chips by their device
    // addresses, which only an I2C chip has.
    if (!Master || SelectedRow().Bus != TBus::I2C)
        return true;
    // A PC's SMBus or a graphics card's display bus takes a write only when
    // the user says so, knowing what lives there.
    if (OpenedPort && !OpenedPort->ReadOnlyReason().empty()) {
        QString Why = QString::fromStdString(OpenedPort->ReadOnlyReason());
        Why[0] = Why[0].toUpper();
        if (!Ask(Why + ". Write to it anyway?")) {
            SetMessage("Write Chip: nothing written: " + Why, "Write Chip: nothing written");
            return false;
        }
    }
    TDetectResult Found;
    ProgressWhat = "Write Chip: checking the chip";
    if (RunsOnLines()) {
        // On the lines of the current I/O space, which the line-level models use.
        TBitBangI2C LineBus(Master->Clock(), Master->Name());
        RunInBackground([&] { Found = Detect(LineBus, CheckRunBytes); }, false);
    } else
        RunInBackground([&] { Found = Detect(*Master, CheckRunBytes); });
    if (!Found.Status.Ok()) {
        SetMessage(DescribeDriverResult(Found.Status));
        return false;
    }
    const TChipRow &Row = SelectedRow();
    const uint8_t First = DeviceAddress(Row, EepromDeviceCode, 0);
    for (const TDetectedChip &C : Found.Chips) {
        if (std::find(C.Devices.begin(), C.Devices.end(), First) == C.Devices.end() || C.Rows.empty())
            continue;
        if (std::find(C.Rows.begin(), C.Rows.end(), &Row) != C.Rows.end())
            return true;
        QStringList Names;
        for (const TChipRow *R : C.Rows)
            Names << R->Name;
        const QString Selected = ComboBoxChipSelect->Text();
        const QString Question =
            QString("The chip in the socket answers like a %1 (at %2), not like the selected %3. "
                    "Write it as a %3 anyway?")
                .arg(Names.join(" or "), QString::fromStdString(DeviceAddressRanges(C.Devices)), Selected);
        if (Ask(Question))
            return true;
        SetMessage("Write Chip: nothing written");
        return false;
    }
    return true;  // nothing answers where the row should: the presence test says so
}

// On an adapter with SMBus commands only (a PC's SMBus through i2c-dev) a
// read cannot send its word address and read back with a repeated start:
// a two-byte address goes out as a byte-data write (command = high byte,
// data = low byte) ended by a stop, and a chip of one word-address byte
// stores the low byte as data at the high one. The look at the chip before
// such a read stores nothing (Detect's one-byte reads, which any chip takes
// as an address); a chip that does not answer is left to the command.
bool TForm1::ConfirmReadStoresNothing(const QString &Command, const QString &Verb)
{
    const TChipRow &Row = SelectedRow();
    if (!Master || RunsOnLines() || Row.Bus != TBus::I2C || !Master->Limits().StopBeforeRead || Row.AddressBytes != 2)
        return true;
    TSocketCheck C;
    ProgressWhat = Command + ": checking the chip";
    RunInBackground([&] { C = CheckChipInSocket(*Master, Row, EepromDeviceCode); }, false);
    if (C.Verdict == TSocketCheck::Failed) {
        SetMessage(DescribeDriverResult(C.Status));
        return false;
    }
    if (C.Verdict == TSocketCheck::NoChip || C.TwoAddressBytes)
        return true;
    const QString Why = QString::fromStdString(AddressAsDataReason(C, "the chip in the socket"));
    const QString Selected = ComboBoxChipSelect->Text();
    const QString Reason = QString("%1 offers SMBus commands only, so every read of the %2 begins with a byte-data "
                                   "write of its two-byte word address; %3")
                               .arg(QString::fromStdString(Master->Name()), Selected, Why);
    if (Ask(Reason.left(1).toUpper() + Reason.mid(1) + ". " + QString("%1 as a %2 anyway?").arg(Verb, Selected)))
        return true;
    SetMessage(Command + ": nothing read: " + Reason, Command + ": nothing read");
    return false;
}

// ---- The commands --------------------------------------------------------------------

void TForm1::RunCommand(const std::function<void()> &OnLines, const std::function<void()> &ThroughDriver)
{
    if (CommandRunning)
        return;
    TChipCommand Command(*this);
    try {
        if (RunsOnLines()) {
            OnLines();
        } else if (!OpenedPort && !Master) {
            SetMessage("No adapter: choose one in the list at the top left");
        } else if (const QString Why = NotServed(SelectedRow()); !Why.isEmpty()) {
            // Nothing reaches the adapter.
            SetMessage(Why.left(1).toUpper() + Why.mid(1) + ": nothing done; choose a chip it serves, or an adapter "
                                                           "that serves this one",
                       QString("The adapter serves no %1").arg(BusName(SelectedRow().Bus)));
        } else {
            ThroughDriver();
        }
    } catch (const std::exception &E) {
        // A failure of the system under the adapter: said, never a crash.
        ProgressBar1->SetPosition(0);
        const QString Text = QString::fromLocal8Bit(E.what());
        SetMessage(Text);
        ShowError(this, Text);
    }
}




// ---- On the lines: the 24LC65 and 24LC04 models --------------------------------------
//
// Their byte loops run on the command's thread like the driver's; this
// thread only shows what they leave and reports how they ended.

bool TForm1::LinesReadChip()
{
    const TStopwatch Clock;
    TI2CBase &Model = *Chip->Lines();
    // Presence test: an address-only write, which stores nothing. Without
    // it, a missing chip would read as FA everywhere.
    bool Present = false;
    RunInBackground([&] {
        Present = Model.Select();
        if (Present)
            Model.Stop();
    }, false);
    if (!Present) {
        SetMessage(NoEeprom);
        return false;
    }
    SetMessage("Read Chip...");
    std::vector<uint8_t> Bytes(Chip->Data.size());
    RunInBackground([&] { Model.ReadBlock(0, Bytes); }, false);
    Chip->Data = std::move(Bytes);
    ShowBuffer();
    SetMessage(QString("Read Chip: %1 bytes in %2").arg(Chip->Data.size()).arg(SecondsText(Clock.Seconds())));
    return true;
}

void TForm1::LinesWriteChip()
{
    const TStopwatch Clock;
    TI2CBase &Model = *Chip->Lines();
    if (!ConfirmChipInSocket())
        return;
    bool Present = false;
    RunInBackground([&] { Present = Model.Select(); }, false);
    if (!Present) {
        SetMessage(NoEeprom);
        ShowMessage(this, NoEeprom);
        return;
    }
    const std::vector<uint8_t> &Data = Chip->Data;
    const int N = int(Data.size());
    // How the loop ended: at N when every byte was taken.
    int StoppedAt = N, GaveUpAt = N;
    // A chip whose WP pin is held high acknowledges and stores nothing, and
    // so is never busy with a write cycle.
    bool NeverBusy = true;
    std::vector<uint8_t> Back(Data.size());
    RunInBackground([&] {
        for (int i = 0; i < N; ++i) {
            if (StopRequested) {
                StoppedAt = i;
                return;
            }
            // Acknowledge polling: the chip ignores its control byte until the
            // write cycle of the previous byte is over. A chip that never answers
            // again has been removed or has failed.
            int Failures = 0;
            while (!Model.WriteByte(uint16_t(i), Data[size_t(i)])) {
                NeverBusy = false;
                if (++Failures >= AckPollAttempts) {
                    GaveUpAt = i;
                    return;
                }
            }
            // The bar moves after each byte the chip has taken, in step with it.
            QMetaObject::invokeMethod(
                this,
                [this, i, N] {
                    ProgressBar1->SetPosition(ProgressBar1->Max() * i / (N - 1));
                    ShowProgress("Write Chip", size_t(i) + 1, size_t(N));
                },
                Qt::BlockingQueuedConnection);
        }
        // Read back: wait out the last write cycle, then one sequential read.
        int Polls = 0;
        while (!Model.Select()) {
            NeverBusy = false;
            if (++Polls >= AckPollAttempts) {
                GaveUpAt = N - 1;
                return;
            }
        }
        Model.Stop();
        QMetaObject::invokeMethod(this, [this] { SetMessage("Write Chip: reading back"); }, Qt::BlockingQueuedConnection);
        Model.ReadBlock(0, Back);
    }, false);
    ProgressBar1->SetPosition(0);
    if (StoppedAt < N) {
        SetMessage(QString("Write Chip stopped at %1: the bytes before it are written").arg(HexAddress(uint32_t(StoppedAt))));
        return;
    }
    if (GaveUpAt < N) {
        const QString Text = QString("Write stopped at address %1: the chip stopped answering.")
                                 .arg(HexAddress(unsigned(GaveUpAt)));
        SetMessage(Text, QString("Write Chip Failed at %1").arg(HexAddress(unsigned(GaveUpAt))));
        ShowMessage(this, Text);
        return;
    }
    ReportWriteCheck(Compare(0, Data.data(), Back.data(), Data.size()), NeverBusy && N > 1, Clock.Seconds(),
                     Data.size());
}

void TForm1::ReportWriteCheck(const std::vector<TByteMismatch> &Diff, bool LooksProtected, double Seconds,
                              size_t Count)
{
    if (Diff.empty()) {
        BufferWritten();
        // At the designed size the line shows the result first, the whole in its hint.
        SetMessage(QString("Write Chip: %1 bytes written and read back in %2").arg(Count).arg(SecondsText(Seconds)),
                   QString("Write Chip O.k. (%1)").arg(SecondsText(Seconds)));
        return;
    }
    QString Text, Shown;
    if (LooksProtected && SelectedRow().WpPin != TWpPin::None) {
        // A 25xx chip's /WP is active low.
        Text = "Write Chip: the chip did not store the data: is its write-protect (/WP) pin held low?";
        Shown = "Write Chip Failed: /WP pin low?";
    } else if (LooksProtected) {
        Text = "Write Chip: the chip did not store the data: is its write-protect (WP) pin held high?";
        Shown = "Write Chip Failed: WP pin high?";
    } else {
        Shown = QString("Write Chip Failed: %1 differ%2").arg(Diff.size()).arg(Diff.size() == 1 ? "s" : "");
        Text = QString("Write Chip: %1 byte%2 differ%3 from the buffer after writing, the first at %4")
                   .arg(Diff.size())
                   .arg(Diff.size() == 1 ? "" : "s")
                   .arg(Diff.size() == 1 ? "s" : "")
                   .arg(HexAddress(Diff.front().Address));
    }
    SetMessage(Text, Shown);
    ShowMessage(this, Text);
}

void TForm1::LinesCompare()
{
    const TStopwatch Clock;
    TI2CBase &Model = *Chip->Lines();
    const std::vector<uint8_t> &Data = Chip->Data;
    bool Present = false;
    size_t StoppedAt = Data.size();
    std::vector<uint32_t> Differing;
    ProgressWhat = "Compare";
    RunInBackground([&] {
        Present = Model.Select();
        if (!Present)
            return;
        Model.Stop();
        for (uint16_t a = 0; a < Data.size(); ++a) {
            if (StopRequested) {
                StoppedAt = a;
                return;
            }
            if (Model.ReadByte(a) != Data[a])
                Differing.push_back(a);
            ProgressTotal = Data.size();
            ProgressDone = size_t(a) + 1;
        }
    }, false);
    if (!Present) {
        SetMessage(NoEeprom);
        return;
    }
    if (StoppedAt < Data.size()) {
        SetMessage(QString("Compare stopped at %1").arg(HexAddress(uint32_t(StoppedAt))));
        return;
    }
    ShowCompareResult(Differing, Clock.Seconds());
}

// ---- Through the memory-chip interface -------------------------------------------------

std::unique_ptr<TMemoryChip> TForm1::OpenChip()
{
    // A 93xx C part as its ORG pin is wired, its 16-bit words in the
    // buffer's byte order.
    const TChipRow &Row = DriverRow();
    std::unique_ptr<TMemoryChip> Mem;
    if (BusGiven || !OpenedPort)
        Mem = std::make_unique<TMemoryChip24>(std::make_unique<TEeprom>(*Master, Row));
    else
        Mem = OpenMemoryChip(*OpenedPort, Row, EepromDeviceCode, 0,
                             LowByteFirst ? TWordOrder::LowByteFirst : TWordOrder::HighByteFirst);
    Mem->StopWhen(&StopRequested);
    return Mem;
}

bool TForm1::DriverFailed(const TMemoryChip &Mem, const TEepromResult &R, const char *Stopped, bool Box)
{
    if (R.Ok())
        return false;
    QString Text;
    if (R.Status == TEepromResult::NoChip)
        Text = NoEeprom;
    else if (R.Status == TEepromResult::Stopped)
        Text = QString(Stopped).arg(HexAddress(R.Address));
    else
        Text = QString::fromLocal8Bit(Mem.Describe(R).c_str());
    SetMessage(Text);
    // A stop was asked for: the line is answer enough.
    if (Box && R.Status != TEepromResult::Stopped)
        ShowMessage(this, Text);
    return true;
}

QString TForm1::ProtectionText(const TChipProtection &P) const
{
    const TChipRow &Row = SelectedRow();
    if (!P.Register)
        return QString::fromStdString(P.Text);  // no status register: what protects it instead
    const QString Bits = QString("BP1 BP0 = %1%2").arg(P.Bp >> 1 & 1).arg(P.Bp & 1);
    if (P.Range.Empty())
        return QString("the %1's block protection (%2) keeps nothing from being written").arg(Row.Name, Bits);
    return QString("the %1's block protection (%2) keeps %3-%4 from being written")
        .arg(Row.Name, Bits, HexAddress(P.Range.First), HexAddress(P.Range.End - 1));
}

bool TForm1::OfferUnprotect(TMemoryChip &Mem, const QString &Command)
{
    // The driver refused the write before sending any of it; the status
    // register says what protects which bytes.
    TChipProtection P;
    TEepromResult R;
    RunInBackground([&] { R = Mem.Protection(P); }, false);
    if (DriverFailed(Mem, R, "Stopped at %1", true))
        return false;
    const QString What = ProtectionText(P);
    SetMessage(Command + ": nothing written: " + What, Command + ": nothing written: block protection");
    if (!Ask(What.left(1).toUpper() + What.mid(1) + ". Clear the block protection (BP1 BP0 = 00) and write?"))
        return false;
    ProgressWhat = Command + ": clearing the block protection";
    RunInBackground([&] { R = Mem.Unprotect(); }, false);
    if (!R.Ok()) {
        const QString Text = Command + ": nothing written: " + QString::fromLocal8Bit(Mem.Describe(R).c_str());
        SetMessage(Text, Command + ": nothing written: protection stays");
        ShowMessage(this, Text);
        return false;
    }
    return true;
}

bool TForm1::DriverReadChip()
{
    const TStopwatch Clock;
    if (!ConfirmReadStoresNothing("Read Chip", "Read it"))
        return false;
    const std::unique_ptr<TMemoryChip> Mem = OpenChip();
    std::vector<uint8_t> Bytes(Chip->Data.size());
    TEepromResult R;
    ProgressWhat = "Read Chip";
    RunInBackground([&] { R = Mem->Read(0, Bytes.data(), Bytes.size(), DriverProgress()); });
    ProgressBar1->SetPosition(0);
    if (DriverFailed(*Mem, R, "Read Chip stopped at %1: the buffer is as it was"))
        return false;
    Chip->Data = std::move(Bytes);
    ShowBuffer();
    SetMessage(QString("Read Chip: %1 bytes in %2").arg(Chip->Data.size()).arg(SecondsText(Clock.Seconds())));
    return true;
}

void TForm1::DriverWriteChip()
{
    const TStopwatch Clock;
    if (!ConfirmChipInSocket())
        return;
    const std::unique_ptr<TMemoryChip> Mem = OpenChip();
    const std::vector<uint8_t> &Data = Chip->Data;
    TWriteStats Stats;
    TWriteOptions Options;
    Options.Pages = true;
    Options.Progress = DriverProgress();
    TEepromResult R;
    ProgressWhat = "Write Chip";
    RunInBackground([&] { R = Mem->Write(0, Data.data(), Data.size(), Options, &Stats); });
    if (R.Status == TEepromResult::Protected && SelectedRow().Protect != TBlockProtect::None) {
        if (!OfferUnprotect(*Mem, "Write Chip"))
            return;
        ProgressWhat = "Write Chip";
        RunInBackground([&] { R = Mem->Write(0, Data.data(), Data.size(), Options, &Stats); });
    }
    ProgressBar1->SetPosition(0);
    if (DriverFailed(*Mem, R, "Write Chip stopped at %1: the bytes before it are written", true))
        return;
    std::vector<TByteMismatch> Diff;
    ProgressWhat = "Write Chip: reading back";
    RunInBackground([&] { R = Mem->Verify(0, Data.data(), Data.size(), nullptr, Diff, DriverProgress()); });
    ProgressBar1->SetPosition(0);
    if (R.Status == TEepromResult::Stopped) {
        SetMessage(QString("Write Chip: written; reading back stopped at %1").arg(HexAddress(R.Address)));
        return;
    }
    if (!R.Ok()) {
        const QString Text = QString::fromLocal8Bit(Mem->Describe(R).c_str());
        SetMessage(Text);
        ShowMessage(this, Text);
        return;
    }
    ReportWriteCheck(Diff, Stats.WriteTransactions > 0 && Stats.AllReadyAtOnce, Clock.Seconds(), Data.size());
}

void TForm1::DriverCompare()
{
    const TStopwatch Clock;
    if (!ConfirmReadStoresNothing("Compare", "Compare it"))
        return;
    const std::unique_ptr<TMemoryChip> Mem = OpenChip();
    const std::vector<uint8_t> &Data = Chip->Data;
    std::vector<TByteMismatch> Diff;
    TEepromResult R;
    ProgressWhat = "Compare";
    RunInBackground([&] { R = Mem->Verify(0, Data.data(), Data.size(), nullptr, Diff, DriverProgress()); });
    ProgressBar1->SetPosition(0);
    if (DriverFailed(*Mem, R, "Compare stopped at %1"))
        return;
    std::vector<uint32_t> Differing;
    Differing.reserve(Diff.size());
    for (const TByteMismatch &M : Diff)
        Differing.push_back(M.Address);
    ShowCompareResult(Differing, Clock.Seconds());
}
