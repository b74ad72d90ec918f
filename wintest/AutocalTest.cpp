// The closed loop on Windows: autocal::Calibration drives the simulated bench through
// PELLUX.dll, bound as the program binds it, and reads it with pellux-sim.exe meter over
// loopback TCP, the meter's scanner bringing the probe to the channel. A calibration leaves
// the new table in flash, as another process reads it back; a verification afterwards passes
// on that table and writes nothing.
#include "wintest/WinTest.h"

#include "device/DeviceLibrary.h"
#include "autocal/Calibration.h"
#include "autocal/Sha256.h"
#include "wintest/Support.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace wintest;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kChannel = 3;
// The bench's variables that would change how it behaves: unset for the test (an empty value
// unsets a variable here), so the bench is the default board with its linear channels.
constexpr const char *kUnset[] = {"PELLUX_SIM_BOARDS", "PELLUX_SIM_FAIL", "PELLUX_SIM_ANALOG",
                                  "PELLUX_SIM_WEAK"};

// The bench's variables for the library (the C run time's copy) and for child processes.
void SetVariable(const char *name, const std::string &value)
{
    _putenv_s(name, value.c_str());
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
}

// A fresh bench in a scratch folder: the default board (0, 16 channels) with its call log,
// and pellux-sim.exe meter reading it on a port of its own choosing. The meter is ended (it
// has no SIGTERM here) and the variables cleared when the object goes.
class Bench
{
public:
    Bench()
    {
        SetVariable("PELLUX_SIM_STATE", Narrow(fFolder.Path() + L"state"));
        SetVariable("PELLUX_SIM_LOG", Narrow(fFolder.Path() + L"calls.log"));
        for (const char *name : kUnset)
            SetVariable(name, "");
        CreateDirectoryW(TableFolder().c_str(), nullptr);
        fMeter = std::make_unique<MeterProcess>();
    }

    ~Bench()
    {
        fMeter.reset();
        for (const char *name : {"PELLUX_SIM_STATE", "PELLUX_SIM_LOG"})
            SetVariable(name, "");
    }

    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    unsigned Port() const { return fMeter->Port(); }
    std::wstring TableFolder() const { return fFolder.Path() + L"tables"; }

    // The call log so far.
    std::string Log() const
    {
        std::string log;
        ReadWhole(fFolder.Path() + L"calls.log", log);
        return log;
    }

private:
    ScratchFolder fFolder;
    std::unique_ptr<MeterProcess> fMeter;
};

// The lines of `log` that begin with one of `operations`, each ended by a line feed.
std::string CallsOf(const std::string &log, std::initializer_list<const char *> operations)
{
    std::string calls;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (std::any_of(operations.begin(), operations.end(),
                        [&](const char *operation) { return line.rfind(operation, 0) == 0; }))
            calls += line + "\n";
    return calls;
}

std::string FlashCalls(const std::string &log)
{
    return CallsOf(log, {"DACSetChannelCal ", "PELLUX_FlashEraseSector "});
}

// The channel's table as pellux-sim.exe, another process, reads it from flash: a table file
// image.
std::string TableInFlash()
{
    const RunResult printed = Run(ExecutableFolder() + L"pellux-sim.exe",
                                  L"pellux-sim table 0 " + std::to_wstring(kChannel));
    if (!printed.started || printed.exitCode != 0)
        Fail(__FILE__, __LINE__, "pellux-sim table did not run");
    return printed.output;
}

// Runs the engine over `settings` to its end, checks that the run completed with every channel
// passed, and gives its one channel's result.
autocal::ChannelResult RunOneChannel(const autocal::Settings &settings)
{
    autocal::Observer observer;
    autocal::Calibration run(settings, observer);
    const autocal::RunResult result = run.Run();
    CHECK_EQ(result.failure, std::string());
    CHECK(result.status == autocal::RunStatus::Complete);
    CHECK(result.AllPassed());
    REQUIRE(result.channels.size() == 1);
    return result.channels.front();
}

} // namespace

TEST(ClosedLoopCalibratesAChannelThenVerifiesItWithoutWriting)
{
    if (const platform::Result<void> bound = device::BindProgramDeviceLibrary(); !bound) {
        Fail(__FILE__, __LINE__, "cannot bind the simulator: " + bound.Reason());
        return;
    }
    Bench bench;
    REQUIRE(bench.Port() != 0);

    autocal::Settings settings;
    settings.board = 0;
    settings.channels = {kChannel};
    settings.range = 1; // +-5 V
    settings.meterResource = "TCPIP::127.0.0.1::" + std::to_string(bench.Port()) + "::SOCKET";
    settings.settle = 0ms;
    settings.pointSettle = 0ms;
    settings.tableFolder = Narrow(bench.TableFolder());

    std::string tableSha256;
    {
        SCOPED_CASE("calibrate");
        const size_t logFrom = bench.Log().size();
        const autocal::ChannelResult ch = RunOneChannel(settings);
        CHECK_EQ(ch.channel, kChannel);
        CHECK_EQ(ch.failure, std::string());
        CHECK(ch.state == autocal::TableState::NewVerified);
        // Uncalibrated, the channel is visibly off; with its new table, within the limit of
        // its codes (one raw code is about 1.07 steps) plus the meter's noise.
        REQUIRE(ch.worstAsFound && ch.worstAsLeft);
        CHECK(std::fabs(*ch.worstAsFound) > 1.0);
        CHECK(std::fabs(*ch.worstAsLeft) <= 0.7);
        CHECK_EQ(ch.tableSha256.size(), size_t(64));
        tableSha256 = ch.tableSha256;

        // Flash took the identity table, then the table file from the table folder, by the
        // name the library received.
        const std::string uploaded = settings.tableFolder + "\\board0-channel3.txt";
        CHECK_EQ(FlashCalls(bench.Log().substr(logFrom)),
                 "DACSetChannelCal 0 3 \":1TO1:\" -> 0\nDACSetChannelCal 0 3 \"" + uploaded +
                     "\" -> 0\n");
        // What flash holds is exactly the file the run fingerprinted: 65536 lines "$XXXX" CR LF.
        const std::string table = TableInFlash();
        CHECK_EQ(table.size(), size_t(65536 * 7));
        CHECK_EQ(autocal::Sha256Hex(table), tableSha256);
    }
    {
        SCOPED_CASE("verify");
        settings.mode = autocal::Mode::Verify;
        const size_t logFrom = bench.Log().size();
        // Passing means the as-found sweep through the new table is within the tolerance.
        const autocal::ChannelResult ch = RunOneChannel(settings);
        CHECK(ch.state == autocal::TableState::Unchanged);
        CHECK(ch.worstAsFound.has_value());
        CHECK(!ch.worstAsLeft);
        // The run drove the channel, and touched no flash.
        const std::string log = bench.Log().substr(logFrom);
        CHECK(!CallsOf(log, {"DACDirect 0 3 "}).empty());
        CHECK_EQ(FlashCalls(log), std::string());
        CHECK_EQ(autocal::Sha256Hex(TableInFlash()), tableSha256);
    }
}
