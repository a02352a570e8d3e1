#include "vcl.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QShortcut>
#include <QHelpEvent>
#include <QToolTip>
#include <QMessageBox>
#include <QPushButton>

#include <sys/stat.h>

// ---- Buttons, labels, combo box, progress bar ------------------------------

TSpeedButton::TSpeedButton(QWidget *Parent, int Left, int Top, int Width, int Height,
                           const QString &Caption, const QString &Hint)
    : QToolButton(Parent)
{
    setAutoRaise(true);  // flat until the mouse is over it
    setFocusPolicy(Qt::NoFocus);
    setGeometry(Left, Top, Width, Height);
    setText(Caption);
    setToolTip(Hint);
}

void TSpeedButton::SetShortcut(const QKeySequence &Sequence)
{
    Key = Sequence;
    auto *Shortcut = new QShortcut(Sequence, parentWidget());
    Shortcut->setContext(Qt::WindowShortcut);
    Shortcut->setAutoRepeat(false);
    connect(Shortcut, &QShortcut::activated, this, [this] {
        if (isEnabled() && isVisible())
            click();
    });
}

QString TSpeedButton::ShownHint() const
{
    if (Key.isEmpty())
        return toolTip();
    return toolTip() + " (" + Key.toString(QKeySequence::NativeText) + ")";
}

bool TSpeedButton::event(QEvent *Event)
{
    if (Event->type() == QEvent::ToolTip) {
        QToolTip::showText(static_cast<QHelpEvent *>(Event)->globalPos(), ShownHint(), this);
        return true;
    }
    return QToolButton::event(Event);
}

TLabel::TLabel(QWidget *Parent, int Left, int Top) : QLabel(Parent)
{
    move(Left, Top);
    // Without this a label on a button-face form takes ButtonText.
    setForegroundRole(QPalette::WindowText);
}

void TLabel::SetFontColor(const QColor &Color)
{
    QPalette P = palette();
    P.setColor(QPalette::WindowText, Color);
    setPalette(P);
}

void TLabel::SetCaption(const QString &Text, const QString &Hint)
{
    CaptionText = Text;
    DetailText.clear();
    HintText = Hint;
    NoteText.clear();
    Show();
}

void TLabel::SetDetail(const QString &Text)
{
    DetailText = Text;
    Show();
}

void TLabel::SetNote(const QString &Text)
{
    NoteText = Text;
    Show();
}

void TLabel::FitToWidth(int Width)
{
    MaxWidth = Width;
    Show();
}

int TLabel::FullWidth() const
{
    return fontMetrics().horizontalAdvance(CaptionText + DetailText) + 2 * margin() + 1;
}

void TLabel::Show()
{
    const QString Full = CaptionText + DetailText;
    QString Shown = Full;
    if (FullWidth() > MaxWidth)
        Shown = fontMetrics().elidedText(Full, Qt::ElideRight, MaxWidth - 2 * margin() - 1);
    setText(Shown);
    QString Tip = !HintText.isEmpty() ? HintText : Shown == Full ? QString() : Full;
    if (!NoteText.isEmpty())
        Tip += (Tip.isEmpty() ? "" : "\n") + NoteText;
    setToolTip(Tip);
    adjustSize();
    if (OnChange)
        OnChange();
}

TComboBox::TComboBox(QWidget *Parent) : QComboBox(Parent)
{
    setEditable(true);
    // Typed text is taken as it stands: no completion to an item, and Enter
    // does not add it to the list.
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
}

TProgressBar::TProgressBar(QWidget *Parent) : QProgressBar(Parent)
{
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
}

void TProgressBar::SetPosition(int Value)
{
    if (OnSetPosition)
        OnSetPosition(Value);
    setValue(Value);
}

// ---- Dialogs and message boxes --------------------------------------------------------

std::function<std::optional<QString>(const TFileDialog &)> TFileDialog::TestAnswer;
std::function<void(bool, const QString &)> MessageBoxTestHook;
std::function<std::optional<QString>(const QString &)> InputQueryTestHook;
std::function<TSaveAnswer(const QString &)> AskSaveChangesTestHook;

bool InputQuery(QWidget *Parent, const QString &Caption, const QString &Prompt, QString &Value)
{
    if (InputQueryTestHook) {
        std::optional<QString> Answer = InputQueryTestHook(Prompt);
        if (!Answer)
            return false;
        Value = *Answer;
        return true;
    }
    bool Ok = false;
    const QString Text = QInputDialog::getText(Parent, Caption, Prompt, QLineEdit::Normal, Value, &Ok);
    if (!Ok)
        return false;
    Value = Text;
    return true;
}

