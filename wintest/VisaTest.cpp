// The meter through a VISA library on Windows: our simulated one built as visa64.dll (visa32.dll
// in a 32-bit build) under simulator\visa, named by HARLUNE_VISA_LIBRARY, reaching
// pellux-sim.exe meter over a raw socket and as a GPIB instrument (PELLUX_SIM_VISA_GPIB). The
// same table of cases as tests/meter/VisaTest.cpp on Linux: the binding's refusals, the types
// against a library that declares them itself (__stdcall where it differs), the success
// codes above zero, a whole session, the late reply after a timeout, Abort, the library's
// errors.
#include "wintest/WinTest.h"

#include "meter/Meter.h"
#include "meter/Visa.h"
#include "wintest/Support.h"

#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace wintest;
using namespace std::chrono_literals;
using meter::ErrorKind;

namespace {

const wchar_t *const kVisaName = sizeof(void *) == 8 ? L"visa64.dll" : L"visa32.dll";

std::string OurVisa()
{
    return Narrow(ExecutableFolder() + L"simulator\\visa\\" + kVisaName);
}

std::string VisaLackingClear()
{
    return Narrow(ExecutableFolder() + L"simulator\\visa\\lacks-clear\\" + kVisaName);
}

bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Our VISA library named, pellux-sim.exe meter started with `options` in a state folder of its
// own and given GPIB address 22; all of it undone when the object goes.
class VisaBench
{
public:
    explicit VisaBench(const std::wstring &options = L"")
    {
        SetProcessVariable(meter::visa::VisaLibraryVariable, OurVisa());
        SetProcessVariable("PELLUX_SIM_STATE", Narrow(fFolder.Path() + L"state"));
        SetProcessVariable("PELLUX_SIM_BOARDS", "");
        SetProcessVariable("PELLUX_SIM_VISA_FAULT", "");
        fMeter = std::make_unique<MeterProcess>(options);
        SetProcessVariable("PELLUX_SIM_VISA_GPIB", "22=127.0.0.1:" + std::to_string(Port()));
    }

    ~VisaBench()
    {
        fMeter.reset();
        for (const char *name : {meter::visa::VisaLibraryVariable, "PELLUX_SIM_STATE",
                                 "PELLUX_SIM_VISA_GPIB", "PELLUX_SIM_VISA_FAULT"})
            SetProcessVariable(name, "");
    }

    unsigned Port() const { return fMeter->Port(); }
    std::string Socket() const
    {
        return "TCPIP::127.0.0.1::" + std::to_string(Port()) + "::SOCKET";
    }

private:
    ScratchFolder fFolder;
    std::unique_ptr<MeterProcess> fMeter;
};

// The kind of meter::Error `call` throws, and its text; nothing when it throws none.
template <class F> std::optional<std::pair<ErrorKind, std::string>> Thrown(F call)
{
    try {
        call();
    } catch (const meter::Error &e) {
        return std::make_pair(e.Kind(), std::string(e.what()));
    }
    return std::nullopt;
}

struct SessionCase
{
    const char *label;
    bool gpib;
    const char *fault; // PELLUX_SIM_VISA_FAULT
};

constexpr SessionCase kSessions[] = {
    {"socket", false, ""},
    {"gpib", true, ""},
    {"socket in parts", false, "parts=3"},
    {"gpib in parts", true, "parts=1"},
};

void OpenAs(const SessionCase &c, const VisaBench &bench, meter::Meter &m)
{
    meter::Options options;
    options.visa = !c.gpib;
    m.Open(c.gpib ? "GPIB0::22::INSTR" : bench.Socket(), options);
}

} // namespace

TEST(VisaLibraryBindsOrSaysWhatIsMissing)
{
    struct Case
    {
        const char *label;
        std::string path;
        const char *refusal;
    };
    const Case cases[] = {
        {"ours", OurVisa(), nullptr},
        {"missing", Narrow(ExecutableFolder() + L"nonexistent\\") + "visa64.dll",
         "cannot load the VISA library"},
        {"lacks viClear", VisaLackingClear(), "lacks the entry point viClear"},
    };
    for (const Case &c : cases) {
        SCOPED_CASE(c.label);
        SetProcessVariable(meter::visa::VisaLibraryVariable, c.path);
        const auto bound = meter::visa::InstalledVisa();
        CHECK_EQ(bound.Ok(), c.refusal == nullptr);
        if (c.refusal && !bound.Ok()) {
            CHECK(Has(bound.Reason(), c.path));
            CHECK(Has(bound.Reason(), c.refusal));
        }
    }
    SetProcessVariable(meter::visa::VisaLibraryVariable, "");
}

