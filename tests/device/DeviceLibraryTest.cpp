#include "device/DeviceLibrary.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// Each test starts unbound and leaves the table as it found it.
class Boundary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fSaved = device::BoundLibrary();
        device::BoundLibrary() = device::DeviceLibrary{};
    }
    void TearDown() override { device::BoundLibrary() = fSaved; }

private:
    device::DeviceLibrary fSaved;
};

TEST_F(Boundary, BindsTheSimulatorByName)
{
    const platform::Result<void> bound = device::BindDeviceLibrary(PELLUX_LIBRARY_PATH);
    ASSERT_TRUE(bound) << bound.Reason();
    EXPECT_TRUE(device::IsBound());
    // The simulator's default bench: one board at index 0, found through the wrappers.
    unsetenv("PELLUX_SIM_BOARDS");
    unsetenv("PELLUX_SIM_FAIL");
    EXPECT_EQ(pellux::GetDevices(), 1u);
}

TEST_F(Boundary, EachOperationIsTheExportOfItsOwnName)
{
    const platform::Result<void> binding = device::BindDeviceLibrary(PELLUX_LIBRARY_PATH);
    ASSERT_TRUE(binding) << binding.Reason();
    void *library = dlopen(PELLUX_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    const device::DeviceLibrary &bound = device::BoundLibrary();
    const std::pair<const char *, void *> operations[] = {
        {"GetDevices", reinterpret_cast<void *>(bound.GetDevices)},
        {"QueryDeviceInfo", reinterpret_cast<void *>(bound.QueryDeviceInfo)},
        {"DACDirect", reinterpret_cast<void *>(bound.DACDirect)},
        {"DACMultiDirect", reinterpret_cast<void *>(bound.DACMultiDirect)},
        {"DACSetBoardRange", reinterpret_cast<void *>(bound.DACSetBoardRange)},
        {"PELLUX_FlashEraseSector", reinterpret_cast<void *>(bound.PELLUX_FlashEraseSector)},
        {"DACSetChannelCal", reinterpret_cast<void *>(bound.DACSetChannelCal)},
    };
    for (const auto &[name, address] : operations)
        EXPECT_EQ(address, dlsym(library, name)) << name;
    dlclose(library);
}

// Each binding says afresh whether the library is the simulated bench: a library of the seven
// operations alone, as the board maker's, is not, even bound after the bench.
TEST_F(Boundary, TellsTheSimulatedBenchFromALibraryOfTheSevenAlone)
{
    EXPECT_FALSE(device::BoundToSimulatedBench()) << "unbound";
    const struct
    {
        const char *path;
        bool simulated;
    } bindings[] = {
        {PELLUX_LIBRARY_PATH, true}, {SEVEN_ALONE_PATH, false}, {PELLUX_LIBRARY_PATH, true}};
    for (const auto &b : bindings) {
        SCOPED_TRACE(b.path);
        const platform::Result<void> bound = device::BindDeviceLibrary(b.path);
        ASSERT_TRUE(bound) << bound.Reason();
        EXPECT_EQ(device::BoundToSimulatedBench(), b.simulated);
        EXPECT_EQ(device::BoundLibrary().path, b.path);
    }
    EXPECT_EQ(device::BoundLibrary().PelluxSimulatedBench(), SimulatedBenchVersion);

    // A library refused leaves what the last binding learnt, as it leaves the operations.
    EXPECT_FALSE(device::BindDeviceLibrary(LACKS_ONE_PATH));
    EXPECT_TRUE(device::BoundToSimulatedBench());
    EXPECT_EQ(device::BoundLibrary().path, PELLUX_LIBRARY_PATH);
}

TEST_F(Boundary, TheProgramBindsTheLibraryBesideItsExecutable)
{
    // The folder of this test's executable stands for the program's.
    const std::filesystem::path beside =
        std::filesystem::canonical("/proc/self/exe").parent_path() / "libpellux.so";
    ASSERT_FALSE(std::filesystem::exists(beside));
    const platform::Result<void> missing = device::BindProgramDeviceLibrary();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.Reason().rfind("Cannot load the device library " + beside.string() + ": ", 0),
              0u)
        << missing.Reason();

    std::filesystem::copy_file(PELLUX_LIBRARY_PATH, beside);
    const platform::Result<void> bound = device::BindProgramDeviceLibrary();
    std::filesystem::remove(beside);
    EXPECT_TRUE(bound) << (bound ? std::string() : bound.Reason());
    EXPECT_TRUE(device::IsBound());
    EXPECT_TRUE(device::BoundToSimulatedBench());
    EXPECT_EQ(device::BoundLibrary().path, beside.string());
}

TEST_F(Boundary, TheBuiltLibraryHasTheNameTheProgramLooksFor)
{
    const std::filesystem::path built = PELLUX_LIBRARY_PATH;
    EXPECT_EQ(built.filename().string(), device::DeviceLibraryFileName());
    EXPECT_EQ(device::DeviceLibraryPathIn(built.parent_path().string()), built.string());
    EXPECT_EQ(device::DeviceLibraryPathIn(built.parent_path().string() + "/"), built.string());
    EXPECT_EQ(device::DeviceLibraryPathIn(""), device::DeviceLibraryFileName());
}

struct RefusedCase
{
    const char *what;
    std::string path;
    std::vector<std::string> named;    // must appear in the message
    std::vector<std::string> notNamed; // must not
};

