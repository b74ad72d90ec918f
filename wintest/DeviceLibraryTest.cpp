// The device library on Windows: the program's import of PELLUX.dll, binding by name, and the
// simulator built as PELLUX.dll answering as it does on Linux.
#include "WinTest.h"

#include "Support.h"

#include "CalTable.h"
#include "DeviceLibrary.h"
#include "DeviceLibraryWindows.h"
#include "Platform.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace wintest;

namespace {

std::string LibraryIn(const std::wstring &folder)
{
    return device::DeviceLibraryPathIn(Narrow(folder));
}

bool BindSimulator()
{
    std::string error;
    const bool ok = device::BindDeviceLibrary(LibraryIn(ExecutableFolder()), error);
    if (!ok)
        Fail(__FILE__, __LINE__, "cannot bind the simulator: " + error);
    return ok;
}

// The bench's variables for the library (the C run time's copy) and for child processes.
void SetVariable(const char *name, const std::string &value)
{
    _putenv_s(name, value.c_str());
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
}

// A bench of its own in the scratch folder: boards 0 (16 channels) and 2 (4 channels).
struct ScratchBench
{
    ScratchFolder folder;
    ScratchBench()
    {
        SetVariable("PELLUX_SIM_STATE", Narrow(folder.Path() + L"state"));
        SetVariable("PELLUX_SIM_BOARDS", "0=0x8070:Bench A,2=0x8076:Four channels");
        SetVariable("PELLUX_SIM_LOG", Narrow(folder.Path() + L"calls.log"));
        SetVariable("PELLUX_SIM_FAIL", "");
    }
    ~ScratchBench()
    {
        for (const char *name :
             {"PELLUX_SIM_STATE", "PELLUX_SIM_BOARDS", "PELLUX_SIM_LOG", "PELLUX_SIM_FAIL"})
            SetVariable(name, "");
    }
};

RunResult PelluxSim(const std::wstring &arguments)
{
    const std::wstring program = ExecutableFolder() + L"pellux-sim.exe";
    return Run(program, L"pellux-sim " + arguments);
}

} // namespace

