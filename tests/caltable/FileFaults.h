// File faults a technician meets, made on purpose by the table maker's tests, one file per
// system (FileFaultsPosix.cpp, FileFaultsWindows.cpp).
#pragma once

// The system's error numbers when a file cannot be created because a folder of its name is
// in the way, and because the file is read-only.
extern const int FolderInTheWayError;
extern const int ReadOnlyFileError;

// Whether this system limits the size of the files a process writes (Windows does not: there a
// short write comes only from a full disk).
extern const bool SystemLimitsFileSize;
// Limits the size of the files this process writes to `bytes`, so that a write past it stops
// short, as on a full disk, with the error FileTooLargeError; LiftFileSizeLimit puts the
// former limit back.
extern const int FileTooLargeError;
bool LimitFileSize(long long bytes);
void LiftFileSizeLimit();
