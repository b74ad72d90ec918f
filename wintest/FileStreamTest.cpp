// TDFileStream and the table file on real Win32 files: the open modes as CreateFileW applies
// them, the system's error numbers and texts, sharing, delete-on-close, and the bytes of
// Cal.txt.
#include "wintest/WinTest.h"

#include "wintest/Support.h"

#include "caltable/CalTable.h"
#include "caltable/DFileStreams.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <optional>

using namespace wintest;

namespace {

// The case labels name these modes as follows: create plus always is CREATE_ALWAYS, always alone
// is OPEN_ALWAYS, create alone is CREATE_NEW, and neither is OPEN_EXISTING.
constexpr _TDFileOpenModes kCalMode{dfBaseCreate, dfBaseAlways, dfBaseWriteRight};

// The error number an open fails with, from the message the stream raises, which must read
// "<verb> <name>, error <n>: <the system's text for n>".
std::optional<uint32_t> OpenFailure(const String &name, _TDFileOpenModes mode, const char *verb)
{
    try {
        // Only the construction matters. A successful open closes at once when the scope ends and
        // yields nullopt.
        TDFileStream stream(name, mode);
    } catch (const Exception &e) {
        const String &m = e.Message();
        const String head = Str(verb) + name + u", error ";
        if (m.compare(0, head.size(), head) != 0) {
            Fail(__FILE__, __LINE__, "message " + Show(m) + " does not begin " + Show(head));
            // Returns 0 rather than nullopt, so the caller's comparison with a nonzero expected
            // error also fails.
            return 0;
        }
        // The number runs from the end of head to the first ": " after it. For example, "Cannot
        // open file Cal.txt, error 2: ..." gives 2.
        const size_t colon = m.find(u": ", head.size());
        if (colon == String::npos) {
            Fail(__FILE__, __LINE__, "no error text in " + Show(m));
            return 0;
        }
        const uint32_t error = uint32_t(std::stoul(StringToUtf8(m.substr(head.size(), colon - head.size()))));
        // The text after ": " must be the system's own text for that same number.
        CHECK_EQ(m.substr(colon + 2), SystemErrorText(error));
        return error;
    }
    return std::nullopt;
}

} // namespace

TEST(OpenFailuresCarryTheSystemErrorNumberAndText)
{
    enum class Setup { Nothing, File, Folder };
    const struct
    {
        const char *label;
        Setup setup;
        const char16_t *name;
        _TDFileOpenModes mode;
        const char *verb;
        uint32_t error;
    } cases[] = {
        {"CREATE_NEW on an existing file", Setup::File, u"Cal.txt", {dfBaseCreate, dfBaseWriteRight},
         "Cannot create file ", ERROR_FILE_EXISTS},
        {"a folder named Cal.txt", Setup::Folder, u"Cal.txt", kCalMode, "Cannot create file ",
         ERROR_ACCESS_DENIED},
        {"OPEN_EXISTING on a missing file", Setup::Nothing, u"Cal.txt", {}, "Cannot open file ",
         ERROR_FILE_NOT_FOUND},
        {"a missing folder on the way", Setup::Nothing, u"none\\Cal.txt", kCalMode,
         "Cannot create file ", ERROR_PATH_NOT_FOUND},
    };
    for (const auto &c : cases) {
        SCOPED_CASE(c.label);
        ScratchFolder scratch;
        // Puts a file or a folder named Cal.txt in place before the open, as the case requires.
        if (c.setup == Setup::File)
            REQUIRE(WriteWhole(L"Cal.txt", "kept"));
        if (c.setup == Setup::Folder)
            REQUIRE(CreateDirectoryW(L"Cal.txt", nullptr));
        CHECK_EQ(OpenFailure(c.name, c.mode, c.verb), std::optional<uint32_t>(c.error));
        // The refused CREATE_NEW must leave the existing file's content as it was.
        if (c.setup == Setup::File) {
            std::string content;
            CHECK(ReadWhole(L"Cal.txt", content) && content == "kept");
        }
    }
}

