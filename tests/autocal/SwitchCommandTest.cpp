// The switch command: how it is shown and quoted for Windows, what is kept of its standard
// error, and the POSIX runner against real processes.
#include "autocal/SwitchCommand.h"
#include "autocal/Routing.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace autocal;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Words = std::vector<std::string>;

namespace {

// ---------------------------------------------------------------------------------------------
// How the command is shown

TEST(CommandText, QuotesWhatNeedsItAndSplitsBackToTheSameWords)
{
    struct Case
    {
        Words words;
        std::string text;
    };
    const Case cases[] = {
        {{"pellux-sim", "probe", "0", "3"}, "pellux-sim probe 0 3"},
        {{"relay", "a b", ""}, "relay \"a b\" \"\""},
        {{"it's"}, "\"it's\""},
        {{"say \"hi\""}, R"("say \"hi\"")"},
        {{"C:\\Program Files\\relay.exe", "C:\\x\\"}, R"("C:\Program Files\relay.exe" C:\x\)"},
        {{"tab\there", "end\\ "}, "\"tab\there\" \"end\\ \""},
        {{"a \\\\b\\"}, R"("a \\\b\\")"},
        {{"\\\"", "x"}, R"("\\\"" x)"},
        {{}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CommandText(c.words), c.text);
        if (c.words.empty())
            continue;
        const platform::Result<Words> back = SplitCommandTemplate(c.text);
        ASSERT_TRUE(back) << back.Reason();
        EXPECT_EQ(*back, c.words);
    }
}

// The rules CommandLineToArgvW and the C run-time undo: 2n backslashes before a quote are n
// backslashes and the quote delimits; 2n+1 are n and a literal quote; elsewhere a backslash
// is itself.
TEST(WindowsCommandLine, QuotesByTheArgumentRulesOfWindows)
{
    struct Case
    {
        Words words;
        std::string line;
    };
    const Case cases[] = {
        {{"relay.exe", "2", "15"}, "relay.exe 2 15"},
        {{"C:\\Program Files\\relay.exe", "a b"}, R"("C:\Program Files\relay.exe" "a b")"},
        {{"relay", ""}, R"(relay "")"},
        {{"relay", "say \"hi\""}, R"(relay "say \"hi\"")"},
        {{"relay", "\""}, R"(relay "\"")"},
        {{"relay", "C:\\dir\\"}, R"(relay C:\dir\)"},
        {{"relay", "C:\\my dir\\"}, R"(relay "C:\my dir\\")"},
        {{"relay", "a\\\\b"}, R"(relay a\\b)"},
        {{"relay", "a\\\"b"}, R"(relay "a\\\"b")"},
        {{"relay", "a\\\\\"b c"}, R"(relay "a\\\\\"b c")"},
        {{"relay", "tab\there", "line\nend"}, "relay \"tab\there\" \"line\nend\""},
        {{"relay", "a;b", "|", "%PATH%", "^&"}, "relay a;b | %PATH% ^&"},
        {{"relay", "Ω µs"}, "relay \"Ω µs\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(WindowsCommandLine(c.words), c.line);
    }
}

// ---------------------------------------------------------------------------------------------
// What a message shows of the standard error

TEST(ErrorTailLine, ShowsTheLastLineThatIsNotBlankPrintably)
{
    const std::string longLine(250, 'e');
    struct Case
    {
        std::string tail;
        std::string shown;
    };
    const Case cases[] = {
        {"", ""},
        {"\n \t\r\n\n", ""},
        {"only", "only"},
        {"first\nsecond\n", "second"},
        {"first\nrelay 7 stuck\r\n\r\n  \n\t\n", "relay 7 stuck"},
        {"  padded  \n", "padded"},
        {"tab\there\x1b[0m\x7f", "tab\\x09here\\x1B[0m\\x7F"},
        {"Kanal 3 \xc3\xbc"
         "berlastet \xe2\x80\x94 \xf0\x9f\x94\x8c",
         "Kanal 3 \xc3\xbc"
         "berlastet \xe2\x80\x94 \xf0\x9f\x94\x8c"},
        {"cut \xc3 byte \xff\xfe", "cut \\xC3 byte \\xFF\\xFE"},
        {"overlong \xc0\xaf surrogate \xed\xa0\x80 c1 \xc2\x85",
         "overlong \\xC0\\xAF surrogate \\xED\\xA0\\x80 c1 \\xC2\\x85"},
        {longLine + "\n", std::string(200, 'e') + "..."},
        {std::string(200, 'e'), std::string(200, 'e')},
        {std::string(199, 'e') + "\xc3\xa9\xc3\xa9", std::string(199, 'e') + "\xc3\xa9..."},
        {std::string(199, 'e') + "\x01\x02", std::string(199, 'e') + "\\x01..."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tail);
        EXPECT_EQ(ErrorTailLine(c.tail), c.shown);
    }
}

TEST(KeepErrorTail, KeepsTheLast4KiB)
{
    std::string tail;
    KeepErrorTail(tail, std::string(3000, 'a'));
    KeepErrorTail(tail, std::string(3000, 'b'));
    EXPECT_EQ(tail, std::string(1096, 'a') + std::string(3000, 'b'));
    KeepErrorTail(tail, std::string(5000, 'c') + "end");
    EXPECT_EQ(tail, std::string(4093, 'c') + "end");
    KeepErrorTail(tail, "!");
    EXPECT_EQ(tail.size(), SwitchErrorTailBytes);
    EXPECT_EQ(tail.substr(tail.size() - 4), "end!");
}

// ---------------------------------------------------------------------------------------------
// The POSIX runner against real processes

// The process numbers a started program has written into `file`, waiting up to 2 s for it.
std::optional<pid_t> PidFrom(const fs::path &file)
{
    const Clock::time_point until = Clock::now() + 2s;
    do {
        const std::string text = testsupport::FileBytes(file);
        if (!text.empty() && text.back() == '\n')
            return pid_t(std::stol(text));
        std::this_thread::sleep_for(10ms);
    } while (Clock::now() < until);
    return std::nullopt;
}

// True when `pid` is gone or dead, waiting up to 2 s: a killed orphan lingers as a zombie
// until its new parent reaps it.
bool ProcessEnds(pid_t pid)
{
    const Clock::time_point until = Clock::now() + 2s;
    do {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        const std::string stat = testsupport::FileBytes("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(10ms);
    } while (Clock::now() < until);
    return false;
}

std::map<int, std::string> OpenDescriptors(pid_t pid)
{
    std::map<int, std::string> found;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto &entry : fs::directory_iterator(folder)) {
        const int fd = std::stoi(entry.path().filename().string());
        std::error_code ec;
        found[fd] = fs::read_symlink(entry.path(), ec).string();
    }
    return found;
}

// A scratch folder; afterwards, no process of this one left unreaped and no descriptor
// more open than before.
class SwitchCommandRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "harlune-routing-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fDescriptors = OpenDescriptors(::getpid()).size();
    }

