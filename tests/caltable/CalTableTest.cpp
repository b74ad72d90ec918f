#include "caltable/CalTable.h"
#include "caltable/DFileStreams.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct EntryCase
{
    int32_t low, high;
    int line;
    uint16_t entry;
};

class CalTableEntries : public ::testing::TestWithParam<EntryCase>
{
};

TEST_P(CalTableEntries, RoundsHalfToEvenAndKeepsTheLow16Bits)
{
    const EntryCase &c = GetParam();
    EXPECT_EQ(CalTableEntry(c.low, c.high, c.line), c.entry)
        << "low " << c.low << " high " << c.high << " line " << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, CalTableEntries,
    ::testing::Values(
        // The default counts 7FE and F801.
        EntryCase{0x7FE, 0xF801, 0, 0x07FE}, EntryCase{0x7FE, 0xF801, 1, 0x07FF},
        EntryCase{0x7FE, 0xF801, 32768, 0x8000}, EntryCase{0x7FE, 0xF801, 32769, 0x8000},
        EntryCase{0x7FE, 0xF801, 65534, 0xF7FF}, EntryCase{0x7FE, 0xF801, 65535, 0xF800},
        // A falling table.
        EntryCase{0xF801, 0x7FE, 0, 0xF801}, EntryCase{0xF801, 0x7FE, 32767, 0x8000},
        EntryCase{0xF801, 0x7FE, 32768, 0x8000}, EntryCase{0xF801, 0x7FE, 65535, 0x07FF},
        // Exact halves go to the even neighbour.
        EntryCase{0, 5, 32767, 2}, EntryCase{0, 5, 32768, 2}, EntryCase{0, 5, 32769, 3},
        EntryCase{0, 5, 65535, 5},
        // The last line is one step short of the high count.
        EntryCase{0, 0xFFFF, 65535, 0xFFFE},
        // Counts outside 0..65535: two's complement, low 16 bits.
        EntryCase{-1, -1, 0, 0xFFFF}, EntryCase{-1, -1, 65535, 0xFFFF},
        EntryCase{65536, 65536, 7, 0x0000}, EntryCase{0x12345, 0x12345, 0, 0x2345},
        // high - low wraps to -1: the table falls from INT32_MIN.
        EntryCase{INT32_MIN, INT32_MAX, 32768, 0x0000},
        EntryCase{INT32_MIN, INT32_MAX, 65535, 0xFFFF}));

// The entry as a double computation states it: i / 65536.0 * d + low, rounded to nearest
// with ties to even (the rounding mode of the whole run).
uint16_t EntryInDouble(int32_t low, int32_t high, int i)
{
    const auto d = static_cast<int32_t>(static_cast<uint32_t>(high) - static_cast<uint32_t>(low));
    const double v = i / 65536.0 * d + low;
    return static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(std::nearbyint(v))) &
                                 0xFFFF);
}

TEST(CalTableEntries, AgreeWithTheDoubleComputationForAnyCounts)
{
    const int32_t counts[] = {0,          1,      5,      0x7FE,      0xF801,     0xFFFF,
                              65536,      -1,     -65537, INT32_MIN,  INT32_MAX,  0x12345678,
                              -0x7654321, 0x8000, 3,      0x7FFF0001, -0x7FFF0001};
    std::vector<int> lines{32767, 32768, 65534, 65535};
    for (int i = 0; i < 65536; i += 97)
        lines.push_back(i);
    for (int32_t low : counts)
        for (int32_t high : counts)
            for (int i : lines)
                ASSERT_EQ(CalTableEntry(low, high, i), EntryInDouble(low, high, i))
                    << "low " << low << " high " << high << " line " << i;
}

TEST(CalTableFile, LinesAreDollarFourDigitsCrLf)
{
    const RawByteString t = MakeCalTable(0x7FE, 0xF801);
    ASSERT_EQ(t.size(), 458752u);
    EXPECT_EQ(t.substr(0, 7), RawByteString("\x24\x30\x37\x46\x45\x0D\x0A"));
    EXPECT_EQ(t.substr(t.size() - 7), RawByteString("\x24\x46\x38\x30\x30\x0D\x0A"));
    EXPECT_EQ(t.substr(32768 * 7, 7), "$8000\r\n");
    for (size_t i = 0; i < t.size(); i += 7) {
        ASSERT_EQ(t[i], '$') << "line " << i / 7;
        for (int k = 1; k <= 4; ++k)
            ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(t[i + k])) &&
                        !std::islower(static_cast<unsigned char>(t[i + k])));
        ASSERT_EQ(t.compare(i + 5, 2, "\r\n"), 0);
    }
}

