// What the DAC Direct window adds to each slider change in immediate mode: 10,000 position
// changes through the window's handler (caption, colours, DACDirect, colours back) against
// 10,000 DACDirect calls made directly, both on the simulated bench in the same run.
#include "dacdirect/DACUnit.h"
#include "device/DeviceLibrary.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kChanges = 10000;
constexpr uint32_t kChannel = 3;

TDACForm *gForm = nullptr;

// The next position of a drag: every step a change, wrapping at the top.
int NextPosition(int position)
{
    return (position + 7) & 0xFFFF;
}

void BM_SliderChangeThroughWindow(benchmark::State &state)
{
    QSlider *track = gForm->DACTracks[kChannel];
    int position = track->value();
    for (auto _ : state) {
        position = NextPosition(position);
        track->setValue(position);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SliderChangeThroughWindow)->Iterations(kChanges)->Unit(benchmark::kMicrosecond);

void BM_DACDirectAlone(benchmark::State &state)
{
    int position = 0;
    for (auto _ : state) {
        position = NextPosition(position);
        benchmark::DoNotOptimize(
            pellux::DACDirect(AutoDeviceIndex, kChannel, static_cast<uint16_t>(position)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DACDirectAlone)->Iterations(kChanges)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QApplication qapp(argc, argv);

    // One simulated board in a state folder of its own, without a call log or faults.
    QTemporaryDir state;
    if (!state.isValid()) {
        std::fprintf(stderr, "cannot make a state folder\n");
        return 1;
    }
    qputenv("PELLUX_SIM_STATE", state.path().toLocal8Bit());
    qunsetenv("PELLUX_SIM_BOARDS");
    qunsetenv("PELLUX_SIM_FAIL");
    qunsetenv("PELLUX_SIM_LOG");
    if (const platform::Result<void> bound = device::BindDeviceLibrary(SIMULATOR_LIBRARY); !bound) {
        std::fprintf(stderr, "%s\n", bound.Reason().c_str());
        return 1;
    }

    TApplication app;
    app.Initialize();
    gForm = Application->CreateForm<TDACForm>();
    if (!gForm->bGoAhead) {
        std::fprintf(stderr, "the DAC Direct window found no board\n");
        return 1;
    }
    gForm->Show();
    gForm->comboRange->setCurrentIndex(0);
    gForm->buttonConfirm->click();
    app.ProcessMessages();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete gForm;
    return 0;
}
