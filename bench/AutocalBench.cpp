// A whole 16-channel board calibrated as a technician runs it: 1 NPLC, the default settle
// pause of 1 s after each table written to flash, against the simulated bench meter with real
// integration times (pellux-sim meter --time-scale 1, its default noise), through the device
// library as the program binds it. Against the floor: the time the run's settings ask for at
// the least, every reading's integration time and every pause (Calibration::FloorSeconds).
// The ratio of the two is printed at the end.
#include "autocal/Calibration.h"
#include "bench/SimulatedMeter.h"
#include "device/DeviceLibrary.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

uint16_t gPort = 0;
std::string gTables;
std::vector<double> gSeconds;
double gFloor = 0;

void BM_CalibrateBoard(benchmark::State &state)
{
    autocal::Settings settings;
    settings.range = 1; // ±5V
    settings.meterResource = "TCPIP::127.0.0.1::" + std::to_string(gPort) + "::SOCKET";
    settings.tableFolder = gTables;
    gFloor = autocal::Calibration::FloorSeconds(settings, 16);
    for (auto _ : state) {
        autocal::Observer quiet;
        autocal::Calibration calibration(settings, quiet);
        const auto start = std::chrono::steady_clock::now();
        const autocal::RunResult result = calibration.Run();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result.AllPassed()) {
            state.SkipWithError(("the board did not pass: " + result.failure).c_str());
            return;
        }
        state.SetIterationTime(seconds);
        gSeconds.push_back(seconds);
    }
    state.counters["floor_s"] = gFloor;
}
BENCHMARK(BM_CalibrateBoard)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    if (const platform::Result<void> bound = device::BindDeviceLibrary(PELLUX_LIBRARY_PATH);
        !bound) {
        std::fprintf(stderr, "%s\n", bound.Reason().c_str());
        return 1;
    }
    // The default 16-channel board in a state folder of its own, the tables beside it.
    const benchsupport::SimulatedBench bench("autocal-bench", "1");
    if (!bench.Started())
        return 1;
    gPort = bench.port;
    gTables = bench.folder + "/tables";
    std::filesystem::create_directories(gTables);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (double seconds : gSeconds)
        std::printf("16-channel board: %.1f s, floor %.1f s: %.3fx the floor (goal: at most "
                    "1.05x, under 60 s)\n",
                    seconds, gFloor, seconds / gFloor);
    return 0;
}
