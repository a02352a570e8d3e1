// Window timings, offscreen: start-up to the shown window, ShowBuffer over a
// whole 24LC65 image and over 256 KiB (M24M02) with the grid repainted,
// laying out, repainting, scrolling, editing and searching the 256 KiB grid,
// a chip switch, and Read Chip of a simulated 24LC65
// (the bus work through the I/O space that gives the window its turns, then
// the grid refilled).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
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

// A form holding a 256 KiB image (M24M02), laid out and shown, in a window
// enlarged to show many rows and the text column.
struct TBigForm {
    TBigForm()
    {
        Form.resize(1000, 740);
        Form.show();
        Wait();
        Form.Chip->Data.assign(256 * 1024, 0);
        for (size_t i = 0; i < Form.Chip->Data.size(); ++i)
            Form.Chip->Data[i] = uint8_t(i * 7 + (i >> 9));
        Form.LayoutGrid();
        Form.ShowBuffer();
        QApplication::processEvents();
    }
    void Wait()
    {
        if (!QTest::qWaitForWindowExposed(&Form))
            qWarning("window not exposed");
    }
    TForm1 Form;
};

void BM_ShowBuffer256K(benchmark::State &State)
{
    TBigForm Big;
    uint8_t Seed = 0;
    for (auto _ : State) {
        ++Big.Form.Chip->Data[size_t(Seed++) * 1000];
        Big.Form.ShowBuffer();
        Big.Form.StrGrid1->viewport()->repaint();
    }
}
BENCHMARK(BM_ShowBuffer256K)->Unit(benchmark::kMillisecond);

void BM_LayoutGrid256K(benchmark::State &State)
{
    // From a 24LC65's grid to the 256 KiB grid and its first showing.
    TBigForm Big;
    for (auto _ : State) {
        Big.Form.Chip->Data.resize(8192);
        Big.Form.LayoutGrid();
        Big.Form.Chip->Data.resize(256 * 1024);
        Big.Form.LayoutGrid();
        Big.Form.ShowBuffer();
        Big.Form.StrGrid1->viewport()->repaint();
    }
}
BENCHMARK(BM_LayoutGrid256K)->Unit(benchmark::kMillisecond);

void BM_WholeGridRepaint256K(benchmark::State &State)
{
    TBigForm Big;
    for (auto _ : State)
        Big.Form.StrGrid1->viewport()->repaint();
}
BENCHMARK(BM_WholeGridRepaint256K)->Unit(benchmark::kMillisecond);

void BM_ScrollPage256K(benchmark::State &State)
{
    // One page further down the 16,384 rows, painted.
    TBigForm Big;
    QScrollBar *Bar = Big.Form.StrGrid1->verticalScrollBar();
    for (auto _ : State) {
        Bar->setValue(Bar->value() + Bar->pageStep() >= Bar->maximum() ? 0 : Bar->value() + Bar->pageStep());
        Big.Form.StrGrid1->viewport()->repaint();
    }
}
BENCHMARK(BM_ScrollPage256K)->Unit(benchmark::kMillisecond);

void BM_EditCell256K(benchmark::State &State)
{
    // A digit typed into a cell near the end, its key release stored.
    TBigForm Big;
    TStringGrid *G = Big.Form.StrGrid1;
    G->SetRow(G->RowCount() - 1);
    G->SetCol(8);
    G->setFocus();
    for (auto _ : State) {
        QTest::keyClick(G, Qt::Key_5);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_EditCell256K)->Unit(benchmark::kMillisecond);

void BM_Find256K(benchmark::State &State)
{
    // A search from the first byte that finds its bytes only in the last row.
    TBigForm Big;
    auto &Data = Big.Form.Chip->Data;
    const char Needle[] = "needle!";
    std::copy_n(Needle, 7, Data.end() - 9);
    Big.Form.FindText = "needle!";
    Big.Form.FindPattern = QByteArray(Needle, 7);
    for (auto _ : State) {
        Big.Form.StrGrid1->SetRow(1);
        Big.Form.StrGrid1->SetCol(1);
        Big.Form.FindNext();
        Big.Form.StrGrid1->viewport()->repaint();
    }
    if (Big.Form.StrGrid1->Row() != Big.Form.StrGrid1->RowCount() - 1)
        State.SkipWithError("not found");
}
BENCHMARK(BM_Find256K)->Unit(benchmark::kMillisecond);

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
    Form.UseBus(true, nullptr);  // the lines of the simulated port main() sets up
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
// The window's fixed cost of a command: a Compare of 16 bytes, whose bus
// work is next to nothing.
BENCHMARK_CAPTURE(BM_WindowCompare, fixed_cost_sim_ch341_24xx00, "sim-ch341", "24xx00")->Unit(benchmark::kMillisecond);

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
