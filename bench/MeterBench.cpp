// One reading through meter::Meter over loopback TCP from the simulated bench meter
// (pellux-sim meter --time-scale 0, no integration time), against the floor: the same READ?
// written and its line read with plain send and recv on a socket of its own, to the same
// meter, in the same run. The ratio of the two is printed at the end, and so is that of a
// reading through our simulated VISA library against the meter's own socket.
#include "bench/SimulatedMeter.h"
#include "meter/Meter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

uint16_t gPort = 0;
// Nanoseconds per reading, one entry per run (repetition) of each benchmark.
std::vector<double> gMeterNs;
std::vector<double> gBareNs;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Nanoseconds per iteration of a benchmark's whole loop.
class LoopTimer
{
public:
    LoopTimer() : fStart(std::chrono::steady_clock::now()) {}
    double PerIteration(const benchmark::State &state) const
    {
        const auto spent = std::chrono::steady_clock::now() - fStart;
        return double(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()) /
               double(state.iterations());
    }

private:
    std::chrono::steady_clock::time_point fStart;
};

// Readings through a meter::Meter opened on the simulated meter's socket with `options`, the
// time of each put in `into`.
void TimeReadings(benchmark::State &state, const meter::Options &options,
                  std::vector<double> &into)
{
    meter::Meter m;
    try {
        m.Open("TCPIP::127.0.0.1::" + std::to_string(gPort) + "::SOCKET", options);
    } catch (const meter::Error &e) {
        state.SkipWithError(e.what());
        return;
    }
    double sum = 0;
    LoopTimer timer;
    for (auto _ : state)
        sum += m.Read();
    into.push_back(timer.PerIteration(state));
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_MeterRead(benchmark::State &state)
{
    TimeReadings(state, {}, gMeterNs);
}
BENCHMARK(BM_MeterRead)->Unit(benchmark::kMicrosecond);

void BM_BareRoundTrip_Floor(benchmark::State &state)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(gPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        state.SkipWithError("cannot connect to the simulated meter");
        close(fd);
        return;
    }
    static constexpr char kRead[] = "READ?\n";
    char reply[256];
    LoopTimer timer;
    for (auto _ : state) {
        if (send(fd, kRead, sizeof kRead - 1, 0) != ssize_t(sizeof kRead - 1))
            state.SkipWithError("send");
        size_t got = 0;
        while (got == 0 || reply[got - 1] != '\n') {
            const ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
            if (n <= 0) {
                state.SkipWithError("recv");
                break;
            }
            got += size_t(n);
        }
        benchmark::DoNotOptimize(reply);
    }
    gBareNs.push_back(timer.PerIteration(state));
    close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRoundTrip_Floor)->Unit(benchmark::kMicrosecond);

// The same reading through our simulated VISA library (simulator/visa/, bound by name as a
// lab's VISA is), which reaches the meter over a plain socket: against BM_MeterRead, the
// meter's own raw-socket transport to the same meter, the binding's cost. Goal: at most 1.1x.
std::vector<double> gVisaNs;

void BM_VisaMeterRead(benchmark::State &state)
{
    setenv("HARLUNE_VISA_LIBRARY", VISA_SIM_PATH, 1);
    meter::Options options;
    options.visa = true;
    TimeReadings(state, options, gVisaNs);
}
BENCHMARK(BM_VisaMeterRead)->Unit(benchmark::kMicrosecond);

void PrintVisaRatio()
{
    if (gVisaNs.empty() || gMeterNs.empty())
        return;
    const double visaNs = Median(gVisaNs), meterNs = Median(gMeterNs);
    std::printf("through VISA / meter::Meter over its own socket, medians of %zu and %zu runs: "
                "%.2f (%.1f us against %.1f us; goal at most 1.10)\n",
                gVisaNs.size(), gMeterNs.size(), visaNs / meterNs, visaNs / 1000,
                meterNs / 1000);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // The default board in a state folder of its own.
    const benchsupport::SimulatedBench bench("meter-bench", "0");
    if (!bench.Started())
        return 1;
    gPort = bench.port;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!gMeterNs.empty() && !gBareNs.empty()) {
        const double meterNs = Median(gMeterNs), bareNs = Median(gBareNs);
        std::printf("meter::Meter::Read / bare round trip, medians of %zu and %zu runs: %.2f "
                    "(%.1f us against %.1f us)\n",
                    gMeterNs.size(), gBareNs.size(), meterNs / bareNs, meterNs / 1000,
                    bareNs / 1000);
    }
    PrintVisaRatio();
    return 0;
}
