// The device library on Windows: the program's binding of PELLUX.dll by name, binding by path,
// and the simulator built as PELLUX.dll answering as it does on Linux.
#include "wintest/WinTest.h"

#include "wintest/Support.h"

#include "caltable/CalTable.h"
#include "device/DeviceLibrary.h"
#include "platform/Platform.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace wintest;

namespace {

// Narrows the wide folder path and asks device::DeviceLibraryPathIn for the library's path in it.
// The binding calls and the expected error texts both go through this, so their paths agree
// character for character.
std::string LibraryIn(const std::wstring &folder)
{
    return device::DeviceLibraryPathIn(Narrow(folder));
}

// Binds the library beside the test executable, which is the simulator. On failure it records the
// reason as a test failure, and callers REQUIRE the result before they make any pellux call.
bool BindSimulator()
{
    const platform::Result<void> bound = device::BindDeviceLibrary(LibraryIn(ExecutableFolder()));
    if (!bound)
        Fail(__FILE__, __LINE__, "cannot bind the simulator: " + bound.Reason());
    return bound.Ok();
}

// The bench's variables for the library (the C run time's copy) and for child processes.
void SetVariable(const char *name, const std::string &value)
{
    // _putenv_s changes the copy of the environment that getenv reads, and an empty value removes
    // the variable from that copy.
    _putenv_s(name, value.c_str());
    // A null value deletes the process variable, so child processes started afterwards do not
    // inherit it.
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
}

// A bench of its own in the scratch folder: boards 0 (16 channels) and 2 (4 channels).
struct ScratchBench
{
    // Members are built before the constructor body runs, so Path is ready for the state and log
    // variables below.
    ScratchFolder folder;
    ScratchBench()
    {
        SetVariable("PELLUX_SIM_STATE", Narrow(folder.Path() + L"state"));
        // Two boards, each given with its product id and name. With these, GetDevices answers 5,
        // which is bits 0 and 2.
        SetVariable("PELLUX_SIM_BOARDS", "0=0x8070:Bench A,2=0x8076:Four channels");
        SetVariable("PELLUX_SIM_LOG", Narrow(folder.Path() + L"calls.log"));
        // Emptied so that a value left from elsewhere cannot change how this bench behaves.
        SetVariable("PELLUX_SIM_FAIL", "");
    }
    ~ScratchBench()
    {
        // Each variable the constructor set is unset again, so later tests and child processes do
        // not see this bench.
        for (const char *name :
             {"PELLUX_SIM_STATE", "PELLUX_SIM_BOARDS", "PELLUX_SIM_LOG", "PELLUX_SIM_FAIL"})
            SetVariable(name, "");
    }
};

RunResult PelluxSim(const std::wstring &arguments)
{
    // Runs pellux-sim.exe from the test executable's folder. The command line repeats the program
    // name as its first word, ahead of the arguments.
    const std::wstring program = ExecutableFolder() + L"pellux-sim.exe";
    return Run(program, L"pellux-sim " + arguments);
}

} // namespace

TEST(ProgramBindingAndBindingByPathTakeTheSameOperations)
{
    // Clears the bound library first, so the binding by name is seen to set it rather than leaving
    // one that an earlier test bound.
    device::BoundLibrary() = {};
    CHECK(device::BindProgramDeviceLibrary().Ok());
    REQUIRE(device::IsBound());
    // A copy, because the binding by path replaces the bound library before the two are compared.
    const device::DeviceLibrary byName = device::BoundLibrary();
    CHECK(device::BindDeviceLibrary(LibraryIn(ExecutableFolder())).Ok());
    const device::DeviceLibrary byPath = device::BoundLibrary();
    // Equal entry points show that the name and the path reached the same loaded module.
    CHECK(byName.GetDevices == byPath.GetDevices);
    CHECK(byName.QueryDeviceInfo == byPath.QueryDeviceInfo);
    CHECK(byName.DACDirect == byPath.DACDirect);
    CHECK(byName.DACMultiDirect == byPath.DACMultiDirect);
    CHECK(byName.DACSetBoardRange == byPath.DACSetBoardRange);
    CHECK(byName.PELLUX_FlashEraseSector == byPath.PELLUX_FlashEraseSector);
    CHECK(byName.DACSetChannelCal == byPath.DACSetChannelCal);
    // Either way the simulated bench is known by its own export.
    CHECK(byName.PelluxSimulatedBench != nullptr);
    CHECK(byName.PelluxSimulatedBench == byPath.PelluxSimulatedBench);
    CHECK(device::BoundToSimulatedBench());
}

