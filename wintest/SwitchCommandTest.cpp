// The switch command on Win32: how a real program ended, its words arriving as written
// through the quoted command line, a program that does not start, a command past its timeout,
// and an aborted command ended with everything it started. switch-helper.exe, beside
// wintest.exe, plays the lab's switch program.
#include "wintest/WinTest.h"

#include "autocal/Routing.h"
#include "wintest/Support.h"
#include "autocal/SwitchCommand.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace wintest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Words = std::vector<std::string>;

namespace {

std::string Helper()
{
    return Narrow(ExecutableFolder() + L"switch-helper.exe");
}

std::string Expected(const Words &words, const std::string &what)
{
    return "switch command \"" + autocal::CommandText(words) + "\" " + what;
}

// True when the process numbered `pid` has ended, waiting up to 2 s.
bool ProcessEnds(DWORD pid)
{
    const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h)
        return true;
    const bool ended = WaitForSingleObject(h, 2000) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

} // namespace

TEST(SwitchCommandReportsHowARealProgramEnded)
{
    struct Case
    {
        Words words;
        std::string what; // empty: success
    };
    const Case cases[] = {
        {{Helper(), "exit", "0"}, ""},
        {{Helper(), "exit", "3", "relay 7 stuck"}, "exited with status 3: relay 7 stuck"},
        {{Helper(), "exit", "-1073741819"}, "exited with status 0xC0000005"},
        // Found without a folder in its name, in the system folder.
        {{"cmd.exe", "/c", "exit 4"}, "exited with status 4"},
    };
    for (const Case &c : cases) {
        SCOPED_CASE(autocal::CommandText(c.words));
        const platform::Result<void> outcome = autocal::RunSwitchCommand(c.words, 20s, nullptr);
        CHECK_EQ(outcome.Ok(), c.what.empty());
        CHECK_EQ(outcome.Reason(), c.what.empty() ? std::string() : Expected(c.words, c.what));
    }
}

TEST(SwitchCommandThatCannotStartSaysSo)
{
    for (const Words &words : {Words{"harlune-no-such-switch.exe", "1"},
                               Words{Narrow(ExecutableFolder()) + "no-such-folder\\relay.exe"}}) {
        SCOPED_CASE(words.front());
        const platform::Result<void> outcome = autocal::RunSwitchCommand(words, 20s, nullptr);
        CHECK(!outcome.Ok());
        // The system's own wording follows; Wine's differs from Windows'.
        const std::string prefix = Expected(words, "could not be started: ");
        CHECK_EQ(outcome.Reason().substr(0, prefix.size()), prefix);
        CHECK(outcome.Reason().size() > prefix.size());
    }
}

// The program's own argument parser gets back exactly the words: blanks, quotes, backslashes
// before quotes and at the end, an empty word, and text beyond ASCII.
TEST(SwitchCommandWordsArriveAsWritten)
{
    ScratchFolder folder;
    const std::string out = Narrow(folder.Path()) + "args out.txt";
    const Words args = {
        "plain",    "two words", "",        "say \"hi\"", "C:\\dir\\",         "C:\\my dir\\",
        "a\\\\\"b", "tab\there", "a;b|c>d", "%PATH%",     "\xce\xa9 \xc2\xb5s"};
    Words words = {Helper(), "args", out};
    words.insert(words.end(), args.begin(), args.end());
    const platform::Result<void> outcome = autocal::RunSwitchCommand(words, 20s, nullptr);
    REQUIRE(outcome.Ok());
    std::string written;
    REQUIRE(ReadWhole(folder.Path() + L"args out.txt", written));
    std::string expected;
    for (const std::string &a : args)
        expected += a + "\n";
    CHECK_EQ(written, expected);
}

// A command past its timeout is ended; the test needs no more than that from a 500 ms
// timeout, as a process may take longer than that to start under Wine.
TEST(SwitchCommandPastItsTimeoutIsEnded)
{
    ScratchFolder folder;
    const std::wstring pidFile = folder.Path() + L"pid";
    const Words words{Helper(), "sleep", "30000", Narrow(pidFile)};
    const Clock::time_point start = Clock::now();
    const platform::Result<void> outcome = autocal::RunSwitchCommand(words, 500ms, nullptr);
    CHECK(Clock::now() - start < 5s);
    CHECK(!outcome.Ok());
    CHECK_EQ(outcome.Reason(), Expected(words, "did not finish within 500 ms"));
    std::string pid;
    if (ReadWhole(pidFile, pid) && !pid.empty())
        CHECK(ProcessEnds(DWORD(std::stoul(pid))));
}

// switch-helper spawn waits for a sleeping switch-helper of its own; once that one runs, an
// abort ends both, long before the sleep would.
TEST(SwitchCommandAbortedEndsWhatItStarted)
{
    ScratchFolder folder;
    const std::wstring pidFile = folder.Path() + L"pid";
    const Words words{Helper(), "spawn", Narrow(pidFile)};
    std::atomic<bool> abort{false};
    Clock::time_point aborted{};
    std::string pid;
    std::thread aborter([&] {
        const Clock::time_point until = Clock::now() + 20s;
        while (!(ReadWhole(pidFile, pid) && !pid.empty() && pid.back() == '\n') &&
               Clock::now() < until)
            std::this_thread::sleep_for(20ms);
        aborted = Clock::now();
        abort = true;
    });
    const platform::Result<void> outcome = autocal::RunSwitchCommand(words, 30s, &abort);
    const Clock::time_point end = Clock::now();
    aborter.join();
    CHECK(!outcome.Ok());
    CHECK_EQ(outcome.Reason(), Expected(words, "was aborted"));
    CHECK(end - aborted < 2s);
    REQUIRE(!pid.empty());
    CHECK(ProcessEnds(DWORD(std::stoul(pid))));
}
