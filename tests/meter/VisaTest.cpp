// The meter through a VISA library, bound by name as a lab's would be: our own simulated one
// (simulator/visa/, named by HARLUNE_VISA_LIBRARY), reaching pellux-sim meter as a real process
// over a raw socket and as a GPIB instrument (PELLUX_SIM_VISA_GPIB). The binding's refusals
// (no library, one that lacks an entry point), its types against a library that declares them
// itself, the success codes above zero, the library's errors with its texts, the late reply
// after a timeout, Abort, and which resources Meter::Open hands to VISA.
#include "meter/Visa.h"
#include "meter/Meter.h"
#include "tests/meter/MeterChecks.h"
#include "tests/simulator/MeterProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using meter::ErrorKind;
using metertest::Expect;
using simtest::MeterProcess;

// Sets a variable for the test's life and puts back what was there.
class Variable
{
public:
    Variable(const char *name, const std::string &value) : fName(name)
    {
        if (const char *old = std::getenv(name))
            fOld = old;
        setenv(name, value.c_str(), 1);
    }
    ~Variable()
    {
        if (fOld)
            setenv(fName, fOld->c_str(), 1);
        else
            unsetenv(fName);
    }
    Variable(const Variable &) = delete;
    Variable &operator=(const Variable &) = delete;

private:
    const char *fName;
    std::optional<std::string> fOld;
};

bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Each test with our VISA library bound and pellux-sim meter started as the test asks.
class VisaMeter : public ::testing::Test
{
protected:
    void SetUp() override { unsetenv("PELLUX_SIM_VISA_FAULT"); }

    void TearDown() override
    {
        m.Close();
        if (fMeter) {
            EXPECT_EQ(fMeter->Stop(), 0);
        }
    }

    // pellux-sim meter with `options` and no integration time; GPIB address 22 is it.
    void Start(std::vector<std::string> options = {})
    {
        options.insert(options.end(), {"--time-scale", "0", "--listen", "127.0.0.1:0"});
        fMeter = std::make_unique<MeterProcess>(PELLUX_SIM_PATH, options);
        fGpib.emplace("PELLUX_SIM_VISA_GPIB", "22=127.0.0.1:" + fMeter->FirstLine());
    }

    std::string Socket() const { return fMeter->TcpResource(); }

    double Measured(const std::string &channel)
    {
        const std::string out = simtest::SimOutput(PELLUX_SIM_PATH, {"measure", "0", channel});
        EXPECT_FALSE(out.empty());
        return out.empty() ? 0.0 : std::stod(out);
    }

    testsupport::TempFolder fTemp{"visameter"};
    Variable fState{"PELLUX_SIM_STATE", fTemp.path.string()};
    Variable fLibrary{meter::visa::VisaLibraryVariable, VISA_SIM_PATH};
    std::unique_ptr<MeterProcess> fMeter;
    std::optional<Variable> fGpib;
    meter::Meter m;
};

// --- The binding ------------------------------------------------------------------------

struct LibraryCase
{
    const char *name;
    const char *path;
    const char *refusal; // in the reason; null when the library binds
};

class VisaLibraryBinding : public ::testing::TestWithParam<LibraryCase>
{
};

TEST_P(VisaLibraryBinding, BindsOrSaysWhatIsMissing)
{
    const LibraryCase &c = GetParam();
    const Variable library(meter::visa::VisaLibraryVariable, c.path);
    const auto bound = meter::visa::InstalledVisa();
    EXPECT_EQ(meter::visa::VisaInstalled(), c.refusal == nullptr);
    if (!c.refusal) {
        ASSERT_TRUE(bound.Ok()) << bound.Reason();
        EXPECT_EQ((*bound)->path, c.path);
        return;
    }
    ASSERT_FALSE(bound.Ok());
    EXPECT_TRUE(Has(bound.Reason(), c.path)) << bound.Reason();
    EXPECT_TRUE(Has(bound.Reason(), c.refusal)) << bound.Reason();
    // Asked for, VISA that does not bind refuses the open with the same reason.
    meter::Meter m;
    meter::Options options;
    options.visa = true;
    const meter::Error e =
        Expect(ErrorKind::System, [&] { m.Open("TCPIP::127.0.0.1::5025::SOCKET", options); });
    EXPECT_TRUE(Has(e.Reason(), c.refusal)) << e.what();
}

const LibraryCase kLibraries[] = {
    {"Ours", VISA_SIM_PATH, nullptr},
    {"Missing", "/nonexistent/libvisa.so", "cannot load the VISA library"},
    {"LacksViClear", VISA_SIM_LACKS_CLEAR_PATH, "lacks the entry point viClear"},
};

INSTANTIATE_TEST_SUITE_P(Libraries, VisaLibraryBinding, ::testing::ValuesIn(kLibraries),
                         [](const auto &info) { return std::string(info.param.name); });

