// The state store on Windows: the same files, the same layout and the same results as on
// POSIX (StateStore.cpp), over Win32 files. Names are 8-bit strings in the ANSI code page, as
// the environment hands them over, and go to the A functions.
//
// Every access holds an exclusive LockFileEx over the whole file, so processes never
// interleave; a flash operation is flushed (FlushFileBuffers) before it returns, outputs are
// not. Open files are cached and reopened when the file on disk was removed or replaced.
#include "StateStore.h"

#include "Results.h"
#include "StateFormat.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace sim {

namespace {

std::map<std::string, HANDLE> &Cache()
{
    // Handles stay open for the life of the process; destroying the map closes none of them.
    static std::map<std::string, HANDLE> cache;
    return cache;
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool IsFolder(const std::string &path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeFolders(const std::string &path)
{
    if (path.empty())
        return false;
    // Tries each prefix that ends at a separator or at the end; for C:\a\b that is C:, C:\a and
    // C:\a\b. pos starts at 1, so a leading separator never gives an empty prefix.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && !IsSeparator(path[pos]))
            continue;
        const std::string part = path.substr(0, pos);
        // "C:" and "\\server\share" are no folders to create.
        if (part.back() == ':' || IsFolder(part))
            continue;
        // A failure on an earlier prefix is ignored, since a part such as \\server cannot be
        // created while the rest can. Only the full path's failure counts, and the final IsFolder
        // decides.
        if (!CreateDirectoryA(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
            pos == path.size())
            return false;
    }
    return IsFolder(path);
}

// The file behind `h` was deleted or replaced by another of the same name.
bool Gone(HANDLE h)
{
    FILE_STANDARD_INFO info;
    // A handle whose state cannot be queried counts as gone, so the cache reopens the path rather
    // than keep that handle.
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info))
        return true;
    // Either flag makes the cached handle stale.
    return info.DeletePending || info.NumberOfLinks == 0;
}

HANDLE OpenExisting(const std::string &path)
{
    // FILE_SHARE_DELETE lets other processes delete or rename the file while this handle is
    // cached; Gone then notices the change.
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The open file at `path`, created when missing (and `create`); null on failure, with
// `missing` set when the file does not exist and was not to be created.
HANDLE OpenStateFile(const std::string &folder, const std::string &path, bool create,
                     bool &missing)
{
    missing = false;
    HANDLE &cached = Cache()[path];
    if (cached && !Gone(cached))
        return cached;
    if (cached) {
        CloseHandle(cached);
        cached = nullptr;
    }
    HANDLE h = OpenExisting(path);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Only a missing file or folder counts as absent. Any other error, such as access denied,
        // returns null with `missing` false.
        const bool absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        if (!absent)
            return nullptr;
        if (!create) {
            missing = true;
            return nullptr;
        }
        if (!MakeFolders(folder))
            return nullptr;
        // OPEN_ALWAYS, so if another process created the file in between, that file is opened
        // instead of the call failing.
        h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return nullptr;
    }
    cached = h;
    return h;
}

class FileLock
{
public:
    explicit FileLock(HANDLE h) : fHandle(h)
    {
        OVERLAPPED at{};
        // Offset 0 with MAXDWORD as both the low and the high length covers every byte the file
        // could reach, so the lock holds as the file grows. Without LOCKFILE_FAIL_IMMEDIATELY the
        // call waits for another process's lock.
        fOk = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at) != 0;
    }
    ~FileLock()
    {
        if (fOk) {
            OVERLAPPED at{};
            UnlockFileEx(fHandle, 0, MAXDWORD, MAXDWORD, &at);
        }
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool Ok() const { return fOk; }

private:
    HANDLE fHandle;
    bool fOk = false;
};

// Used only to carry the position for synchronous ReadFile and WriteFile: 0x100000010 gives Offset
// 0x10 and OffsetHigh 1.
OVERLAPPED At(uint64_t offset)
{
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    return at;
}

bool WriteAll(HANDLE h, const void *data, size_t size, uint64_t offset)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        OVERLAPPED at = At(offset);
        DWORD n = 0;
        // Repeats until every byte is written. A call that moves no bytes counts as failure, so
        // the loop cannot spin forever.
        if (!WriteFile(h, p, DWORD(size), &n, &at) || n == 0)
            return false;
        p += n;
        size -= n;
        offset += n;
    }
    return true;
}