TEST(CalTableFile, EveryLineHoldsItsEntry)
{
    const std::pair<int32_t, int32_t> pairs[] = {{0x7FE, 0xF801},
                                                 {0xF801, 0x7FE},
                                                 {0, 5},
                                                 {-1, 0x12345},
                                                 {INT32_MIN, INT32_MAX},
                                                 {INT32_MAX, INT32_MIN},
                                                 {0x7FFF0001, -0x7FFF0001}};
    for (auto [low, high] : pairs) {
        const RawByteString t = MakeCalTable(low, high);
        for (int i = 0; i < kCalTableEntries; ++i) {
            char expected[8];
            std::snprintf(expected, sizeof expected, "$%04X\r\n", CalTableEntry(low, high, i));
            ASSERT_EQ(t.compare(size_t(i) * 7, 7, expected), 0)
                << "low " << low << " high " << high << " line " << i;
        }
    }
}

TEST(CalTableFile, EqualCountsGiveEqualLines)
{
    const RawByteString t = MakeCalTable(0x1234, 0x1234);
    for (size_t i = 0; i < t.size(); i += 7)
        ASSERT_EQ(t.compare(i, 7, "$1234\r\n"), 0);
}

// A fresh folder per test, removed afterwards.
class CalTableWrite : public ::testing::Test
{
protected:
    String Name() const { return Utf8ToString(path); }
    std::string Read() const { return testsupport::FileBytes(path); }
    void Write(const std::string &bytes) const { testsupport::WriteFileBytes(path, bytes); }

    testsupport::TempFolder folder{"caltable"};
    std::string path = (folder.path / "Cal.txt").string();
};

TEST_F(CalTableWrite, ReplacesLongerAndShorterFiles)
{
    const RawByteString table = MakeCalTable(0x7FE, 0xF801);
    for (size_t size : {size_t(10), size_t(1000000)}) {
        Write(std::string(size, 'x'));
        WriteCalTableFile(Name(), table);
        EXPECT_EQ(Read(), table) << "over a file of " << size << " bytes";
    }
}

TEST_F(CalTableWrite, AFolderOfThatNameFailsWithTheSystemsReason)
{
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    try {
        WriteCalTableFile(Name(), MakeCalTable(0, 1));
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(),
                  u"Cannot create file " + Name() + u", error 21: " + SystemErrorText(21));
    }
}

// The engine's entry point, in plain bytes and a UTF-8 path: the same file, and a refusal with
// the text the classic one raises.
TEST_F(CalTableWrite, TheUtf8EntryPointWritesAndRefusesAsTheClassicOne)
{
    std::vector<uint16_t> entries(kCalTableEntries);
    for (int i = 0; i < kCalTableEntries; ++i)
        entries[size_t(i)] = CalTableEntry(0x7FE, 0xF801, i);
    const std::string image = CalTableImage(entries.data());
    EXPECT_EQ(image, MakeCalTable(0x7FE, 0xF801));
    EXPECT_EQ(image, MakeCalTableOf(entries.data()));

    const platform::Result<void> written = WriteCalTableFileUtf8(path, image);
    ASSERT_TRUE(written) << written.Reason();
    EXPECT_EQ(Read(), image);

    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    const platform::Result<void> refused = WriteCalTableFileUtf8(path, image);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.Reason(), StringToUtf8(u"Cannot create file " + Name() + u", error 21: " +
                                             SystemErrorText(21)));
}

TEST_F(CalTableWrite, AFileHeldWithoutSharedWritingIsLeftAsItWas)
{
    Write("previous");
    {
        TDFileStream holder(Name(), {dfBaseReadRight, dfBaseDenyWriteRight});
        EXPECT_THROW(WriteCalTableFile(Name(), MakeCalTable(0, 1)), Exception);
    }
    EXPECT_EQ(Read(), "previous");
}

TEST_F(CalTableWrite, AShortWriteIsAFailureNamingTheFileAndTheReason)
{
    // A file-size limit in a child process makes the write stop short for real.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            WriteCalTableFile(Name(), MakeCalTable(0x7FE, 0xF801));
        } catch (const Exception &e) {
            _exit(e.Message() ==
                          u"Cannot write file " + Name() + u", error 27: " + SystemErrorText(27)
                      ? 0
                      : 2);
        }
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no exception, 2: another message";
}

} // namespace