// ViAttrState is as wide as a pointer: a value beyond 32 bits goes to the library by value and
// comes back whole, where a 32-bit declaration would cut it on either way.
TEST_F(VisaMeter, AnAttributeStateKeepsAllItsBits)
{
    Start();
    using namespace meter::visa;
    const auto bound = InstalledVisa();
    ASSERT_TRUE(bound.Ok()) << bound.Reason();
    const VisaLibrary &visa = **bound;
    ViSession rm = 0, vi = 0;
    ASSERT_EQ(visa.viOpenDefaultRM(&rm), VI_SUCCESS);
    std::string resource = Socket();
    ASSERT_EQ(visa.viOpen(rm, resource.data(), VI_NULL, VI_NULL, &vi), VI_SUCCESS);
    const ViAttrState wide =
        sizeof(ViAttrState) == 8 ? ViAttrState(0x1122334455667788ull) : ViAttrState(0x55667788u);
    EXPECT_EQ(visa.viSetAttribute(vi, VI_ATTR_USER_DATA, wide), VI_SUCCESS);
    ViAttrState back = 0;
    EXPECT_EQ(visa.viGetAttribute(vi, VI_ATTR_USER_DATA, &back), VI_SUCCESS);
    EXPECT_EQ(back, wide);
    EXPECT_EQ(visa.viClose(rm), VI_SUCCESS);
}

// --- A whole session through VISA -------------------------------------------------------

struct SessionCase
{
    const char *name;
    bool gpib;         // GPIB0::22::INSTR, which only VISA opens; else the raw socket, asked for
    const char *fault; // PELLUX_SIM_VISA_FAULT
};

class VisaSession : public VisaMeter, public ::testing::WithParamInterface<SessionCase>
{
protected:
    // Opens the meter as this case reaches it.
    void OpenIt(meter::Meter &meter, meter::Options options = {})
    {
        if (GetParam().gpib) {
            meter.Open("GPIB0::22::INSTR", options);
            return;
        }
        options.visa = true;
        meter.Open(Socket(), options);
    }
};

// Identify, configure and read, every reply ending with a success code above zero
// (VI_SUCCESS_TERM_CHAR; in parts, VI_SUCCESS_MAX_CNT before it).
TEST_P(VisaSession, IdentifiesConfiguresAndReads)
{
    std::optional<Variable> fault;
    if (*GetParam().fault)
        fault.emplace("PELLUX_SIM_VISA_FAULT", GetParam().fault);
    Start();
    OpenIt(m);
    const meter::Identity id = m.Identify();
    EXPECT_EQ(id.maker, "harlune-cal");
    EXPECT_EQ(id.model, "SIM-DMM6");
    m.Reset();
    EXPECT_EQ(m.ConfigureDcVolts(10.0, 1.0), 1.0);
    EXPECT_NEAR(m.Read(), Measured("0"), 70e-6);
    EXPECT_TRUE(m.ErrorQueue().empty());
}

// A reading that comes after its read timed out is never the next answer: the library clears
// the device (GPIB), or the session is opened anew (a raw socket, which no clear reaches).
TEST_P(VisaSession, ALateReplyIsNeverTheNextAnswer)
{
    Start({"--fault", "slow=300"});
    OpenIt(m);
    const meter::Error e = Expect(ErrorKind::Timeout, [&] { m.Read(100ms); });
    EXPECT_TRUE(Has(e.Reason(), "the meter was cleared")) << e.what();
    EXPECT_TRUE(m.IsOpen());
    EXPECT_EQ(m.Identify().model, "SIM-DMM6");
    std::this_thread::sleep_for(400ms); // the late reading would be there by now
    EXPECT_EQ(m.Identify().model, "SIM-DMM6");
    EXPECT_TRUE(m.ErrorQueue().empty());
}

// The VISA calls block; Abort ends a read within 100 ms all the same.
TEST_P(VisaSession, AbortEndsAReadWithin100Ms)
{
    Start({"--fault", "silent"});
    OpenIt(m);
    const auto [kind, took] = metertest::AbortDuring(m, [&] { m.Read(30s); });
    EXPECT_EQ(kind, ErrorKind::Aborted);
    EXPECT_LT(took, 100ms);
}

const SessionCase kSessions[] = {
    {"Socket", false, ""},
    {"Gpib", true, ""},
    {"SocketInParts", false, "parts=3"},
    {"GpibInParts", true, "parts=1"},
};

INSTANTIATE_TEST_SUITE_P(Ways, VisaSession, ::testing::ValuesIn(kSessions),
                         [](const auto &info) { return std::string(info.param.name); });

// --- The library's errors ---------------------------------------------------------------

struct ErrorCase
{
    const char *name;
    const char *resource; // {socket}: the simulated meter's socket
    const char *meterFault;
    ErrorKind kind;
    const char *text;   // the library's description
    const char *status; // its number
};

class VisaErrors : public VisaMeter, public ::testing::WithParamInterface<ErrorCase>
{
};

