// How the probe reaches a channel: the --route value, the switch command's words, how they
// are shown and quoted for Windows, and the POSIX runner against real processes.
#include "Routing.h"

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
#include <stdexcept>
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
// The --route value

TEST(ParseRouteSpec, AcceptsTheFourForms)
{
    struct Case
    {
        std::string text;
        RouteKind kind;
        std::vector<uint32_t> map;
        Words words;
    };
    const Case cases[] = {
        {"scanner", RouteKind::Scanner, {}, {}},
        {"scanner:101", RouteKind::Scanner, {101}, {}},
        {"scanner:0,4294967295,0207", RouteKind::Scanner, {0, 4294967295u, 207}, {}},
        {"scanner:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
         RouteKind::Scanner,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {}},
        {"command:pellux-sim probe {board} {channel}",
         RouteKind::Command,
         {},
         {"pellux-sim", "probe", "{board}", "{channel}"}},
        {"command:'C:\\Program Files\\relay.exe' {channel}",
         RouteKind::Command,
         {},
         {"C:\\Program Files\\relay.exe", "{channel}"}},
        {"ask", RouteKind::Operator, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        RouteSpec route;
        route.scannerMap = {7};
        route.commandWords = {"old"};
        std::string error;
        ASSERT_TRUE(ParseRouteSpec(c.text, route, error)) << error;
        EXPECT_EQ(route.kind, c.kind);
        EXPECT_EQ(route.scannerMap, c.map);
        EXPECT_EQ(route.commandWords, c.words);
    }
}

TEST(ParseRouteSpec, RefusesTheRestWithOneLineAndChangesNothing)
{
    const std::string usage = "--route takes scanner[:MAP], command:TEMPLATE or ask, not ";
    struct Case
    {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"xyz", usage + "\"xyz\""},
        {"", usage + "\"\""},
        {"Scanner", usage + "\"Scanner\""},
        {"scanners:101", usage + "\"scanners:101\""},
        {"ask:now", usage + "\"ask:now\""},
        {"command", usage + "\"command\""},
        {"scanner:", "the scanner map is empty"},
        {"scanner:101,x", "the scanner map \"101,x\" is not a list of channel numbers"},
        {"scanner:101,,103", "the scanner map \"101,,103\" is not a list of channel numbers"},
        {"scanner:101,", "the scanner map \"101,\" is not a list of channel numbers"},
        {"scanner:101, 102", "the scanner map \"101, 102\" is not a list of channel numbers"},
        {"scanner:-1", "the scanner map \"-1\" is not a list of channel numbers"},
        {"scanner:4294967296",
         "the scanner map \"4294967296\" has a channel number beyond 4294967295"},
        {"scanner:99999999999999999999999",
         "the scanner map \"99999999999999999999999\" has a channel number beyond 4294967295"},
        {"scanner:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17",
         "the scanner map \"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17\" has 17 entries; a "
         "board has at most 16 channels"},
        {"command:", "the switch command is empty"},
        {"command: \t ", "the switch command is empty"},
        {"command:switch 'a", "the switch command has an unterminated ' quote"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        RouteSpec route;
        route.kind = RouteKind::Operator;
        route.scannerMap = {7};
        std::string error;
        EXPECT_FALSE(ParseRouteSpec(c.text, route, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(route.kind, RouteKind::Operator);
        EXPECT_EQ(route.scannerMap, std::vector<uint32_t>{7});
    }
}

TEST(ScannerChannel, FollowsTheMapOrCountsFrom101)
{
    RouteSpec plain;
    RouteSpec mapped;
    mapped.scannerMap = {205, 0, 4294967295u};
    RouteSpec command;
    command.kind = RouteKind::Command;
    std::string error;

    EXPECT_EQ(ScannerChannel(plain, 0), 101u);
    EXPECT_EQ(ScannerChannel(plain, 15), 116u);
    EXPECT_EQ(ScannerChannel(mapped, 0), 205u);
    EXPECT_EQ(ScannerChannel(mapped, 1), 0u);
    EXPECT_EQ(ScannerChannel(mapped, 2), 4294967295u);
    EXPECT_THROW(ScannerChannel(mapped, 3), std::out_of_range);

    EXPECT_TRUE(ScannerMapCovers(plain, {0, 15}, error));
    EXPECT_TRUE(ScannerMapCovers(mapped, {2, 0}, error));
    EXPECT_TRUE(ScannerMapCovers(mapped, {}, error));
    EXPECT_TRUE(ScannerMapCovers(command, {12}, error));
    EXPECT_FALSE(ScannerMapCovers(mapped, {0, 12, 3}, error));
    EXPECT_EQ(error, "the scanner map has no entry for channel 12");
}

// ---------------------------------------------------------------------------------------------
// The command's words

TEST(SplitCommandTemplate, SplitsOnBlanksAndQuotesWithoutAShell)
{
    struct Case
    {
        std::string text;
        Words words; // empty: refused
        std::string error;
    };
    const Case cases[] = {
        {"switch {board} {channel}", {"switch", "{board}", "{channel}"}, ""},
        {"  \tswitch\t\t a  ", {"switch", "a"}, ""},
        {"a\"b c\"d", {"ab cd"}, ""},
        {"'a b' \"c d\"", {"a b", "c d"}, ""},
        {"x \"\" ''", {"x", "", ""}, ""},
        {"\"'\" '\"'", {"'", "\""}, ""},
        {"'a\\\"b' 'c\\'", {"a\\\"b", "c\\"}, ""},
        {R"("a\"b" "c\\d" "e\f" "g\\")", {"a\"b", "c\\d", "e\\f", "g\\"}, ""},
        {R"(C:\Tools\relay.exe "C:\Program Files\x")",
         {"C:\\Tools\\relay.exe", "C:\\Program Files\\x"},
         ""},
        {"a;b c|d >e $HOME * `x` &", {"a;b", "c|d", ">e", "$HOME", "*", "`x`", "&"}, ""},
        {"a\nb", {"a\nb"}, ""},

        {"", {}, "the switch command is empty"},
        {" \t ", {}, "the switch command is empty"},
        {"switch 'a b", {}, "the switch command has an unterminated ' quote"},
        {"switch \"a b", {}, "the switch command has an unterminated \" quote"},
        {R"(switch "a\")", {}, "the switch command has an unterminated \" quote"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Words words{"untouched"};
        std::string error;
        const bool ok = SplitCommandTemplate(c.text, words, error);
        ASSERT_EQ(ok, !c.words.empty());
        if (ok) {
            EXPECT_EQ(words, c.words);
        } else {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(words, Words{"untouched"});
        }
    }
}

TEST(SubstituteCommand, FillsInEveryPlaceholderAndKeepsEachWordOneArgument)
{
    struct Case
    {
        Words words;
        uint32_t board;
        uint32_t channel;
        Words expected;
    };
    const Case cases[] = {
        {{"switch", "{board}", "{channel}"}, 2, 15, {"switch", "2", "15"}},
        {{"relay-{board}-{channel}-{board}"}, 0, 7, {"relay-0-7-0"}},
        {{"{channel}{channel}", "{Board}", "{board", "{{board}}"},
         31,
         4,
         {"44", "{Board}", "{board", "{31}"}},
        {{"a b {channel}", ""}, 1, 3, {"a b 3", ""}},
        {{"{board}"}, 4294967295u, 0, {"4294967295"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(CommandText(c.words));
        EXPECT_EQ(SubstituteCommand(c.words, c.board, c.channel), c.expected);
    }
}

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
        Words back;
        std::string error;
        ASSERT_TRUE(SplitCommandTemplate(c.text, back, error)) << error;
        EXPECT_EQ(back, c.words);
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

std::string FileText(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The process numbers a started program has written into `file`, waiting up to 2 s for it.
std::optional<pid_t> PidFrom(const fs::path &file)
{
    const Clock::time_point until = Clock::now() + 2s;
    do {
        const std::string text = FileText(file);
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
        const std::string stat = FileText("/proc/" + std::to_string(pid) + "/stat");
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
    const CommandOutcome outcome = RunSwitchCommand(c.words, 10s, nullptr);
    EXPECT_EQ(outcome.ok, c.what.empty());
    EXPECT_EQ(outcome.message,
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
    Words words;
    std::string error;
    ASSERT_TRUE(SplitCommandTemplate("/bin/sh -c 'printf \"%s|\" \"$@\" > \"$0\"' '" +
                                         out.string() +
                                         "' \"{board}; rm -rf {channel}\" '$HOME' * '' 'a\"b'",
                                     words, error))
        << error;
    const CommandOutcome outcome = RunSwitchCommand(SubstituteCommand(words, 3, 5), 10s, nullptr);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(FileText(out), "3; rm -rf 5|$HOME|*||a\"b|");
}

// The command sees the null device as its input and output, its standard error is a pipe,
// nothing of this process's own is open in it, not even what this process lets every child
// inherit (as another thread may, at the moment of the start), and it leads a process group of
// its own.
TEST_F(SwitchCommandRun, StartsWithItsOwnDescriptorsAndGroup)
{
    const fs::path pidFile = dir / "pid";
    std::atomic<bool> abort{false};
    CommandOutcome outcome;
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
            if (FileText("/proc/" + std::to_string(*pid) + "/comm") == "sleep\n" &&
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
    EXPECT_EQ(outcome.message, "switch command \"" + CommandText(words) + "\" was aborted");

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
    const CommandOutcome outcome = RunSwitchCommand(words, c.timeout, &abort);
    const Clock::time_point end = Clock::now();
    if (aborter.joinable())
        aborter.join();

    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, "switch command \"" + CommandText(words) + "\" " + c.what);
    EXPECT_LT(end - start, std::min<Clock::duration>(c.timeout, 3s) + 1s);
    if (aborted != Clock::time_point{}) {
        EXPECT_LT(end - aborted, 1s);
    }
    // Killed before it could start the sleep is fine too; a started sleep must be gone.
    if (const std::string text = FileText(pidFile); !text.empty() && text.back() == '\n') {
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
