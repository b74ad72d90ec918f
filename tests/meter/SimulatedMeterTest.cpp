// The meter against the simulated bench meter, pellux-sim meter, run as a real process on
// loopback TCP (raw SCPI, VXI-11 and HiSLIP) and on its pseudo-terminal: what it reads is the
// bench's output, and every fault of the simulated meter reaches the caller as its own kind of
// error.
#include "meter/Meter.h"
#include "tests/meter/MeterChecks.h"
#include "tests/simulator/MeterProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using meter::ErrorKind;
using metertest::Expect;
using simtest::MeterProcess;

enum class Line
{
    Tcp,
    Vxi11,
    Pty,
    Hislip
};

class SimulatedMeter : public ::testing::TestWithParam<Line>
{
protected:
    void SetUp() override
    {
        const char *state = std::getenv("PELLUX_SIM_STATE");
        fSavedState = state ? std::optional<std::string>(state) : std::nullopt;
        setenv("PELLUX_SIM_STATE", fFolder.c_str(), 1);
        unsetenv("PELLUX_SIM_BOARDS");
        unsetenv("PELLUX_SIM_ANALOG");
    }

    void TearDown() override
    {
        m.Close();
        if (fMeter) {
            EXPECT_EQ(fMeter->Stop(), 0);
        }
        if (fSavedState)
            setenv("PELLUX_SIM_STATE", fSavedState->c_str(), 1);
        else
            unsetenv("PELLUX_SIM_STATE");
    }

    // Starts the simulated meter on this test's line, without integration time, and opens it.
    void Start(std::vector<std::string> options = {}, meter::Options open = {})
    {
        if (fMeter) {
            EXPECT_EQ(fMeter->Stop(), 0);
        }
        options.insert(options.end(), {"--time-scale", "0"});
        if (GetParam() == Line::Vxi11)
            options.insert(options.end(), {"--protocol", "vxi11"});
        if (GetParam() == Line::Hislip)
            options.insert(options.end(), {"--protocol", "hislip"});
        if (GetParam() == Line::Pty)
            options.insert(options.end(), {"--pty"});
        else
            options.insert(options.end(), {"--listen", "127.0.0.1:0"});
        fMeter = std::make_unique<MeterProcess>(PELLUX_SIM_PATH, options);
        fOpen = open;
        switch (GetParam()) {
        case Line::Tcp:
            fResource = fMeter->TcpResource();
            break;
        case Line::Vxi11:
            // The meter's own portmapper, so that tests run side by side.
            fOpen.portmapperPort = fMeter->Port();
            fResource = "TCPIP::127.0.0.1::inst0::INSTR";
            break;
        case Line::Pty:
            fResource = fMeter->PtyResource();
            break;
        case Line::Hislip:
            fResource = fMeter->HislipResource();
            break;
        }
        m.Open(fResource, fOpen);
    }

    // Opens `other` on the meter as Start opened `m`.
    void OpenAgain(meter::Meter &other) { other.Open(fResource, fOpen); }

    // Board 0's outputs as the device library keeps them: range 0-10V, channel 3 at a quarter
    // of the span and channel 4 at three quarters.
    void DriveBoard()
    {
        std::string bytes = "HQO1";
        bytes += std::string("\x02\0\0\0", 4);
        for (int channel = 0; channel < 16; ++channel) {
            const uint16_t count = channel == 3 ? 0x4000 : channel == 4 ? 0xC000 : 0;
            bytes += char(count & 0xFF);
            bytes += char(count >> 8);
        }
        std::ofstream(fFolder / "board-0.out", std::ios::binary) << bytes;
    }

    std::string Sim(const std::vector<std::string> &args)
    {
        return simtest::SimOutput(PELLUX_SIM_PATH, args);
    }

    double Measured(const std::string &channel)
    {
        const std::string out = Sim({"measure", "0", channel});
        EXPECT_FALSE(out.empty());
        return out.empty() ? 0.0 : std::stod(out);
    }