TEST(BindingFailuresNameWhatIsMissingAndKeepTheBoundLibrary)
{
    REQUIRE(BindSimulator());
    // Each failed bind below must leave this entry point in place.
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
        const platform::Result<void> bound = device::BindDeviceLibrary(c.path);
        CHECK(!bound.Ok());
        // Only the first c.error.size() characters of the reason are compared, so text after the
        // expected prefix may vary. On an unexpected success, an empty string is compared instead
        // of reading a reason.
        CHECK_EQ(bound.Ok() ? std::string() : bound.Reason().substr(0, c.error.size()), c.error);
        // A failed bind keeps the library that was bound before it.
        CHECK(device::BoundLibrary().GetDevices == before);
    }
}

TEST(SimulatorAnswersAsOnLinux)
{
    REQUIRE(BindSimulator());
    ScratchBench bench;
    // These relative names match the ones the DACSetChannelCal cases use for a folder and for a
    // short file.
    REQUIRE(CreateDirectoryW(L"folder.txt", nullptr));
    // A single table line where a table needs 65536 of them, so the library refuses the file as
    // short.
    REQUIRE(WriteWhole(L"short.txt", "$0000\r\n"));

    uint32_t pid = 0;
    // The mask has bits 0 and 2 set, one for each board that ScratchBench declares.
    CHECK_EQ(pellux::GetDevices(), 5u);
    const struct
    {
        const char *label;
        // Each lambda captures nothing, so it converts to this plain function pointer.
        uint32_t (*call)();
        uint32_t result;
    } cases[] = {
        {"AutoDeviceIndex with two boards",
         [] {
             uint32_t p;
             // With two boards present, AutoDeviceIndex is expected to be refused rather than
             // resolve to one of them.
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
    // Board 2's product id, as PELLUX_SIM_BOARDS gave it.
    CHECK_EQ(pellux::QueryDeviceInfo(2, &pid, nullptr, nullptr), 0u);
    CHECK_EQ(pid, 0x8076u);
    // size goes in as the buffer's capacity in char16_t units and comes back as the name's length.
    // The comparison uses that length, so "Bench A" needs size 7.
    char16_t name[256] = {};
    uint32_t size = 256;
    CHECK_EQ(pellux::QueryDeviceInfo(0, &pid, &size, name), 0u);
    CHECK_EQ(std::u16string(name, size), std::u16string(u"Bench A"));

    std::string log;
    // The simulator logs each call to the PELLUX_SIM_LOG file as the operation, its arguments,
    // "->" and the result.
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
    // Loads the file into channel 3 of board 0 in the simulator's flash.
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
    // 32768 entries of 7 bytes each make up the first half of the 65536-entry table.
    for (int i = 0; i < 32768; ++i)
        expected += "$FFFF\r\n";
    // The rest of the table, from byte 229376 onward, is unchanged.
    expected += table.substr(expected.size());
    CHECK(printed.output == expected);

    CHECK_EQ(PelluxSim(L"reset").exitCode, 0u);
    // After reset, channel 3 holds MakeCalTable(0, 65536), where entry i is i.
    CHECK(PelluxSim(L"table 0 3").output == MakeCalTable(0, 65536));
}

TEST(FileNamesReachTheLibraryInTheAnsiCodePage)
{
    // The name must convert to single-byte code page 1252. Under any other code page the test only
    // prints a note and returns.
    if (GetACP() != 1252) {
        std::printf("    note: skipped under code page %u\n", unsigned(GetACP()));
        return;
    }
    REQUIRE(BindSimulator());
    ScratchBench bench;
    const String name = u"Cal\u00E9.txt";
    WriteCalTableFile(name, MakeCalTable(0x100, 0xFF00));
    // The library takes narrow names, so the name is converted to the ANSI code page first. A
    // result of 0 shows the file was opened under that name.
    CHECK_EQ(pellux::DACSetChannelCal(0, 0, platform::ToAnsiCodePage(name).c_str()), 0u);
}

TEST(ProgramStartsOnlyWithAWholeLibraryFoundBesideItOrOnPath)
{
    // The program binds PELLUX.dll by name before anything else and stops with status 1 and
    // its reason on standard error without it: a missing file, one that lacks an operation,
    // or one that lies only in the current folder, which a planted file must not win.
    const struct
    {
        const char *label;
        const wchar_t *library; // copied as PELLUX.dll into `folder`; null: none
        const wchar_t *folder;  // "program" (the program's own), "on-path" or "." (current)
        uint32_t exitCode;
    } cases[] = {
        {"no PELLUX.dll", nullptr, L"program", 1},
        {"a PELLUX.dll without DACSetChannelCal", L"partial\\PELLUX.dll", L"program", 1},
        {"the simulator", L"PELLUX.dll", L"program", 0},
        {"the simulator in a folder on PATH", L"PELLUX.dll", L"on-path", 0},
        {"a PELLUX.dll on PATH without DACSetChannelCal", L"partial\\PELLUX.dll", L"on-path",
         1},
        {"the simulator in the current folder alone", L"PELLUX.dll", L".", 1},
    };
    for (const auto &c : cases) {
        SCOPED_CASE(c.label);
        // A fresh bench for each case, so the program and on-path folders start empty and
        // CreateDirectoryW can succeed again.
        ScratchBench bench;
        REQUIRE(CreateDirectoryW(L"program", nullptr));
        REQUIRE(CreateDirectoryW(L"on-path", nullptr));
        const std::wstring program = bench.folder.Path() + L"program\\harlune-cal-core.exe";
        const std::wstring onPath = bench.folder.Path() + L"on-path";
        REQUIRE(CopyTo(ExecutableFolder() + L"harlune-cal-core.exe", program));
        // A null library leaves no PELLUX.dll anywhere. With "." the copy lands in the bench
        // folder itself, which the case label calls the current folder.
        if (c.library)
            REQUIRE(CopyTo(ExecutableFolder() + c.library,
                           bench.folder.Path() + c.folder + L"\\PELLUX.dll"));
        // getenv returns null when PATH is unset, so an empty string stands in. The old value is
        // kept for restoring.
        const std::string path = getenv("PATH") ? getenv("PATH") : "";
        // on-path goes first so it is searched before the rest of PATH. SetVariable changes the
        // environment the child inherits.
        SetVariable("PATH", Narrow(onPath) + ";" + path);
        const RunResult run = Run(program, L"harlune-cal-core");
        // Restored straight after the run, before any check below can end the case.
        SetVariable("PATH", path);
        CHECK_EQ(run.startError, 0u);
        // startError and started tell a launch failure apart from the program ending itself with
        // status 1.
        REQUIRE(run.started);
        CHECK_EQ(run.exitCode, c.exitCode);
        // The two ScratchBench boards give mask 5, and printf's line feed arrives as CR LF. A
        // failing run's reason goes to standard error, which output does not hold, so output is
        // empty.
        CHECK_EQ(run.output, std::string(run.exitCode == 0 ? "boards 0x00000005\r\n" : ""));
    }
}
