// Operating-system services the program uses, behind one small interface. The values of
// the constants are the Windows ones, so callers compute them once for every system;
// PlatformPosix.cpp and PlatformWindows.cpp implement them. Free of Qt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A file handle. 0 and InvalidHandle both mean "no handle".
using Handle = std::intptr_t;
inline constexpr Handle InvalidHandle = -1;

// Desired access.
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
// Share mode.
inline constexpr uint32_t kFileShareRead = 1;
inline constexpr uint32_t kFileShareWrite = 2;
inline constexpr uint32_t kFileShareDelete = 4;
// Creation disposition.
inline constexpr uint32_t kCreateNew = 1;
inline constexpr uint32_t kCreateAlways = 2;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kOpenAlways = 4;
// Flags and attributes.
inline constexpr uint32_t kFileAttributeNormal = 0x80;
inline constexpr uint32_t kFileFlagNoBuffering = 0x20000000u;
inline constexpr uint32_t kFileFlagDeleteOnClose = 0x04000000u;

enum class SeekOrigin
{
    Begin = 0,
    Current = 1,
    End = 2
};

// Opens or creates a file. On failure returns InvalidHandle and LastError() tells why.
Handle OpenFile(const std::u16string &name, uint32_t access, uint32_t share, uint32_t disposition,
                uint32_t flags);
// The system's error number of the last failed call on this thread.
uint32_t LastError();
// Closes a handle; false when the system refused.
bool CloseFile(Handle h);
// One system read. Returns the number of bytes read, or -1 when the call failed.
int64_t ReadFile(Handle h, void *buffer, int64_t count);
// One system write, which writes everything or stops short for a reason: returns the number
// of bytes written, or -1 when nothing could be written; whenever fewer than `count` bytes
// were written, LastError() tells why.
int64_t WriteFile(Handle h, const void *buffer, int64_t count);
// Moves the file position; returns the new position, or -1 when the call failed.
int64_t SeekFile(Handle h, int64_t offset, SeekOrigin origin);

// The system's own text for an error number, exactly as the system gives it.
std::u16string SystemErrorText(uint32_t error);

// Tells the shell that the item at `path` changed.
void ShellNotifyUpdate(const std::u16string &path);

// Makes `dir` the process's current directory; false (and LastError()) on failure.
bool ChangeDirectory(const std::u16string &dir);
std::u16string CurrentDirectory();

// Converts a text to the system's 8-bit code page; characters it lacks become what the
// system's conversion makes of them.
std::string ToAnsiCodePage(const std::u16string &text);

// The system's default beep. False where the system has no beep of its own (POSIX): the
// window layer then beeps through its toolkit.
bool DefaultBeep(uint32_t type);
// Suspends the calling thread.
void SleepMs(uint32_t milliseconds);

// The folder of the running program's executable, with a trailing separator. Found without
// any toolkit, so that start-up can use it before anything else exists.
std::u16string ExecutableFolder();
// The characters that separate folders in a path: '/' on POSIX; '\\' and '/' on Windows. The
// first is the one the system writes.
std::u16string_view PathSeparators();

} // namespace platform
