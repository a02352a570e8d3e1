// Window timings, offscreen: start-up to the shown window, ShowBuffer over a
// whole 24LC65 image, a chip switch, and Read Chip of a simulated 24LC65
// (the bus work through the I/O space that gives the window its turns, then
// the grid refilled).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QtTest>

#include "EEPROM.h"
#include "port/portio.h"
#include "sim/sim_adapter.h"

namespace {

void BM_StartUpToShownWindow(benchmark::State &State)
{
    for (auto _ : State) {
        TForm1 Form;
        Form.show();
        if (!QTest::qWaitForWindowExposed(&Form))
            State.SkipWithError("window not exposed");
        QApplication::processEvents();
    }
}
BENCHMARK(BM_StartUpToShownWindow)->Unit(benchmark::kMillisecond);

void BM_ShowBuffer8192(benchmark::State &State)
{
    TForm1 Form;
    Form.show();
    if (!QTest::qWaitForWindowExposed(&Form))
        State.SkipWithError("window not exposed");
    uint8_t Seed = 0;
    for (auto _ : State) {
        for (size_t i = 0; i < Form.Chip->Data.size(); ++i)
            Form.Chip->Data[i] = uint8_t(i + Seed);
        ++Seed;
        Form.ShowBuffer();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ShowBuffer8192)->Unit(benchmark::kMillisecond);

void BM_ChipSwitch(benchmark::State &State)
{
    TForm1 Form;
    Form.show();
    if (!QTest::qWaitForWindowExposed(&Form))
        State.SkipWithError("window not exposed");
    int Index = 0;
    for (auto _ : State) {
        Index ^= 1;  // 24LC65 -> 24LC04 -> 24LC65 ...
        Form.ComboBoxChipSelect->setCurrentIndex(Index);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ChipSwitch)->Unit(benchmark::kMillisecond);

void BM_ReadChip24LC65(benchmark::State &State)
{
    TForm1 Form;
    Form.show();
    if (!QTest::qWaitForWindowExposed(&Form))
        State.SkipWithError("window not exposed");
    for (auto _ : State) {
        Form.SpBtnReadChip1Click();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ReadChip24LC65)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    TSimAdapter Adapter;
    Adapter.InsertChip(*FindChip("24LC65"));
    TScopedPortIO Scope(&Adapter);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
