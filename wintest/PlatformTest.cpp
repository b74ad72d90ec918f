// The platform layer's process services on Windows.
#include "wintest/WinTest.h"

#include "wintest/Support.h"

#include "platform/Platform.h"

#include <windows.h>

#include <cstdio>

using namespace wintest;

TEST(CurrentDirectoryFollowsChangeDirectory)
{
    ScratchFolder scratch;
    // The relative name puts it inside the scratch folder, which is the current directory.
    REQUIRE(CreateDirectoryW(L"sub", nullptr));
    const std::wstring sub = scratch.Path() + L"sub";
    // Copied unit by unit into UTF-16, which works because wchar_t is 16 bits on Windows.
    CHECK(platform::ChangeDirectory(std::u16string(sub.begin(), sub.end())));
    const std::u16string now = platform::CurrentDirectory();
    CHECK_EQ(Narrow(std::wstring(now.begin(), now.end())), Narrow(sub));

    CHECK(!platform::ChangeDirectory(u"no such folder"));
    // A failed change must leave the system's error code for LastError to report.
    CHECK_EQ(platform::LastError(), uint32_t(ERROR_FILE_NOT_FOUND));
}

TEST(AnsiCodePageConversion)
{
    CHECK_EQ(platform::ToAnsiCodePage(u"Cal.txt"), std::string("Cal.txt"));
    CHECK_EQ(platform::ToAnsiCodePage(u""), std::string());
    // Only in Windows-1252 are é and € known to map to the single bytes 0xE9 and 0x80.
    if (GetACP() != 1252) {
        std::printf("    note: code page %u, only ASCII checked\n", unsigned(GetACP()));
    } else {
        CHECK_EQ(platform::ToAnsiCodePage(u"Caf\u00E9 \u20AC"), std::string("Caf\xE9 \x80"));
        // A character the code page lacks becomes the system's default character.
        CHECK_EQ(platform::ToAnsiCodePage(u"\u4E2D.txt"), std::string("?.txt"));
    }
}

TEST(SleepWaitsAtLeastTheTime)
{
    // The performance counter, not the tick count: Wine updates the tick count only now and
    // then, so it can lag behind a short sleep.
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    platform::SleepMs(60);
    QueryPerformanceCounter(&end);
    // Counts become milliseconds: 600,000 counts at 10,000,000 per second give 60. The bound is
    // 50, below the 60 asked for.
    CHECK((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart >= 50);
}

TEST(IoOnAHandleThatIsNoneFails)
{
    char byte = 0;
    // A zero handle and the invalid-handle value must each count as no handle.
    for (const platform::Handle h : {platform::Handle(0), platform::InvalidHandle}) {
        CHECK_EQ(platform::ReadFile(h, &byte, 1), int64_t(-1));
        CHECK_EQ(platform::WriteFile(h, &byte, 1), int64_t(-1));
        CHECK_EQ(platform::SeekFile(h, 0, platform::SeekOrigin::End), int64_t(-1));
        CHECK(!platform::CloseFile(h));
        CHECK_EQ(platform::LastError(), uint32_t(ERROR_INVALID_HANDLE));
    }
}

TEST(LastErrorSurvivesLaterCalls)
{
    ScratchFolder scratch;
    CHECK_EQ(platform::OpenFile(u"missing", platform::kGenericRead, 3, platform::kOpenExisting,
                                platform::kFileAttributeNormal),
             platform::InvalidHandle);
    // The system's error code is cleared and SystemErrorText runs in between, so the check passes
    // only if LastError still reports the failed open.
    SetLastError(0);
    platform::SystemErrorText(ERROR_FILE_NOT_FOUND);
    CHECK_EQ(platform::LastError(), uint32_t(ERROR_FILE_NOT_FOUND));
}