// ViAttrState as wide as a pointer, by value and back, against a library that declares it
// itself.
TEST(VisaAttributeStateKeepsAllItsBits)
{
    VisaBench bench;
    REQUIRE(bench.Port() != 0);
    using namespace meter::visa;
    const auto bound = InstalledVisa();
    REQUIRE(bound.Ok());
    const VisaLibrary &visa = **bound;
    ViSession rm = 0, vi = 0;
    REQUIRE(visa.viOpenDefaultRM(&rm) == VI_SUCCESS);
    std::string resource = bench.Socket();
    REQUIRE(visa.viOpen(rm, resource.data(), VI_NULL, VI_NULL, &vi) == VI_SUCCESS);
    const ViAttrState wide =
        sizeof(ViAttrState) == 8 ? ViAttrState(0x1122334455667788ull) : ViAttrState(0x55667788u);
    CHECK_EQ(visa.viSetAttribute(vi, VI_ATTR_USER_DATA, wide), VI_SUCCESS);
    ViAttrState back = 0;
    CHECK_EQ(visa.viGetAttribute(vi, VI_ATTR_USER_DATA, &back), VI_SUCCESS);
    CHECK_EQ(back, wide);
    CHECK_EQ(visa.viClose(rm), VI_SUCCESS);
}

// Identify, configure and read, the replies ending with success codes above zero.
TEST(VisaSessionsIdentifyConfigureAndRead)
{
    for (const SessionCase &c : kSessions) {
        SCOPED_CASE(c.label);
        VisaBench bench;
        REQUIRE(bench.Port() != 0);
        SetProcessVariable("PELLUX_SIM_VISA_FAULT", c.fault);
        const RunResult measured =
            Run(ExecutableFolder() + L"pellux-sim.exe", L"pellux-sim measure 0 0");
        REQUIRE(measured.exitCode == 0);
        try {
            meter::Meter m;
            OpenAs(c, bench, m);
            CHECK_EQ(m.Identify().model, std::string("SIM-DMM6"));
            m.Reset();
            CHECK_EQ(m.ConfigureDcVolts(10.0, 1.0), 1.0);
            CHECK(std::fabs(m.Read() - std::atof(measured.output.c_str())) < 70e-6);
            CHECK(m.ErrorQueue().empty());
        } catch (const meter::Error &e) {
            Fail(__FILE__, __LINE__, e.what());
        }
    }
}

// A reading that comes after its read timed out is never the next answer.
TEST(VisaLateReplyIsNeverTheNextAnswer)
{
    for (const SessionCase &c : kSessions) {
        if (*c.fault)
            continue;
        SCOPED_CASE(c.label);
        VisaBench bench(L" --fault slow=300");
        REQUIRE(bench.Port() != 0);
        try {
            meter::Meter m;
            OpenAs(c, bench, m);
            const auto thrown = Thrown([&] { m.Read(100ms); });
            REQUIRE(thrown.has_value());
            CHECK(thrown->first == ErrorKind::Timeout);
            CHECK(Has(thrown->second, "the meter was cleared"));
            CHECK_EQ(m.Identify().model, std::string("SIM-DMM6"));
            std::this_thread::sleep_for(400ms);
            CHECK_EQ(m.Identify().model, std::string("SIM-DMM6"));
            CHECK(m.ErrorQueue().empty());
        } catch (const meter::Error &e) {
            Fail(__FILE__, __LINE__, e.what());
        }
    }
}

TEST(VisaAbortEndsAReadWithin100Ms)
{
    VisaBench bench(L" --fault silent");
    REQUIRE(bench.Port() != 0);
    meter::Meter m;
    OpenAs(kSessions[0], bench, m);
    std::optional<ErrorKind> kind;
    std::chrono::steady_clock::time_point aborted;
    std::chrono::steady_clock::duration took{};
    std::thread reader([&] {
        const auto thrown = Thrown([&] { m.Read(30s); });
        took = std::chrono::steady_clock::now() - aborted;
        if (thrown)
            kind = thrown->first;
    });
    std::this_thread::sleep_for(200ms);
    aborted = std::chrono::steady_clock::now();
    m.Abort();
    reader.join();
    CHECK(kind == ErrorKind::Aborted);
    CHECK(took < 100ms);
}

// The library's errors, with its own texts and numbers, each as its kind.
TEST(VisaErrorsCarryTheLibrarysText)
{
    struct Case
    {
        const char *label;
        const char *resource;
        ErrorKind kind;
        const char *text;
    };
    const Case cases[] = {
        {"not found", "GPIB0::9::INSTR", ErrorKind::NoSuchDevice,
         "not present in the system. (VISA status 0xBFFF0011)"},
        {"no VISA name", "NOT A RESOURCE", ErrorKind::BadResource,
         "Parsing error. (VISA status 0xBFFF0012)"},
    };
    VisaBench bench;
    for (const Case &c : cases) {
        SCOPED_CASE(c.label);
        meter::Meter m;
        meter::Options options;
        options.visa = true;
        const auto thrown = Thrown([&] { m.Open(c.resource, options); });
        REQUIRE(thrown.has_value());
        CHECK(thrown->first == c.kind);
        CHECK(Has(thrown->second, c.text));
    }
}