TSaveAnswer AskSaveChanges(QWidget *Parent, const QString &Text)
{
    if (AskSaveChangesTestHook)
        return AskSaveChangesTestHook(Text);
    QMessageBox Box(QMessageBox::Warning, QApplication::applicationName(), Text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, Parent);
    // Each answer has its key (Alt+S, Alt+D, Alt+C); Escape cancels.
    Box.button(QMessageBox::Save)->setText("&Save");
    Box.button(QMessageBox::Discard)->setText("&Discard");
    Box.button(QMessageBox::Cancel)->setText("&Cancel");
    Box.setDefaultButton(QMessageBox::Save);
    Box.setEscapeButton(QMessageBox::Cancel);
    const int Button = Box.exec();
    if (Button == QMessageBox::Save)
        return TSaveAnswer::Save;
    if (Button == QMessageBox::Discard)
        return TSaveAnswer::Discard;
    return TSaveAnswer::Cancel;
}

namespace {

bool NamesDevice(const QString &Path)
{
    struct stat St;
    return ::stat(QFile::encodeName(Path).constData(), &St) == 0 && (S_ISCHR(St.st_mode) || S_ISBLK(St.st_mode));
}

// A save dialog that adds the filter's extension to a typed name, except to
// the name of a device: "/dev/full" is written as typed, never as a new
// regular file "/dev/full.bin" beside it.
class TSaveFileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QString Suffix = defaultSuffix();
        if (!Suffix.isEmpty()) {
            for (const QString &File : selectedFiles()) {
                if (!File.endsWith("." + Suffix))
                    continue;
                const QString Typed = File.chopped(int(Suffix.size()) + 1);
                if (NamesDevice(Typed))
                    setDefaultSuffix(QString());
            }
        }
        QFileDialog::accept();
        if (result() != QDialog::Accepted)
            setDefaultSuffix(Suffix);
    }
};

} // namespace

bool TFileDialog::Execute(QWidget *Parent)
{
    std::optional<QString> Chosen;
    if (TestAnswer) {
        Chosen = TestAnswer(*this);
    } else {
        // "Binary Files|*.bin" becomes "Binary Files (*.bin)".
        const QStringList Filters = QStringList{Filter} + MoreFilters;
        QStringList NameFilters;
        for (const QString &F : Filters) {
            const QStringList Parts = F.split('|');
            NameFilters << (Parts.size() >= 2 ? Parts[0] + " (" + Parts[1] + ")" : F);
        }
        // A save gets the extension of the filter chosen, when it has one.
        const auto Suffix = [&](int Index) {
            const QStringList Parts = Filters.value(Index).split('|');
            const QString First = Parts.value(1).section(' ', 0, 0);
            if (First.startsWith("*.") && First.indexOf('*', 1) < 0)
                return First.mid(2);
            return DefaultExt.startsWith('.') ? DefaultExt.mid(1) : DefaultExt;
        };
        TSaveFileDialog Dialog(Parent);
        Dialog.setAcceptMode(Kind == TKind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        Dialog.setFileMode(Kind == TKind::Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        Dialog.setNameFilters(NameFilters);
        const int Selected = std::max<int>(0, int(Filters.indexOf(SelectedFilter)));
        Dialog.selectNameFilter(NameFilters[Selected]);
        Dialog.setDefaultSuffix(Suffix(Selected));
        QObject::connect(&Dialog, &QFileDialog::filterSelected, &Dialog, [&](const QString &Name) {
            Dialog.setDefaultSuffix(Suffix(int(NameFilters.indexOf(Name))));
        });
        if (!FileName.isEmpty())
            Dialog.selectFile(FileName);
        if (Dialog.exec() == QDialog::Accepted && !Dialog.selectedFiles().isEmpty()) {
            Chosen = Dialog.selectedFiles().first();
            SelectedFilter = Filters.value(int(NameFilters.indexOf(Dialog.selectedNameFilter())), Filter);
        }
    }
    if (!Chosen || Chosen->isEmpty())
        return false;
    FileName = *Chosen;
    return true;
}

void ShowMessage(QWidget *Parent, const QString &Text)
{
    if (MessageBoxTestHook) {
        MessageBoxTestHook(false, Text);
        return;
    }
    // The window's boxes tell of failures: the warning icon. A short text
    // ("Нет EEPROM") would make the box narrower than its own title.
    QMessageBox Box(QMessageBox::Warning, QApplication::applicationDisplayName(), Text, QMessageBox::Ok, Parent);
    if (auto *Grid = qobject_cast<QGridLayout *>(Box.layout())) {
        const int Width = Box.fontMetrics().horizontalAdvance(Box.windowTitle()) + 160;
        Grid->addItem(new QSpacerItem(Width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), Grid->rowCount(), 0, 1,
                      Grid->columnCount());
    }
    Box.exec();
}

void ShowError(QWidget *Parent, const QString &Text)
{
    if (MessageBoxTestHook) {
        MessageBoxTestHook(true, Text);
        return;
    }
    QMessageBox::critical(Parent, QApplication::applicationDisplayName(), Text);
}

TBusyCursor::TBusyCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

TBusyCursor::~TBusyCursor()
{
    QApplication::restoreOverrideCursor();
}