TEST(SystemErrorTextIsTheSystemsOwnUntrimmed)
{
    const String text = SystemErrorText(ERROR_FILE_EXISTS);
    REQUIRE(text.size() > 2);
    // The system's message ends in CR LF and SystemErrorText keeps it, so open-failure messages
    // built from it end the same way.
    CHECK_EQ(text.substr(text.size() - 2), String(u"\r\n"));
    // A number with no system text becomes "Unknown error" followed by the number in decimal.
    // 0xDEADBEEF is 3735928559.
    CHECK_EQ(SystemErrorText(0xDEADBEEFu), String(u"Unknown error 3735928559"));
}

TEST(CreateAlwaysReplacesAndOpenAlwaysCreatesOrKeeps)
{
    const struct
    {
        const char *label;
        const char *before; // null: no file
        _TDFileOpenModes mode;
        const char *written;
        const char *after;
    } cases[] = {
        {"CREATE_ALWAYS empties an existing file", "a much longer old content", kCalMode, "new",
         "new"},
        {"CREATE_ALWAYS creates a missing file", nullptr, kCalMode, "new", "new"},
        {"OPEN_ALWAYS creates a missing file", nullptr, {dfBaseAlways, dfBaseWriteRight}, "", ""},
        {"OPEN_ALWAYS keeps an existing file", "old content", {dfBaseAlways, dfBaseWriteRight}, "NEW",
         "NEW content"},
        {"OPEN_EXISTING keeps an existing file", "old content", {dfBaseWriteRight}, "NEW",
         "NEW content"},
    };
    for (const auto &c : cases) {
        SCOPED_CASE(c.label);
        ScratchFolder scratch;
        if (c.before)
            REQUIRE(WriteWhole(L"Cal.txt", c.before));
        {
            // Every mode opens at position 0. A write into a kept file therefore overwrites its
            // start: "old content" with "NEW" becomes "NEW content".
            TDFileStream stream(u"Cal.txt", c.mode);
            CHECK_EQ(stream.Position(), int64_t(0));
            // WriteStr returns the number of bytes written, which here is the string's length.
            CHECK_EQ(stream.WriteStr(c.written), int32_t(std::string(c.written).size()));
        }
        std::string content;
        // Read after the stream's scope has closed it.
        CHECK(ReadWhole(L"Cal.txt", content));
        CHECK_EQ(content, std::string(c.after));
    }
}

TEST(DeleteOnCloseRemovesTheFileAtTheCloseThenNotifies)
{
    ScratchFolder scratch;
    // Static, so the lambda needs no capture to reach it. Each entry pairs the notified path with
    // whether the file still existed.
    static std::vector<std::pair<String, bool>> notified; // path, file still there
    // The hook is global, so the old one is saved here and put back afterwards.
    const TDFileShellNotify previous = DFileShellNotify;
    DFileShellNotify = [](const String &path) {
        notified.emplace_back(path, Exists(std::wstring(path.begin(), path.end())));
    };
    // Emptied because the static vector would keep entries from an earlier run.
    notified.clear();
    {
        TDFileStream stream(u"Cal.txt", {dfBaseCreate, dfBaseAlways, dfBaseDelete});
        // A delete-on-close stream asks for a notice as soon as it opens.
        CHECK(stream.ChangeNotify);
        CHECK(Exists(L"Cal.txt"));
    }
    // Restored only after the scope has closed the stream, so the hook sees the close.
    DFileShellNotify = previous;
    CHECK(!Exists(L"Cal.txt"));
    REQUIRE(notified.size() == 1);
    CHECK_EQ(notified[0].first, String(u"Cal.txt"));
    // The file was already gone when the notice came, so deletion happens at the close, before the
    // notice.
    CHECK(!notified[0].second);
}