class RefusedLibrary : public Boundary, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedLibrary, NamesWhatIsMissingAndBindsNothing)
{
    // A table bound before stays as it was.
    device::BoundLibrary().GetDevices = [] { return 42u; };
    const platform::Result<void> bound = device::BindDeviceLibrary(GetParam().path);
    ASSERT_FALSE(bound);
    const std::string &error = bound.Reason();
    for (const std::string &name : GetParam().named)
        EXPECT_NE(error.find(name), std::string::npos) << error;
    for (const std::string &name : GetParam().notNamed)
        EXPECT_EQ(error.find(name), std::string::npos) << error;
    EXPECT_EQ(pellux::GetDevices(), 42u);
    EXPECT_FALSE(device::IsBound());
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, RefusedLibrary,
    ::testing::Values(RefusedCase{"MissingFile",
                                  (std::filesystem::path(PELLUX_LIBRARY_PATH).parent_path() /
                                   "missing" / "libpellux.so")
                                      .string(),
                                  {"Cannot load the device library", "missing/libpellux.so"},
                                  {}},
                      RefusedCase{"LacksOneOperation",
                                  LACKS_ONE_PATH,
                                  {"lacks the operation DACSetChannelCal"},
                                  {"DACDirect", "GetDevices", "QueryDeviceInfo"}},
                      RefusedCase{
                          "LacksSixOperations",
                          LACKS_SIX_PATH,
                          {"lacks the operations QueryDeviceInfo, DACDirect, DACMultiDirect, "
                           "DACSetBoardRange, PELLUX_FlashEraseSector, DACSetChannelCal"},
                          {"GetDevices"}}),
    [](const auto &info) { return std::string(info.param.what); });

// Every wrapper, called with the table unbound.
const std::pair<const char *, std::function<void()>> kWrappers[] = {
    {"GetDevices", [] { pellux::GetDevices(); }},
    {"QueryDeviceInfo", [] { pellux::QueryDeviceInfo(0, nullptr, nullptr, nullptr); }},
    {"DACDirect", [] { pellux::DACDirect(0, 0, 0); }},
    {"DACMultiDirect", [] { pellux::DACMultiDirect(0, nullptr, 1); }},
    {"DACSetBoardRange", [] { pellux::DACSetBoardRange(0, 0); }},
    {"PELLUX_FlashEraseSector", [] { pellux::PELLUX_FlashEraseSector(0, 0); }},
    {"DACSetChannelCal", [] { pellux::DACSetChannelCal(0, 0, ":1TO1:"); }},
};

TEST_F(Boundary, CallingBeforeBindingThrowsNamingTheOperation)
{
    for (const auto &[name, call] : kWrappers) {
        try {
            call();
            ADD_FAILURE() << name << " did not throw";
        } catch (const std::logic_error &e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
}

// What the recording fake saw.
std::vector<std::string> gCalls;

TEST_F(Boundary, WrappersPassTheirArgumentsToTheirOwnOperation)
{
    gCalls.clear();
    device::DeviceLibrary &lib = device::BoundLibrary();
    lib.GetDevices = [] {
        gCalls.push_back("GetDevices");
        return 7u;
    };
    lib.QueryDeviceInfo = [](uint32_t i, uint32_t *pid, uint32_t *size, char16_t *name,
                             uint32_t *r1, uint32_t *r2) {
        gCalls.push_back("QueryDeviceInfo " + std::to_string(i) + (pid ? " pid" : "") +
                         (size ? " size" : "") + (name ? " name" : "") + (r1 || r2 ? " r" : ""));
        return 1u;
    };
    lib.DACDirect = [](uint32_t i, uint32_t c, uint16_t n) {
        gCalls.push_back("DACDirect " + std::to_string(i) + " " + std::to_string(c) + " " +
                         std::to_string(n));
        return 2u;
    };
    lib.DACMultiDirect = [](uint32_t i, TDACChange *d, uint32_t n) {
        gCalls.push_back("DACMultiDirect " + std::to_string(i) + " " +
                         std::to_string(d[1].Channel) + ":" + std::to_string(d[1].Counts) + " " +
                         std::to_string(n));
        return 3u;
    };
    lib.DACSetBoardRange = [](uint32_t i, uint32_t r) {
        gCalls.push_back("DACSetBoardRange " + std::to_string(i) + " " + std::to_string(r));
        return 4u;
    };
    lib.PELLUX_FlashEraseSector = [](uint32_t i, uint32_t s) {
        gCalls.push_back("PELLUX_FlashEraseSector " + std::to_string(i) + " " + std::to_string(s));
        return 5u;
    };
    lib.DACSetChannelCal = [](uint32_t i, uint32_t c, const char *f) {
        gCalls.push_back("DACSetChannelCal " + std::to_string(i) + " " + std::to_string(c) + " " +
                         f);
        return 6u;
    };

    uint32_t pid = 0, size = 0;
    char16_t name[4];
    TDACChange changes[] = {{1, 2}, {15, 65535}};
    EXPECT_EQ(pellux::GetDevices(), 7u);
    EXPECT_EQ(pellux::QueryDeviceInfo(AutoDeviceIndex, &pid, &size, name), 1u);
    EXPECT_EQ(pellux::DACDirect(3, 14, 65535), 2u);
    EXPECT_EQ(pellux::DACMultiDirect(4, changes, 2), 3u);
    EXPECT_EQ(pellux::DACSetBoardRange(5, 3), 4u);
    EXPECT_EQ(pellux::PELLUX_FlashEraseSector(6, 31), 5u);
    EXPECT_EQ(pellux::DACSetChannelCal(7, 15, "Cal.txt"), 6u);
    EXPECT_EQ(gCalls,
              (std::vector<std::string>{"GetDevices", "QueryDeviceInfo 4294967293 pid size name",
                                        "DACDirect 3 14 65535", "DACMultiDirect 4 15:65535 2",
                                        "DACSetBoardRange 5 3", "PELLUX_FlashEraseSector 6 31",
                                        "DACSetChannelCal 7 15 Cal.txt"}));
}

} // namespace
