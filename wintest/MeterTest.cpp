// The meter library on Winsock against the simulated bench meter, pellux-sim.exe meter, on
// loopback TCP: identify, configure, and a reading that agrees with pellux-sim measure.
#include "WinTest.h"

#include "Meter.h"
#include "Support.h"

#include <windows.h>

#include <cmath>
#include <cstdlib>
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
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&fOutput, &writeEnd, &inherit, 0))
            return;
        SetHandleInformation(fOutput, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = writeEnd;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        const std::wstring program = ExecutableFolder() + L"pellux-sim.exe";
        std::wstring line = L"pellux-sim meter --listen 127.0.0.1:0 --time-scale 0";
        const bool started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                            nullptr, nullptr, &si, &fProcess) != 0;
        CloseHandle(writeEnd);
        if (!started)
            return;
        // The first line is the port.
        char c = 0;
        DWORD n = 0;
        while (ReadFile(fOutput, &c, 1, &n, nullptr) && n == 1 && c != '\n')
            if (c >= '0' && c <= '9')
                fPort = fPort * 10 + unsigned(c - '0');
    }

    ~SimulatedMeter()
    {
        if (fProcess.hProcess) {
            TerminateProcess(fProcess.hProcess, 0);
            WaitForSingleObject(fProcess.hProcess, INFINITE);
            CloseHandle(fProcess.hThread);
            CloseHandle(fProcess.hProcess);
        }
        if (fOutput)
            CloseHandle(fOutput);
        SetEnvironmentVariableA("PELLUX_SIM_STATE", nullptr);
    }

    unsigned Port() const { return fPort; }

private:
    ScratchFolder fFolder;
    PROCESS_INFORMATION fProcess{};
    HANDLE fOutput = nullptr;
    unsigned fPort = 0;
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
