// Reading a table file on Windows; the format itself is in TableFile.cpp.
#include "TableFile.h"

#include "Results.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>

namespace sim {

namespace {

uint32_t ResultForError(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return result::FileNotFound;
    case ERROR_PATH_NOT_FOUND:
        return result::PathNotFound;
    case ERROR_ACCESS_DENIED:      // no permission, or a folder
    case ERROR_SHARING_VIOLATION:  // another program holds it without sharing reads
        return result::AccessDenied;
    default:
        return result::IoDeviceError;
    }
}

} // namespace

uint32_t ReadTableFile(const char *name, Table &table)
{
    if (!name || !*name)
        return result::FileNotFound;
    // The name is in the ANSI code page, as the program hands it over.
    const HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return ResultForError(GetLastError());

    // Read one byte more than a table file holds, so a longer file is seen without reading
    // all of it.
    auto buffer = std::make_unique<unsigned char[]>(TableFileBytes + 1);
    size_t size = 0;
    uint32_t status = result::Success;
    while (size < TableFileBytes + 1) {
        DWORD n = 0;
        if (!ReadFile(h, buffer.get() + size, DWORD(TableFileBytes + 1 - size), &n, nullptr)) {
            status = ResultForError(GetLastError());
            break;
        }
        if (n == 0)
            break;
        size += n;
    }
    CloseHandle(h);
    if (status != result::Success)
        return status;
    return ParseTableFile(buffer.get(), size, table);
}

} // namespace sim