bool ReadAll(HANDLE h, void *data, size_t size, uint64_t offset)
{
    char *p = static_cast<char *>(data);
    while (size > 0) {
        OVERLAPPED at = At(offset);
        DWORD n = 0;
        // Reading at or past the end of the file moves 0 bytes, which counts as failure instead of
        // looping forever.
        if (!ReadFile(h, p, DWORD(size), &n, &at) || n == 0)
            return false;
        p += n;
        size -= n;
        offset += n;
    }
    return true;
}

bool FileSize(HANDLE h, uint64_t &size)
{
    LARGE_INTEGER s;
    if (!GetFileSizeEx(h, &s))
        return false;
    size = uint64_t(s.QuadPart);
    return true;
}

bool Truncate(HANDLE h, uint64_t size)
{
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = LONGLONG(size);
    // Sets the end of file to exactly `size`, cutting a longer file and extending a shorter one.
    return SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end) != 0;
}

bool InitialiseFlash(HANDLE h)
{
    const auto &image = NewFlashImage();
    // In the same order as on POSIX: the size, then the whole image from offset 0, then
    // FlushFileBuffers, so a new flash is on disk before the call returns.
    return Truncate(h, FlashBytes) && WriteAll(h, image.data(), image.size(), 0) &&
           FlushFileBuffers(h);
}

bool InitialiseOutputs(HANDLE h)
{
    unsigned char bytes[kOutputsBytes];
    EncodeOutputs(OutputState{}, bytes);
    return Truncate(h, kOutputsBytes) && WriteAll(h, bytes, sizeof bytes, 0);
}

// Runs `body(h)` on the board's flash file under its lock, after making a missing or damaged
// flash a new one.
template <typename Body>
uint32_t WithFlash(const std::string &folder, const std::string &path, Body body)
{
    bool missing = false;
    const HANDLE h = OpenStateFile(folder, path, true, missing);
    if (!h)
        return result::IoDeviceError;
    FileLock lock(h);
    uint64_t size = 0;
    if (!lock.Ok() || !FileSize(h, size))
        return result::IoDeviceError;
    // Any size other than FlashBytes means a missing or damaged flash, which is rebuilt under the
    // same lock before the body runs.
    if (size != FlashBytes && !InitialiseFlash(h))
        return result::IoDeviceError;
    return body(h) ? result::Success : result::IoDeviceError;
}

// Runs `body(state)` on the board's outputs under their lock; when it returns true the state
// is written back.
template <typename Body>
uint32_t WithOutputs(const std::string &folder, const std::string &path, Body body)
{
    bool missing = false;
    const HANDLE h = OpenStateFile(folder, path, true, missing);
    if (!h)
        return result::IoDeviceError;
    FileLock lock(h);
    uint64_t size = 0;
    if (!lock.Ok() || !FileSize(h, size))
        return result::IoDeviceError;
    unsigned char bytes[kOutputsBytes];
    OutputState state;
    // A wrong size, a short read or a failed decode rewrites the file as a new board's outputs,
    // and the body starts from the defaults.
    if (size != kOutputsBytes || !ReadAll(h, bytes, sizeof bytes, 0) ||
        !DecodeOutputs(bytes, state)) {
        if (!InitialiseOutputs(h))
            return result::IoDeviceError;
        state = OutputState{};
    }
    // A body that returns false asks for no write-back, as ReadOutputs does; that still counts as
    // success.
    if (!body(state))
        return result::Success;
    EncodeOutputs(state, bytes);
    return WriteAll(h, bytes, sizeof bytes, 0) ? result::Success : result::IoDeviceError;
}

} // namespace

std::string StateFolderFromEnvironment(const char *value)
{
    if (value && *value)
        return value;
    std::string base;
    // Tries LOCALAPPDATA first, then USERPROFILE plus AppData\Local. With neither set the folder
    // is empty, and main then refuses to run.
    if (const char *local = std::getenv("LOCALAPPDATA"); local && *local) {
        base = local;
    } else if (const char *profile = std::getenv("USERPROFILE"); profile && *profile) {
        base = std::string(profile) + "\\AppData\\Local";
    } else {
        return {};
    }
    return base + "\\harlune-cal\\pellux-sim";
}

