// The small controls the window is written against: flat speed buttons
// whose hint names their key, auto-sizing labels with a detail and a hint,
// the chip selector's editable combo box, a progress bar tests can watch,
// file dialogs and message boxes that tests can answer without blocking.
// The grid is in string_grid.h.
#pragma once

#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

#include <functional>
#include <optional>

// A flat speed button. Its hint stays as given; the tooltip shown also
// names the key that clicks it, once one is given with SetShortcut.
class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    TSpeedButton(QWidget *Parent, int Left, int Top, int Width, int Height, const QString &Caption,
                 const QString &Hint);
    // Key clicks the button wherever the focus is in its window, at once:
    // the stock button shortcut animates and clicks 100 ms later.
    void SetShortcut(const QKeySequence &Key);
    // The hint and the key, as the tooltip shows them: "Load (Ctrl+O)";
    // toolTip() stays the hint itself.
    QString ShownHint() const;

protected:
    bool event(QEvent *Event) override;

private:
    QKeySequence Key;
};

// A label sizes itself to its text. Its text is drawn in its own
// foreground colour (WindowText), whatever background it takes. A detail
// may follow the caption on the screen, until the caption is set again.
class TLabel : public QLabel {
    Q_OBJECT
public:
    TLabel(QWidget *Parent, int Left, int Top);
    QString Caption() const { return CaptionText; }
    // The caption and the detail after it, as they would show with room.
    QString FullText() const { return CaptionText + DetailText; }
    // The caption, and a longer text for its hint (""): the hint stays
    // until the next caption.
    void SetCaption(const QString &Text, const QString &Hint = {});
    QString Hint() const { return HintText; }
    void SetDetail(const QString &Text);
    // A note the tooltip adds below the text, until the caption is set again.
    void SetNote(const QString &Text);
    // The text shown in at most Width pixels: cut short with an ellipsis,
    // the whole of it in the tooltip, when it does not fit.
    void FitToWidth(int Width);
    // The width the whole text takes.
    int FullWidth() const;
    // After every change of the text shown.
    std::function<void()> OnChange;
    void SetFontColor(const QColor &Color);

private:
    void Show();
    QString CaptionText;
    QString DetailText;
    QString HintText;
    QString NoteText;
    int MaxWidth = QWIDGETSIZE_MAX;
};

class TComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TComboBox(QWidget *Parent);
    QString Text() const { return currentText(); }
};

class TProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TProgressBar(QWidget *Parent);
    int Max() const { return maximum(); }
    int Position() const { return value(); }
    void SetPosition(int Value);

    std::function<void(int)> OnSetPosition;  // every SetPosition call, for tests
};

// Open and save dialogs: default extension, the filter first offered and
// any more of them, the filter chosen and the name chosen. Filters are a
// description and patterns: "Binary Files|*.bin".
class TFileDialog {
public:
    enum class TKind { Open, Save };
    explicit TFileDialog(TKind Kind) : Kind(Kind) {}

    QString DefaultExt = ".bin";
    QString Filter = "Binary Files|*.bin";
    QStringList MoreFilters;
    QString SelectedFilter;  // empty: Filter
    QString FileName;

    // Runs the dialog modally; true when a file was chosen.
    bool Execute(QWidget *Parent);

    // Answers the dialog instead of the user (tests): the name the dialog
    // returns, or nullopt to cancel.
    static std::function<std::optional<QString>(const TFileDialog &)> TestAnswer;

    TKind Kind;
};

// Asks for one line of text, the dialog showing Value first; true with the
// text typed when the user accepts it.
bool InputQuery(QWidget *Parent, const QString &Caption, const QString &Prompt, QString &Value);
// Answers InputQuery instead of the user (tests): the text, or nullopt to cancel.
extern std::function<std::optional<QString>(const QString &Prompt)> InputQueryTestHook;

// Save, Discard or Cancel, asked about unsaved changes.
enum class TSaveAnswer { Save, Discard, Cancel };
TSaveAnswer AskSaveChanges(QWidget *Parent, const QString &Text);
extern std::function<TSaveAnswer(const QString &Text)> AskSaveChangesTestHook;

// A text with an OK button; an error box for failures.
void ShowMessage(QWidget *Parent, const QString &Text);
void ShowError(QWidget *Parent, const QString &Text);
// Takes the boxes instead of showing them (tests): Error is true for ShowError.
extern std::function<void(bool Error, const QString &Text)> MessageBoxTestHook;

// A wait cursor for as long as a chip operation runs.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor &) = delete;
    TBusyCursor &operator=(const TBusyCursor &) = delete;
};