    meter::Meter m;
    meter::Options fOpen;
    std::string fResource;

private:
    testsupport::TempFolder fTemp{"simmeter"};
    const std::filesystem::path fFolder = fTemp.path;
    std::optional<std::string> fSavedState;
    std::unique_ptr<MeterProcess> fMeter;
};

// Ten microvolts rms of noise: a reading within 60 uV (six sigma) and the range's rounding.
constexpr double kNoiseBound = 70e-6;

TEST_P(SimulatedMeter, IdentifiesItself)
{
    Start({"--serial", "SN-7"});
    const meter::Identity id = m.Identify();
    EXPECT_EQ(id.maker, "harlune-cal");
    EXPECT_EQ(id.model, "SIM-DMM6");
    EXPECT_EQ(id.serial, "SN-7");
    EXPECT_FALSE(id.firmware.empty());
}

TEST_P(SimulatedMeter, IsConfiguredAndRefusesWhatItCannotDo)
{
    Start();
    m.Reset();
    m.ConfigureDcVolts(10.0, 1.0);
    m.ConfigureDcVolts(meter::AutoRange, 0.02);
    m.ConfigureDcVolts(0.1, 100);
    // (range, NPLC, the command blamed)
    const struct
    {
        std::optional<double> range;
        double nplc;
        const char *command;
    } refused[] = {
        {2000.0, 1.0, "CONF:VOLT:DC 2000"},
        {10.0, 200.0, "VOLT:DC:NPLC 200"},
        {10.0, 0.001, "VOLT:DC:NPLC 0.001"},
    };
    for (const auto &r : refused) {
        const meter::Error e =
            Expect(ErrorKind::MeterError, [&] { m.ConfigureDcVolts(r.range, r.nplc); });
        EXPECT_EQ(e.Command(), r.command);
        ASSERT_TRUE(e.Entry());
        EXPECT_EQ(e.Entry()->code, -222);
        EXPECT_EQ(e.Entry()->text, "Data out of range");
    }
    EXPECT_TRUE(m.ErrorQueue().empty());
    EXPECT_TRUE(m.IsOpen());
}

TEST_P(SimulatedMeter, ReadsWhatTheBenchMeasuresWhereverTheProbeIs)
{
    DriveBoard();
    ASSERT_EQ(Sim({"probe", "0", "3"}), "");
    Start();
    m.Reset();
    m.ConfigureDcVolts(10.0, 1.0);
    const double quarter = Measured("3");
    EXPECT_NEAR(quarter, 2.5, 0.3); // uncalibrated: off by a few hundred steps
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(m.Read(), quarter, kNoiseBound);

    // The scanner moves the probe for the bench as a whole ...
    m.Route(105);
    EXPECT_EQ(Sim({"probe"}), "0 4\n");
    const double threeQuarters = Measured("4");
    EXPECT_NEAR(threeQuarters, 7.5, 0.3);
    EXPECT_NEAR(m.Read(), threeQuarters, kNoiseBound);
    // ... and so does another process.
    ASSERT_EQ(Sim({"probe", "0", "3"}), "");
    EXPECT_NEAR(m.Read(), quarter, kNoiseBound);

    // A channel outside the card is the meter's error; the probe stays.
    const meter::Error e = Expect(ErrorKind::MeterError, [&] { m.Route(117); });
    EXPECT_EQ(e.Command(), "ROUT:CLOS (@117)");
    EXPECT_NEAR(m.Read(), quarter, kNoiseBound);

    // Beyond the range: an overload, and the meter goes on.
    m.ConfigureDcVolts(1.0, 1.0);
    Expect(ErrorKind::Overload, [&] { m.Read(); });
    m.ConfigureDcVolts(meter::AutoRange, 1.0);
    EXPECT_NEAR(m.Read(), quarter, kNoiseBound);
}

// (fault, the error of the first reading that fails, readings that succeed before it)
struct FaultCase
{
    const char *fault;
    ErrorKind kind;
    int goodReadings;
};