std::string StateStore::FlashPath(uint32_t board) const
{
    // Forward slashes join the folder and the name; the Win32 A functions accept them as
    // separators, as they do backslashes.
    return fFolder + "/board-" + std::to_string(board) + ".flash";
}

std::string StateStore::OutputsPath(uint32_t board) const
{
    return fFolder + "/board-" + std::to_string(board) + ".out";
}

uint32_t StateStore::ReadOutputs(uint32_t board, OutputState &state)
{
    return WithOutputs(fFolder, OutputsPath(board), [&](OutputState &s) {
        state = s;
        return false;
    });
}

uint32_t StateStore::SetOutputs(uint32_t board, const OutputChange *changes, size_t count)
{
    return WithOutputs(fFolder, OutputsPath(board), [&](OutputState &s) {
        // at() throws std::out_of_range for a channel of 16 or more, before the state is written
        // back.
        for (size_t i = 0; i < count; ++i)
            s.counts.at(changes[i].channel) = changes[i].counts;
        return true;
    });
}

uint32_t StateStore::SetRange(uint32_t board, uint32_t range)
{
    return WithOutputs(fFolder, OutputsPath(board), [&](OutputState &s) {
        s.range = range;
        return true;
    });
}

uint32_t StateStore::ReadEntry(uint32_t board, uint32_t channel, uint16_t counts, uint16_t &entry)
{
    return WithFlash(fFolder, FlashPath(board), [&](HANDLE h) {
        unsigned char bytes[2];
        // The table offset is the same as on POSIX: channel × 2 × SectorBytes, plus 2 bytes per
        // count.
        if (!ReadAll(h, bytes, 2, uint64_t(channel) * 2 * SectorBytes + 2u * counts))
            return false;
        entry = GetU16(bytes);
        return true;
    });
}

uint32_t StateStore::ReadTable(uint32_t board, uint32_t channel, Table &table)
{
    return WithFlash(fFolder, FlashPath(board), [&](HANDLE h) {
        std::vector<unsigned char> bytes(2 * SectorBytes);
        if (!ReadAll(h, bytes.data(), bytes.size(), uint64_t(channel) * 2 * SectorBytes))
            return false;
        for (size_t i = 0; i < TableEntries; ++i)
            table[i] = GetU16(bytes.data() + 2 * i);
        return true;
    });
}

uint32_t StateStore::EraseSector(uint32_t board, uint32_t sector)
{
    return WithFlash(fFolder, FlashPath(board), [&](HANDLE h) {
        const std::vector<unsigned char> erased(SectorBytes, 0xFF);
        // Only this one sector, at sector × SectorBytes, becomes 0xFF, and it is flushed before
        // the result is returned.
        return WriteAll(h, erased.data(), erased.size(), uint64_t(sector) * SectorBytes) &&
               FlushFileBuffers(h);
    });
}

uint32_t StateStore::WriteTable(uint32_t board, uint32_t channel, const Table &table)
{
    return WithFlash(fFolder, FlashPath(board), [&](HANDLE h) {
        std::vector<unsigned char> bytes(2 * SectorBytes);
        for (size_t i = 0; i < TableEntries; ++i)
            PutU16(bytes.data() + 2 * i, table[i]);
        return WriteAll(h, bytes.data(), bytes.size(), uint64_t(channel) * 2 * SectorBytes) &&
               FlushFileBuffers(h);
    });
}

uint32_t StateStore::ResetBoard(uint32_t board, bool onlyIfPresent)
{
    const std::string paths[2] = {FlashPath(board), OutputsPath(board)};
    for (int i = 0; i < 2; ++i) {
        bool missing = false;
        // With onlyIfPresent a missing file sets `missing` and is skipped; a present file is
        // rewritten as new under its lock.
        const HANDLE h = OpenStateFile(fFolder, paths[i], !onlyIfPresent, missing);
        if (!h) {
            if (missing)
                continue;
            return result::IoDeviceError;
        }
        FileLock lock(h);
        if (!lock.Ok() || !(i == 0 ? InitialiseFlash(h) : InitialiseOutputs(h)))
            return result::IoDeviceError;
    }
    return result::Success;
}

} // namespace sim