TEST(TheShellHearsOfAWriteOnlyAfterTheClose)
{
    const struct
    {
        const char *label;
        _TDFileOpenModes mode;
        bool notifies;
    } cases[] = {
        {"write", kCalMode, true},
        {"read only", {dfBaseReadRight}, false},
        {"no access", {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_CASE(c.label);
        ScratchFolder scratch;
        REQUIRE(WriteWhole(L"Cal.txt", "x"));
        // Static so the captureless hook can reach them. They are reset at the start of each case.
        static int notices;
        static bool closedFirst;
        notices = 0;
        closedFirst = false;
        const TDFileShellNotify previous = DFileShellNotify;
        DFileShellNotify = [](const String &path) {
            ++notices;
            // Nobody else may hold the file: the stream's handle is closed by now.
            const HANDLE h = CreateFileW(std::wstring(path.begin(), path.end()).c_str(),
                                         GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
            // An open with no sharing succeeds only when no other handle holds the file.
            closedFirst = h != INVALID_HANDLE_VALUE;
            if (closedFirst)
                CloseHandle(h);
            platform::ShellNotifyUpdate(path); // and the real call, which must not fail
        };
        {
            TDFileStream stream(u"Cal.txt", c.mode);
            // Only a stream with write access asks for a notice.
            CHECK_EQ(stream.ChangeNotify, c.notifies);
        }
        DFileShellNotify = previous;
        // Write access gives exactly one notice, after the close; the other cases give none.
        CHECK_EQ(notices, c.notifies ? 1 : 0);
        if (c.notifies)
            CHECK(closedFirst);
    }
}

TEST(ShareDenyFlagsRefuseASecondOpen)
{
    const _TDFileOpenModes read{dfBaseReadRight};
    const _TDFileOpenModes write{dfBaseWriteRight};
    const struct
    {
        const char *label;
        _TDFileOpenModes first;
        _TDFileOpenModes second;
        bool refused;
    } cases[] = {
        {"deny write, then write", {dfBaseReadRight, dfBaseDenyWriteRight}, write, true},
        {"deny write, then read", {dfBaseReadRight, dfBaseDenyWriteRight}, read, false},
        {"deny read, then read", {dfBaseWriteRight, dfBaseDenyReadRight}, read, true},
        {"deny read, then write", {dfBaseWriteRight, dfBaseDenyReadRight}, write, false},
        {"write, then a read that denies write", write, {dfBaseReadRight, dfBaseDenyWriteRight},
         true},
        {"read, then a write that denies read", read, {dfBaseWriteRight, dfBaseDenyReadRight}, true},
        {"read and write, no denial", {dfBaseReadRight, dfBaseWriteRight},
         {dfBaseReadRight, dfBaseWriteRight}, false},
    };
    // Denial works both ways: a second open that denies an access the first stream already holds
    // is refused as well.
    for (const auto &c : cases) {
        SCOPED_CASE(c.label);
        ScratchFolder scratch;
        REQUIRE(WriteWhole(L"Cal.txt", "shared"));
        // first stays open for the whole case, so the second open meets its sharing mode.
        TDFileStream first(u"Cal.txt", c.first);
        const std::optional<uint32_t> error = OpenFailure(u"Cal.txt", c.second, "Cannot open file ");
        // A refusal must carry ERROR_SHARING_VIOLATION; an open that is granted gives nullopt.
        CHECK_EQ(error, c.refused ? std::optional<uint32_t>(ERROR_SHARING_VIOLATION) : std::nullopt);
    }
}

TEST(TypedReadsAndWritesOnTheHandle)
{
    ScratchFolder scratch;
    {
        TDFileStream out(u"data.bin", {dfBaseCreate, dfBaseWriteRight});
        // Values go out low byte first, so 0x1234 becomes the bytes 34 12.
        CHECK_EQ(out.WriteWord(0x1234), 2);
        CHECK_EQ(out.WriteDWord(0x89ABCDEFu), 4);
        // The length is given because the string holds NUL bytes, and a string built from the
        // literal alone would stop at the first one.
        CHECK_EQ(out.WriteStr(std::string("data\x03\0\0\0xyz", 11)), 11);
        CHECK_EQ(out.WriteByte(0x7F), 1);
    }
    std::string bytes;
    REQUIRE(ReadWhole(L"data.bin", bytes));
    // 18 bytes in all: 2 from the word, 4 from the double word, 11 from the string and 1 from the
    // byte.
    CHECK_EQ(bytes, std::string("\x34\x12\xEF\xCD\xAB\x89"
                                "data\x03\0\0\0xyz\x7F",
                                18));

    TDFileStream in(u"data.bin", {dfBaseReadRight});
    CHECK_EQ(in.Size(), int64_t(18));
    CHECK_EQ(in.ReadWord(), uint16_t(0x1234));
    CHECK_EQ(in.ReadDWord(), 0x89ABCDEFu);
    uint32_t typ = 0;
    // The chunk reads a 4-byte type, then a 4-byte little-endian length of 3, then that many
    // bytes. The bytes "data" taken low byte first make 0x61746164, and the position moves from 6
    // to 17.
    CHECK_EQ(in.ReadRIFFChunk(typ), std::string("xyz"));
    CHECK_EQ(typ, 0x61746164u);
    CHECK_EQ(in.Position(), int64_t(17));
    CHECK_EQ(in.ReadByte(), uint8_t(0x7F));
    try {
        // At the end ReadByte must raise EReadError. The position stays at 18, as checked below.
        in.ReadByte();
        CHECK(!"ReadByte at the end raised nothing");
    } catch (const EReadError &e) {
        CHECK_EQ(e.Message(), String(u"Insufficient data to read a byte."));
    }
    CHECK_EQ(in.Position(), int64_t(18));
}

TEST(CalTxtIsWrittenBitExact)
{
    // Entry i is low + i * (high - low) / 65536 rounded to nearest, ties to even, taken
    // modulo 2^16, worked out here in integers.
    const struct
    {
        int32_t low, high;
    } cases[] = {{0, 65536}, {0x07FE, 0xF801}, {0x0009, 0xFFF3}, {0x1000, 0x0800}, {-5, 70000}};
    for (const auto &c : cases) {
        char label[48];
        std::snprintf(label, sizeof label, "low %d, high %d", int(c.low), int(c.high));
        SCOPED_CASE(label);
        std::string expected;
        // 65536 entries of 7 bytes each give 458752 bytes.
        expected.reserve(458752);
        for (int64_t i = 0; i < 65536; ++i) {
            // scaled is the entry times 65536. It is kept in 64 bits because i * (high - low) can
            // exceed 2^31; for high 70000 and low -5 it reaches about 4.6e9.
            const int64_t scaled = int64_t(c.low) * 65536 + i * (int64_t(c.high) - c.low);
            // Rounds toward minus infinity for negative values too, because C++ division truncates
            // toward zero. For example, scaled -1 gives q -1 and r 65535.
            int64_t q = scaled >= 0 ? scaled / 65536 : -((-scaled + 65535) / 65536);
            const int64_t r = scaled - q * 65536;
            // A remainder above half rounds up. Exactly half rounds up only from an odd q, so q 4
            // stays 4 while q 5 becomes 6.
            if (r > 32768 || (r == 32768 && (q & 1)))
                ++q;
            char line[8];
            // Taking q & 0xFFFF works modulo 2^16, so low -5 gives entry 0 as $FFFB.
            std::snprintf(line, sizeof line, "$%04X\r\n", unsigned(q & 0xFFFF));
            expected += line;
        }
        ScratchFolder scratch;
        // A longer file written first shows that the table write truncates it rather than
        // overwriting its start.
        REQUIRE(WriteWhole(L"Cal.txt", std::string(600000, 'z')));
        WriteCalTableFile(u"Cal.txt", MakeCalTable(c.low, c.high));
        std::string written;
        REQUIRE(ReadWhole(L"Cal.txt", written));
        CHECK_EQ(written.size(), size_t(458752));
        CHECK(written == expected);
    }
}

TEST(CalTxtIntoAFolderOfThatNameFails)
{
    ScratchFolder scratch;
    REQUIRE(CreateDirectoryW(L"Cal.txt", nullptr));
    try {
        WriteCalTableFile(u"Cal.txt", MakeCalTable(0, 65536));
        CHECK(!"no exception");
    } catch (const Exception &e) {
        // The same failure the open test expects for a folder named Cal.txt: error 5 followed by
        // its system text.
        const String expected = u"Cannot create file Cal.txt, error 5: " + SystemErrorText(5);
        CHECK_EQ(e.Message(), expected);
    }
    // The failed write leaves the folder in place.
    CHECK(IsFolder(L"Cal.txt"));
}
