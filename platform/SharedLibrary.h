// Shared libraries the programs load by name at run time (the device library, a VISA library),
// through the system's loader; PlatformPosix.cpp and PlatformWindows.cpp implement it. Free of Qt.
#pragma once

#include "platform/Result.h"

#include <string>

namespace platform {

// The library at `path` (UTF-8; a bare file name is looked for where the system looks) loaded:
// its handle, never null, or the system's reason. POSIX: dlopen, every symbol bound now, so
// that a library whose own dependencies do not resolve is refused here rather than at its
// first call. Windows: LoadLibraryExW, the libraries it needs looked for beside it first, no
// error box from the system; the reason is "error N: text".
Result<void *> LoadSharedLibrary(const std::string &path);
// The address `library` exports under `name`, or null.
void *SharedLibraryExport(void *library, const char *name);
void UnloadSharedLibrary(void *library);

} // namespace platform
