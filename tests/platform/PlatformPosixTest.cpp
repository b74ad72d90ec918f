// The POSIX platform layer: opening with Windows dispositions and share modes, the handle
// bookkeeping (access, delete-on-close, no-buffering) and the process services.
#include "platform/Platform.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace platform;

namespace {

constexpr uint32_t R = kGenericRead;
constexpr uint32_t W = kGenericWrite;
constexpr uint32_t SR = kFileShareRead;
constexpr uint32_t SW = kFileShareWrite;
constexpr uint32_t kNormal = kFileAttributeNormal;

// A fresh folder under the system's temporary folder, removed with everything in it.
struct TempDir : testsupport::TempFolder
{
    TempDir() : TempFolder("harlune-platform") {}
};

using testsupport::FileBytes;
using testsupport::WriteFileBytes;

// Restores the current directory a test moved away from.
class CwdGuard
{
public:
    CwdGuard() : saved(fs::current_path()) {}
    ~CwdGuard() { fs::current_path(saved); }
    fs::path saved;
};

class PlatformFiles : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (Handle h : handles)
            CloseFile(h);
    }
    Handle Open(const fs::path &p, uint32_t access, uint32_t share, uint32_t disposition,
                uint32_t flags = kNormal)
    {
        const Handle h = OpenFile(p.u16string(), access, share, disposition, flags);
        if (h != InvalidHandle)
            handles.push_back(h);
        return h;
    }
    void Close(Handle h)
    {
        std::erase(handles, h);
        EXPECT_TRUE(CloseFile(h));
    }

    TempDir dir;
    fs::path file = dir.path / "Cal.txt";
    std::vector<Handle> handles;
};

// ---- Failures ----

enum class Setup
{
    Nothing,
    File,
    Folder
};

struct OpenFailureCase
{
    const char *name;
    Setup setup;
    const char *relative; // below the temporary folder
    uint32_t access;
    uint32_t disposition;
    int error;
};

class PlatformOpenFailure : public PlatformFiles,
                            public ::testing::WithParamInterface<OpenFailureCase>
{
};