TEST_P(SimulatedMeter, EveryFaultIsItsOwnError)
{
    const FaultCase cases[] = {
        {"silent", ErrorKind::Timeout, 0},       {"slow=3000", ErrorKind::Timeout, 0},
        {"overload", ErrorKind::Overload, 0},    {"scpi-error", ErrorKind::BadReply, 0},
        {"drop-after=2", ErrorKind::Dropped, 2},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.fault);
        meter::Options options;
        options.timeout = 400ms;
        Start({"--fault", c.fault}, options);
        m.Identify();
        for (int i = 0; i < c.goodReadings; ++i)
            EXPECT_NO_THROW(m.Read());
        Expect(c.kind, [&] { m.Read(); });
        // Timeout and Dropped close the connection; the others leave it usable. Over HiSLIP a
        // timeout clears the meter instead, and the next answer is the next command's own.
        const bool cleared = c.kind == ErrorKind::Timeout && GetParam() == Line::Hislip;
        const bool closed =
            (c.kind == ErrorKind::Timeout || c.kind == ErrorKind::Dropped) && !cleared;
        EXPECT_EQ(m.IsOpen(), !closed);
        if (cleared) {
            EXPECT_EQ(m.Identify().model, "SIM-DMM6");
            EXPECT_TRUE(m.ErrorQueue().empty());
        }
        if (c.kind == ErrorKind::BadReply) {
            const std::vector<meter::ErrorEntry> queue = m.ErrorQueue();
            ASSERT_EQ(queue.size(), 1u);
            EXPECT_EQ(queue[0].code, -230);
        }
    }
}

TEST_P(SimulatedMeter, ASlowMeterIsWaitedFor)
{
    Start({"--fault", "slow=300"});
    const double value = m.Read(5s);
    EXPECT_NEAR(value, Measured("0"), kNoiseBound);
}

TEST_P(SimulatedMeter, AbortEndsAReadInProgress)
{
    Start({"--fault", "silent"});
    std::promise<void> started;
    std::optional<ErrorKind> kind;
    std::thread reader([&] {
        started.set_value();
        try {
            m.Read(30s);
        } catch (const meter::Error &e) {
            kind = e.Kind();
        }
    });
    started.get_future().wait();
    std::this_thread::sleep_for(200ms);
    m.Abort();
    reader.join();
    EXPECT_EQ(kind, ErrorKind::Aborted);
}

TEST_P(SimulatedMeter, ServesTwoMetersAtOnce)
{
    if (GetParam() == Line::Pty)
        GTEST_SKIP() << "a terminal has one client at a time";
    Start();
    meter::Meter &first = m;
    meter::Meter second;
    OpenAgain(second);
    first.ConfigureDcVolts(0.1, 1.0);
    second.ConfigureDcVolts(meter::AutoRange, 1.0);
    // The probe's -0.17 V overloads the first one's 0.1 V range only.
    EXPECT_THROW(first.Read(), meter::Error);
    EXPECT_LT(second.Read(), 0.0);
}

// A reply that comes after its read timed out is never taken for the next one's: over VXI-11
// the client clears the instrument, and the meter closes the connection in any case.
TEST_P(SimulatedMeter, ALateReplyIsNeverTheNextAnswer)
{
    if (GetParam() == Line::Pty)
        GTEST_SKIP() << "a serial line is not cleared after a timeout yet: the late reading "
                        "is read as the next answer";
    meter::Options options;
    options.timeout = 2s;
    Start({"--fault", "slow=300"}, options);
    Expect(ErrorKind::Timeout, [&] { m.Read(100ms); });
    OpenAgain(m);
    EXPECT_EQ(m.Identify().model, "SIM-DMM6");
    std::this_thread::sleep_for(400ms); // the late reading would be there by now
    EXPECT_EQ(m.Identify().model, "SIM-DMM6");
    EXPECT_TRUE(m.ErrorQueue().empty());
}

