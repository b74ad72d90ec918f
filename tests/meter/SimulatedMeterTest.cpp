// The meter against the simulated bench meter, pellux-sim meter, run as a real process on
// loopback TCP (raw SCPI, VXI-11, HiSLIP and a Prologix GPIB-ETHERNET adapter) and on its
// pseudo-terminal (SCPI lines, and a Prologix GPIB-USB adapter): what it reads is the bench's
// output, and every fault of the simulated meter reaches the caller as its own kind of error.
#include "meter/Meter.h"
#include "tests/meter/MeterChecks.h"
#include "tests/simulator/MeterProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using meter::ErrorKind;
using metertest::AbortDuring;
using metertest::Expect;
using simtest::MeterProcess;

enum class Line
{
    Tcp,
    Vxi11,
    Pty,
    Hislip,
    Prologix,   // GPIB through a GPIB-ETHERNET adapter
    PrologixUsb // and through a GPIB-USB adapter, on the pseudo-terminal
};

// The GPIB resource of the simulated meter behind its adapter (--gpib-address 22).
constexpr const char *kGpibResource = "GPIB0::22::INSTR";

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
        if (GetParam() == Line::Prologix || GetParam() == Line::PrologixUsb)
            options.insert(options.end(), {"--protocol", "prologix"});
        if (Terminal())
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
        case Line::Prologix:
            fOpen.gpib = "prologix:127.0.0.1:" + fMeter->FirstLine();
            fResource = kGpibResource;
            break;
        case Line::PrologixUsb:
            fOpen.gpib = "prologix:" + fMeter->FirstLine();
            fResource = kGpibResource;
            break;
        }
        m.Open(fResource, fOpen);
    }

    // The meter is on a pseudo-terminal, which has one client at a time.
    bool Terminal() const { return GetParam() == Line::Pty || GetParam() == Line::PrologixUsb; }
    // A timeout clears the meter and leaves the connection open.
    bool ClearsAfterATimeout() const
    {
        return GetParam() == Line::Hislip || GetParam() == Line::Prologix ||
               GetParam() == Line::PrologixUsb;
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

// (fault, the error of the first reading that fails, what its reason says, readings that
// succeed before it, whether the connection closes)
struct FaultCase
{
    const char *fault;
    ErrorKind kind;
    const char *reason;
    int goodReadings;
    bool closes;
};

TEST_P(SimulatedMeter, EveryFaultIsItsOwnError)
{
    const FaultCase cases[] = {
        {"silent", ErrorKind::Timeout, "no answer within 400 ms", 0, true},
        {"slow=3000", ErrorKind::Timeout, "no answer within 400 ms", 0, true},
        {"overload", ErrorKind::Overload, "overload", 0, false},
        {"scpi-error", ErrorKind::BadReply, "not-a-number", 0, false},
        {"drop-after=2", ErrorKind::Dropped, "dropped", 2, true},
        // Halfway through the reading's reply (its HiSLIP message, its RPC record).
        {"drop-mid", ErrorKind::Dropped, "dropped", 0, true},
        // Nothing after a reply cut off can be told apart from the rest of it.
        {"long", ErrorKind::BadReply, "runs past 65536 bytes", 0, true},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.fault);
        meter::Options options;
        options.timeout = 400ms;
        Start({"--fault", c.fault}, options);
        m.Identify();
        for (int i = 0; i < c.goodReadings; ++i)
            EXPECT_NO_THROW(m.Read());
        const meter::Error e = Expect(c.kind, [&] { m.Read(); });
        EXPECT_NE(e.Reason().find(c.reason), std::string::npos) << e.what();
        // Over HiSLIP and through a Prologix adapter a timeout clears the meter instead of
        // closing the connection, and the next answer is the next command's own. (A serial line
        // is brought in step with *OPC? instead, which these faults leave unanswered within the
        // timeout.)
        const bool cleared = c.kind == ErrorKind::Timeout && ClearsAfterATimeout();
        EXPECT_EQ(m.IsOpen(), !c.closes || cleared);
        if (cleared) {
            EXPECT_EQ(m.Identify().model, "SIM-DMM6");
            EXPECT_TRUE(m.ErrorQueue().empty());
        }
        if (c.kind == ErrorKind::BadReply && !c.closes) {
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

TEST_P(SimulatedMeter, AReplyInPiecesIsOneReply)
{
    Start({"--fault", "pieces"});
    EXPECT_EQ(m.Identify().model, "SIM-DMM6");
    m.Reset();
    m.ConfigureDcVolts(10.0, 1.0);
    const double measured = Measured("0");
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(m.Read(), measured, kNoiseBound);
}

// Abort from another thread ends a read the meter never answers within 100 ms.
TEST_P(SimulatedMeter, AbortEndsAReadInProgressWithin100Ms)
{
    Start({"--fault", "silent"});
    const auto [kind, took] = AbortDuring(m, [&] { m.Read(30s); });
    EXPECT_EQ(kind, ErrorKind::Aborted);
    EXPECT_LT(took, 100ms);
}

// A reading still owed to a Meter that was aborted is never another Meter's answer: a new
// connection, link or session has none of it, and a serial line is brought in step first.
TEST_P(SimulatedMeter, AReadingOwedToAnAbortedMeterIsNotTheNextOnes)
{
    Start({"--fault", "slow=300"});
    std::thread reader([&] { EXPECT_THROW(m.Read(30s), meter::Error); });
    std::this_thread::sleep_for(100ms);
    m.Abort();
    reader.join();
    m.Close();
    meter::Meter next;
    OpenAgain(next);
    EXPECT_EQ(next.Identify().model, "SIM-DMM6");
    std::this_thread::sleep_for(400ms); // the owed reading would be there by now
    EXPECT_EQ(next.Identify().model, "SIM-DMM6");
    EXPECT_TRUE(next.ErrorQueue().empty());
}

TEST_P(SimulatedMeter, ServesTwoMetersAtOnce)
{
    if (Terminal())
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
// the client clears the instrument and closes the connection, a raw socket is closed, HiSLIP
// and a Prologix adapter clear the meter and a serial line is brought in step with *OPC? (these
// stay open).
TEST_P(SimulatedMeter, ALateReplyIsNeverTheNextAnswer)
{
    meter::Options options;
    options.timeout = 2s;
    Start({"--fault", "slow=300"}, options);
    Expect(ErrorKind::Timeout, [&] { m.Read(100ms); });
    EXPECT_EQ(m.IsOpen(), ClearsAfterATimeout() || GetParam() == Line::Pty);
    if (m.IsOpen()) {
        EXPECT_EQ(m.Identify().model, "SIM-DMM6");
    }
    OpenAgain(m);
    EXPECT_EQ(m.Identify().model, "SIM-DMM6");
    std::this_thread::sleep_for(400ms); // the late reading would be there by now
    EXPECT_EQ(m.Identify().model, "SIM-DMM6");
    EXPECT_TRUE(m.ErrorQueue().empty());
}

std::string LineName(const ::testing::TestParamInfo<Line> &info)
{
    static const char *const kNames[] = {"Tcp",    "Vxi11",    "Pty",
                                         "Hislip", "Prologix", "PrologixUsb"};
    return kNames[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Lines, SimulatedMeter,
                         ::testing::Values(Line::Tcp, Line::Vxi11, Line::Pty, Line::Hislip,
                                           Line::Prologix, Line::PrologixUsb),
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

// An Open that waits for the meter's side of a handshake (HiSLIP's Initialize, VXI-11's
// portmapper) ends within 100 ms of Abort from another thread: here the peer is a raw SCPI
// meter, which never answers either.
TEST(SimulatedHandshake, AbortEndsAnOpenInProgressWithin100Ms)
{
    testsupport::TempFolder folder{"simhandshake"};
    setenv("PELLUX_SIM_STATE", folder.path.c_str(), 1);
    MeterProcess raw(PELLUX_SIM_PATH, {"--listen", "127.0.0.1:0"});
    meter::Options vxi11;
    vxi11.portmapperPort = raw.Port();
    const std::pair<std::string, meter::Options> opens[] = {
        {raw.HislipResource(), meter::Options{}},
        {"TCPIP::127.0.0.1::INSTR", vxi11},
    };
    for (const auto &[resource, options] : opens) {
        SCOPED_TRACE(resource);
        meter::Meter m;
        meter::Options patient = options;
        patient.timeout = 30s;
        const auto [kind, took] = AbortDuring(m, [&] { m.Open(resource, patient); });
        EXPECT_EQ(kind, ErrorKind::Aborted);
        EXPECT_LT(took, 100ms);
        EXPECT_FALSE(m.IsOpen());
    }
    EXPECT_EQ(raw.Stop(), 0);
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

// A query's device_write goes out with the device_read for its reply. A write the instrument
// refuses is the write's failure all the same, as is a command's that is sent alone; the read
// sent with it is answered or cleared, never left to answer the next query.
TEST_P(Vxi11Meter, AWriteRefusedIsTheWritesFailureAndTheNextQueryGetsItsOwnAnswer)
{
    const struct
    {
        const char *what;
        std::function<void(meter::Meter &)> call;
        const char *command;
    } cases[] = {
        {"a query", [](meter::Meter &meter) { meter.Identify(); }, "*IDN?"},
        {"a command", [](meter::Meter &meter) { meter.ConfigureDcVolts(10.0, 1.0); },
         "CONF:VOLT:DC 10"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        meter::Options options;
        options.timeout = 400ms;
        Start({"--fault", "refuse-write=0"}, options);
        const meter::Error e = Expect(ErrorKind::System, [&] { c.call(m); });
        EXPECT_EQ(e.Command(), c.command);
        EXPECT_EQ(e.Reason(), "device_write: I/O error");
        EXPECT_TRUE(m.IsOpen());
        EXPECT_EQ(m.Identify().model, "SIM-DMM6");
        EXPECT_NEAR(m.Read(), Measured("0"), kNoiseBound);
        EXPECT_TRUE(m.ErrorQueue().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Vxi11, Vxi11Meter, ::testing::Values(Line::Vxi11));

// Through a Prologix adapter alone, in both its forms: the address on the bus, the clear after a
// timeout on the same connection, Abort while the adapter is asked again and again for a reply,
// and adapters that are not there.
class PrologixMeter : public SimulatedMeter
{
};

TEST_P(PrologixMeter, OnlyTheMetersAddressIsAnswered)
{
    meter::Options options;
    options.timeout = 400ms;
    Start({"--gpib-address", "9"}, options);
    // Nobody listens at 22: the command goes nowhere and nobody answers the read.
    Expect(ErrorKind::Timeout, [&] { m.Identify(); });
    EXPECT_TRUE(m.IsOpen());
    for (const char *resource : {"GPIB0::9::INSTR", "GPIB::9::0::INSTR", "GPIB1::09::30::INSTR"}) {
        SCOPED_TRACE(resource);
        m.Open(resource, fOpen);
        EXPECT_EQ(m.Identify().model, "SIM-DMM6");
        EXPECT_TRUE(m.ErrorQueue().empty());
    }
}

// The reading that comes after its read timed out is read past at the clear, on the connection
// that stays open, and the meter's own state is as the commands left it.
TEST_P(PrologixMeter, ALateReplyIsReadPastWithoutReconnecting)
{
    Start({"--fault", "slow=300"});
    m.Reset();
    m.ConfigureDcVolts(10.0, 1.0);
    const meter::Error e = Expect(ErrorKind::Timeout, [&] { m.Read(100ms); });
    EXPECT_NE(e.Reason().find("cleared"), std::string::npos) << e.what();
    ASSERT_TRUE(m.IsOpen());
    std::this_thread::sleep_for(400ms); // the late reading would be there by now
    EXPECT_EQ(m.Identify().model, "SIM-DMM6");
    EXPECT_TRUE(m.ErrorQueue().empty());
    // A reading that takes longer than the adapter's read timeout (half the Meter's) is asked
    // for again until it comes.
    m.Close(); // a terminal has one client at a time
    meter::Meter patient;
    meter::Options options = fOpen;
    options.timeout = 200ms;
    patient.Open(fResource, options);
    EXPECT_NEAR(patient.Read(2s), Measured("0"), kNoiseBound);
}

INSTANTIATE_TEST_SUITE_P(Adapters, PrologixMeter,
                         ::testing::Values(Line::Prologix, Line::PrologixUsb), LineName);

// (adapter, the error of Open)
struct MissingAdapterCase
{
    const char *gpib;
    ErrorKind kind;
    const char *reason; // part of the error's reason
};

class MissingAdapter : public ::testing::TestWithParam<MissingAdapterCase>
{
};

TEST_P(MissingAdapter, IsRefusedAtOpenSayingWhy)
{
    const MissingAdapterCase &c = GetParam();
    meter::Options options;
    options.timeout = 300ms;
    options.gpib = c.gpib;
    meter::Meter m;
    try {
        m.Open(kGpibResource, options);
        ADD_FAILURE() << "opened";
    } catch (const meter::Error &e) {
        EXPECT_EQ(e.Kind(), c.kind) << e.what();
        EXPECT_NE(e.Reason().find(c.reason), std::string::npos) << e.what();
        EXPECT_EQ(e.Command(), "open");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, MissingAdapter,
    ::testing::Values(
        MissingAdapterCase{"", ErrorKind::BadArgument, "give --gpib prologix:HOST[:PORT]"},
        MissingAdapterCase{"prologix", ErrorKind::BadArgument, "\"prologix\" is neither"},
        // Nothing listens on port 1 of this machine.
        MissingAdapterCase{"prologix:127.0.0.1:1", ErrorKind::ConnectionRefused, "refused"},
        MissingAdapterCase{"prologix:no-such-adapter.invalid", ErrorKind::HostUnknown,
                           "no-such-adapter.invalid"},
        MissingAdapterCase{"prologix:/dev/no-such-adapter", ErrorKind::PortMissing,
                           "/dev/no-such-adapter"}));

// A raw SCPI socket where the adapter should be: ++ver is no command it answers.
TEST(SimulatedPrologix, APeerThatIsNoAdapterTimesOutAtOpen)
{
    testsupport::TempFolder folder{"simprologix"};
    setenv("PELLUX_SIM_STATE", folder.path.c_str(), 1);
    MeterProcess raw(PELLUX_SIM_PATH, {"--listen", "127.0.0.1:0"});
    meter::Options options;
    options.timeout = 300ms;
    options.gpib = "prologix:127.0.0.1:" + raw.FirstLine();
    meter::Meter m;
    try {
        m.Open(kGpibResource, options);
        ADD_FAILURE() << "opened";
    } catch (const meter::Error &e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Timeout) << e.what();
    }
    EXPECT_EQ(raw.Stop(), 0);
    unsetenv("PELLUX_SIM_STATE");
}

} // namespace
