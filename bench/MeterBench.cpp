// One reading through meter::Meter over loopback TCP from the simulated bench meter
// (pellux-sim meter --time-scale 0, no integration time), against the floor: the same READ?
// written and its line read with plain send and recv on a socket of its own, to the same
// meter, in the same run. The ratio of the two is printed at the end.
//
// The same over VXI-11 and HiSLIP, each from a simulated meter of its own on the same bench
// (pellux-sim meter --protocol vxi11|hislip), against its floor: the protocol's messages for
// one READ? made once and written with one send, their replies read with recv, on a socket of
// its own to the same meter. Each is also set against the raw socket's floor above.
//
// And a reading through our simulated VISA library against the meter's own socket.
#include "bench/SimulatedMeter.h"
#include "meter/Hislip.h"
#include "meter/Meter.h"
#include "meter/OncRpc.h"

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
#include <string_view>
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

// A socket connected to `port` on loopback with TCP_NODELAY, or -1.
int ConnectLoopback(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Readings through meter::Meter opened on `resource`, the time of one added to `ns`.
void ReadThroughMeter(benchmark::State &state, const std::string &resource,
                      const meter::Options &options, std::vector<double> &ns)
{
    meter::Meter m;
    try {
        m.Open(resource, options);
    } catch (const meter::Error &e) {
        state.SkipWithError(e.what());
        return;
    }
    double sum = 0;
    LoopTimer timer;
    for (auto _ : state)
        sum += m.Read();
    ns.push_back(timer.PerIteration(state));
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_MeterRead(benchmark::State &state)
{
    ReadThroughMeter(state, "TCPIP::127.0.0.1::" + std::to_string(gPort) + "::SOCKET", {},
                     gMeterNs);
}
BENCHMARK(BM_MeterRead)->Unit(benchmark::kMicrosecond);

void BM_BareRoundTrip_Floor(benchmark::State &state)
{
    const int fd = ConnectLoopback(gPort);
    if (fd < 0) {
        state.SkipWithError("cannot connect to the simulated meter");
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

// VXI-11 and HiSLIP: a simulated meter of each protocol on the same bench, its readings through
// meter::Meter and its floor.
struct ProtocolMeter
{
    explicit ProtocolMeter(const char *protocol) : name(protocol)
    {
        pid = benchsupport::StartSimulatedMeter("0", port, protocol);
    }
    ~ProtocolMeter() { benchsupport::StopSimulatedMeter(pid); }
    ProtocolMeter(const ProtocolMeter &) = delete;
    ProtocolMeter &operator=(const ProtocolMeter &) = delete;
    bool Started() const { return pid > 0 && port != 0; }

    const char *name;
    pid_t pid = -1;
    uint16_t port = 0;
    std::vector<double> meterNs;
    std::vector<double> bareNs;
};

ProtocolMeter *gVxi11 = nullptr;
ProtocolMeter *gHislip = nullptr;

bool SendAll(int fd, std::string_view bytes)
{
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// Receives into `in` until `whole(in)` holds; false when the connection fails first.
template <class Whole> bool ReceiveUntil(int fd, std::string &in, Whole whole)
{
    char chunk[4096];
    while (!whole(in)) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        in.append(chunk, size_t(n));
    }
    return true;
}

uint32_t WordAt(std::string_view bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

// True once `in` starts with `count` whole RPC records of one fragment each.
bool HasRecords(const std::string &in, int count)
{
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        if (in.size() < at + 4)
            return false;
        at += 4 + (WordAt(in, at) & 0x7FFFFFFFu);
        if (in.size() < at)
            return false;
    }
    return true;
}

// `request` written on `fd` and its replies read until `whole(replies)`, each iteration of
// `state`; the time of one added to `ns`. Closes `fd`.
template <class Whole>
void BareRoundTrips(benchmark::State &state, int fd, const std::string &request, Whole whole,
                    std::vector<double> &ns)
{
    std::string in;
    LoopTimer timer;
    for (auto _ : state) {
        in.clear();
        if (!SendAll(fd, request) || !ReceiveUntil(fd, in, whole)) {
            state.SkipWithError("the simulated meter's connection failed");
            break;
        }
        benchmark::DoNotOptimize(in);
    }
    ns.push_back(timer.PerIteration(state));
    close(fd);
    state.SetItemsProcessed(state.iterations());
}

// One call on `fd` and the results of its reply; empty when it fails.
std::string RpcCall(int fd, uint32_t program, uint32_t version, uint32_t procedure,
                    const meter::rpc::Writer &arguments)
{
    std::string in;
    if (!SendAll(fd, meter::rpc::CallRecord(1, program, version, procedure, arguments.Bytes())) ||
        !ReceiveUntil(fd, in, [](const std::string &got) { return HasRecords(got, 1); }))
        return {};
    const auto reply = meter::rpc::ParseReply(std::string_view(in).substr(4));
    return reply ? std::string(reply->results) : std::string();
}

// The core channel of the VXI-11 meter with a link to inst0 made: the socket and the link, or
// -1 for the socket.
int Vxi11Link(uint32_t &link)
{
    constexpr uint32_t kCore = 0x0607AF;
    const int portmapper = ConnectLoopback(gVxi11->port);
    if (portmapper < 0)
        return -1;
    meter::rpc::Writer getPort;
    for (uint32_t word : {kCore, 1u, meter::rpc::kProtocolTcp, 0u})
        getPort.Word(word);
    const std::string port =
        RpcCall(portmapper, meter::rpc::kPortmapProgram, meter::rpc::kPortmapVersion,
                meter::rpc::kPortmapGetPort, getPort);
    close(portmapper);
    if (port.size() < 4)
        return -1;
    const int fd = ConnectLoopback(uint16_t(WordAt(port, 0)));
    if (fd < 0)
        return -1;
    meter::rpc::Writer create;
    for (uint32_t word : {0u, 0u, 0u})
        create.Word(word);
    create.Opaque("inst0");
    const std::string linked = RpcCall(fd, kCore, 1, 10, create);
    if (linked.size() < 8 || WordAt(linked, 0) != 0) {
        close(fd);
        return -1;
    }
    link = WordAt(linked, 4);
    return fd;
}

// A reading as a device_write of READ? and a device_read, both calls in one send, both replies
// taken.
void BM_Vxi11BareRoundTrip_Floor(benchmark::State &state)
{
    uint32_t link = 0;
    const int fd = Vxi11Link(link);
    if (fd < 0) {
        state.SkipWithError("cannot link to the simulated VXI-11 meter");
        return;
    }
    meter::rpc::Writer write, read;
    for (uint32_t word : {link, 2000u, 0u, 8u}) // END
        write.Word(word);
    write.Opaque("READ?\n");
    for (uint32_t word : {link, 65536u, 2000u, 0u, 128u, uint32_t('\n')}) // the term char
        read.Word(word);
    const std::string calls = meter::rpc::CallRecord(2, 0x0607AF, 1, 11, write.Bytes()) +
                              meter::rpc::CallRecord(3, 0x0607AF, 1, 12, read.Bytes());
    BareRoundTrips(
        state, fd, calls, [](const std::string &got) { return HasRecords(got, 2); },
        gVxi11->bareNs);
}
BENCHMARK(BM_Vxi11BareRoundTrip_Floor)->Unit(benchmark::kMicrosecond);

// A reading as one DataEnd of READ? on the synchronous channel and the DataEnd that answers it.
void BM_HislipBareRoundTrip_Floor(benchmark::State &state)
{
    namespace hislip = meter::hislip;
    const int fd = ConnectLoopback(gHislip->port);
    std::string in;
    const auto whole = [](const std::string &got) {
        return got.size() >= hislip::HeaderSize &&
               got.size() >= hislip::HeaderSize + WordAt(got, 12);
    };
    if (fd < 0 || !SendAll(fd, hislip::Initialize("hislip0")) || !ReceiveUntil(fd, in, whole)) {
        state.SkipWithError("cannot open a session with the simulated HiSLIP meter");
        if (fd >= 0)
            close(fd);
        return;
    }
    BareRoundTrips(state, fd, hislip::DataEnd(hislip::FirstMessageId, "READ?\n"), whole,
                   gHislip->bareNs);
}
BENCHMARK(BM_HislipBareRoundTrip_Floor)->Unit(benchmark::kMicrosecond);

void BM_Vxi11Read(benchmark::State &state)
{
    meter::Options options;
    options.portmapperPort = gVxi11->port;
    ReadThroughMeter(state, "TCPIP::127.0.0.1::inst0::INSTR", options, gVxi11->meterNs);
}
BENCHMARK(BM_Vxi11Read)->Unit(benchmark::kMicrosecond);

void BM_HislipRead(benchmark::State &state)
{
    ReadThroughMeter(state,
                     "TCPIP::127.0.0.1::hislip0," + std::to_string(gHislip->port) + "::INSTR", {},
                     gHislip->meterNs);
}
BENCHMARK(BM_HislipRead)->Unit(benchmark::kMicrosecond);

constexpr double kProtocolGoal = 1.5;

// Each protocol's reading against its own floor, with the goal, and against the raw socket's.
void ReportProtocols(double rawBareNs)
{
    for (const ProtocolMeter *p : {gVxi11, gHislip}) {
        if (p->meterNs.empty() || p->bareNs.empty())
            continue;
        const double meterNs = Median(p->meterNs), bareNs = Median(p->bareNs);
        const double ratio = meterNs / bareNs;
        std::printf("%s: meter::Meter::Read / its bare round trip, medians of %zu and %zu runs: "
                    "%.2f (%.1f us against %.1f us; goal: at most %.1fx, %s)",
                    p->name, p->meterNs.size(), p->bareNs.size(), ratio, meterNs / 1000,
                    bareNs / 1000, kProtocolGoal, ratio <= kProtocolGoal ? "met" : "NOT met");
        if (rawBareNs > 0)
            std::printf("; / the raw socket's bare round trip: %.2f", meterNs / rawBareNs);
        std::printf("\n");
    }
}

// The same reading through our simulated VISA library (simulator/visa/, bound by name as a
// lab's VISA is), which reaches the meter over a plain socket: against BM_MeterRead, the
// meter's own raw-socket transport to the same meter, the binding's cost. Goal: at most 1.1x.
std::vector<double> gVisaNs;

void BM_VisaMeterRead(benchmark::State &state)
{
    setenv("HARLUNE_VISA_LIBRARY", VISA_SIM_PATH, 1);
    meter::Options options;
    options.visa = true;
    ReadThroughMeter(state, "TCPIP::127.0.0.1::" + std::to_string(gPort) + "::SOCKET", options,
                     gVisaNs);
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
    // The same bench read by a VXI-11 and a HiSLIP meter.
    ProtocolMeter vxi11("vxi11"), hislip("hislip");
    if (!vxi11.Started() || !hislip.Started())
        return 1;
    gVxi11 = &vxi11;
    gHislip = &hislip;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!gMeterNs.empty() && !gBareNs.empty()) {
        const double meterNs = Median(gMeterNs), bareNs = Median(gBareNs);
        std::printf("meter::Meter::Read / bare round trip, medians of %zu and %zu runs: %.2f "
                    "(%.1f us against %.1f us)\n",
                    gMeterNs.size(), gBareNs.size(), meterNs / bareNs, meterNs / 1000,
                    bareNs / 1000);
    }
    ReportProtocols(gBareNs.empty() ? 0 : Median(gBareNs));
    PrintVisaRatio();
    return 0;
}