    void TearDown() override
    {
        int status = 0;
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a process left unreaped";
        EXPECT_EQ(OpenDescriptors(::getpid()).size(), fDescriptors);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path dir;

private:
    std::size_t fDescriptors = 0;
};

struct OutcomeCase
{
    const char *name;
    Words words;
    std::string what; // empty: success
};

void PrintTo(const OutcomeCase &c, std::ostream *os)
{
    *os << c.name;
}

class SwitchCommandOutcome : public SwitchCommandRun,
                             public ::testing::WithParamInterface<OutcomeCase>
{
};

TEST_P(SwitchCommandOutcome, ReportsHowTheCommandEnded)
{
    const OutcomeCase &c = GetParam();
    const platform::Result<void> outcome = RunSwitchCommand(c.words, 10s, nullptr);
    EXPECT_EQ(outcome.Ok(), c.what.empty());
    EXPECT_EQ(outcome.Reason(),
              c.what.empty() ? "" : "switch command \"" + CommandText(c.words) + "\" " + c.what);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchCommandOutcome,
    ::testing::Values(
        OutcomeCase{"Success", {"/bin/true"}, ""},
        OutcomeCase{"FoundOnThePath", {"true", "ignored"}, ""},
        OutcomeCase{"Status", {"false"}, "exited with status 1"},
        OutcomeCase{
            "StatusWithTheLastErrorLine",
            {"/bin/sh", "-c", "echo first >&2; printf 'relay 7 stuck\\n\\n \\n' >&2; exit 3"},
            "exited with status 3: relay 7 stuck"},
        OutcomeCase{"ErrorLineShownPrintably",
                    {"/bin/sh", "-c", "printf 'bad\\tbyte\\377\\n' >&2; exit 2"},
                    "exited with status 2: bad\\x09byte\\xFF"},
        OutcomeCase{"Signal",
                    {"/bin/sh", "-c", "echo dying >&2; kill -9 $$"},
                    "was killed by signal 9: dying"},
        // Nobody reads the standard output, so a command that writes much of it must not block.
        OutcomeCase{"LargeOutputDiscarded",
                    {"/bin/sh", "-c", "head -c 1000000 /dev/zero; echo written >&2; exit 4"},
                    "exited with status 4: written"},
        // More standard error than a pipe holds: read as it comes, its end kept.
        OutcomeCase{"LargeErrorKeepsItsEnd",
                    {"/bin/sh", "-c",
                     "head -c 300000 /dev/zero | tr '\\000' x >&2; echo >&2; echo the end >&2; "
                     "exit 5"},
                    "exited with status 5: the end"},
        OutcomeCase{"ReadsNothingFromItsInput",
                    {"/bin/sh", "-c", "cat; read x || exit 6"},
                    "exited with status 6"},
        OutcomeCase{"MissingProgram",
                    {"harlune-no-such-switch-program", "1"},
                    "could not be started: No such file or directory"},
        OutcomeCase{"MissingProgramInAFolder",
                    {"/nonexistent/relay", "1"},
                    "could not be started: No such file or directory"},
        OutcomeCase{"NoProgram", {}, "could not be started: it names no program"}),
    [](const ::testing::TestParamInfo<OutcomeCase> &info) { return std::string(info.param.name); });

// Kept in one argument each: blanks, `;`, `$`, `*`, quotes and an empty word, none of them
// seen by a shell on the way.
TEST_F(SwitchCommandRun, EachWordArrivesAsOneArgument)
{
    const fs::path out = dir / "args";
    const platform::Result<Words> words =
        SplitCommandTemplate("/bin/sh -c 'printf \"%s|\" \"$@\" > \"$0\"' '" + out.string() +
                             "' \"{board}; rm -rf {channel}\" '$HOME' * '' 'a\"b'");
    ASSERT_TRUE(words) << words.Reason();
    const platform::Result<void> outcome =
        RunSwitchCommand(SubstituteCommand(*words, 3, 5), 10s, nullptr);
    ASSERT_TRUE(outcome) << outcome.Reason();
    EXPECT_EQ(testsupport::FileBytes(out), "3; rm -rf 5|$HOME|*||a\"b|");
}

// The command sees the null device as its input and output, its standard error is a pipe,
// nothing of this process's own is open in it, not even what this process lets every child
// inherit (as another thread may, at the moment of the start), and it leads a process group of
// its own.
TEST_F(SwitchCommandRun, StartsWithItsOwnDescriptorsAndGroup)
{
    const fs::path pidFile = dir / "pid";
    std::atomic<bool> abort{false};
    platform::Result<void> outcome;
    int inheritable[2] = {-1, -1};
    ASSERT_EQ(::pipe(inheritable), 0);
    const Words words{"/bin/sh", "-c", "echo $$ > \"$0\"; exec sleep 30", pidFile.string()};
    std::thread run([&] { outcome = RunSwitchCommand(words, 10s, &abort); });
    const std::optional<pid_t> pid = PidFrom(pidFile);
    std::map<int, std::string> expected{{0, "/dev/null"}, {1, "/dev/null"}};
    std::map<int, std::string> seen;
    pid_t group = -1;
    if (pid) {
        // Looked at once sh has become sleep and sleep has started: while it starts, it may
        // hold a file of its own for a moment (the locale's), which a loaded machine can catch.
        // A descriptor that leaked stays, and fails the comparison after the wait.
        const Clock::time_point until = Clock::now() + 2s;
        while (Clock::now() < until) {
            seen = OpenDescriptors(*pid);
            if (seen.count(2))
                expected[2] = seen[2];
            if (testsupport::FileBytes("/proc/" + std::to_string(*pid) + "/comm") == "sleep\n" &&
                seen == expected)
                break;
            std::this_thread::sleep_for(10ms);
        }
        group = ::getpgid(*pid);
    }
    abort = true;
    run.join();
    ::close(inheritable[0]);
    ::close(inheritable[1]);
    ASSERT_TRUE(pid);
    EXPECT_EQ(outcome.Reason(), "switch command \"" + CommandText(words) + "\" was aborted");

    ASSERT_TRUE(seen.count(2));
    EXPECT_EQ(seen[2].rfind("pipe:", 0), 0u) << seen[2];
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(group, *pid);
}

struct KillCase
{
    const char *name;
    std::chrono::milliseconds timeout;
    std::optional<std::chrono::milliseconds> abortAfter;
    std::string what;
};

void PrintTo(const KillCase &c, std::ostream *os)
{
    *os << c.name;
}

class SwitchCommandKill : public SwitchCommandRun, public ::testing::WithParamInterface<KillCase>
{
};

// The command's shell waits for a `sleep 30` of its own: a timeout or an abort ends both, and
// the runner returns long before the sleep would have.
TEST_P(SwitchCommandKill, EndsTheWholeGroup)
{
    const KillCase &c = GetParam();
    const fs::path pidFile = dir / "sleep-pid";
    const Words words{"/bin/sh", "-c", "sleep 30 & echo $! > \"$0\"; wait", pidFile.string()};
    std::atomic<bool> abort{c.abortAfter && c.abortAfter->count() == 0};
    Clock::time_point aborted{};
    std::thread aborter;
    if (c.abortAfter && c.abortAfter->count() > 0) {
        aborter = std::thread([&] {
            std::this_thread::sleep_for(*c.abortAfter);
            aborted = Clock::now();
            abort = true;
        });
    }
    const Clock::time_point start = Clock::now();
    const platform::Result<void> outcome = RunSwitchCommand(words, c.timeout, &abort);
    const Clock::time_point end = Clock::now();
    if (aborter.joinable())
        aborter.join();

    EXPECT_FALSE(outcome);
    EXPECT_EQ(outcome.Reason(), "switch command \"" + CommandText(words) + "\" " + c.what);
    EXPECT_LT(end - start, std::min<Clock::duration>(c.timeout, 3s) + 1s);
    if (aborted != Clock::time_point{}) {
        EXPECT_LT(end - aborted, 1s);
    }
    // Killed before it could start the sleep is fine too; a started sleep must be gone.
    if (const std::string text = testsupport::FileBytes(pidFile);
        !text.empty() && text.back() == '\n') {
        EXPECT_TRUE(ProcessEnds(pid_t(std::stol(text)))) << "the sleep survived";
    } else {
        EXPECT_TRUE(c.abortAfter && c.abortAfter->count() == 0) << "the sleep never started";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchCommandKill,
    ::testing::Values(KillCase{"Timeout", 500ms, std::nullopt, "did not finish within 500 ms"},
                      KillCase{"AbortFromAnotherThread", 30s, 200ms, "was aborted"},
                      KillCase{"AbortedBeforeItStarts", 30s, 0ms, "was aborted"}),
    [](const ::testing::TestParamInfo<KillCase> &info) { return std::string(info.param.name); });

} // namespace