TEST_P(VisaErrors, CarryTheLibrarysText)
{
    const ErrorCase &c = GetParam();
    if (*c.meterFault)
        Start({"--fault", c.meterFault});
    else
        Start();
    std::string resource = c.resource;
    if (resource == "{socket}")
        resource = Socket();
    meter::Options options;
    options.visa = true;
    const meter::Error e = Expect(c.kind, [&] {
        m.Open(resource, options);
        for (int i = 0; i < 4; ++i)
            m.Read();
    });
    EXPECT_TRUE(Has(e.Reason(), c.text)) << e.what();
    EXPECT_TRUE(Has(e.Reason(), c.status)) << e.what();
}

const ErrorCase kErrors[] = {
    {"NotFound", "GPIB0::9::INSTR", "", ErrorKind::NoSuchDevice,
     "viOpen: Insufficient location information", "0xBFFF0011"},
    {"NobodyListens", "TCPIP::127.0.0.1::1::SOCKET", "", ErrorKind::NoSuchDevice,
     "not present in the system", "0xBFFF0011"},
    {"NoVisaName", "NOT A RESOURCE", "", ErrorKind::BadResource, "viOpen: Invalid resource",
     "0xBFFF0012"},
    {"ConnectionLost", "{socket}", "drop-after=2", ErrorKind::Dropped,
     "The connection for the given session has been lost", "0xBFFF00A6"},
};

INSTANTIATE_TEST_SUITE_P(Statuses, VisaErrors, ::testing::ValuesIn(kErrors),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Which resources go to VISA ---------------------------------------------------------

struct RouteCase
{
    const char *name;
    const char *resource;
    bool visaInstalled;
    ErrorKind kind;   // what Open throws
    const char *text; // in its reason
};

class VisaRoute : public VisaMeter, public ::testing::WithParamInterface<RouteCase>
{
};

// A resource of no form of ours goes to VISA when one is installed (and so meets its refusal),
// and says that none is otherwise; one of our forms with a part wrong keeps our own message.
TEST_P(VisaRoute, OnlyWhatWeDoNotSpeakGoesToVisa)
{
    const RouteCase &c = GetParam();
    const Variable library(meter::visa::VisaLibraryVariable,
                           c.visaInstalled ? VISA_SIM_PATH : "/nonexistent/libvisa.so");
    const meter::Error e = Expect(c.kind, [&] { m.Open(c.resource); });
    EXPECT_TRUE(Has(e.Reason(), c.text)) << e.what();
    const platform::Result<void> checked = meter::CheckMeterResource(c.resource, {});
    EXPECT_EQ(checked.Ok(), c.visaInstalled && c.kind != ErrorKind::BadResource);
    if (!checked.Ok()) {
        EXPECT_TRUE(Has(checked.Reason(), c.text)) << checked.Reason();
    }
}

const RouteCase kRoutes[] = {
    {"PxiToVisa", "PXI0::3-18::INSTR", true, ErrorKind::NoSuchDevice, "viOpen"},
    {"GpibVxiToVisa", "GPIB-VXI0::9::INSTR", true, ErrorKind::NoSuchDevice, "viOpen"},
    {"UsbRawToVisa", "USB0::0x0957::0x0607::MY1::RAW", true, ErrorKind::NoSuchDevice, "viOpen"},
    {"PxiWithoutVisa", "PXI0::3-18::INSTR", false, ErrorKind::BadResource,
     "no VISA library is installed"},
    {"OurFormBadHost", "TCPIP::bad host::5025::SOCKET", true, ErrorKind::BadResource,
     "host \"bad host\""},
    {"OurFormBadPort", "TCPIP::127.0.0.1::0::SOCKET", true, ErrorKind::BadResource, "port \"0\""},
};

INSTANTIATE_TEST_SUITE_P(Resources, VisaRoute, ::testing::ValuesIn(kRoutes),
                         [](const auto &info) { return std::string(info.param.name); });

// Our own forms go to VISA only when asked: the same socket opened both ways answers alike.
TEST_F(VisaMeter, OurFormGoesToVisaOnlyWhenAsked)
{
    Start();
    EXPECT_TRUE(meter::visa::VisaInstalled());
    EXPECT_FALSE(meter::ThroughVisa(Socket(), {}));
    meter::Options options;
    options.visa = true;
    EXPECT_TRUE(meter::ThroughVisa(Socket(), options));
    // Even a text no VISA reads, when VISA is asked for: the library judges it.
    EXPECT_TRUE(meter::CheckMeterResource("NOT A RESOURCE", options).Ok());
    m.Open(Socket());
    meter::Meter other;
    other.Open(Socket(), options);
    const meter::Identity direct = m.Identify(), throughVisa = other.Identify();
    EXPECT_EQ(direct.model, throughVisa.model);
    EXPECT_EQ(direct.serial, throughVisa.serial);
}

} // namespace
