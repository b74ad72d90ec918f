// The bench's files over the system's calls: one small layer per system
// (SystemFilesPosix.cpp, SystemFilesWindows.cpp) under the one state store, table file reader
// and call log. Names are 8-bit strings as the library receives them: UTF-8 on POSIX, the
// ANSI code page on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim::sys {

// An open file; what it holds is the system's.
struct File;

// Opens the existing file `path` for reading and writing, shared with every other process.
// Null on failure, with `missing` set when the cause is that no such file exists.
File *OpenExisting(const std::string &path, bool &missing);
// Opens `path` for reading and writing, creating it when missing; its folder must exist.
// A file made here is on the disk (with its folder entry) before the call returns.
File *OpenOrCreate(const std::string &path);
void Close(File *file);

// False once the file was removed or replaced by another of the same name, or in a process
// that did not open it (a forked child shares the parent's open files, and their locks).
bool StillCurrent(const File &file, const std::string &path);

// Waits for an exclusive lock of the whole file against every other process locking it so.
bool Lock(File &file);
void Unlock(File &file);

// Exactly `size` bytes at `offset`; false when the system refuses or the file ends first.
bool ReadAt(File &file, void *data, size_t size, uint64_t offset);
bool WriteAt(File &file, const void *data, size_t size, uint64_t offset);
bool Size(File &file, uint64_t &size);
bool Truncate(File &file, uint64_t size);
// The file's data is on the disk when this returns.
bool Sync(File &file);

// Makes the folder `path` and every missing folder above it; true when it exists afterwards.
bool MakeFolders(const std::string &path);
// The state folder when PELLUX_SIM_STATE names none: the user's own application-state
// folder, then harlune-cal/pellux-sim; empty when the system tells no such folder.
std::string DefaultStateFolder();

// The variable `name` of this process's environment: false when it is unset, else true with
// its value, which may be empty (an empty PELLUX_SIM_BOARDS attaches no board).
bool Variable(const char *name, std::string &value);

// Reads at most `capacity` bytes from the start of the file `name`. Returns result::Success
// with `size` set, or why the file cannot be read: FileNotFound, PathNotFound, AccessDenied
// (no permission, or a folder) or IoDeviceError.
uint32_t ReadFileStart(const char *name, unsigned char *buffer, size_t capacity, size_t &size);

// Appends `text` to the file `path`, made when missing, with one write that lands at the end
// also while other processes append. Failures are ignored.
void AppendToFile(const std::string &path, const std::string &text);

// Standard output takes bytes as they are, with no CR put before an LF.
void BinaryStandardOutput();

} // namespace sim::sys
