#include "tests/caltable/FileFaults.h"

#include <windows.h>

const int FolderInTheWayError = ERROR_ACCESS_DENIED;
const int ReadOnlyFileError = ERROR_ACCESS_DENIED;
const bool SystemLimitsFileSize = false;
const int FileTooLargeError = ERROR_DISK_FULL;

bool LimitFileSize(long long)
{
    return false;
}

void LiftFileSizeLimit() {}
