// The window on a simulated adapter, with its message boxes and file
// dialogs answered by the test.
#pragma once

#include <QApplication>
#include <QtTest>

#include <memory>
#include <optional>

#include "EEPROM.h"
#include "i2c/bitbang.h"
#include "sim/sim_adapter.h"

struct TShownBox {
    bool Error;
    QString Text;
};

class TFormFixture {
public:
    explicit TFormFixture(const char *ChipName = "24LC65")
    {
        if (ChipName)
            Sim.InsertChip(*FindChip(ChipName));
        Previous = SetPortIO(&Sim);
        MessageBoxTestHook = [this](bool Error, const QString &Text) { Boxes.push_back({Error, Text}); };
        TFileDialog::TestAnswer = [this](const TFileDialog &D) -> std::optional<QString> {
            DialogsSeen.push_back(&D);
            return DialogAnswer;
        };
        Form = std::make_unique<TForm1>();
        // A parallel-port adapter: its lines through the current I/O space,
        // and transfers bit-banged on them (detect, the driver's rows).
        Form->UseBus(true, &Bus);
        Form->AskTestHook = [this](const QString &Question) {
            Questions.push_back(Question);
            return Answer;
        };
        Form->show();
        if (!QTest::qWaitForWindowExposed(Form.get()))
            qWarning("window not exposed");
        Form->activateWindow();
        Form->StrGrid1->setFocus();
    }

    ~TFormFixture()
    {
        Form.reset();
        MessageBoxTestHook = nullptr;
        TFileDialog::TestAnswer = nullptr;
        SetPortIO(Previous);
    }

    QWindow *Window() { return Form->windowHandle(); }

    // A key typed on the keyboard: to whatever has the focus.
    void Key(Qt::Key K, Qt::KeyboardModifiers M = Qt::NoModifier) { QTest::keyClick(Window(), K, M); }
    void Type(const QString &Text)
    {
        for (QChar Ch : Text)
            QTest::keyClick(Window(), Ch.toLatin1());
    }

    void Click(QWidget *W) { QTest::mouseClick(W, Qt::LeftButton); }

    // The user pauses; a chip finishes any write cycle meanwhile.
    void Pause() { Sim.AdvanceUs(100000); }

    TSimAdapter Sim;
    TBitBangI2C Bus{Sim.Clock(), "simulated adapter", LptBase, &Sim};
    std::unique_ptr<TForm1> Form;
    std::vector<QString> Questions;  // the yes-or-no questions asked
    bool Answer = false;             // and the answer they get
    std::vector<TShownBox> Boxes;
    std::optional<QString> DialogAnswer;
    std::vector<const TFileDialog *> DialogsSeen;

private:
    TPortIO *Previous = nullptr;
};