TEST(BindingGivesTheOperationsTheLoaderImported)
{
    const device::DeviceLibrary imported = device::ImportedLibrary();
    const struct
    {
        const char *label;
        bool (*bind)(std::string &error);
    } cases[] = {
        {"the program's binding", device::BindProgramDeviceLibrary},
        {"by path",
         [](std::string &error) {
             return device::BindDeviceLibrary(LibraryIn(ExecutableFolder()), error);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_CASE(c.label);
        device::BoundLibrary() = {};
        std::string error;
        CHECK(c.bind(error));
        CHECK_EQ(error, std::string());
        CHECK(device::IsBound());
        const device::DeviceLibrary bound = device::BoundLibrary();
        CHECK(bound.GetDevices == imported.GetDevices);
        CHECK(bound.QueryDeviceInfo == imported.QueryDeviceInfo);
        CHECK(bound.DACDirect == imported.DACDirect);
        CHECK(bound.DACMultiDirect == imported.DACMultiDirect);
        CHECK(bound.DACSetBoardRange == imported.DACSetBoardRange);
        CHECK(bound.PELLUX_FlashEraseSector == imported.PELLUX_FlashEraseSector);
        CHECK(bound.DACSetChannelCal == imported.DACSetChannelCal);
    }
}

TEST(BindingFailuresNameWhatIsMissingAndKeepTheBoundLibrary)
{
    REQUIRE(BindSimulator());
    const auto before = device::BoundLibrary().GetDevices;

    const struct
    {
        const char *label;
        std::string path;
        std::string error;
    } cases[] = {
        {"a library without DACSetChannelCal", LibraryIn(ExecutableFolder() + L"partial"),
         "The device library " + LibraryIn(ExecutableFolder() + L"partial") +
             " lacks the operation DACSetChannelCal"},
        {"no library", LibraryIn(ExecutableFolder() + L"missing"),
         "Cannot load the device library " + LibraryIn(ExecutableFolder() + L"missing") +
             ": error 126"},
    };
    for (const auto &c : cases) {
        SCOPED_CASE(c.label);
        std::string error;
        CHECK(!device::BindDeviceLibrary(c.path, error));
        CHECK_EQ(error.substr(0, c.error.size()), c.error);
        CHECK(device::BoundLibrary().GetDevices == before);
    }
}

TEST(SimulatorAnswersAsOnLinux)
{
    REQUIRE(BindSimulator());
    ScratchBench bench;
    REQUIRE(CreateDirectoryW(L"folder.txt", nullptr));
    REQUIRE(WriteWhole(L"short.txt", "$0000\r\n"));

    uint32_t pid = 0;
    CHECK_EQ(pellux::GetDevices(), 5u);
    const struct
    {
        const char *label;
        uint32_t (*call)();
        uint32_t result;
    } cases[] = {
        {"AutoDeviceIndex with two boards",
         [] {
             uint32_t p;
             return pellux::QueryDeviceInfo(AutoDeviceIndex, &p, nullptr, nullptr);
         },
         87},
        {"no board at 9",
         [] {
             uint32_t p;
             return pellux::QueryDeviceInfo(9, &p, nullptr, nullptr);
         },
         55},
        {"channel 4 of a 4-channel board", [] { return pellux::DACDirect(2, 4, 100); }, 87},
        {"channel 15 of a 16-channel board", [] { return pellux::DACDirect(0, 15, 100); }, 0},
        {"range 4", [] { return pellux::DACSetBoardRange(0, 4); }, 87},
        {"range 3", [] { return pellux::DACSetBoardRange(0, 3); }, 0},
        {"sector 32", [] { return pellux::PELLUX_FlashEraseSector(0, 32); }, 87},
        {"a missing table file", [] { return pellux::DACSetChannelCal(0, 1, "missing.txt"); }, 2},
        {"a missing folder", [] { return pellux::DACSetChannelCal(0, 1, "none\\Cal.txt"); }, 3},
        {"a folder", [] { return pellux::DACSetChannelCal(0, 1, "folder.txt"); }, 5},
        {"a short file", [] { return pellux::DACSetChannelCal(0, 1, "short.txt"); }, 13},
        {"the identity keyword", [] { return pellux::DACSetChannelCal(0, 1, ":1TO1:"); }, 0},
    };
    for (const auto &c : cases) {
        SCOPED_CASE(c.label);
        CHECK_EQ(c.call(), c.result);
    }
    CHECK_EQ(pellux::QueryDeviceInfo(2, &pid, nullptr, nullptr), 0u);
    CHECK_EQ(pid, 0x8076u);
    char16_t name[256] = {};
    uint32_t size = 256;
    CHECK_EQ(pellux::QueryDeviceInfo(0, &pid, &size, name), 0u);
    CHECK_EQ(std::u16string(name, size), std::u16string(u"Bench A"));

    std::string log;
    REQUIRE(ReadWhole(bench.folder.Path() + L"calls.log", log));
    CHECK(log.find("DACDirect 0 15 100 -> 0\n") != std::string::npos);
    CHECK(log.find("QueryDeviceInfo 2 -> 0 pid=0x8076\n") != std::string::npos);
}

TEST(TableUploadedFromCalTxtIsWhatTheBenchToolPrints)
{
    REQUIRE(BindSimulator());
    ScratchBench bench;
    const RawByteString table = MakeCalTable(0x07FE, 0xF801);
    WriteCalTableFile(u"Cal.txt", table);
    CHECK_EQ(pellux::DACSetChannelCal(0, 3, "Cal.txt"), 0u);

    // Another process reads the flash the library wrote.
    RunResult printed = PelluxSim(L"table 0 3");
    REQUIRE(printed.started);
    CHECK_EQ(printed.exitCode, 0u);
    CHECK(printed.output == table);

    // Erasing sector 6, the first half of channel 3, leaves 0xFFFF entries there.
    CHECK_EQ(pellux::PELLUX_FlashEraseSector(0, 6), 0u);
    printed = PelluxSim(L"table 0 3");
    std::string expected;
    for (int i = 0; i < 32768; ++i)
        expected += "$FFFF\r\n";
    expected += table.substr(expected.size());
    CHECK(printed.output == expected);

    CHECK_EQ(PelluxSim(L"reset").exitCode, 0u);
    CHECK(PelluxSim(L"table 0 3").output == MakeCalTable(0, 65536));
}

TEST(FileNamesReachTheLibraryInTheAnsiCodePage)
{
    if (GetACP() != 1252) {
        std::printf("    note: skipped under code page %u\n", unsigned(GetACP()));
        return;
    }
    REQUIRE(BindSimulator());
    ScratchBench bench;
    const String name = u"Cal\u00E9.txt";
    WriteCalTableFile(name, MakeCalTable(0x100, 0xFF00));
    CHECK_EQ(pellux::DACSetChannelCal(0, 0, platform::ToAnsiCodePage(name).c_str()), 0u);
}

TEST(ProgramLinkedAgainstPelluxStartsOnlyWithIt)
{
    // Windows' loader stops a program whose DLL is missing (STATUS_DLL_NOT_FOUND) or lacks
    // an imported name (STATUS_ENTRYPOINT_NOT_FOUND) before main. Wine stops the first, but
    // binds a missing name to a stub and starts the program; the program's own binding then
    // refuses with status 1. Either way the program never reaches its work. The loader finds
    // the library beside the program or in a folder on PATH, and the program binds the one it
    // found.
    constexpr uint32_t kDllNotFound = 0xC0000135u;
    constexpr uint32_t kEntryPointNotFound = 0xC0000139u;
    const struct
    {
        const char *label;
        const wchar_t *library; // copied as PELLUX.dll into `folder`; null: none
        const wchar_t *folder;  // "program" (the program's own) or "on-path"
        std::vector<uint32_t> exitCodes;
    } cases[] = {
        {"no PELLUX.dll", nullptr, L"program", {kDllNotFound}},
        {"a PELLUX.dll without DACSetChannelCal",
         L"partial\\PELLUX.dll",
         L"program",
         {kEntryPointNotFound, 1}},
        {"the simulator", L"PELLUX.dll", L"program", {0}},
        {"the simulator in a folder on PATH", L"PELLUX.dll", L"on-path", {0}},
        {"a PELLUX.dll on PATH without DACSetChannelCal",
         L"partial\\PELLUX.dll",
         L"on-path",
         {kEntryPointNotFound, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_CASE(c.label);
        ScratchBench bench;
        // Folders of their own, away from the current directory, which the loader searches too.
        REQUIRE(CreateDirectoryW(L"program", nullptr));
        REQUIRE(CreateDirectoryW(L"on-path", nullptr));
        const std::wstring program = bench.folder.Path() + L"program\\harlune-cal-core.exe";
        const std::wstring onPath = bench.folder.Path() + L"on-path";
        REQUIRE(CopyTo(ExecutableFolder() + L"harlune-cal-core.exe", program));
        if (c.library)
            REQUIRE(CopyTo(ExecutableFolder() + c.library,
                           bench.folder.Path() + c.folder + L"\\PELLUX.dll"));
        const std::string path = getenv("PATH") ? getenv("PATH") : "";
        SetVariable("PATH", Narrow(onPath) + ";" + path);
        const RunResult run = Run(program, L"harlune-cal-core");
        SetVariable("PATH", path);
        CHECK_EQ(run.startError, 0u);
        REQUIRE(run.started);
        CHECK(std::find(c.exitCodes.begin(), c.exitCodes.end(), run.exitCode) != c.exitCodes.end());
        if (run.exitCode != c.exitCodes.front())
            std::printf("    note: [%s] exit code 0x%08X\n", c.label, unsigned(run.exitCode));
        CHECK_EQ(run.output, std::string(run.exitCode == 0 ? "boards 0x00000005\r\n" : ""));
    }
}