TEST_P(PlatformOpenFailure, FailsWithTheSystemErrorAndKeepsIt)
{
    const OpenFailureCase &c = GetParam();
    const fs::path target = dir.path / c.relative;
    if (c.setup == Setup::File)
        WriteFileBytes(target, "old");
    if (c.setup == Setup::Folder)
        fs::create_directory(target);

    EXPECT_EQ(Open(target, c.access, SR | SW, c.disposition), InvalidHandle);
    EXPECT_EQ(LastError(), uint32_t(c.error));

    // Later successful calls, and calls that set errno on their own, leave the reason alone.
    EXPECT_FALSE(CurrentDirectory().empty());
    EXPECT_NE(::access("/nonexistent-harlune", F_OK), 0);
    EXPECT_EQ(LastError(), uint32_t(c.error));

    if (c.setup == Setup::File) {
        EXPECT_EQ(FileBytes(target), "old");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformOpenFailure,
    ::testing::Values(
        OpenFailureCase{"MissingFile", Setup::Nothing, "Cal.txt", R, kOpenExisting, ENOENT},
        OpenFailureCase{"ExistingFileCreateNew", Setup::File, "Cal.txt", W, kCreateNew, EEXIST},
        OpenFailureCase{"MissingFolder", Setup::Nothing, "no/Cal.txt", W, kCreateAlways, ENOENT},
        OpenFailureCase{"FolderForReading", Setup::Folder, "Cal.txt", R, kOpenExisting, EISDIR},
        OpenFailureCase{"FolderWithoutAccess", Setup::Folder, "Cal.txt", 0, kOpenExisting, EISDIR},
        OpenFailureCase{"FolderOpenAlways", Setup::Folder, "Cal.txt", R, kOpenAlways, EISDIR},
        OpenFailureCase{"FolderCreateAlways", Setup::Folder, "Cal.txt", W, kCreateAlways, EISDIR},
        OpenFailureCase{"UnknownDisposition", Setup::File, "Cal.txt", R, 9, EINVAL}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PlatformErrorText, IsTheSystemsOwnText)
{
    EXPECT_EQ(SystemErrorText(ENOENT), u"No such file or directory");
    EXPECT_EQ(SystemErrorText(EISDIR), u"Is a directory");
    EXPECT_EQ(SystemErrorText(99999).rfind(u"Unknown error", 0), 0u);
}

// ---- Dispositions ----

TEST_F(PlatformFiles, CreateAlwaysEmptiesAnExistingFileAndOpenAlwaysKeepsIt)
{
    WriteFileBytes(file, "0123456789");
    Handle h = Open(file, R, SR | SW, kOpenAlways);
    ASSERT_NE(h, InvalidHandle);
    Close(h);
    EXPECT_EQ(FileBytes(file), "0123456789");

    h = Open(file, W, SR | SW, kCreateAlways);
    ASSERT_NE(h, InvalidHandle);
    EXPECT_EQ(WriteFile(h, "ab", 2), 2);
    Close(h);
    EXPECT_EQ(FileBytes(file), "ab");
}

TEST_F(PlatformFiles, NonAsciiNamesReachTheFileSystemAsUtf8)
{
    const Handle h = OpenFile((dir.path.u16string() + u"/Gr\u00fc\u00dfe \u20ac.txt"), W, SR | SW,
                              kCreateNew, kNormal);
    ASSERT_NE(h, InvalidHandle);
    handles.push_back(h);
    EXPECT_TRUE(fs::exists(dir.path / "Gr\xc3\xbc\xc3\x9f"
                                      "e \xe2\x82\xac.txt"));
}

// ---- Handles ----

TEST_F(PlatformFiles, HandleIsCloseOnExec)
{
    const Handle h = Open(file, W, SR | SW, kCreateNew);
    ASSERT_NE(h, InvalidHandle);
    EXPECT_TRUE(::fcntl(int(h), F_GETFD) & FD_CLOEXEC);
}

TEST_F(PlatformFiles, NeverHandsOutDescriptorZero)
{
    const int savedStdin = ::dup(0);
    ASSERT_GE(savedStdin, 0);
    ::close(0);
    const Handle h = Open(file, W, SR | SW, kCreateNew);
    const bool zeroStillFree = ::fcntl(0, F_GETFD) == -1;
    ::dup2(savedStdin, 0);
    ::close(savedStdin);

    ASSERT_NE(h, InvalidHandle);
    EXPECT_GE(h, 3);
    EXPECT_TRUE(zeroStillFree);
    EXPECT_EQ(WriteFile(h, "x", 1), 1);
}

struct AccessCase
{
    const char *name;
    uint32_t access;
    bool canRead;
    bool canWrite;
};

class PlatformAccess : public PlatformFiles, public ::testing::WithParamInterface<AccessCase>
{
};

TEST_P(PlatformAccess, ReadsAndWritesOnlyWhatWasAskedFor)
{
    const AccessCase &c = GetParam();
    WriteFileBytes(file, "abc");
    const Handle h = Open(file, c.access, SR | SW, kOpenExisting);
    ASSERT_NE(h, InvalidHandle);

    char buf[3] = {};
    EXPECT_EQ(ReadFile(h, buf, 3), c.canRead ? 3 : -1);
    if (!c.canRead) {
        EXPECT_EQ(LastError(), uint32_t(EBADF));
    }
    EXPECT_EQ(SeekFile(h, 0, SeekOrigin::End), 3);
    EXPECT_EQ(WriteFile(h, "d", 1), c.canWrite ? 1 : -1);
    if (!c.canWrite) {
        EXPECT_EQ(LastError(), uint32_t(EBADF));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlatformAccess,
                         ::testing::Values(AccessCase{"Read", R, true, false},
                                           AccessCase{"Write", W, false, true},
                                           AccessCase{"ReadWrite", R | W, true, true},
                                           AccessCase{"None", 0, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlatformFiles, NoBufferingStillTakesUnalignedWrites)
{
    const Handle h = Open(file, R | W, SR | SW, kCreateNew, kNormal | kFileFlagNoBuffering);
    ASSERT_NE(h, InvalidHandle);
    EXPECT_TRUE(::fcntl(int(h), F_GETFL) & O_DSYNC);
    EXPECT_EQ(WriteFile(h, "a", 1), 1);
    EXPECT_EQ(WriteFile(h, "bcd", 3), 3);
    EXPECT_EQ(SeekFile(h, 1, SeekOrigin::Begin), 1);
    char buf[3] = {};
    EXPECT_EQ(ReadFile(h, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "bcd");
    EXPECT_EQ(FileBytes(file), "abcd");
}

TEST_F(PlatformFiles, DeleteOnCloseRemovesTheFileOpenedUnderARelativeName)
{
    CwdGuard cwd;
    fs::current_path(dir.path);
    const Handle h = OpenFile(u"Cal.txt", W, SR | SW | kFileShareDelete, kCreateAlways,
                              kNormal | kFileFlagDeleteOnClose);
    ASSERT_NE(h, InvalidHandle);
    fs::create_directory(dir.path / "elsewhere");
    fs::current_path(dir.path / "elsewhere");
    WriteFileBytes("Cal.txt", "bystander");

    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(CloseFile(h));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(dir.path / "elsewhere" / "Cal.txt"));
}

// ---- Sharing ----

struct ShareCase
{
    const char *name;
    uint32_t firstAccess, firstShare;
    uint32_t secondAccess, secondShare;
    bool allowed;
};

class PlatformSharing : public PlatformFiles, public ::testing::WithParamInterface<ShareCase>
{
};

TEST_P(PlatformSharing, SecondOpenFollowsWindowsShareRules)
{
    const ShareCase &c = GetParam();
    WriteFileBytes(file, "abcdef");
    const Handle first = Open(file, c.firstAccess, c.firstShare, kOpenExisting);
    ASSERT_NE(first, InvalidHandle);

    const Handle second = Open(file, c.secondAccess, c.secondShare, kOpenExisting);
    EXPECT_EQ(second != InvalidHandle, c.allowed);
    if (second == InvalidHandle) {
        EXPECT_EQ(LastError(), uint32_t(EBUSY));
        // The refusal goes with the first handle.
        Close(first);
        EXPECT_NE(Open(file, c.secondAccess, c.secondShare, kOpenExisting), InvalidHandle);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformSharing,
    ::testing::Values(ShareCase{"ReadersSharingAll", R, SR | SW, R, SR | SW, true},
                      ShareCase{"WritersSharingAll", W, SR | SW, R | W, SR | SW, true},
                      ShareCase{"ExistingDeniesWrite", W, SR, W, SR | SW, false},
                      ShareCase{"NewDeniesExistingWrite", W, SR | SW, R, SR, false},
                      ShareCase{"ExistingDeniesRead", R, SW, R, SR | SW, false},
                      ShareCase{"NewDeniesExistingRead", R, SR | SW, W, SW, false},
                      ShareCase{"ReadersBothDenyingWrite", R, SR, R, SR, true},
                      ShareCase{"WritersBothDenyingRead", W, SW, W, SW, true},
                      ShareCase{"ExclusiveRefusesReader", R | W, 0, R, SR | SW, false},
                      ShareCase{"NoAccessTakesNoPart", 0, 0, R | W, 0, true},
                      ShareCase{"NoAccessPassesExclusive", R | W, 0, 0, SR | SW, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlatformFiles, RefusedCreateAlwaysLeavesTheContent)
{
    WriteFileBytes(file, "abcdef");
    ASSERT_NE(Open(file, R, SR, kOpenExisting), InvalidHandle);
    EXPECT_EQ(Open(file, W, SR | SW, kCreateAlways), InvalidHandle);
    EXPECT_EQ(LastError(), uint32_t(EBUSY));
    EXPECT_EQ(FileBytes(file), "abcdef");
}

TEST_F(PlatformFiles, SharingBindsOtherProcesses)
{
    WriteFileBytes(file, "abcdef");
    ASSERT_NE(Open(file, R | W, 0, kOpenExisting), InvalidHandle);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const Handle h = OpenFile(file.u16string(), R, SR | SW, kOpenExisting, kNormal);
        ::_exit(h == InvalidHandle && LastError() == EBUSY ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---- Process services ----

TEST(PlatformProcess, ChangesAndReportsTheCurrentDirectory)
{
    TempDir dir;
    CwdGuard cwd;
    const std::u16string target = dir.path.u16string() + u"/Kalibrierung \u00fc";
    fs::create_directory(fs::path(target));

    EXPECT_TRUE(ChangeDirectory(target));
    EXPECT_EQ(fs::path(CurrentDirectory()), fs::canonical(fs::path(target)));
    EXPECT_FALSE(ChangeDirectory(target + u"/missing"));
    EXPECT_EQ(LastError(), uint32_t(ENOENT));
}

TEST(PlatformProcess, AnsiCodePageIsUtf8)
{
    EXPECT_EQ(ToAnsiCodePage(u"Cal.txt"), "Cal.txt");
    EXPECT_EQ(ToAnsiCodePage(u"Gr\u00fc\u00dfe \u20ac \U0001F50C"),
              "Gr\xc3\xbc\xc3\x9f"
              "e \xe2\x82\xac \xf0\x9f\x94\x8c");
}

TEST(PlatformProcess, ExecutableFolderHoldsTheRunningProgram)
{
    // Not the current directory: start-up finds its device library there from anywhere.
    TempDir dir;
    CwdGuard cwd;
    ASSERT_TRUE(ChangeDirectory(dir.path.u16string()));
    const std::u16string folder = ExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), u'/');
    EXPECT_TRUE(fs::exists(fs::path(folder) / "platform_posix_test"));
}

TEST(PlatformProcess, SleepsForMilliseconds)
{
    const auto start = std::chrono::steady_clock::now();
    SleepMs(30);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(30));
    EXPECT_LT(elapsed, std::chrono::seconds(2));
}

} // namespace