std::string LineName(const ::testing::TestParamInfo<Line> &info)
{
    static const char *const kNames[] = {"Tcp", "Vxi11", "Pty", "Hislip"};
    return kNames[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Lines, SimulatedMeter,
                         ::testing::Values(Line::Tcp, Line::Vxi11, Line::Pty, Line::Hislip),
                         LineName);

// HiSLIP against a meter that speaks something else, and at a port where nobody listens.
TEST(SimulatedHislip, AMeterOfAnotherProtocolOrNoneIsRefusedAtOpen)
{
    testsupport::TempFolder folder{"simhislip"};
    setenv("PELLUX_SIM_STATE", folder.path.c_str(), 1);
    meter::Options options;
    options.timeout = 300ms;
    meter::Meter m;
    {
        // Raw SCPI lines: Initialize is no line, and nothing answers it.
        MeterProcess raw(PELLUX_SIM_PATH, {"--listen", "127.0.0.1:0"});
        try {
            m.Open(raw.HislipResource(), options);
            ADD_FAILURE() << "opened";
        } catch (const meter::Error &e) {
            EXPECT_EQ(e.Kind(), ErrorKind::Timeout) << e.what();
        }
        // The HiSLIP meter reached with raw SCPI ends the connection at once.
        MeterProcess hislip(PELLUX_SIM_PATH, {"--listen", "127.0.0.1:0", "--protocol", "hislip"});
        m.Open(hislip.TcpResource(), options);
        try {
            m.Identify();
            ADD_FAILURE() << "answered";
        } catch (const meter::Error &e) {
            EXPECT_TRUE(e.Kind() == ErrorKind::BadReply || e.Kind() == ErrorKind::Dropped)
                << e.what();
        }
    }
    try {
        m.Open("TCPIP::127.0.0.1::hislip0,1::INSTR", options);
        ADD_FAILURE() << "opened";
    } catch (const meter::Error &e) {
        EXPECT_EQ(e.Kind(), ErrorKind::ConnectionRefused) << e.what();
    }
    unsetenv("PELLUX_SIM_STATE");
}

// VXI-11 alone: the instrument's name on its host, and a peer that is no VXI-11 server.
class Vxi11Meter : public SimulatedMeter
{
};

TEST_P(Vxi11Meter, RefusesAnInstrumentTheHostHasNot)
{
    Start();
    meter::Meter other;
    meter::Options options = fOpen;
    const meter::Error e = Expect(ErrorKind::NoSuchDevice, [&] {
        other.Open("TCPIP0::127.0.0.1::inst1::INSTR", options);
    });
    EXPECT_NE(e.Reason().find("inst1"), std::string::npos) << e.what();
    // The resource's default instrument is inst0.
    other.Open("TCPIP::127.0.0.1::INSTR", options);
    EXPECT_EQ(other.Identify().model, "SIM-DMM6");
}

TEST_P(Vxi11Meter, APeerThatIsNoPortmapperTimesOut)
{
    // A raw SCPI socket where the portmapper should be: it never answers an RPC call.
    MeterProcess raw(PELLUX_SIM_PATH, {"--listen", "127.0.0.1:0"});
    meter::Options options;
    options.timeout = 300ms;
    options.portmapperPort = raw.Port();
    meter::Meter other;
    Expect(ErrorKind::Timeout, [&] { other.Open("TCPIP::127.0.0.1::INSTR", options); });
    EXPECT_EQ(raw.Stop(), 0);
}

TEST_P(Vxi11Meter, AbortEndsAReadWithin100Ms)
{
    Start({"--fault", "silent"});
    const metertest::AbortedRead read = metertest::AbortARead(m);
    EXPECT_EQ(read.kind, ErrorKind::Aborted);
    EXPECT_LT(read.took, 100ms);
}

INSTANTIATE_TEST_SUITE_P(Vxi11, Vxi11Meter, ::testing::Values(Line::Vxi11));

} // namespace
