// The window opened on a simulated adapter by its --port word, as the
// program opens it, with its boxes and questions answered by the test.
#pragma once

#include <QtTest>

#include <functional>
#include <memory>

#include "cmdline/port_args.h"
#include "form_fixture.h"
#include "sim/eeprom_model.h"

class TPortWindow {
public:
    TPortWindow(const char *Word, const char *SimChip, bool Wp = false)
    {
        TPortArgs Args;
        SetPortArg(Args, "port", Word);
        SetPortArg(Args, "sim-chip", SimChip ? SimChip : "none");
        if (Wp)
            SetPortArg(Args, "sim-wp");
        Args.Spec.SpiWanted = true;  // as the window's own start
        MessageBoxTestHook = [this](bool Error, const QString &Text) { Boxes.push_back({Error, Text}); };
        Form = std::make_unique<TForm1>();
        Form->BaseSpec = Args.Spec;
        Form->OfferSimulators = true;
        Form->AskTestHook = [this](const QString &Question) {
            Questions.push_back(Question);
            return Answers ? Answers(Question) : Answer;
        };
        Form->AdapterWord = Word;
        Form->SetPort(OpenPort(Args.Spec));
        Form->show();
        if (!QTest::qWaitForWindowExposed(Form.get()))
            qWarning("window not exposed");
    }

    ~TPortWindow()
    {
        Form.reset();
        MessageBoxTestHook = nullptr;
    }

    TSimEeprom *Chip() { return Form->Port()->SimChip(); }
    TSimSpiEeprom *SpiChip() { return Form->Port()->SimSpiChip(); }
    void Click(QWidget *W) { QTest::mouseClick(W, Qt::LeftButton); }
    void Choose(const QString &Item) { Form->ComboBoxChipSelect->setEditText(Item); }

    std::unique_ptr<TForm1> Form;
    std::vector<TShownBox> Boxes;
    std::vector<QString> Questions;
    bool Answer = false;                           // the answer every question gets
    std::function<bool(const QString &)> Answers;  // when set, answers instead of Answer
};
