// The meter library on Winsock against the simulated bench meter, pellux-sim.exe meter, on
// loopback TCP: identify, configure, and a reading that agrees with pellux-sim measure.
#include "wintest/WinTest.h"

#include "meter/Meter.h"
#include "wintest/Support.h"

#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

using namespace wintest;

namespace {

// pellux-sim.exe meter on a port it picks, with a state folder of its own; ended (it has no
// SIGTERM here) when the object goes.
class SimulatedMeter
{
public:
    SimulatedMeter()
    {
        SetEnvironmentVariableA("PELLUX_SIM_STATE", Narrow(fFolder.Path() + L"state").c_str());
        SetEnvironmentVariableA("PELLUX_SIM_BOARDS", nullptr);
        fMeter = std::make_unique<MeterProcess>();
    }

    ~SimulatedMeter()
    {
        fMeter.reset();
        SetEnvironmentVariableA("PELLUX_SIM_STATE", nullptr);
    }

    unsigned Port() const { return fMeter->Port(); }

private:
    ScratchFolder fFolder;
    std::unique_ptr<MeterProcess> fMeter;
};

} // namespace

TEST(MeterReadsTheSimulatedMeterOverLoopbackTcp)
{
    SimulatedMeter sim;
    REQUIRE(sim.Port() != 0);
    const RunResult probe = Run(ExecutableFolder() + L"pellux-sim.exe", L"pellux-sim probe 0 2");
    CHECK_EQ(probe.exitCode, 0u);
    const RunResult measured =
        Run(ExecutableFolder() + L"pellux-sim.exe", L"pellux-sim measure 0 2");
    REQUIRE(measured.exitCode == 0);

    try {
        meter::Meter m;
        m.Open("TCPIP::127.0.0.1::" + std::to_string(sim.Port()) + "::SOCKET");
        const meter::Identity id = m.Identify();
        CHECK_EQ(id.maker, std::string("harlune-cal"));
        CHECK_EQ(id.model, std::string("SIM-DMM6"));
        m.Reset();
        m.ConfigureDcVolts(meter::AutoRange, 1.0);
        // Ten microvolts rms of noise: within 70 uV of the bench's own figure.
        const double reading = m.Read();
        CHECK(std::fabs(reading - std::atof(measured.output.c_str())) < 70e-6);
        // The scanner moves the probe; a channel beyond the card is the meter's error.
        m.Route(104);
        bool refused = false;
        try {
            m.Route(117);
        } catch (const meter::Error &e) {
            refused = e.Kind() == meter::ErrorKind::MeterError;
        }
        CHECK(refused);
    } catch (const meter::Error &e) {
        Fail(__FILE__, __LINE__, e.what());
    }
    RunResult moved = Run(ExecutableFolder() + L"pellux-sim.exe", L"pellux-sim probe");
    std::erase(moved.output, '\r');
    CHECK_EQ(moved.output, std::string("0 3\n"));
}
