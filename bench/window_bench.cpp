// Window timings, offscreen: start-up to the shown window, ShowBuffer over a
// whole 24LC65 image, a chip switch, and Read Chip of a simulated 24LC65
// (the bus work through the I/O space that gives the window its turns, then
// the grid refilled).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QtTest>

#include "EEPROM.h"
#include "cmdline/port_args.h"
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

// The window's Read Chip and Write Chip against the same work done as
// eepromctl does it (one whole-chip read; page writes, then the read-back),
// on the same simulated adapter: the window may add at most 5%. Wall time,
// and the bus's own (simulated) time as the counter BusUs.

std::unique_ptr<TOpenedPort> OpenSimulated(const char *Port, const char *Chip)
{
    TPortArgs Args;
    SetPortArg(Args, "port", Port);
    SetPortArg(Args, "sim-chip", Chip);
    return OpenPort(Args.Spec);
}

struct TWindowOn {
    TWindowOn(const char *Port, const char *Chip)
    {
        Form.AdapterWord = Port;
        Form.SetPort(OpenSimulated(Port, Chip));
        Form.AskTestHook = [](const QString &) { return true; };
        Form.show();
        if (!QTest::qWaitForWindowExposed(&Form))
            qWarning("window not exposed");
        Form.ComboBoxChipSelect->setCurrentIndex(Form.ComboBoxChipSelect->findText(Chip));
        Form.Port()->SimChip()->Memory.assign(Form.Chip->Data.size(), 0x5A);
    }
    TForm1 Form;
};

void BM_WindowReadChip(benchmark::State &State, const char *Port, const char *Chip)
{
    TWindowOn W(Port, Chip);
    TBusClock &Clock = W.Form.Port()->Master().Clock();
    uint64_t BusUs = 0;
    for (auto _ : State) {
        const uint64_t Start = Clock.NowUs();
        W.Form.SpBtnReadChip1Click();
        BusUs += Clock.NowUs() - Start;
    }
    if (!W.Form.Message().startsWith("Read Chip: "))
        State.SkipWithError(qPrintable(W.Form.Message()));
    State.counters["BusUs"] = benchmark::Counter(double(BusUs), benchmark::Counter::kAvgIterations);
}

void BM_DriverRead(benchmark::State &State, const char *Port, const char *Chip)
{
    std::unique_ptr<TOpenedPort> P = OpenSimulated(Port, Chip);
    TEeprom Driver(P->Master(), *FindChip(Chip));
    std::vector<uint8_t> Bytes(Driver.Size());
    uint64_t BusUs = 0;
    for (auto _ : State) {
        const uint64_t Start = P->Master().Clock().NowUs();
        if (!Driver.Read(0, Bytes.data(), Bytes.size(), [](size_t, size_t) {}).Ok())
            State.SkipWithError("read failed");
        BusUs += P->Master().Clock().NowUs() - Start;
    }
    State.counters["BusUs"] = benchmark::Counter(double(BusUs), benchmark::Counter::kAvgIterations);
}

void BM_WindowWriteChip(benchmark::State &State, const char *Port, const char *Chip)
{
    TWindowOn W(Port, Chip);
    TBusClock &Clock = W.Form.Port()->Master().Clock();
    uint64_t BusUs = 0;
    uint8_t Seed = 0;
    for (auto _ : State) {
        State.PauseTiming();
        std::fill(W.Form.Chip->Data.begin(), W.Form.Chip->Data.end(), ++Seed);
        State.ResumeTiming();
        const uint64_t Start = Clock.NowUs();
        W.Form.SpBtnWriteChipClick();
        BusUs += Clock.NowUs() - Start;
    }
    if (!W.Form.Message().startsWith("Write Chip: ") || !W.Form.Message().contains("read back"))
        State.SkipWithError(qPrintable(W.Form.Message()));
    State.counters["BusUs"] = benchmark::Counter(double(BusUs), benchmark::Counter::kAvgIterations);
}

void BM_DriverWrite(benchmark::State &State, const char *Port, const char *Chip)
{
    std::unique_ptr<TOpenedPort> P = OpenSimulated(Port, Chip);
    TEeprom Driver(P->Master(), *FindChip(Chip));
    std::vector<uint8_t> Bytes(Driver.Size());
    uint64_t BusUs = 0;
    uint8_t Seed = 0;
    for (auto _ : State) {
        State.PauseTiming();
        std::fill(Bytes.begin(), Bytes.end(), ++Seed);
        State.ResumeTiming();
        const uint64_t Start = P->Master().Clock().NowUs();
        TWriteOptions Options;
        Options.Progress = [](size_t, size_t) {};
        std::vector<TByteMismatch> Diff;
        if (!Driver.Write(0, Bytes.data(), Bytes.size(), Options).Ok() ||
            !Driver.Verify(0, Bytes.data(), Bytes.size(), nullptr, Diff, [](size_t, size_t) {}).Ok() || !Diff.empty())
            State.SkipWithError("write failed");
        BusUs += P->Master().Clock().NowUs() - Start;
    }
    State.counters["BusUs"] = benchmark::Counter(double(BusUs), benchmark::Counter::kAvgIterations);
}

void BM_WindowCompare(benchmark::State &State, const char *Port, const char *Chip)
{
    TWindowOn W(Port, Chip);
    for (auto _ : State)
        W.Form.SpBtnCompareClick();
}
BENCHMARK_CAPTURE(BM_WindowCompare, sim_ch341_24xx256, "sim-ch341", "24xx256")->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_DriverRead, sim_ch341_24xx256, "sim-ch341", "24xx256")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WindowReadChip, sim_ch341_24xx256, "sim-ch341", "24xx256")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DriverWrite, sim_ch341_24xx256, "sim-ch341", "24xx256")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WindowWriteChip, sim_ch341_24xx256, "sim-ch341", "24xx256")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DriverRead, sim_i2cdev_M24M02, "sim-i2cdev", "M24M02")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WindowReadChip, sim_i2cdev_M24M02, "sim-i2cdev", "M24M02")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DriverWrite, sim_i2cdev_M24M02, "sim-i2cdev", "M24M02")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WindowWriteChip, sim_i2cdev_M24M02, "sim-i2cdev", "M24M02")->Unit(benchmark::kMillisecond);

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
