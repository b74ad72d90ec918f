// The bench's files on Windows: handles opened with the A functions (names in the ANSI code
// page, as the environment and the program hand them over), LockFileEx for the whole-file
// lock, reads and writes at an offset through OVERLAPPED, FlushFileBuffers.
#include "simulator/SystemFiles.h"

#include "simulator/Results.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

namespace sim::sys {

struct File
{
    HANDLE handle;
};

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

File *Adopt(HANDLE h)
{
    return h == INVALID_HANDLE_VALUE ? nullptr : new File{h};
}

OVERLAPPED At(uint64_t offset)
{
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    return at;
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

uint32_t ResultForError(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return result::FileNotFound;
    case ERROR_PATH_NOT_FOUND:
        return result::PathNotFound;
    case ERROR_ACCESS_DENIED:     // no permission, or a folder
    case ERROR_SHARING_VIOLATION: // another program holds it without sharing reads
        return result::AccessDenied;
    default:
        return result::IoDeviceError;
    }
}

} // namespace

File *OpenExisting(const std::string &path, bool &missing)
{
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    missing = h == INVALID_HANDLE_VALUE &&
              (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    return Adopt(h);
}

File *OpenOrCreate(const std::string &path)
{
    return Adopt(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

void Close(File *file)
{
    CloseHandle(file->handle);
    delete file;
}

bool StillCurrent(const File &file, const std::string &)
{
    // Deleted, or replaced by another file of the same name: no name links to it any more.
    FILE_STANDARD_INFO info;
    if (!GetFileInformationByHandleEx(file.handle, FileStandardInfo, &info, sizeof info))
        return false;
    return !info.DeletePending && info.NumberOfLinks != 0;
}

bool Lock(File &file)
{
    OVERLAPPED at{};
    return LockFileEx(file.handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

void Unlock(File &file)
{
    OVERLAPPED at{};
    UnlockFileEx(file.handle, 0, MAXDWORD, MAXDWORD, &at);
}

// Moves `size` bytes at `offset` by `call` (ReadFile or WriteFile), which may move fewer a
// call; false when a call fails or moves nothing.
template <typename Byte, typename Call>
bool MoveAt(File &file, Byte *p, size_t size, uint64_t offset, Call call)
{
    while (size > 0) {
        OVERLAPPED at = At(offset);
        DWORD n = 0;
        if (!call(file.handle, p, DWORD(size), &n, &at) || n == 0)
            return false;
        p += n;
        size -= n;
        offset += n;
    }
    return true;
}

bool ReadAt(File &file, void *data, size_t size, uint64_t offset)
{
    return MoveAt(file, static_cast<char *>(data), size, offset, ReadFile);
}

bool WriteAt(File &file, const void *data, size_t size, uint64_t offset)
{
    return MoveAt(file, static_cast<const char *>(data), size, offset, WriteFile);
}

bool Size(File &file, uint64_t &size)
{
    LARGE_INTEGER s;
    if (!GetFileSizeEx(file.handle, &s))
        return false;
    size = uint64_t(s.QuadPart);
    return true;
}

bool Truncate(File &file, uint64_t size)
{
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = LONGLONG(size);
    return SetFileInformationByHandle(file.handle, FileEndOfFileInfo, &end, sizeof end) != 0;
}

bool Sync(File &file)
{
    return FlushFileBuffers(file.handle) != 0;
}

bool MakeFolders(const std::string &path)
{
    if (path.empty())
        return false;
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && !IsSeparator(path[pos]))
            continue;
        const std::string part = path.substr(0, pos);
        // "C:" and "\\server\share" are no folders to create.
        if (part.back() == ':' || IsFolder(part))
            continue;
        if (!CreateDirectoryA(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
            pos == path.size())
            return false;
    }
    return IsFolder(path);
}

std::string DefaultStateFolder()
{
    std::string base;
    if (const char *local = std::getenv("LOCALAPPDATA"); local && *local) {
        base = local;
    } else if (const char *profile = std::getenv("USERPROFILE"); profile && *profile) {
        base = std::string(profile) + "\\AppData\\Local";
    } else {
        return {};
    }
    return base + "\\harlune-cal\\pellux-sim";
}

bool Variable(const char *name, std::string &value)
{
    // The process's environment block, where a variable can be set and empty. The C run
    // time's copy, which getenv reads, cannot hold that: _putenv and Qt's qputenv remove a
    // variable set to nothing, so a program that empties it for this library would find the
    // default board still attached.
    std::string buffer(64, '\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD got = GetEnvironmentVariableA(name, buffer.data(), DWORD(buffer.size()));
        if (got == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return false;
            value.clear();
            return true;
        }
        if (got < buffer.size()) {
            value.assign(buffer.data(), got);
            return true;
        }
        buffer.resize(got); // the size asked for, with the terminating NUL
    }
}

uint32_t ReadFileStart(const char *name, unsigned char *buffer, size_t capacity, size_t &size)
{
    const HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return ResultForError(GetLastError());
    size = 0;
    uint32_t status = result::Success;
    while (size < capacity) {
        DWORD n = 0;
        if (!ReadFile(h, buffer + size, DWORD(capacity - size), &n, nullptr)) {
            status = ResultForError(GetLastError());
            break;
        }
        if (n == 0)
            break;
        size += n;
    }
    CloseHandle(h);
    return status;
}

void AppendToFile(const std::string &path, const std::string &text)
{
    // Append-only access: every write lands at the end of the file, also when other
    // processes append at the same time.
    const HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(h);
}

void BinaryStandardOutput()
{
    _setmode(_fileno(stdout), _O_BINARY);
}

} // namespace sim::sys
