// TDFileStream: the open request a mode set makes, open failures and their messages, typed
// reads and writes with their failure messages, and the shell notification at the close.
#include "caltable/DFileStreams.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;
using testsupport::FileBytes;
using testsupport::WriteFileBytes;

namespace {

// The errors of the POSIX platform layer; the Windows ones are checked under Wine
// (wintest/FileStreamTest.cpp).
constexpr uint32_t kFileMissing = ENOENT;
constexpr uint32_t kPathMissing = ENOENT;
constexpr uint32_t kFileExists = EEXIST;
constexpr uint32_t kIsFolder = EISDIR;
constexpr uint32_t kFileInUse = EBUSY;

// The mode set the table maker writes its file with.
const _TDFileOpenModes kCalFileModes{dfBaseCreate, dfBaseAlways, dfBaseWriteRight};
static_assert(_TDFileOpenModes{dfBaseCreate, dfBaseAlways, dfBaseWriteRight}.Byte() == 0x0B);
static_assert(_TDFileOpenModes{dfBaseDelete}.Byte() == 0x80);
static_assert(_TDFileOpenModes::FromByte(0x0B).Contains(dfBaseWriteRight));
static_assert(!_TDFileOpenModes::FromByte(0x0B).Contains(dfBaseReadRight));

std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// ---- The open request ----

struct RequestCase
{
    const char *name;
    _TDFileOpenModes modes;
    TDFileOpenRequest expected;
};

class DFileOpenRequestTable : public ::testing::TestWithParam<RequestCase>
{
};

TEST_P(DFileOpenRequestTable, MapsModesToTheSystemOpen)
{
    const TDFileOpenRequest r = DFileOpenRequest(GetParam().modes);
    const TDFileOpenRequest &e = GetParam().expected;
    EXPECT_EQ(r.Access, e.Access);
    EXPECT_EQ(r.Share, e.Share);
    EXPECT_EQ(r.Disposition, e.Disposition);
    EXPECT_EQ(r.Flags, e.Flags);
    EXPECT_EQ(r.ChangeNotify, e.ChangeNotify);
}

constexpr uint32_t R = kGenericRead, W = kGenericWrite;
constexpr uint32_t kNormal = kFileAttributeNormal;

INSTANTIATE_TEST_SUITE_P(
    Cases, DFileOpenRequestTable,
    ::testing::Values(
        RequestCase{"CalFile", kCalFileModes, {W, 3, kCreateAlways, kNormal, true}},
        RequestCase{"Empty", {}, {0, 3, kOpenExisting, kNormal, false}},
        RequestCase{"CreateAlone", {dfBaseCreate}, {0, 3, kCreateNew, kNormal, false}},
        RequestCase{"AlwaysAlone", {dfBaseAlways}, {0, 3, kOpenAlways, kNormal, false}},
        RequestCase{"ReadRight", {dfBaseReadRight}, {R, 3, kOpenExisting, kNormal, false}},
        RequestCase{"ReadWrite",
                    {dfBaseReadRight, dfBaseWriteRight},
                    {R | W, 3, kOpenExisting, kNormal, true}},
        RequestCase{"DenyRead", {dfBaseDenyReadRight}, {0, 2, kOpenExisting, kNormal, false}},
        RequestCase{"DenyWrite", {dfBaseDenyWriteRight}, {0, 1, kOpenExisting, kNormal, false}},
        RequestCase{"DenyBoth",
                    {dfBaseDenyReadRight, dfBaseDenyWriteRight},
                    {0, 0, kOpenExisting, kNormal, false}},
        RequestCase{"DoNotBuffer",
                    {dfBaseDoNotBuffer},
                    {0, 3, kOpenExisting, kNormal | kFileFlagNoBuffering, false}},
        RequestCase{"Delete",
                    {dfBaseDelete},
                    {0, 7, kOpenExisting, kNormal | kFileFlagDeleteOnClose, true}},
        RequestCase{"Everything",
                    _TDFileOpenModes::FromByte(0xFF),
                    {R | W, 4, kCreateAlways,
                     kNormal | kFileFlagNoBuffering | kFileFlagDeleteOnClose, true}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Streams on real files ----

struct Notice
{
    String path;
    bool fileExists;
    bool stillOpen; // our own handle still held the file when the shell heard of it
};
std::vector<Notice> gNotices;

void RecordNotice(const String &path)
{
    Notice n{path, fs::exists(fs::path(path)), false};
    const Handle h = OpenFile(path, R | W, 0, kOpenExisting, kNormal);
    n.stillOpen = h == InvalidHandle && LastError() == kFileInUse;
    if (h != InvalidHandle)
        CloseFile(h);
    gNotices.push_back(n);
}

// Works in a fresh temporary folder made the current directory, as the table maker works
// in the current directory, and observes shell notifications.
class DFileStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved = fs::current_path();
        fs::current_path(dir);
        gNotices.clear();
        DFileShellNotify = RecordNotice;
    }
    void TearDown() override
    {
        DFileShellNotify = platform::ShellNotifyUpdate;
        fs::current_path(saved);
    }

    testsupport::TempFolder folder{"harlune-stream"}; // removed once the fixture goes
    const fs::path dir = folder.path;
    fs::path saved;
};

// ---- Open failures ----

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
    const char16_t *fileName;
    _TDFileOpenModes modes;
    const char *prefix;
    uint32_t error;
};

class DFileStreamOpenFailure : public DFileStreamTest,
                               public ::testing::WithParamInterface<OpenFailureCase>
{
};

TEST_P(DFileStreamOpenFailure, RaisesWithTheSystemErrorAndNotifiesNobody)
{
    const OpenFailureCase &c = GetParam();
    if (c.setup == Setup::File)
        WriteFileBytes(fs::path(c.fileName), "old");
    if (c.setup == Setup::Folder)
        fs::create_directory(fs::path(c.fileName));

    std::optional<Exception> raised;
    try {
        TDFileStream s(c.fileName, c.modes);
    } catch (const EReadError &) {
        FAIL() << "a failed open is not a read error";
    } catch (const Exception &e) {
        raised = e;
    }
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->Message(), Str(c.prefix) + c.fileName + u", error " + UIntToStr(c.error) +
                                     u": " + ::SystemErrorText(c.error));
    EXPECT_TRUE(gNotices.empty());
    if (c.setup == Setup::File) {
        EXPECT_EQ(FileBytes(fs::path(c.fileName)), "old");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DFileStreamOpenFailure,
    ::testing::Values(
        OpenFailureCase{
            "MissingFile", Setup::Nothing, u"Cal.txt", {}, "Cannot open file ", kFileMissing},
        OpenFailureCase{"MissingFileForWriting",
                        Setup::Nothing,
                        u"Cal.txt",
                        {dfBaseWriteRight},
                        "Cannot open file ",
                        kFileMissing},
        OpenFailureCase{"CreateOverExisting",
                        Setup::File,
                        u"Cal.txt",
                        {dfBaseCreate},
                        "Cannot create file ",
                        kFileExists},
        OpenFailureCase{"FolderNamedLikeTheFile", Setup::Folder, u"Cal.txt", kCalFileModes,
                        "Cannot create file ", kIsFolder},
        OpenFailureCase{"MissingFolder", Setup::Nothing, u"missing/Cal.txt", kCalFileModes,
                        "Cannot create file ", kPathMissing}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DFileStreamTest, MissingFileMessageReadsAsTheSystemSaysIt)
{
    try {
        TDFileStream s(u"Cal.txt", {});
        FAIL() << "opened a missing file";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"Cannot open file Cal.txt, error 2: No such file or directory");
    }
}

// ---- Writing ----

class DFileStreamReplace : public DFileStreamTest, public ::testing::WithParamInterface<size_t>
{
};

TEST_P(DFileStreamReplace, CalFileModesReplaceAnExistingFile)
{
    WriteFileBytes("Cal.txt", std::string(GetParam(), 'x'));
    {
        TDFileStream s(u"Cal.txt", kCalFileModes);
        EXPECT_EQ(s.Position(), 0);
        EXPECT_EQ(s.WriteStr("$0000\r\n$0001\r\n"), 14);
    }
    EXPECT_EQ(FileBytes("Cal.txt"), "$0000\r\n$0001\r\n");
}

INSTANTIATE_TEST_SUITE_P(LongerAndShorter, DFileStreamReplace, ::testing::Values(100, 2));

TEST_F(DFileStreamTest, WritesLittleEndianAndReadsBack)
{
    {
        TDFileStream s(u"Cal.txt", kCalFileModes);
        EXPECT_EQ(s.WriteByte(0xAB), 1);
        EXPECT_EQ(s.WriteWord(0x1234), 2);
        EXPECT_EQ(s.WriteDWord(0x12345678), 4);
        EXPECT_EQ(s.WriteStr(""), 0);
        EXPECT_EQ(s.WriteStr("xyz"), 3);
    }
    EXPECT_EQ(FileBytes("Cal.txt"), Bytes({0xAB, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12}) + "xyz");

    TDFileStream s(u"Cal.txt", {dfBaseReadRight});
    EXPECT_EQ(s.ReadByte(), 0xAB);
    EXPECT_EQ(s.ReadWord(), 0x1234);
    EXPECT_EQ(s.ReadDWord(), 0x12345678u);
    EXPECT_EQ(s.ReadStr(10), "xyz");
}

TEST_F(DFileStreamTest, FailedWriteReturnsZeroWithoutRaising)
{
    WriteFileBytes("Cal.txt", "abc");
    TDFileStream s(u"Cal.txt", {dfBaseReadRight});
    EXPECT_EQ(s.WriteByte(1), 0);
    EXPECT_EQ(s.WriteStr("more"), 0);
    EXPECT_EQ(FileBytes("Cal.txt"), "abc");
}

// ---- Reading ----

struct ReadFailureCase
{
    const char *name;
    std::string content;
    bool readable; // false: the stream may seek but its reads fail
    void (*read)(TDFileStream &);
    const char16_t *message;
    int64_t positionAfter;
};

class DFileStreamReadFailure : public DFileStreamTest,
                               public ::testing::WithParamInterface<ReadFailureCase>
{
};

TEST_P(DFileStreamReadFailure, RaisesReadErrorAndLeavesThePosition)
{
    const ReadFailureCase &c = GetParam();
    WriteFileBytes("Cal.txt", c.content);
    TDFileStream s(u"Cal.txt", {c.readable ? dfBaseReadRight : dfBaseWriteRight});
    try {
        c.read(s);
        FAIL() << "no EReadError";
    } catch (const EReadError &e) {
        EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(s.Position(), c.positionAfter);
}

void ReadByte(TDFileStream &s)
{
    s.ReadByte();
}
void ReadWord(TDFileStream &s)
{
    s.ReadWord();
}
void ReadDWord(TDFileStream &s)
{
    s.ReadDWord();
}
void ReadLStr(TDFileStream &s)
{
    s.ReadLStr();
}
void ReadRIFF(TDFileStream &s)
{
    uint32_t typ = 0;
    s.ReadRIFFChunk(typ);
}

const std::string kFifty(50, 'z');

INSTANTIATE_TEST_SUITE_P(
    Cases, DFileStreamReadFailure,
    ::testing::Values(
        ReadFailureCase{"ByteAtEnd", "", true, ReadByte, u"Insufficient data to read a byte.", 0},
        ReadFailureCase{"WordWithOneLeft", "a", true, ReadWord,
                        u"Insufficient data to read a word.", 0},
        ReadFailureCase{"DWordWithThreeLeft", "abc", true, ReadDWord,
                        u"Insufficient data to read a D-word.", 0},
        ReadFailureCase{"ByteUnreadable", "a", false, ReadByte, u"Buffer underrun reading a byte.",
                        0},
        ReadFailureCase{"WordUnreadable", "ab", false, ReadWord, u"Buffer underrun reading a word.",
                        0},
        ReadFailureCase{"DWordUnreadable", "abcd", false, ReadDWord,
                        u"Buffer underrun reading a D-word.", 0},
        ReadFailureCase{"LStrWithoutCount", "ab", true, ReadLStr,
                        u"Insufficient data to read a D-word.", 0},
        ReadFailureCase{"LStrCountBeyondData", Bytes({100, 0, 0, 0}) + kFifty, true, ReadLStr,
                        u"Buffer underrun reading a lengthed string.", 0},
        ReadFailureCase{"LStrCountAboveSignedRange", Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + kFifty, true,
                        ReadLStr, u"Buffer underrun reading a lengthed string.", 0},
        ReadFailureCase{"RIFFShortHeader", "data123", true, ReadRIFF,
                        u"Insufficient data to read a RIFF chunk header.", 0},
        ReadFailureCase{"RIFFHeaderUnreadable", "data" + Bytes({0, 0, 0, 0}), false, ReadRIFF,
                        u"Buffer underrun reading RIFF chunk header.", 0},
        ReadFailureCase{"RIFFContentMissing", "data" + Bytes({4, 0, 0, 0}) + "xyz", true, ReadRIFF,
                        u"Insufficient data to read content for RIFF chunk of type [data].", 8},
        ReadFailureCase{"RIFFLengthAboveSignedRange",
                        "LIST" + Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + "xyz", true, ReadRIFF,
                        u"Insufficient data to read content for RIFF chunk of type [LIST].", 8}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DFileStreamTest, ReadFailureLeavesTheStreamUsable)
{
    WriteFileBytes("Cal.txt", "a");
    TDFileStream s(u"Cal.txt", {dfBaseReadRight});
    EXPECT_THROW(s.ReadWord(), EReadError);
    EXPECT_EQ(s.ReadByte(), 'a');
}

struct ReadStrCase
{
    const char *name;
    int64_t start;
    int32_t maxLen;
    const char *expected;
};

class DFileStreamReadStr : public DFileStreamTest, public ::testing::WithParamInterface<ReadStrCase>
{
};

TEST_P(DFileStreamReadStr, ReadsAtMostWhatIsLeft)
{
    const ReadStrCase &c = GetParam();
    WriteFileBytes("Cal.txt", "abcdefgh");
    TDFileStream s(u"Cal.txt", {dfBaseReadRight});
    s.Seek(c.start, SeekOrigin::Begin);
    const RawByteString got = s.ReadStr(c.maxLen);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(s.Position(), c.start + int64_t(got.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, DFileStreamReadStr,
                         ::testing::Values(ReadStrCase{"TenWithFourLeft", 4, 10, "efgh"},
                                           ReadStrCase{"FewerThanLeft", 0, 3, "abc"},
                                           ReadStrCase{"Zero", 0, 0, ""},
                                           ReadStrCase{"Negative", 0, -5, ""},
                                           ReadStrCase{"AtEnd", 8, 10, ""}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DFileStreamTest, ReadsLengthedStringsAndRIFFChunks)
{
    WriteFileBytes("Cal.txt", Bytes({3, 0, 0, 0}) + "abc" + "data" + Bytes({3, 0, 0, 0}) + "xyz" +
                                  Bytes({0}) + "fmt " + Bytes({5, 0, 0, 0}) + "12");
    TDFileStream s(u"Cal.txt", {dfBaseReadRight});
    EXPECT_EQ(s.ReadLStr(), "abc");
    EXPECT_EQ(s.Position(), 7);

    uint32_t typ = 0;
    EXPECT_EQ(s.ReadRIFFChunk(typ), "xyz");
    EXPECT_EQ(typ, 0x61746164u);
    EXPECT_EQ(s.Position(), 7 + 11); // the pad byte is not skipped
    EXPECT_EQ(s.ReadByte(), 0);

    // A chunk whose content is missing still reports its type.
    EXPECT_THROW(s.ReadRIFFChunk(typ), EReadError);
    EXPECT_EQ(typ, 0x20746D66u);
}

// Files of 2 GiB and more: what is left is counted in 64 bits. A sparse file costs no disk.
TEST_F(DFileStreamTest, ReadsFilesBeyondFourGiB)
{
    constexpr int64_t kSize = 0x1C0000000; // 7 GiB; its low 32 bits are negative as int32
    {
        std::ofstream("Cal.txt", std::ios::binary).put('\x5A');
    }
    std::error_code ec;
    fs::resize_file("Cal.txt", kSize, ec);
    if (ec)
        GTEST_SKIP() << "no sparse file of 7 GiB here: " << ec.message();
    {
        std::fstream f("Cal.txt", std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(kSize - 2);
        f.write("\x11\x22", 2);
    }

    TDFileStream s(u"Cal.txt", {dfBaseReadRight});
    EXPECT_EQ(s.Size(), kSize);
    EXPECT_EQ(s.ReadByte(), 0x5A);
    EXPECT_EQ(s.ReadStr(4), std::string(4, '\0'));
    EXPECT_EQ(s.Seek(kSize - 2, SeekOrigin::Begin), kSize - 2);
    EXPECT_EQ(s.ReadWord(), 0x2211);
    EXPECT_EQ(s.Position(), kSize);
    EXPECT_THROW(s.ReadByte(), EReadError);
}

// ---- Closing and the shell ----

struct NotifyCase
{
    const char *name;
    _TDFileOpenModes modes;
    bool fileBefore;
    bool notified;
    bool fileAfter;
};

class DFileStreamNotify : public DFileStreamTest, public ::testing::WithParamInterface<NotifyCase>
{
};

TEST_P(DFileStreamNotify, TellsTheShellAfterTheCloseOnlyForChanges)
{
    const NotifyCase &c = GetParam();
    if (c.fileBefore)
        WriteFileBytes("Cal.txt", "abc");
    auto s = std::make_unique<TDFileStream>(u"Cal.txt", c.modes);
    EXPECT_EQ(s->ChangeNotify, c.notified);
    s.reset();

    ASSERT_EQ(gNotices.size(), c.notified ? 1u : 0u);
    if (c.notified) {
        EXPECT_EQ(gNotices[0].path, u"Cal.txt");
        EXPECT_FALSE(gNotices[0].stillOpen);
        EXPECT_EQ(gNotices[0].fileExists, c.fileAfter);
    }
    EXPECT_EQ(fs::exists("Cal.txt"), c.fileAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DFileStreamNotify,
    ::testing::Values(NotifyCase{"CalFile", kCalFileModes, false, true, true},
                      NotifyCase{"WriteRight", {dfBaseWriteRight}, true, true, true},
                      NotifyCase{"ReadRight", {dfBaseReadRight}, true, false, true},
                      NotifyCase{"Empty", {}, true, false, true},
                      NotifyCase{"DeleteAlone", {dfBaseDelete}, true, true, false},
                      NotifyCase{"CreateWriteDelete",
                                 {dfBaseCreate, dfBaseWriteRight, dfBaseDelete},
                                 false,
                                 true,
                                 false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
